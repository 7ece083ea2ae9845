// What a row of the tree stands for when a menu, a rename or a delete acts on it, and the key
// that names a row in the flat list.
import type { TreeRow } from "./tree_rows";

export type Kind = "collection" | "folder" | "request";

export interface Target {
  kind: Kind;
  id: string;
  name: string;
}

export function targetOf(row: TreeRow): Target {
  if (row.kind === "collection") {
    return { kind: "collection", id: row.collection.id, name: row.collection.name };
  }
  if (row.kind === "folder") {
    return { kind: "folder", id: row.folder.id, name: row.folder.name };
  }
  return { kind: "request", id: row.request.id, name: row.request.name };
}

export function rowKeyOf(kind: Kind, id: string): string {
  return `${kind[0]}:${id}`;
}
