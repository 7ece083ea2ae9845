// The collections tree: collections, their folders and requests, with per-row menus, in-place
// renaming, favourites, delete confirmation and drag and drop. Every change is a store action.
//
// The tree is drawn as one flat list of fixed-height rows of which only those in view (plus a
// margin) are on the page, so a tree of thousands of requests scrolls and expands as quickly as
// a small one. Rows that must survive being scrolled away — the one being renamed, the focused
// one, the one being dragged — are kept on the page wherever they are.
//
// The parts live beside this file: the row (TreeRowView), its name field (RenameField), the
// menus (tree_menus), drag and drop (tree_drag), and the hooks for the visible band
// (use_tree_viewport), keyboard movement (use_tree_keys), closed folders (use_collapsed_folders)
// and the rows' callbacks (use_row_handlers).
import "./Sidebar.css";
import { useCallback, useLayoutEffect, useMemo, useState } from "react";
import { orderedCollections } from "../../state/hydrate";
import { useActions, useAppState } from "../../state/use_store";
import { useRun } from "../use_run";
import { useFileDropGuard } from "./file_drop_guard";
import { type Point } from "./menu_placement";
import { isViewOnly } from "../frame/view_only";
import { PopupMenu } from "./PopupMenu";
import { DeleteConfirm } from "./DeleteConfirm";
import { deleteTarget, menuFromButton, menuItems, type OpenMenu } from "./tree_menus";
import { flattenTree, indexTree, rowsToDraw, visibleRange, type TreeRow } from "./tree_rows";
import { rowKeyOf, type Target } from "./tree_target";
import { OVERSCAN_ROWS, ROW_HEIGHT, TreeRowView } from "./TreeRowView";
import { useCollapsedFolders } from "./use_collapsed_folders";
import { useRowHandlers } from "./use_row_handlers";
import { useTreeKeys } from "./use_tree_keys";
import { useTreeViewport } from "./use_tree_viewport";

export { OVERSCAN_ROWS, ROW_HEIGHT } from "./TreeRowView";
export { RenameField } from "./RenameField";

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
  const [collapsedFolders, toggleFolder] = useCollapsedFolders();
  const [dragKey, setDragKey] = useState<string | null>(null);
  const [dropKey, setDropKey] = useState<string | null>(null);
  const closeMenu = useCallback(() => setMenu(null), []);
  const closeNewMenu = useCallback(() => setNewMenu(null), []);

  const ordered = useMemo(() => orderedCollections(collections), [collections]);
  const index = useMemo(() => indexTree(folders, requests), [folders, requests]);
  const expanded = useMemo(() => new Set(expandedCollectionIds), [expandedCollectionIds]);
  const rows = useMemo(() => flattenTree(ordered, index, expanded, collapsedFolders), [ordered, index, expanded, collapsedFolders]);
  const positions = useMemo(() => new Map(rows.map((row, i) => [row.key, i])), [rows]);

  const { view, boxRef, listRef, rowElement } = useTreeViewport(rows.length, ordered.length === 0);
  const handlers = useRowHandlers({ editable, dropKey, toggleFolder, setMenu, setRenaming, setDragKey, setDropKey });
  const { focusKey, focusRequest, onTreeKey, onTreeFocus, onTreeBlur } = useTreeKeys({ rows, positions, toggle: handlers.toggle, rowElement });

  const renamingKey = renamingCollectionId ? rowKeyOf("collection", renamingCollectionId) : renaming ? rowKeyOf(renaming.kind, renaming.id) : null;
  const range = visibleRange(view.top, view.height, rows.length, ROW_HEIGHT, OVERSCAN_ROWS);
  const pinned = [renamingKey, focusKey, focusRequest, dragKey].map((key) => (key ? (positions.get(key) ?? -1) : -1));
  const drawn = rowsToDraw(range, pinned);

  // A name field opened on a row out of view (a new collection lands at the end) is scrolled to.
  useLayoutEffect(() => {
    if (renamingKey) {
      rowElement(renamingKey)?.scrollIntoView?.({ block: "nearest" });
    }
  }, [renamingKey]);

  const cancelDelete = useCallback(() => setConfirming(null), []);
  const confirmDelete = () => {
    const target = confirming;
    setConfirming(null);
    if (!target) {
      return;
    }
    deleteTarget(actions, run, target);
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
      {menu && <PopupMenu label={`${menu.target.name} actions`} at={menu.at} onClose={closeMenu} items={menuItems(menu.target, { actions, run, folders, confirmDelete: setConfirming, rename: setRenaming })} />}
      {confirming && <DeleteConfirm name={confirming.name} onCancel={cancelDelete} onConfirm={confirmDelete} />}
    </section>
  );
}
