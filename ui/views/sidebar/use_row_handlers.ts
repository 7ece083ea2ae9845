// What the tree's rows call back into: opening, toggling, menus, favourites, renaming and drag
// and drop. One object for the sidebar's life so memoised rows stay put.
import { useMemo, useRef } from "react";
import { useActions } from "../../state/use_store";
import { useRun } from "../use_run";
import { carriesTreeItem, dropPlace } from "./tree_drag";
import { menuAtPointer, menuFromButton, type OpenMenu } from "./tree_menus";
import { DRAG_TYPE, parseDragPayload, type DragPayload } from "./tree_order";
import type { TreeRow } from "./tree_rows";
import { targetOf, type Target } from "./tree_target";
import type { RowHandlers } from "./TreeRowView";

interface RowHandlerInput {
  editable: boolean;
  dropKey: string | null;
  toggleFolder: (id: string) => void;
  setMenu: (menu: OpenMenu | null) => void;
  setRenaming: (target: Target | null) => void;
  setDragKey: (key: string | null) => void;
  setDropKey: (key: string | null) => void;
}

export function useRowHandlers({ editable, dropKey, toggleFolder, setMenu, setRenaming, setDragKey, setDropKey }: RowHandlerInput): RowHandlers {
  const actions = useActions();
  const run = useRun();
  // The handlers read the latest render's values through a ref, so the object itself never
  // changes and the memoised rows re-render only when their own row does.
  const latest = useRef({ editable, dropKey });
  latest.current = { editable, dropKey };
  return useMemo<RowHandlers>(
    () => ({
      toggle(row: TreeRow) {
        if (row.kind === "collection") {
          actions.setActiveCollection(row.collection.id);
          actions.toggleCollectionExpanded(row.collection.id);
        } else if (row.kind === "folder") {
          toggleFolder(row.folder.id);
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
    [actions, run, toggleFolder, setMenu, setRenaming, setDragKey, setDropKey],
  );
}
