// The collections tree: collections, their folders and requests, with per-row menus, in-place
// renaming, favourites, delete confirmation and drag and drop. Every change is a store action.
//
// The tree is drawn as one flat list of fixed-height rows of which only those in view (plus a
// margin) are on the page, so a tree of thousands of requests scrolls and expands as quickly as
// a small one. Rows that must survive being scrolled away — the one being renamed, the focused
// one, the one being dragged — are kept on the page wherever they are.
import "./Sidebar.css";
import {
  memo,
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type DragEvent,
  type FocusEvent,
  type KeyboardEvent,
  type MouseEvent as ReactMouseEvent,
} from "react";
import { orderedCollections } from "../../state/hydrate";
import { useActions, useAppState } from "../../state/use_store";
import { useRun } from "../use_run";
import { useFileDropGuard } from "./file_drop_guard";
import { placeAtPointer, placeBesideButton, type Point } from "./menu_placement";
import { Modal } from "../frame/Modal";
import { isViewOnly } from "../frame/view_only";
import { PopupMenu, type MenuEntry } from "./PopupMenu";
import { DRAG_TYPE, folderIndent, methodLabel, parseDragPayload, requestIndent, type DragPayload } from "./tree_order";
import { flattenTree, indexTree, rowsToDraw, visibleRange, type TreeRow } from "./tree_rows";
import { Icon } from "../icons";

export const ROW_HEIGHT = 28;
export const OVERSCAN_ROWS = 8;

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

function menuFromButton(event: ReactMouseEvent<HTMLElement>): Point {
  return placeBesideButton(event.currentTarget.getBoundingClientRect(), window.innerWidth);
}

function menuAtPointer(event: ReactMouseEvent): Point {
  return placeAtPointer(event.clientX, event.clientY, window.innerWidth, window.innerHeight);
}

// Enter and Space act once: the button's own click from the key is not wanted on top.
function activate(event: KeyboardEvent, act: () => void) {
  if (event.key === "Enter" || event.key === " ") {
    event.preventDefault();
    act();
  }
}

function targetOf(row: TreeRow): Target {
  if (row.kind === "collection") {
    return { kind: "collection", id: row.collection.id, name: row.collection.name };
  }
  if (row.kind === "folder") {
    return { kind: "folder", id: row.folder.id, name: row.folder.name };
  }
  return { kind: "request", id: row.request.id, name: row.request.name };
}

function rowKeyOf(kind: Kind, id: string): string {
  return `${kind[0]}:${id}`;
}

// Where a drop on this row lands: a folder row takes it into the folder, any other row of a
// collection's block into the collection's top level.
function dropPlace(row: TreeRow): { collectionId: string; folderId: string | null; key: string } {
  return row.kind === "folder"
    ? { collectionId: row.collectionId, folderId: row.folder.id, key: row.key }
    : { collectionId: row.collectionId, folderId: null, key: rowKeyOf("collection", row.collectionId) };
}

function carriesTreeItem(event: DragEvent): boolean {
  return Array.from(event.dataTransfer?.types ?? []).includes(DRAG_TYPE);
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
        // The tree's arrow-key navigation must not see keys typed into the name.
        e.stopPropagation();
        if (e.key === "Enter") {
          e.preventDefault();
          finish(true);
        } else if (e.key === "Escape") {
          e.preventDefault();
          finish(false);
        }
      }}
      onBlur={() => finish(true)}
    />
  );
}

// What the rows call back into; one object for the sidebar's life so memoised rows stay put.
interface RowHandlers {
  toggle(row: TreeRow): void;
  openRequest(id: string): void;
  contextMenu(row: TreeRow, event: ReactMouseEvent): void;
  moreButton(row: TreeRow, event: ReactMouseEvent<HTMLElement>): void;
  favorite(id: string): void;
  rename(row: TreeRow, name: string): void;
  stopRename(row: TreeRow): void;
  dragStart(row: TreeRow, event: DragEvent): void;
  dragEnd(): void;
  dragOver(row: TreeRow, event: DragEvent): void;
  drop(row: TreeRow, event: DragEvent): void;
}

interface RowProps {
  row: TreeRow;
  index: number;
  count: number;
  active: boolean;
  renaming: boolean;
  menuOpen: boolean;
  dropTarget: boolean;
  editable: boolean;
  handlers: RowHandlers;
}

