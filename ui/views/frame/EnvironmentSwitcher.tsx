// The title bar's environment switcher: which environment resolves {{variables}}, a searchable
// list to pick another, add one or delete one, and the variables panel toggle beside it.
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { useActions, useAppState } from "../../state/use_store";
import type { Environment } from "../../state/records";
import { useRun } from "../use_run";
import { DeleteEnvironmentDialog } from "./DeleteEnvironmentDialog";
import { cycleIndex, filterEnvironments, placeDropdown } from "./request_search";
import { Tooltip } from "./Tooltip";
import { isViewOnly } from "./view_only";
import { Icon } from "../icons";

export const ENV_SEARCH_FOCUS_DELAY_MS = 30;
const NO_ENVIRONMENT_TIP = "No environment selected — pick or create one to resolve {{variables}}";

type Entry = { kind: "none" } | { kind: "environment"; environment: Environment } | { kind: "add" };

export function EnvironmentSwitcher() {
  const actions = useActions();
  const run = useRun();
  const environments = useAppState((s) => s.environments);
  const activeCollectionId = useAppState((s) => s.activeCollectionId);
  const viewOnly = useAppState(isViewOnly);
  const [open, setOpen] = useState(false);
  const [query, setQuery] = useState("");
  const [highlight, setHighlight] = useState(0);
  const [confirming, setConfirming] = useState<Environment | null>(null);
  const [listBox, setListBox] = useState<{ left: number; top: number; width: number } | null>(null);
  const button = useRef<HTMLButtonElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const search = useRef<HTMLInputElement>(null);
  const active = environments.find((e) => e.isActive) ?? null;

  const entries = useMemo<Entry[]>(() => {
    const shown: Entry[] = [{ kind: "none" }];
    for (const environment of filterEnvironments(environments, query)) {
      shown.push({ kind: "environment", environment });
    }
    if (activeCollectionId && !viewOnly) {
      shown.push({ kind: "add" });
    }
    return shown;
  }, [environments, query, activeCollectionId, viewOnly]);
  const matches = entries.filter((e) => e.kind === "environment").length;

  const close = (refocus: boolean) => {
    setOpen(false);
    setQuery("");
    setHighlight(0);
    if (refocus) {
      button.current?.focus();
    }
  };

  useEffect(() => {
    if (!open) {
      return;
    }
    const timer = setTimeout(() => search.current?.focus(), ENV_SEARCH_FOCUS_DELAY_MS);
    const onPointer = (event: MouseEvent) => {
      const target = event.target as Node;
      if (!list.current?.contains(target) && !button.current?.contains(target)) {
        close(false);
      }
    };
    document.addEventListener("mousedown", onPointer);
    return () => {
      clearTimeout(timer);
      document.removeEventListener("mousedown", onPointer);
    };
  }, [open]);

  useLayoutEffect(() => {
    if (!open || !button.current) {
      return;
    }
    const rect = button.current.getBoundingClientRect();
    setListBox({ ...placeDropdown(rect.left, rect.width, window.innerWidth), top: rect.bottom + 4 });
  }, [open]);

  const pick = (entry: Entry) => {
    if (entry.kind === "add") {
      close(false);
      run(async () => {
        await actions.createEnvironment();
        actions.setEnvEditorOpen(true);
        actions.setRightSidebarTab("variables");
      });
      return;
    }
    const id = entry.kind === "environment" ? entry.environment.id : null;
    const collectionId = activeCollectionId ?? environments[0]?.collectionId ?? null;
    close(true);
    run(() => actions.setActiveEnvironment(collectionId, id));
  };

  const onKeyDown = (event: React.KeyboardEvent) => {
    if (event.key === "Escape") {
      event.preventDefault();
      close(true);
    } else if (event.key === "ArrowDown" || event.key === "ArrowUp") {
      event.preventDefault();
      setHighlight((h) => cycleIndex(h, event.key === "ArrowDown" ? 1 : -1, entries.length));
    } else if (event.key === "Enter" && entries[highlight]) {
      event.preventDefault();
      pick(entries[highlight]);
    }
  };

  const variablesToggle = (
    <Tooltip text="Environment variables">
      <button type="button" className="title-icon-button" aria-label="Environment variables" onClick={() => actions.toggleRightSidebar("variables")}>
        {"{ }"}
      </button>
    </Tooltip>
  );

  if (!activeCollectionId && environments.length === 0) {
    return (
      <div className="env-switcher">
        <span className="env-switcher-plain">No environment</span>
        {variablesToggle}
      </div>
    );
  }

  return (
    <div className="env-switcher">
      <Tooltip text={active ? `Active: ${active.name}` : NO_ENVIRONMENT_TIP}>
        <button
          ref={button}
          type="button"
          className={active ? "env-switcher-button" : "env-switcher-button warning"}
          aria-haspopup="listbox"
          aria-expanded={open}
          aria-label={`Environment: ${active ? active.name : "No environment"}`}
          onClick={() => (open ? close(false) : setOpen(true))}
        >
          <span className="env-dot" aria-hidden="true" />
          <span className="env-switcher-name">{active ? active.name : "No environment"}</span>
          <Icon name="chevron-down" />
        </button>
      </Tooltip>
      {variablesToggle}
      {open && (
        <div
          ref={list}
          className="dropdown-list env-switcher-list"
          style={listBox ? { left: listBox.left, top: listBox.top, width: listBox.width } : undefined}
          onKeyDown={onKeyDown}
        >
          <input
            ref={search}
            className="dropdown-search"
            type="search"
            placeholder="Search environments"
            aria-label="Search environments"
            value={query}
            onChange={(e) => {
              setQuery(e.target.value);
              setHighlight(0);
            }}
          />
          <ul role="listbox" aria-label="Environments">
            {entries.map((entry, index) => {
              const highlighted = index === highlight;
              const className = highlighted ? "dropdown-item highlighted" : "dropdown-item";
              if (entry.kind === "none") {
                return (
                  <li key="none" role="option" aria-selected={active === null} className={className} onClick={() => pick(entry)} onMouseEnter={() => setHighlight(index)}>
                    <span className="dropdown-item-label">No environment</span>
                  </li>
                );
              }
              if (entry.kind === "add") {
                return (
                  <li key="add" role="option" aria-selected={false} className={`${className} dropdown-add`} onClick={() => pick(entry)} onMouseEnter={() => setHighlight(index)}>
                    <span className="dropdown-item-label">Add environment</span>
                  </li>
                );
              }
              const { environment } = entry;
              return (
                <li
                  key={environment.id}
                  role="option"
                  aria-selected={environment.isActive}
                  className={className}
                  onClick={() => pick(entry)}
                  onMouseEnter={() => setHighlight(index)}
                >
                  <span className="dropdown-item-label">{environment.name}</span>
                  {!viewOnly && (
                    <button
                      type="button"
                      className="dropdown-item-delete"
                      aria-label={`Delete ${environment.name}`}
                      onClick={(e) => {
                        e.stopPropagation();
                        close(false);
                        setConfirming(environment);
                      }}
                    >
                      <Icon name="close" />
                    </button>
                  )}
                </li>
              );
            })}
          </ul>
          {query !== "" && matches === 0 && <p className="dropdown-empty">No matching environments</p>}
        </div>
      )}
      {confirming && (
        <DeleteEnvironmentDialog
          name={confirming.name}
          onCancel={() => setConfirming(null)}
          onDelete={() => {
            const id = confirming.id;
            setConfirming(null);
            run(() => actions.deleteEnvironment(id));
          }}
        />
      )}
    </div>
  );
}
