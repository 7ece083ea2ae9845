// The collections tree: collections, their folders and requests, with per-row menus, in-place
// renaming, favourites, delete confirmation and drag and drop. Every change is a store action.
import "./Sidebar.css";
import { useCallback, useContext, useMemo, useRef, useState, type DragEvent, type KeyboardEvent, type MouseEvent as ReactMouseEvent } from "react";
import { orderedCollections } from "../../state/hydrate";
import { canEditTree, type Collection, type Folder, type RequestRecord } from "../../state/records";
import { AppContext, useActions, useAppState } from "../../state/use_store";
import { useRun } from "../use_run";
import { placeAtPointer, placeBesideButton, type Point } from "./menu_placement";
import { PopupMenu, type MenuEntry } from "./PopupMenu";
import { childrenOf, DRAG_TYPE, folderIndent, methodLabel, parseDragPayload, requestIndent, type DragPayload } from "./tree_order";

type Kind = "collection" | "folder" | "request";

interface Target {
  kind: Kind;
  id: string;
  name: string;
}

interface OpenMenu {
  target: Target;
  at: Point;
}

// Exports need the host's save dialog; the window passes it in when it has one.
export type ExportTree = (collectionId: string, folderId: string | null) => Promise<void>;

function menuFromButton(event: ReactMouseEvent<HTMLElement>): Point {
  return placeBesideButton(event.currentTarget.getBoundingClientRect(), window.innerWidth);
}

function menuAtPointer(event: ReactMouseEvent): Point {
  return placeAtPointer(event.clientX, event.clientY, window.innerWidth, window.innerHeight);
}

function activate(event: KeyboardEvent, act: () => void) {
  if (event.key === "Enter" || event.key === " ") {
    event.preventDefault();
    act();
  }
}

interface RenameProps {
  label: string;
  initial: string;
  onCommit: (name: string) => void;
  onClose: () => void;
}

// Enter or leaving the field commits; a trimmed, non-empty, changed name renames, anything else
// just closes the field.
export function RenameField({ label, initial, onCommit, onClose }: RenameProps) {
  const [value, setValue] = useState(initial);
  // Enter and the blur that follows when the field goes away must not both commit.
  const done = useRef(false);
  const finish = (commit: boolean) => {
    if (done.current) {
      return;
    }
    done.current = true;
    const name = value.trim();
    onClose();
    if (commit && name && name !== initial) {
      onCommit(name);
    }
  };
  return (
    <input
      className="tree-rename"
      aria-label={label}
      autoFocus
      value={value}
      onFocus={(e) => e.currentTarget.select()}
      onChange={(e) => setValue(e.target.value)}
      onKeyDown={(e) => {
        if (e.key === "Enter") {
          finish(true);
        } else if (e.key === "Escape") {
          finish(false);
        }
      }}
      onBlur={() => finish(true)}
    />
  );
}

interface TreeContext {
  editable: boolean;
  renaming: Target | null;
  activeRequestId: string | null;
  folders: Folder[];
  requests: RequestRecord[];
  startRename(target: Target): void;
  stopRename(): void;
  openMenu(target: Target, at: Point): void;
  menuOpenFor: string | null;
  drop(payload: DragPayload, collectionId: string, folderId: string | null): void;
}

function readPayload(event: DragEvent): DragPayload | null {
  return parseDragPayload(event.dataTransfer?.getData(DRAG_TYPE) ?? "");
}

function carriesTreeItem(event: DragEvent): boolean {
  return Array.from(event.dataTransfer?.types ?? []).includes(DRAG_TYPE);
}

function startDrag(event: DragEvent, payload: DragPayload) {
  event.stopPropagation();
  event.dataTransfer.setData(DRAG_TYPE, JSON.stringify(payload));
  event.dataTransfer.effectAllowed = "move";
}

