import "./CollectionsList.css";
import { useMemo, useRef, useState, type KeyboardEvent } from "react";
import { orderedCollections } from "../state/hydrate";
import type { Collection, Folder, RequestRecord } from "../state/records";
import { useActions, useAppState } from "../state/use_store";
import { useRun } from "./use_run";

// Within a collection or folder: folders first, then requests, each by sortOrder (ties keep
// list order).
function bySortOrder<T extends { sortOrder: number }>(list: T[]): T[] {
  return list
    .map((item, index) => ({ item, index }))
    .sort((a, b) => a.item.sortOrder - b.item.sortOrder || a.index - b.index)
    .map(({ item }) => item);
}

type RenameProps = {
  label: string;
  initial: string;
  onCommit: (name: string) => void;
  onCancel: () => void;
};

// Enter commits a trimmed, changed, non-empty name; Escape cancels.
function RenameInput({ label, initial, onCommit, onCancel }: RenameProps) {
  const [value, setValue] = useState(initial);
  // Enter and the blur that follows when the field goes away must not both commit.
  const done = useRef(false);
  const commit = () => {
    if (done.current) {
      return;
    }
    done.current = true;
    const name = value.trim();
    if (name && name !== initial) {
      onCommit(name);
    } else {
      onCancel();
    }
  };
  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === "Enter") {
      commit();
    } else if (event.key === "Escape") {
      done.current = true;
      onCancel();
    }
  };
  return <input aria-label={label} autoFocus value={value} onChange={(e) => setValue(e.target.value)} onKeyDown={onKeyDown} onBlur={commit} />;
}

type TreeProps = {
  collectionId: string;
  parentId: string | null;
  folders: Folder[];
  requests: RequestRecord[];
};

function TreeLevel({ collectionId, parentId, folders, requests }: TreeProps) {
  const actions = useActions();
  const run = useRun();
  const here = bySortOrder(folders.filter((f) => f.collectionId === collectionId && f.parentFolderId === parentId));
  const items = bySortOrder(requests.filter((r) => r.collectionId === collectionId && r.folderId === parentId));
  return (
    <ul className="tree-level">
      {here.map((folder) => (
        <li key={folder.id}>
          <span className="tree-folder">{folder.name}</span>
          <TreeLevel collectionId={collectionId} parentId={folder.id} folders={folders} requests={requests} />
        </li>
      ))}
      {items.map((request) => (
        <li key={request.id} className="tree-request">
          <button type="button" className="tree-open" onClick={() => actions.openRequest(request.id)}>
            <span className="method">{request.method}</span> {request.name}
          </button>
          <button type="button" aria-label={`Delete request ${request.name}`} onClick={() => run(() => actions.deleteRequest(request.id))}>
            ×
          </button>
        </li>
      ))}
    </ul>
  );
}

function CollectionRow({ collection }: { collection: Collection }) {
  const actions = useActions();
  const run = useRun();
  const expanded = useAppState((s) => s.expandedCollectionIds.includes(collection.id));
  const active = useAppState((s) => s.activeCollectionId === collection.id);
  const renaming = useAppState((s) => s.renamingCollectionId === collection.id);
  const folders = useAppState((s) => s.folders);
  const requests = useAppState((s) => s.requests);
  return (
    <li className={active ? "collection active" : "collection"}>
      <div className="collection-row">
        {renaming ? (
          <RenameInput
            label="Collection name"
            initial={collection.name}
            onCommit={(name) => run(() => actions.renameCollection(collection.id, name))}
            onCancel={() => actions.setRenamingCollection(null)}
          />
        ) : (
          <button
            type="button"
            className="collection-name"
            aria-expanded={expanded}
            onClick={() => {
              actions.setActiveCollection(collection.id);
              actions.toggleCollectionExpanded(collection.id);
            }}
          >
            {collection.favorite ? "★ " : ""}
            {collection.name}
          </button>
        )}
        <button type="button" aria-label={`New request in ${collection.name}`} onClick={() => run(() => actions.createRequest(collection.id, null))}>
          +
        </button>
        <button type="button" aria-label={`Rename ${collection.name}`} onClick={() => actions.setRenamingCollection(collection.id)}>
          ✎
        </button>
        <button type="button" aria-label={`Delete collection ${collection.name}`} onClick={() => run(() => actions.deleteCollection(collection.id))}>
          ×
        </button>
      </div>
      {expanded && <TreeLevel collectionId={collection.id} parentId={null} folders={folders} requests={requests} />}
    </li>
  );
}

export function CollectionsList() {
  const actions = useActions();
  const run = useRun();
  const collections = useAppState((s) => s.collections);
  const ordered = useMemo(() => orderedCollections(collections), [collections]);
  return (
    <section className="collections" aria-label="Collections">
      <header className="panel-header">
        <h2>Collections</h2>
        <button type="button" onClick={() => run(() => actions.createCollection())}>
          New collection
        </button>
      </header>
      {ordered.length === 0 ? (
        <p className="empty">No collections yet.</p>
      ) : (
        <ul className="collection-list">
          {ordered.map((collection) => (
            <CollectionRow key={collection.id} collection={collection} />
          ))}
        </ul>
      )}
    </section>
  );
}
