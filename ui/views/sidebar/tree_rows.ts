// The tree as the list of rows the sidebar shows, top to bottom, and which of them are in view.
// A large tree (thousands of requests) is drawn only a screenful at a time: the rows are worked
// out here as plain data, and the component puts just the ones in view (plus a margin) on the
// page.
import type { Collection, Folder, RequestRecord } from "../../state/records";
import { bySortOrder } from "./tree_order";

export type TreeRow =
  | { kind: "collection"; key: string; collectionId: string; depth: 0; collection: Collection; open: boolean }
  | { kind: "folder"; key: string; collectionId: string; depth: number; folder: Folder; open: boolean }
  | { kind: "request"; key: string; collectionId: string; depth: number; request: RequestRecord };

// Children of one level (a collection's top level or a folder), already in display order.
export interface TreeIndex {
  folders: Map<string, Folder[]>;
  requests: Map<string, RequestRecord[]>;
}

function levelKey(collectionId: string, parentId: string | null): string {
  return `${collectionId}/${parentId ?? ""}`;
}

function groupBy<T extends { sortOrder: number }>(list: T[], keyOf: (item: T) => string): Map<string, T[]> {
  const groups = new Map<string, T[]>();
  for (const item of list) {
    const key = keyOf(item);
    const group = groups.get(key);
    if (group) {
      group.push(item);
    } else {
      groups.set(key, [item]);
    }
  }
  for (const [key, group] of groups) {
    groups.set(key, bySortOrder(group));
  }
  return groups;
}

// One pass over the lists, so that laying out the rows costs the size of the tree, not the
// size of the tree for every folder in it.
export function indexTree(folders: Folder[], requests: RequestRecord[]): TreeIndex {
  return {
    folders: groupBy(folders, (f) => levelKey(f.collectionId, f.parentFolderId)),
    requests: groupBy(requests, (r) => levelKey(r.collectionId, r.folderId)),
  };
}

// The rows in display order: each collection (already ordered by the caller), and when it is
// expanded its folders then requests, depth first; folders are open unless collapsed. A folder
// reached a second time (a damaged parent chain) is not shown again, so the walk always ends.
export function flattenTree(collections: Collection[], index: TreeIndex, expandedIds: ReadonlySet<string>, collapsedFolders: ReadonlySet<string>): TreeRow[] {
  const rows: TreeRow[] = [];
  const seen = new Set<string>();
  const level = (collectionId: string, parentId: string | null, depth: number) => {
    const key = levelKey(collectionId, parentId);
    for (const folder of index.folders.get(key) ?? []) {
      if (seen.has(folder.id)) {
        continue;
      }
      seen.add(folder.id);
      const open = !collapsedFolders.has(folder.id);
      rows.push({ kind: "folder", key: `f:${folder.id}`, collectionId, depth, folder, open });
      if (open) {
        level(collectionId, folder.id, depth + 1);
      }
    }
    for (const request of index.requests.get(key) ?? []) {
      rows.push({ kind: "request", key: `r:${request.id}`, collectionId, depth, request });
    }
  };
  for (const collection of collections) {
    const open = expandedIds.has(collection.id);
    rows.push({ kind: "collection", key: `c:${collection.id}`, collectionId: collection.id, depth: 0, collection, open });
    if (open) {
      level(collection.id, null, 1);
    }
  }
  return rows;
}

export interface RowRange {
  start: number; // first row drawn
  end: number; // one past the last row drawn
}

// The rows that touch the visible band [offset, offset + height) of the list, widened by
// `overscan` rows on each side so that a quick scroll does not show blank space first.
export function visibleRange(offset: number, height: number, rowCount: number, rowHeight: number, overscan: number): RowRange {
  if (rowCount === 0 || height <= 0) {
    return { start: 0, end: Math.min(rowCount, overscan) };
  }
  const first = Math.floor(Math.max(0, offset) / rowHeight);
  const last = Math.ceil(Math.max(0, offset + height) / rowHeight);
  return {
    start: Math.min(rowCount, Math.max(0, first - overscan)),
    end: Math.min(rowCount, last + overscan),
  };
}

// The rows to draw: the visible range plus rows that must stay on the page wherever they are
// (the one being renamed, focused or dragged), in list order.
export function rowsToDraw(range: RowRange, pinned: number[]): number[] {
  const extra = pinned.filter((i) => i >= 0 && (i < range.start || i >= range.end));
  const indices: number[] = [];
  for (let i = range.start; i < range.end; i++) {
    indices.push(i);
  }
  return [...new Set(extra)].concat(indices).sort((a, b) => a - b);
}