function FolderRow({ folder, depth, ctx }: { folder: Folder; depth: number; ctx: TreeContext }) {
  const actions = useActions();
  const run = useRun();
  const [open, setOpen] = useState(true);
  const renaming = ctx.renaming?.kind === "folder" && ctx.renaming.id === folder.id;
  const target: Target = { kind: "folder", id: folder.id, name: folder.name };
  const level = childrenOf(ctx.folders, ctx.requests, folder.collectionId, folder.id);
  return (
    <li>
      <div
        className="tree-row tree-folder"
        style={{ paddingLeft: folderIndent(depth) }}
        draggable={ctx.editable && !renaming}
        data-drop="folder"
        onDragStart={(e) => startDrag(e, { kind: "folder", id: folder.id })}
        onDragOver={(e) => {
          if (carriesTreeItem(e)) {
            e.preventDefault();
          }
        }}
        onDrop={(e) => {
          const payload = readPayload(e);
          if (payload) {
            e.preventDefault();
            e.stopPropagation();
            ctx.drop(payload, folder.collectionId, folder.id);
          }
        }}
        onContextMenu={(e) => {
          e.preventDefault();
          if (!renaming) {
            ctx.openMenu(target, menuAtPointer(e));
          }
        }}
      >
        {renaming ? (
          <RenameField label="Folder name" initial={folder.name} onClose={ctx.stopRename} onCommit={(name) => run(() => actions.renameFolder(folder.id, name))} />
        ) : (
          <button type="button" className="tree-main" aria-expanded={open} onClick={() => setOpen(!open)} onKeyDown={(e) => activate(e, () => setOpen(!open))}>
            <span className="tree-chevron" aria-hidden="true">
              {open ? "▾" : "▸"}
            </span>
            <span className="tree-icon" aria-hidden="true">
              📁
            </span>
            <span className="tree-name">{folder.name}</span>
          </button>
        )}
        {ctx.editable && !renaming && (
          <button
            type="button"
            className={ctx.menuOpenFor === folder.id ? "tree-more shown" : "tree-more"}
            aria-label="More actions"
            title="More actions"
            onClick={(e) => ctx.openMenu(target, menuFromButton(e))}
          >
            ⋯
          </button>
        )}
      </div>
      {open && <TreeLevel collectionId={folder.collectionId} parentId={folder.id} depth={depth + 1} ctx={ctx} level={level} />}
    </li>
  );
}

function RequestRow({ request, depth, ctx }: { request: RequestRecord; depth: number; ctx: TreeContext }) {
  const actions = useActions();
  const run = useRun();
  const renaming = ctx.renaming?.kind === "request" && ctx.renaming.id === request.id;
  const target: Target = { kind: "request", id: request.id, name: request.name };
  const active = ctx.activeRequestId === request.id;
  return (
    <li>
      <div
        className={active ? "tree-row tree-request active" : "tree-row tree-request"}
        style={{ paddingLeft: requestIndent(depth) }}
        draggable={ctx.editable && !renaming}
        onDragStart={(e) => startDrag(e, { kind: "request", id: request.id })}
        onContextMenu={(e) => {
          e.preventDefault();
          if (renaming) {
            return;
          }
          // The menu acts on what the user sees: open the request first.
          actions.openRequest(request.id);
          if (ctx.editable) {
            ctx.openMenu(target, menuAtPointer(e));
          }
        }}
      >
        {renaming ? (
          <RenameField label="Request name" initial={request.name} onClose={ctx.stopRename} onCommit={(name) => run(() => actions.renameRequest(request.id, name))} />
        ) : (
          <button type="button" className="tree-main" aria-current={active ? "true" : undefined} onClick={() => actions.openRequest(request.id)}>
            <span className={`method method-${request.method.toLowerCase()}`}>{methodLabel(request.method)}</span> <span className="tree-name">{request.name}</span>
          </button>
        )}
        {ctx.editable && !renaming && (
          <button
            type="button"
            className={ctx.menuOpenFor === request.id ? "tree-more shown" : "tree-more"}
            aria-label="More"
            title="More"
            onClick={(e) => {
              actions.openRequest(request.id);
              ctx.openMenu(target, menuFromButton(e));
            }}
          >
            ⋯
          </button>
        )}
      </div>
    </li>
  );
}

function TreeLevel({ collectionId, depth, ctx, level }: { collectionId: string; parentId: string | null; depth: number; ctx: TreeContext; level: ReturnType<typeof childrenOf> }) {
  if (level.folders.length === 0 && level.requests.length === 0) {
    return null;
  }
  return (
    <ul className="tree-level" data-collection={collectionId}>
      {level.folders.map((folder) => (
        <FolderRow key={folder.id} folder={folder} depth={depth} ctx={ctx} />
      ))}
      {level.requests.map((request) => (
        <RequestRow key={request.id} request={request} depth={depth} ctx={ctx} />
      ))}
    </ul>
  );
}

