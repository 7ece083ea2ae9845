// Look, layout and dialogs: plain state switches, a few of which are remembered as preferences.
import {
  PREFERENCE_KEYS,
  type AuthMode,
  type EditorTabName,
  type ImportTab,
  type ResponsePane,
  type RightSidebarTab,
  type ScriptTab,
} from "./app_state";
import type { Store } from "./store";

function remember(store: Store, key: string, value: string): void {
  store.deps.setPreference(key, value).catch(() => undefined);
}

const flag = (on: boolean) => (on ? "1" : "0");

export function toggleTheme(store: Store): void {
  const theme = store.getState().theme === "dark" ? "light" : "dark";
  store.setState({ theme });
  remember(store, PREFERENCE_KEYS.theme, theme);
  store.deps.applyTheme(theme);
}

export function setSidebarOpen(store: Store, open: boolean): void {
  store.setState({ sidebarOpen: open });
  remember(store, PREFERENCE_KEYS.sidebarOpen, flag(open));
}

export function setStatusBarOpen(store: Store, open: boolean): void {
  store.setState({ statusBarOpen: open });
  remember(store, PREFERENCE_KEYS.statusBarOpen, flag(open));
}

export function setSidebarsSwapped(store: Store, swapped: boolean): void {
  store.setState({ sidebarsSwapped: swapped });
  remember(store, PREFERENCE_KEYS.sidebarsSwapped, flag(swapped));
}

// Panes on screen that must take their default size when the layout is reset (their sizes live
// in the panes themselves, not in the state).
const layoutResetListeners = new WeakMap<Store, Set<() => void>>();

export function onLayoutReset(store: Store, listener: () => void): () => void {
  let listeners = layoutResetListeners.get(store);
  if (!listeners) {
    listeners = new Set();
    layoutResetListeners.set(store, listeners);
  }
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function resetLayout(store: Store): void {
  remember(store, PREFERENCE_KEYS.sidebarOpen, "1");
  remember(store, PREFERENCE_KEYS.statusBarOpen, "1");
  remember(store, PREFERENCE_KEYS.sidebarsSwapped, "0");
  remember(store, PREFERENCE_KEYS.sidebarWidth, "240");
  remember(store, PREFERENCE_KEYS.rightPanelWidth, "300");
  store.setState({
    sidebarOpen: true,
    historyOpen: false,
    envEditorOpen: false,
    statusBarOpen: true,
    sidebarsSwapped: false,
  });
  for (const listener of [...(layoutResetListeners.get(store) ?? [])]) {
    listener();
  }
}

export function setHistoryOpen(store: Store, open: boolean): void {
  store.setState({ historyOpen: open });
}

export function setPaletteOpen(store: Store, open: boolean): void {
  store.setState({ paletteOpen: open });
}

export function setEnvEditorOpen(store: Store, open: boolean): void {
  store.setState({ envEditorOpen: open });
}

export function setRightSidebarTab(store: Store, tab: RightSidebarTab): void {
  store.setState({ rightSidebarTab: tab });
}

// Without a tab: open or close the right panel. With the tab already showing: close it.
// Otherwise: open it on that tab.
export function toggleRightSidebar(store: Store, tab?: RightSidebarTab): void {
  const { envEditorOpen, rightSidebarTab } = store.getState();
  if (tab === undefined) {
    store.setState({ envEditorOpen: !envEditorOpen });
  } else if (envEditorOpen && rightSidebarTab === tab) {
    store.setState({ envEditorOpen: false });
  } else {
    store.setState({ envEditorOpen: true, rightSidebarTab: tab });
  }
}

export function setEditorTab(store: Store, tab: EditorTabName): void {
  store.setState({ editorTab: tab });
}

export function setScriptTab(store: Store, tab: ScriptTab): void {
  store.setState({ scriptTab: tab });
}

export function setResponsePane(store: Store, pane: ResponsePane): void {
  store.setState({ responsePane: pane });
}

export function setShowFullResponse(store: Store, tabId: string, show: boolean): void {
  store.setState((s) => ({ showFullResponse: { ...s.showFullResponse, [tabId]: show } }));
}

export function setImportOpen(store: Store, open: boolean, tab: ImportTab = "curl"): void {
  store.setState(open ? { importOpen: true, importTab: tab } : { importOpen: false, importSummary: null });
}

export function setAboutOpen(store: Store, open: boolean): void {
  store.setState({ aboutOpen: open });
}

export function setAuthOpen(store: Store, open: boolean, mode: AuthMode = "signin"): void {
  store.setState(open ? { authOpen: true, authMode: mode } : { authOpen: false, authMode: "signin" });
}

// Only that collection expanded, or none.
export function setExpandedCollection(store: Store, collectionId: string | null): void {
  store.setState({ expandedCollectionIds: collectionId ? [collectionId] : [] });
}

export function toggleCollectionExpanded(store: Store, collectionId: string): void {
  store.setState((s) => ({
    expandedCollectionIds: s.expandedCollectionIds.includes(collectionId)
      ? s.expandedCollectionIds.filter((id) => id !== collectionId)
      : [...s.expandedCollectionIds, collectionId],
  }));
}

export function setActiveCollection(store: Store, collectionId: string | null): void {
  store.setState({ activeCollectionId: collectionId });
}

export function setRenamingCollection(store: Store, collectionId: string | null): void {
  store.setState({ renamingCollectionId: collectionId });
}

export function setVariablesPanelDirty(store: Store, dirty: boolean): void {
  store.setState({ variablesPanelDirty: dirty });
}

export function setVariablesPanelFlush(store: Store, flush: (() => Promise<void>) | null): void {
  store.setState({ variablesPanelFlush: flush });
}

// Saves what the variables panel holds unsaved (it saves on its own only after a pause), for
// actions that are about to read the stored variables.
export async function flushVariablesPanel(store: Store): Promise<void> {
  const { variablesPanelDirty, variablesPanelFlush } = store.getState();
  if (variablesPanelDirty && variablesPanelFlush) {
    await variablesPanelFlush();
  }
}