const chevron = (open: boolean) => (
  <span className="tree-chevron" aria-hidden="true">
    <Icon name={open ? "chevron-down" : "chevron-right"} size={12} />
  </span>
);

const TreeRowView = memo(function TreeRowView({ row, index, count, active, renaming, menuOpen, dropTarget, editable, handlers }: RowProps) {
  const classes = ["tree-row", `tree-${row.kind === "collection" ? "collection-row" : row.kind}`];
  if (active) {
    classes.push("active");
  }
  if (dropTarget) {
    classes.push("drop-target");
  }
  const draggable = row.kind === "collection" ? undefined : editable && !renaming;
  const padding = row.kind === "folder" ? folderIndent(row.depth) : row.kind === "request" ? requestIndent(row.depth) : undefined;
  const more = (label: string) =>
    editable &&
    !renaming && (
      <button type="button" className={menuOpen ? "tree-more shown" : "tree-more"} aria-label={label} title={label} onClick={(e) => handlers.moreButton(row, e)}>
        <Icon name="more" />
      </button>
    );

  let main;
  if (row.kind === "collection") {
    main = renaming ? (
      <RenameField label="Collection name" initial={row.collection.name} onClose={() => handlers.stopRename(row)} onCommit={(name) => handlers.rename(row, name)} />
    ) : (
      <button type="button" className="tree-main" aria-expanded={row.open} aria-current={active ? "true" : undefined} onClick={() => handlers.toggle(row)} onKeyDown={(e) => activate(e, () => handlers.toggle(row))}>
        {chevron(row.open)}
        <span className="tree-name">{row.collection.name}</span>
      </button>
    );
  } else if (row.kind === "folder") {
    main = renaming ? (
      <RenameField label="Folder name" initial={row.folder.name} onClose={() => handlers.stopRename(row)} onCommit={(name) => handlers.rename(row, name)} />
    ) : (
      <button type="button" className="tree-main" aria-expanded={row.open} onClick={() => handlers.toggle(row)} onKeyDown={(e) => activate(e, () => handlers.toggle(row))}>
        {chevron(row.open)}
        <span className="tree-icon" aria-hidden="true">
          <Icon name="folder" />
        </span>
        <span className="tree-name">{row.folder.name}</span>
      </button>
    );
  } else {
    main = renaming ? (
      <RenameField label="Request name" initial={row.request.name} onClose={() => handlers.stopRename(row)} onCommit={(name) => handlers.rename(row, name)} />
    ) : (
      <button type="button" className="tree-main" aria-current={active ? "true" : undefined} onClick={() => handlers.openRequest(row.request.id)}>
        <span className={`method method-${row.request.method.toLowerCase()}`}>{methodLabel(row.request.method)}</span> <span className="tree-name">{row.request.name}</span>
      </button>
    );
  }

  return (
    <li className="tree-item" data-key={row.key} aria-level={row.depth + 1} aria-posinset={index + 1} aria-setsize={count} style={{ top: index * ROW_HEIGHT, height: ROW_HEIGHT }}>
      <div
        className={classes.join(" ")}
        style={padding === undefined ? undefined : { paddingLeft: padding }}
        draggable={draggable}
        onDragStart={draggable ? (e) => handlers.dragStart(row, e) : undefined}
        onDragEnd={draggable ? handlers.dragEnd : undefined}
        onDragOver={(e) => handlers.dragOver(row, e)}
        onDrop={(e) => handlers.drop(row, e)}
        onContextMenu={(e) => {
          e.preventDefault();
          if (!renaming) {
            handlers.contextMenu(row, e);
          }
        }}
      >
        {main}
        {row.kind === "collection" && editable && !renaming && (
          <button
            type="button"
            className={row.collection.favorite ? "tree-star on" : "tree-star"}
            aria-label={row.collection.favorite ? "Remove favorite" : "Favorite collection"}
            aria-pressed={row.collection.favorite}
            title={row.collection.favorite ? "Unfavorite" : "Favorite"}
            onClick={() => handlers.favorite(row.collection.id)}
          >
            <Icon name={row.collection.favorite ? "star-filled" : "star"} />
          </button>
        )}
        {more(row.kind === "request" ? "More" : "More actions")}
      </div>
    </li>
  );
});