function CollectionBlock({ collection, ctx }: { collection: Collection; ctx: TreeContext }) {
  const actions = useActions();
  const run = useRun();
  const expanded = useAppState((s) => s.expandedCollectionIds.includes(collection.id));
  const active = useAppState((s) => s.activeCollectionId === collection.id);
  const renaming = useAppState((s) => s.renamingCollectionId === collection.id);
  const target: Target = { kind: "collection", id: collection.id, name: collection.name };
  const toggle = () => {
    actions.setActiveCollection(collection.id);
    actions.toggleCollectionExpanded(collection.id);
  };
  const level = useMemo(() => childrenOf(ctx.folders, ctx.requests, collection.id, null), [ctx.folders, ctx.requests, collection.id]);
  return (
    <li
      className="tree-collection"
      onDragOver={(e) => {
        if (carriesTreeItem(e)) {
          e.preventDefault();
        }
      }}
      onDrop={(e) => {
        const payload = readPayload(e);
        if (payload) {
          e.preventDefault();
          ctx.drop(payload, collection.id, null);
        }
      }}
    >
      <div
        className={active ? "tree-row tree-collection-row active" : "tree-row tree-collection-row"}
        onContextMenu={(e) => {
          e.preventDefault();
          if (renaming) {
            return;
          }
          actions.setActiveCollection(collection.id);
          if (ctx.editable) {
            ctx.openMenu(target, menuAtPointer(e));
          }
        }}
      >
        {renaming ? (
          <RenameField
            label="Collection name"
            initial={collection.name}
            onClose={() => actions.setRenamingCollection(null)}
            onCommit={(name) => run(() => actions.renameCollection(collection.id, name))}
          />
        ) : (
          <button type="button" className="tree-main" aria-expanded={expanded} aria-current={active ? "true" : undefined} onClick={toggle} onKeyDown={(e) => activate(e, toggle)}>
            <span className="tree-chevron" aria-hidden="true">
              {expanded ? "▾" : "▸"}
            </span>
            <span className="tree-name">{collection.name}</span>
          </button>
        )}
        {ctx.editable && !renaming && (
          <>
            <button
              type="button"
              className={collection.favorite ? "tree-star on" : "tree-star"}
              aria-label={collection.favorite ? "Remove favorite" : "Favorite collection"}
              aria-pressed={collection.favorite}
              title={collection.favorite ? "Unfavorite" : "Favorite"}
              onClick={() => run(() => actions.toggleFavoriteCollection(collection.id))}
            >
              {collection.favorite ? "★" : "☆"}
            </button>
            <button
              type="button"
              className={ctx.menuOpenFor === collection.id ? "tree-more shown" : "tree-more"}
              aria-label="More actions"
              title="More actions"
              onClick={(e) => ctx.openMenu(target, menuFromButton(e))}
            >
              ⋯
            </button>
          </>
        )}
      </div>
      {expanded && <TreeLevel collectionId={collection.id} parentId={null} depth={1} ctx={ctx} level={level} />}
    </li>
  );
}

