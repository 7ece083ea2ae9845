// Drag and drop inside the tree: which drags are ours and where a drop on a row lands.
import type { DragEvent } from "react";
import { DRAG_TYPE } from "./tree_order";
import type { TreeRow } from "./tree_rows";
import { rowKeyOf } from "./tree_target";

// Where a drop on this row lands: a folder row takes it into the folder, any other row of a
// collection's block into the collection's top level.
export function dropPlace(row: TreeRow): { collectionId: string; folderId: string | null; key: string } {
  return row.kind === "folder"
    ? { collectionId: row.collectionId, folderId: row.folder.id, key: row.key }
    : { collectionId: row.collectionId, folderId: null, key: rowKeyOf("collection", row.collectionId) };
}

export function carriesTreeItem(event: DragEvent): boolean {
  return Array.from(event.dataTransfer?.types ?? []).includes(DRAG_TYPE);
}
