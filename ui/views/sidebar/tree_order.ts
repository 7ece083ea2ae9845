// What the tree shows, in the order it shows it. Pure functions over the store's lists so the
// ordering can be tested without rendering.
import type { Folder, Method, RequestRecord } from "../../state/records";

// Ties keep list order, so two records with the same number do not swap between renders.
export function bySortOrder<T extends { sortOrder: number }>(list: T[]): T[] {
  return list
    .map((item, index) => ({ item, index }))
    .sort((a, b) => a.item.sortOrder - b.item.sortOrder || a.index - b.index)
    .map(({ item }) => item);
}

export interface Level {
  folders: Folder[];
  requests: RequestRecord[];
}

// Inside a collection (parentId null) or a folder: its folders, then its requests.
export function childrenOf(folders: Folder[], requests: RequestRecord[], collectionId: string, parentId: string | null): Level {
  return {
    folders: bySortOrder(folders.filter((f) => f.collectionId === collectionId && f.parentFolderId === parentId)),
    requests: bySortOrder(requests.filter((r) => r.collectionId === collectionId && r.folderId === parentId)),
  };
}

// The two long method names are shortened so the tree's method column stays narrow.
export function methodLabel(method: Method | string): string {
  if (method === "DELETE") {
    return "DEL";
  }
  if (method === "OPTIONS") {
    return "OPT";
  }
  return method;
}

export const FOLDER_INDENT_BASE = 10;
export const REQUEST_INDENT_BASE = 26;
export const INDENT_STEP = 14;

export function folderIndent(depth: number): number {
  return FOLDER_INDENT_BASE + INDENT_STEP * depth;
}

export function requestIndent(depth: number): number {
  return REQUEST_INDENT_BASE + INDENT_STEP * depth;
}

// Drag data between tree rows.
export const DRAG_TYPE = "application/x-orvane";

export interface DragPayload {
  kind: "folder" | "request";
  id: string;
}

// Anything else on the drag (text, files from the desktop, a malformed value) is not ours.
export function parseDragPayload(text: string): DragPayload | null {
  if (!text) {
    return null;
  }
  try {
    const value = JSON.parse(text) as unknown;
    if (
      value &&
      typeof value === "object" &&
      ((value as DragPayload).kind === "folder" || (value as DragPayload).kind === "request") &&
      typeof (value as DragPayload).id === "string"
    ) {
      return { kind: (value as DragPayload).kind, id: (value as DragPayload).id };
    }
  } catch {
    // not JSON: not a tree drag
  }
  return null;
}
