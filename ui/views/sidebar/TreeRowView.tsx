// One row of the collections tree: a collection, folder or request with its star, its "more"
// button, its rename field and its drag and drop hooks. Rows are memoised and positioned
// absolutely so only the rows in view need to be on the page.
import { memo, type DragEvent, type KeyboardEvent, type MouseEvent as ReactMouseEvent } from "react";
import { Icon } from "../icons";
import { RenameField } from "./RenameField";
import { folderIndent, methodLabel, requestIndent } from "./tree_order";
import type { TreeRow } from "./tree_rows";

export const ROW_HEIGHT = 28;
export const OVERSCAN_ROWS = 8;

// Enter and Space act once: the button's own click from the key is not wanted on top.
function activate(event: KeyboardEvent, act: () => void) {
  if (event.key === "Enter" || event.key === " ") {
    event.preventDefault();
    act();
  }
}

// What the rows call back into; one object for the sidebar's life so memoised rows stay put.
export interface RowHandlers {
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

export const TreeRowView = memo(function TreeRowView({ row, index, count, active, renaming, menuOpen, dropTarget, editable, handlers }: RowProps) {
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