// The band of the list that is on screen, in list coordinates. The tree normally scrolls in its
// own box, but a layout may also let an outer box scroll it: clipping to the window covers both.
function measureView(box: HTMLElement, list: HTMLElement): { top: number; height: number } {
  const boxRect = box.getBoundingClientRect();
  if (boxRect.height === 0 && boxRect.width === 0) {
    // Not laid out (hidden, or a document without layout): assume a window's worth of rows.
    return { top: box.scrollTop, height: window.innerHeight };
  }
  const listTop = list.getBoundingClientRect().top;
  const viewTop = Math.max(boxRect.top, 0);
  const viewBottom = Math.min(boxRect.bottom, window.innerHeight);
  return { top: viewTop - listTop, height: Math.max(0, viewBottom - viewTop) };
}

const TREE_KEYS = new Set(["ArrowDown", "ArrowUp", "Home", "End", "ArrowRight", "ArrowLeft"]);

export function Sidebar() {
  const actions = useActions();
  const run = useRun();
  const collections = useAppState((s) => s.collections);
  const folders = useAppState((s) => s.folders);
  const requests = useAppState((s) => s.requests);
  const expandedCollectionIds = useAppState((s) => s.expandedCollectionIds);
  const activeCollectionId = useAppState((s) => s.activeCollectionId);
  const renamingCollectionId = useAppState((s) => s.renamingCollectionId);
  const role = useAppState((s) => s.role);
  const workspace = useAppState((s) => s.workspace);
  const activeRequestId = useAppState((s) => s.tabs.find((t) => t.id === s.activeTabId)?.requestId ?? null);
  // View-only applies to shared workspaces; in one's own data everything is editable.
  const viewOnly = isViewOnly({ role, workspace });
  const editable = !viewOnly;
  useFileDropGuard();

  const [renaming, setRenaming] = useState<Target | null>(null);
  const [menu, setMenu] = useState<OpenMenu | null>(null);
  const [newMenu, setNewMenu] = useState<Point | null>(null);
  const [confirming, setConfirming] = useState<Target | null>(null);
  // Folders start open; closing one is not remembered beyond this sidebar's life.
  const [collapsedFolders, setCollapsedFolders] = useState<ReadonlySet<string>>(() => new Set());
  const [view, setView] = useState({ top: 0, height: 0 });
  const [focusKey, setFocusKey] = useState<string | null>(null);
  const [focusRequest, setFocusRequest] = useState<string | null>(null);
  const [dragKey, setDragKey] = useState<string | null>(null);
  const [dropKey, setDropKey] = useState<string | null>(null);
  const closeMenu = useCallback(() => setMenu(null), []);
  const closeNewMenu = useCallback(() => setNewMenu(null), []);
  const boxRef = useRef<HTMLDivElement>(null);
  const listRef = useRef<HTMLUListElement>(null);

  const ordered = useMemo(() => orderedCollections(collections), [collections]);
  const index = useMemo(() => indexTree(folders, requests), [folders, requests]);
  const expanded = useMemo(() => new Set(expandedCollectionIds), [expandedCollectionIds]);
  const rows = useMemo(() => flattenTree(ordered, index, expanded, collapsedFolders), [ordered, index, expanded, collapsedFolders]);
  const positions = useMemo(() => new Map(rows.map((row, i) => [row.key, i])), [rows]);

  const renamingKey = renamingCollectionId ? rowKeyOf("collection", renamingCollectionId) : renaming ? rowKeyOf(renaming.kind, renaming.id) : null;
  const range = visibleRange(view.top, view.height, rows.length, ROW_HEIGHT, OVERSCAN_ROWS);
  const pinned = [renamingKey, focusKey, focusRequest, dragKey].map((key) => (key ? (positions.get(key) ?? -1) : -1));
  const drawn = rowsToDraw(range, pinned);

  const measure = useCallback(() => {
    const box = boxRef.current;
    const list = listRef.current;
    if (!box || !list) {
      return;
    }
    const next = measureView(box, list);
    setView((prev) => (prev.top === next.top && prev.height === next.height ? prev : next));
  }, []);

  useLayoutEffect(measure, [measure, rows.length]);
  useEffect(() => {
    // Capture: scroll events do not bubble, and an outer box may be the one scrolling. Scrolls
    // of boxes that do not hold the tree (an editor, the response) are none of its business.
    const onScroll = (event: Event) => {
      const scrolled = event.target;
      if (scrolled === document || (scrolled instanceof Node && boxRef.current && scrolled.contains(boxRef.current))) {
        measure();
      }
    };
    document.addEventListener("scroll", onScroll, true);
    window.addEventListener("resize", measure);
    const observer = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(measure);
    if (boxRef.current) {
      observer?.observe(boxRef.current);
    }
    return () => {
      document.removeEventListener("scroll", onScroll, true);
      window.removeEventListener("resize", measure);
      observer?.disconnect();
    };
  }, [measure, ordered.length === 0]);

  const rowElement = (key: string) => [...(listRef.current?.children ?? [])].find((li) => (li as HTMLElement).dataset.key === key) as HTMLElement | undefined;

  // A row asked for by the keyboard is on the page now (it is pinned): bring it into view and
  // give it focus.
  useLayoutEffect(() => {
    if (!focusRequest) {
      return;
    }
    const element = rowElement(focusRequest);
    element?.scrollIntoView?.({ block: "nearest" });
    element?.querySelector<HTMLElement>(".tree-main")?.focus({ preventScroll: true });
    setFocusRequest(null);
  }, [focusRequest]);

  // A name field opened on a row out of view (a new collection lands at the end) is scrolled to.
  useLayoutEffect(() => {
    if (renamingKey) {
      rowElement(renamingKey)?.scrollIntoView?.({ block: "nearest" });
    }
  }, [renamingKey]);

  // The handlers read the latest render's values through a ref, so the object itself never
  // changes and the memoised rows re-render only when their own row does.
  const latest = useRef({ editable, dropKey });
  latest.current = { editable, dropKey };
  const handlers = useMemo<RowHandlers>(
    () => ({
      toggle(row) {
        if (row.kind === "collection") {
          actions.setActiveCollection(row.collection.id);
          actions.toggleCollectionExpanded(row.collection.id);
        } else if (row.kind === "folder") {
          const id = row.folder.id;
          setCollapsedFolders((prev) => {
            const next = new Set(prev);
            if (!next.delete(id)) {
              next.add(id);
            }
            return next;
          });
        }
      },
      openRequest(id) {
        actions.openRequest(id);
      },
      contextMenu(row, event) {
        if (row.kind === "collection") {
          actions.setActiveCollection(row.collection.id);
        } else if (row.kind === "request") {
          // The menu acts on what the user sees: open the request first.
          actions.openRequest(row.request.id);
        }
        if (latest.current.editable) {
          setMenu({ target: targetOf(row), at: menuAtPointer(event) });
        }
      },
      moreButton(row, event) {
        if (row.kind === "request") {
          actions.openRequest(row.request.id);
        }
        setMenu({ target: targetOf(row), at: menuFromButton(event) });
      },
      favorite(id) {
        run(() => actions.toggleFavoriteCollection(id));
      },
      rename(row, name) {
        if (row.kind === "collection") {
          run(() => actions.renameCollection(row.collection.id, name));
        } else if (row.kind === "folder") {
          run(() => actions.renameFolder(row.folder.id, name));
        } else {
          run(() => actions.renameRequest(row.request.id, name));
        }
      },
      stopRename(row) {
        if (row.kind === "collection") {
          actions.setRenamingCollection(null);
        } else {
          setRenaming(null);
        }
      },
      dragStart(row, event) {
        if (row.kind === "collection") {
          return;
        }
        const payload: DragPayload = row.kind === "folder" ? { kind: "folder", id: row.folder.id } : { kind: "request", id: row.request.id };
        event.dataTransfer.setData(DRAG_TYPE, JSON.stringify(payload));
        event.dataTransfer.effectAllowed = "move";
        setDragKey(row.key);
      },
      dragEnd() {
        setDragKey(null);
        setDropKey(null);
      },
      dragOver(row, event) {
        if (!carriesTreeItem(event)) {
          return;
        }
        event.preventDefault();
        event.dataTransfer.dropEffect = "move";
        const key = dropPlace(row).key;
        if (latest.current.dropKey !== key) {
          setDropKey(key);
        }
      },
      drop(row, event) {
        const payload = parseDragPayload(event.dataTransfer?.getData(DRAG_TYPE) ?? "");
        setDropKey(null);
        setDragKey(null);
        if (!payload) {
          return;
        }
        event.preventDefault();
        const place = dropPlace(row);
        // A folder dropped on itself is no move at all.
        if (payload.kind === "folder" && payload.id === place.folderId) {
          return;
        }
        run(() => actions.reparent(payload.kind, payload.id, place.collectionId, place.folderId));
      },
    }),
    [actions, run],
  );

  const onTreeKey = (event: KeyboardEvent<HTMLDivElement>) => {
    if (!TREE_KEYS.has(event.key) || rows.length === 0) {
      return;
    }
    const current = focusKey ? (positions.get(focusKey) ?? -1) : -1;
    let next = current;
    if (event.key === "ArrowDown") {
      next = Math.min(rows.length - 1, current + 1);
    } else if (event.key === "ArrowUp") {
      next = Math.max(0, current - 1);
    } else if (event.key === "Home") {
      next = 0;
    } else if (event.key === "End") {
      next = rows.length - 1;
    } else if (current >= 0) {
      // Right opens a closed collection or folder, Left closes an open one.
      const row = rows[current];
      if (row.kind !== "request" && row.open === (event.key === "ArrowLeft")) {
        handlers.toggle(row);
      }
      event.preventDefault();
      return;
    }
    event.preventDefault();
    if (next >= 0) {
      setFocusRequest(rows[next].key);
    }
  };

  const onTreeFocus = (event: FocusEvent<HTMLDivElement>) => {
    const key = (event.target as HTMLElement).closest<HTMLElement>("li[data-key]")?.dataset.key ?? null;
    setFocusKey(key);
  };

  const onTreeBlur = (event: FocusEvent<HTMLDivElement>) => {
    if (!event.currentTarget.contains(event.relatedTarget as Node | null)) {
      setFocusKey(null);
    }
  };

  const exportItem = (collectionId: string, folderId: string | null): MenuEntry => ({
    label: "Export collection",
    onSelect: () => run(() => (folderId ? actions.exportFolder(folderId) : actions.exportCollection(collectionId))),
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
      { label: "Copy", onSelect: () => run(() => actions.copyRequestAsCurl(target.id)) },
      del,
    ];
  };

  const cancelDelete = useCallback(() => setConfirming(null), []);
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

  const isActive = (row: TreeRow) =>
    row.kind === "collection" ? row.collection.id === activeCollectionId : row.kind === "request" ? row.request.id === activeRequestId : false;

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
        <div
          ref={boxRef}
          className="tree-scroll"
          onKeyDown={onTreeKey}
          onFocus={onTreeFocus}
          onBlur={onTreeBlur}
          onDragLeave={(e) => {
            if (!e.currentTarget.contains(e.relatedTarget as Node | null)) {
              setDropKey(null);
            }
          }}
        >
          <ul ref={listRef} className="tree-root" aria-label="Collection tree" style={{ height: rows.length * ROW_HEIGHT }}>
            {drawn.map((i) => {
              const row = rows[i];
              return (
                <TreeRowView
                  key={row.key}
                  row={row}
                  index={i}
                  count={rows.length}
                  active={isActive(row)}
                  renaming={row.key === renamingKey}
                  menuOpen={menu !== null && rowKeyOf(menu.target.kind, menu.target.id) === row.key}
                  dropTarget={dropKey === row.key}
                  editable={editable}
                  handlers={handlers}
                />
              );
            })}
          </ul>
        </div>
      )}
      {menu && <PopupMenu label={`${menu.target.name} actions`} at={menu.at} onClose={closeMenu} items={menuItems(menu.target)} />}
      {confirming && (
        <Modal
          role="alertdialog"
          title={`Delete “${confirming.name}”?`}
          onCancel={cancelDelete}
          footer={
            <>
              <button type="button" autoFocus onClick={cancelDelete}>
                Cancel
              </button>
              <button type="button" className="danger" onClick={confirmDelete}>
                Delete
              </button>
            </>
          }
        >
          <p>Are you sure you want to delete {confirming.name}?</p>
        </Modal>
      )}
    </section>
  );
}