export function Sidebar({ exportTree }: { exportTree?: ExportTree }) {
  const actions = useActions();
  const run = useRun();
  const app = useContext(AppContext);
  const collections = useAppState((s) => s.collections);
  const folders = useAppState((s) => s.folders);
  const requests = useAppState((s) => s.requests);
  const role = useAppState((s) => s.role);
  const workspace = useAppState((s) => s.workspace);
  const activeRequestId = useAppState((s) => s.tabs.find((t) => t.id === s.activeTabId)?.requestId ?? null);
  const ordered = useMemo(() => orderedCollections(collections), [collections]);
  // View-only applies to shared workspaces; in one's own data everything is editable.
  const viewOnly = !!workspace && !workspace.isPersonal && !canEditTree(role);
  const editable = !viewOnly;

  const [renaming, setRenaming] = useState<Target | null>(null);
  const [menu, setMenu] = useState<OpenMenu | null>(null);
  const [newMenu, setNewMenu] = useState<Point | null>(null);
  const [confirming, setConfirming] = useState<Target | null>(null);
  const closeMenu = useCallback(() => setMenu(null), []);
  const closeNewMenu = useCallback(() => setNewMenu(null), []);

  const copyAsCurl = async (requestId: string) => {
    const request = app?.store.getState().requests.find((r) => r.id === requestId);
    if (!app || !request) {
      return;
    }
    try {
      const command = await app.store.deps.invoke<string>("curl_from_request", { request });
      await navigator.clipboard.writeText(command);
      actions.toast({ kind: "success", message: "Copied as cURL" });
    } catch {
      actions.toast({ kind: "danger", message: "Could not copy to clipboard" });
    }
  };

  const ctx: TreeContext = {
    editable,
    renaming,
    activeRequestId,
    folders,
    requests,
    startRename: setRenaming,
    stopRename: () => setRenaming(null),
    openMenu: (target, at) => setMenu({ target, at }),
    menuOpenFor: menu?.target.id ?? null,
    drop: (payload, collectionId, folderId) => {
      // A folder dropped on itself is no move at all.
      if (payload.kind === "folder" && payload.id === folderId) {
        return;
      }
      run(() => actions.reparent(payload.kind, payload.id, collectionId, folderId));
    },
  };

  const exportItem = (collectionId: string, folderId: string | null): MenuEntry => ({
    label: "Export collection",
    disabled: !exportTree,
    onSelect: () => run(() => exportTree?.(collectionId, folderId)),
  });

  const menuItems = (target: Target): MenuEntry[] => {
    const del: MenuEntry = { label: "Delete", danger: true, onSelect: () => setConfirming(target) };
    if (target.kind === "collection") {
      return [
        { label: "Add folder", onSelect: () => run(() => actions.createFolder(target.id, null)) },
        { label: "Add request", onSelect: () => run(() => actions.createRequest(target.id, null)) },
        { label: "Rename", onSelect: () => actions.setRenamingCollection(target.id) },
        exportItem(target.id, null),
        del,
      ];
    }
    if (target.kind === "folder") {
      const collectionId = folders.find((f) => f.id === target.id)?.collectionId ?? "";
      return [
        { label: "Add folder", onSelect: () => run(() => actions.createFolder(collectionId, target.id)) },
        { label: "Add request", onSelect: () => run(() => actions.createRequest(collectionId, target.id)) },
        { label: "Rename", onSelect: () => setRenaming(target) },
        exportItem(collectionId, target.id),
        del,
      ];
    }
    return [
      { label: "Add duplicate", onSelect: () => run(() => actions.duplicateRequest(target.id)) },
      { label: "Rename", onSelect: () => setRenaming(target) },
      { label: "Copy", onSelect: () => void copyAsCurl(target.id) },
      del,
    ];
  };

  const confirmDelete = () => {
    const target = confirming;
    setConfirming(null);
    if (!target) {
      return;
    }
    if (target.kind === "collection") {
      run(() => actions.deleteCollection(target.id));
    } else if (target.kind === "folder") {
      run(() => actions.deleteFolder(target.id));
    } else {
      run(() => actions.deleteRequest(target.id));
    }
  };

  return (
    <section className="sidebar" aria-label="Collections">
      <header className="sidebar-header">
        <h2>Collections</h2>
        {editable && (
          <button type="button" aria-label="New collection / import" title="New collection / import" aria-haspopup="menu" onClick={(e) => setNewMenu(menuFromButton(e))}>
            New
          </button>
        )}
      </header>
      {newMenu && (
        <PopupMenu
          label="New"
          at={newMenu}
          onClose={closeNewMenu}
          items={[
            { label: "Create Collection", onSelect: () => run(() => actions.createCollection()) },
            { label: "Import Collection", onSelect: () => actions.setImportOpen(true) },
          ]}
        />
      )}
      {ordered.length === 0 ? (
        <div className="sidebar-empty">
          <p>No collections yet</p>
          <p>{viewOnly ? "Ask a workspace admin to add shared content." : "Create one or import cURL, Postman, or Swagger."}</p>
        </div>
      ) : (
        <ul className="tree-root">
          {ordered.map((collection) => (
            <CollectionBlock key={collection.id} collection={collection} ctx={ctx} />
          ))}
        </ul>
      )}
      {menu && <PopupMenu label={`${menu.target.name} actions`} at={menu.at} onClose={closeMenu} items={menuItems(menu.target)} />}
      {confirming && (
        <div className="modal-backdrop">
          <div role="alertdialog" aria-modal="true" aria-labelledby="delete-title" aria-describedby="delete-text" className="modal">
            <h3 id="delete-title">Delete “{confirming.name}”?</h3>
            <p id="delete-text">Are you sure you want to delete {confirming.name}?</p>
            <div className="modal-buttons">
              <button type="button" autoFocus onClick={() => setConfirming(null)}>
                Cancel
              </button>
              <button type="button" className="danger" onClick={confirmDelete}>
                Delete
              </button>
            </div>
          </div>
        </div>
      )}
    </section>
  );
}
