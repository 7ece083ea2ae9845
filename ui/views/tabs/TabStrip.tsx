// The open request tabs above the editor: activate, close, the "+" for a new tab and the tab
// menu. The strip scrolls sideways, with a vertical wheel too, and keeps the active tab in view.
import "./Tabs.css";
import { useCallback, useEffect, useRef, useState, type MouseEvent as ReactMouseEvent } from "react";
import { useActions, useAppState } from "../../state/use_store";
import { placeAtPointer, type Point } from "../sidebar/menu_placement";
import { useFileDropGuard } from "../sidebar/file_drop_guard";
import { PopupMenu } from "../sidebar/PopupMenu";
import { useRun } from "../use_run";
import { altModLabel, modLabel } from "../frame/platform";
import { Icon } from "../icons";

export const TAB_MENU_WIDTH = 220;
export const TAB_MENU_HEIGHT = 260;

export function TabStrip() {
  const actions = useActions();
  const run = useRun();
  const tabs = useAppState((s) => s.tabs);
  const drafts = useAppState((s) => s.drafts);
  const activeTabId = useAppState((s) => s.activeTabId);
  const [menuAt, setMenuAt] = useState<Point | null>(null);
  const closeMenu = useCallback(() => setMenuAt(null), []);
  const scroller = useRef<HTMLDivElement>(null);
  const mod = modLabel();
  const altMod = altModLabel();
  useFileDropGuard();

  useEffect(() => {
    const active = scroller.current?.querySelector<HTMLElement>('[role="tab"][aria-selected="true"]');
    active?.scrollIntoView?.({ block: "nearest", inline: "nearest" });
  }, [activeTabId, tabs.length]);

  // React's wheel listener is passive; a native one may take the vertical wheel for sideways
  // scrolling.
  useEffect(() => {
    const element = scroller.current;
    if (!element) {
      return;
    }
    const onWheel = (event: WheelEvent) => {
      if (event.deltaY !== 0 && Math.abs(event.deltaY) > Math.abs(event.deltaX)) {
        element.scrollLeft += event.deltaY;
        event.preventDefault();
      }
    };
    element.addEventListener("wheel", onWheel, { passive: false });
    return () => element.removeEventListener("wheel", onWheel);
  }, []);

  const openMenu = (event: ReactMouseEvent) => {
    event.preventDefault();
    setMenuAt(placeAtPointer(event.clientX, event.clientY, window.innerWidth, window.innerHeight, TAB_MENU_WIDTH, TAB_MENU_HEIGHT));
  };

  return (
    <nav className="tab-strip" aria-label="Tabs">
      <div ref={scroller} role="tablist" aria-label="Open requests" className="tab-scroller">
        {tabs.map((tab) => {
          const draft = drafts[tab.id];
          const name = draft?.name || "Request";
          const active = tab.id === activeTabId;
          return (
            <div
              key={tab.id}
              className={active ? "tab active" : "tab"}
              onContextMenu={(e) => {
                actions.setActiveTab(tab.id);
                openMenu(e);
              }}
            >
              <button
                type="button"
                role="tab"
                aria-selected={active}
                aria-label={tabAccessibleName(draft?.method ?? "GET", name, tab.dirty)}
                className="tab-title"
                onClick={() => actions.setActiveTab(tab.id)}
              >
                <span className="method">{draft?.method ?? "GET"}</span> <span className="tab-name">{name}</span>
                {tab.dirty && (
                  <span className="tab-dirty" aria-label="unsaved changes">
                    {" "}•
                  </span>
                )}
              </button>
              <button type="button" className="tab-close" aria-label={`Close ${name}`} title={`Close tab (${mod}W)`} onClick={() => actions.requestCloseTab(tab.id)}>
                <Icon name="close" />
              </button>
            </div>
          );
        })}
      </div>
      <button
        type="button"
        className="tab-new"
        aria-label="New request tab"
        title={`New request tab (${mod}N)`}
        onClick={() => run(() => actions.createNewRequest())}
        onContextMenu={openMenu}
      >
        +
      </button>
      {menuAt && (
        <PopupMenu
          label="Tab actions"
          at={menuAt}
          closeOnResize
          onClose={closeMenu}
          items={[
            { label: "New Request", shortcut: `${mod}T`, onSelect: () => run(() => actions.createNewRequest()) },
            { label: "Duplicate Tab", disabled: !activeTabId, onSelect: () => activeTabId && actions.duplicateTab(activeTabId) },
            "separator",
            { label: "Close Tab", shortcut: `${mod}W`, disabled: !activeTabId, onSelect: () => activeTabId && actions.requestCloseTab(activeTabId) },
            { label: "Force Close Tab", shortcut: `${altMod}W`, disabled: !activeTabId, onSelect: () => activeTabId && actions.forceCloseTab(activeTabId) },
            { label: "Close Other Tabs", disabled: tabs.length < 2 || !activeTabId, onSelect: () => activeTabId && actions.closeOtherTabs(activeTabId) },
            { label: "Close All Tabs", disabled: tabs.length === 0, onSelect: () => actions.closeAllTabs() },
            { label: "Force Close All Tabs", disabled: tabs.length === 0, onSelect: () => actions.forceCloseAllTabs() },
          ]}
        />
      )}
    </nav>
  );
}

// The words a screen reader says for a tab: its parts run together otherwise ("GETGet Json•").
export function tabAccessibleName(method: string, name: string, dirty: boolean): string {
  return `${method} ${name.trim() || "Request"}${dirty ? ", unsaved changes" : ""}`;
}
