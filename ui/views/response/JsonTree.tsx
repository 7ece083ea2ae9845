import { useState } from "react";

// Children are listed a page at a time so that an array of a million items costs one page.
export const JSON_TREE_PAGE = 200;
const AUTO_EXPAND_DEPTH = 2;
const AUTO_EXPAND_CHILDREN = 64;
const LEAF_QUOTED_MAX = 240;

export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };

export function JsonTree({ value }: { value: Json }) {
  return (
    <ul className="json-tree" role="tree" aria-label="JSON tree" data-find-text="">
      <JsonNode label={null} value={value} depth={0} isIndex={false} />
    </ul>
  );
}

function Leaf({ value }: { value: Json }) {
  if (typeof value === "string") {
    const quoted = JSON.stringify(value);
    if (quoted.length > LEAF_QUOTED_MAX) {
      return (
        <span className="json-string" title={value}>
          {`${quoted.slice(0, 237)}…"`}
        </span>
      );
    }
    return <span className="json-string">{quoted}</span>;
  }
  if (value === null) {
    return <span className="json-null">null</span>;
  }
  return <span className={typeof value === "number" ? "json-number" : "json-boolean"}>{String(value)}</span>;
}

function Key({ label, isIndex }: { label: string | null; isIndex: boolean }) {
  if (label === null) return null;
  return (
    <>
      <span className={isIndex ? "json-index" : "json-key"}>{label}</span>
      {": "}
    </>
  );
}

function JsonNode({ label, value, depth, isIndex }: { label: string | null; value: Json; depth: number; isIndex: boolean }) {
  const container = value !== null && typeof value === "object";
  const entries: [string, Json][] = !container ? [] : Array.isArray(value) ? value.map((v, i) => [String(i), v]) : Object.entries(value);
  const [open, setOpen] = useState(depth < AUTO_EXPAND_DEPTH && entries.length <= AUTO_EXPAND_CHILDREN);
  const [shown, setShown] = useState(JSON_TREE_PAGE);
  if (!container) {
    return (
      <li role="treeitem">
        <Key label={label} isIndex={isIndex} />
        <Leaf value={value} />
      </li>
    );
  }
  const size = Array.isArray(value) ? `[${entries.length}]` : `{${entries.length}}`;
  const hidden = entries.length - Math.min(shown, entries.length);
  return (
    <li role="treeitem" aria-expanded={open}>
      <button type="button" className="json-toggle" aria-label={`${open ? "Collapse" : "Expand"} ${label ?? "root"}`} onClick={() => setOpen(!open)}>
        <span className={open ? "json-chevron open" : "json-chevron"} aria-hidden="true" />
      </button>
      <Key label={label} isIndex={isIndex} />
      <span className="json-size">{size}</span>
      {open && (
        <ul role="group">
          {entries.slice(0, shown).map(([k, v]) => (
            <JsonNode key={k} label={k} value={v} depth={depth + 1} isIndex={Array.isArray(value)} />
          ))}
          {hidden > 0 && (
            <li>
              <button type="button" onClick={() => setShown(shown + JSON_TREE_PAGE)}>
                Show {Math.min(hidden, JSON_TREE_PAGE)} more ({hidden} hidden)
              </button>
            </li>
          )}
        </ul>
      )}
    </li>
  );
}
