// The title bar's request search: type part of a name, method or URL, pick a request to open.
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { useActions, useAppState } from "../../state/use_store";
import { FIND_EVENT } from "./commands";
import { modLabel } from "./platform";
import { methodClass, methodLabel, placeDropdown, searchRequests } from "./request_search";
import { useListHighlight } from "./use_list_highlight";
import { Icon } from "../icons";

export const SEARCH_FOCUS_DELAY_MS = 20;

export function RequestSearch() {
  const actions = useActions();
  const requests = useAppState((s) => s.requests);
  const paletteOpen = useAppState((s) => s.paletteOpen);
  const [open, setOpen] = useState(false);
  const [query, setQuery] = useState("");
  const [listBox, setListBox] = useState<{ left: number; top: number; width: number } | null>(null);
  const box = useRef<HTMLDivElement>(null);
  const input = useRef<HTMLInputElement>(null);
  const results = useMemo(() => searchRequests(requests, query), [requests, query]);
  const { highlight, setHighlight, onListKey } = useListHighlight(results.length);

  const close = () => {
    setOpen(false);
    setQuery("");
    setHighlight(0);
  };

  const openSearch = () => {
    setOpen(true);
    setTimeout(() => input.current?.focus(), SEARCH_FOCUS_DELAY_MS);
  };

  useEffect(() => {
    window.addEventListener(FIND_EVENT, openSearch);
    return () => window.removeEventListener(FIND_EVENT, openSearch);
  }, []);

  useEffect(() => {
    if (paletteOpen) {
      close();
    }
  }, [paletteOpen]);

  useEffect(() => {
    if (!open) {
      return;
    }
    const onPointer = (event: MouseEvent) => {
      if (box.current && !box.current.contains(event.target as Node)) {
        close();
      }
    };
    document.addEventListener("mousedown", onPointer);
    return () => document.removeEventListener("mousedown", onPointer);
  }, [open]);

  const listShown = open && query.trim() !== "";
  useLayoutEffect(() => {
    if (!listShown || !box.current) {
      setListBox(null);
      return;
    }
    const rect = box.current.getBoundingClientRect();
    setListBox({ ...placeDropdown(rect.left, rect.width, window.innerWidth), top: rect.bottom + 4 });
  }, [listShown]);

  const pick = (requestId: string) => {
    actions.openRequest(requestId);
    close();
  };

  const onKeyDown = (event: React.KeyboardEvent) => onListKey(event, { close, choose: (index) => pick(results[index].id) });

  if (!open) {
    return (
      <button type="button" className="title-search-button" aria-label="Search requests" onClick={openSearch}>
        <Icon name="search" /> <span className="title-search-placeholder">Search</span>
        <kbd>{modLabel()}K</kbd>
      </button>
    );
  }
  return (
    <div className="title-search" ref={box}>
      <input
        ref={input}
        type="search"
        placeholder="Search"
        aria-label="Search requests"
        aria-expanded={listShown}
        aria-controls="title-search-results"
        role="combobox"
        autoComplete="off"
        value={query}
        onChange={(e) => {
          setQuery(e.target.value);
          setHighlight(0);
        }}
        onKeyDown={onKeyDown}
      />
      {query === "" ? (
        <button type="button" className="title-search-hint" aria-label="Open command palette" onClick={() => actions.setPaletteOpen(true)}>
          {modLabel()}K
        </button>
      ) : (
        <button
          type="button"
          className="title-search-clear"
          aria-label="Clear search"
          onClick={() => {
            setQuery("");
            input.current?.focus();
          }}
        >
          <Icon name="close" />
        </button>
      )}
      {listShown && (
        <div
          id="title-search-results"
          className="dropdown-list title-search-results"
          style={listBox ? { left: listBox.left, top: listBox.top, width: listBox.width } : undefined}
        >
          {results.length === 0 ? (
            <p className="dropdown-empty">No matching requests</p>
          ) : (
            <ul role="listbox" aria-label="Matching requests">
              {results.map((request, index) => (
                <li
                  key={request.id}
                  role="option"
                  aria-selected={index === highlight}
                  className={index === highlight ? "dropdown-item highlighted" : "dropdown-item"}
                  onMouseDown={(e) => e.preventDefault()}
                  onMouseEnter={() => setHighlight(index)}
                  onClick={() => pick(request.id)}
                >
                  <span className={methodClass(request.method)}>{methodLabel(request.method)}</span>
                  <span className="dropdown-item-label">{request.name}</span>
                </li>
              ))}
            </ul>
          )}
        </div>
      )}
    </div>
  );
}
