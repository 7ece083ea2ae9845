// The tree's menus: where one opens, and the entries of a collection's, folder's or request's
// menu. Entries only call store actions; deleting asks first.
import type { MouseEvent as ReactMouseEvent } from "react";
import type { Actions } from "../../state/actions";
import type { Folder } from "../../state/records";
import { placeAtPointer, placeBesideButton, type Point } from "./menu_placement";
import type { MenuEntry } from "./PopupMenu";
import type { Target } from "./tree_target";

export interface OpenMenu {
  target: Target;
  at: Point;
}

export function menuFromButton(event: ReactMouseEvent<HTMLElement>): Point {
  return placeBesideButton(event.currentTarget.getBoundingClientRect(), window.innerWidth);
}

export function menuAtPointer(event: ReactMouseEvent): Point {
  return placeAtPointer(event.clientX, event.clientY, window.innerWidth, window.innerHeight);
}

interface MenuContext {
  actions: Actions;
  run: (work: () => unknown) => void;
  folders: readonly Folder[];
  confirmDelete: (target: Target) => void;
  rename: (target: Target) => void;
}

function exportItem({ actions, run }: MenuContext, collectionId: string, folderId: string | null): MenuEntry {
  return {
    label: "Export collection",
    onSelect: () => run(() => (folderId ? actions.exportFolder(folderId) : actions.exportCollection(collectionId))),
  };
}

export function menuItems(target: Target, context: MenuContext): MenuEntry[] {
  const { actions, run, folders } = context;
  const del: MenuEntry = { label: "Delete", danger: true, onSelect: () => context.confirmDelete(target) };
  if (target.kind === "collection") {
    return [
      { label: "Add folder", onSelect: () => run(() => actions.createFolder(target.id, null)) },
      { label: "Add request", onSelect: () => run(() => actions.createRequest(target.id, null)) },
      { label: "Rename", onSelect: () => actions.setRenamingCollection(target.id) },
      exportItem(context, target.id, null),
      del,
    ];
  }
  if (target.kind === "folder") {
    const collectionId = folders.find((f) => f.id === target.id)?.collectionId ?? "";
    return [
      { label: "Add folder", onSelect: () => run(() => actions.createFolder(collectionId, target.id)) },
      { label: "Add request", onSelect: () => run(() => actions.createRequest(collectionId, target.id)) },
      { label: "Rename", onSelect: () => context.rename(target) },
      exportItem(context, collectionId, target.id),
      del,
    ];
  }
  return [
    { label: "Add duplicate", onSelect: () => run(() => actions.duplicateRequest(target.id)) },
    { label: "Rename", onSelect: () => context.rename(target) },
    { label: "Copy", onSelect: () => run(() => actions.copyRequestAsCurl(target.id)) },
    del,
  ];
}

// Removes what the confirmed delete names.
export function deleteTarget(actions: Actions, run: (work: () => unknown) => void, target: Target): void {
  if (target.kind === "collection") {
    run(() => actions.deleteCollection(target.id));
  } else if (target.kind === "folder") {
    run(() => actions.deleteFolder(target.id));
  } else {
    run(() => actions.deleteRequest(target.id));
  }
}
