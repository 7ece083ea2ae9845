// The one application state: its shape, its starting value, and where each key is kept between
// runs. The persistence table is typed over every key, so a new key without an entry does not
// compile.
import type {
  Collection,
  ConsoleLine,
  EditorTab,
  Environment,
  Folder,
  HistoryEntry,
  RequestRecord,
  ResponseRecord,
  Role,
  TestResult,
  Toast,
  User,
  VariableRow,
  Workspace,
} from "./records";
import type { Theme } from "./theme";

export type EditorTabName = "params" | "headers" | "body" | "scripts" | "auth" | "settings";
export type ScriptTab = "pre-request" | "post-response";
export type ResponsePane = "pretty" | "raw" | "preview" | "headers" | "tests" | "console";
export type RightSidebarTab = "variables" | "code";
export type ImportTab = "curl" | "postman" | "swagger";
export type AuthMode = "signin" | "signup";

// Per-tab maps are keyed by tab id.
export type ByTab<T> = Record<string, T>;

export interface AppState {
  // start-up
  hydrated: boolean;
  initError: string | null;
  // look and layout
  theme: Theme;
  sidebarOpen: boolean;
  historyOpen: boolean;
  paletteOpen: boolean;
  envEditorOpen: boolean;
  rightSidebarTab: RightSidebarTab;
  statusBarOpen: boolean;
  sidebarsSwapped: boolean;
  editorTab: EditorTabName;
  scriptTab: ScriptTab;
  responsePane: ResponsePane;
  // dialogs
  importOpen: boolean;
  // The collection whose settings (auth and variables) are open in a dialog.
  collectionSettingsId: string | null;
  // The cookies dialog of the workspace's jar.
  cookiesOpen: boolean;
  // The "Certificates & proxy" dialog of this machine's network settings.
  networkSettingsOpen: boolean;
  importTab: ImportTab;
  importSummary: unknown | null;
  aboutOpen: boolean;
  authOpen: boolean;
  authMode: AuthMode;
  signOutPromptOpen: boolean;
  workspaceMembersOpen: boolean;
  workspaceSecretsOpen: boolean;
  workspaceSettingsOpen: boolean;
  // tabs
  tabs: EditorTab[];
  activeTabId: string | null;
  drafts: ByTab<RequestRecord>;
  closePromptTabId: string | null;
  closeTabQueue: string[];
  alwaysDiscardUnsaved: boolean;
  // responses
  responses: ByTab<ResponseRecord>;
  sending: ByTab<boolean>;
  sendStartedAt: ByTab<number>;
  sendError: ByTab<string>;
  // The core's code for `sendError` (what the error card switches on).
  sendErrorCode: ByTab<string>;
  // The tab's last send was cancelled; its previous response (if any) is still the one shown.
  sendCancelled: ByTab<boolean>;
  // Bumped when a new request is opened for typing: the URL field takes the caret.
  urlFocusRequest: number;
  responseScriptTests: ByTab<TestResult[]>;
  // What the last send's scripts printed, pre-request first.
  responseConsole: ByTab<ConsoleLine[]>;
  showFullResponse: ByTab<boolean>;
  loadingFullResponse: ByTab<boolean>;
  // data
  collections: Collection[];
  folders: Folder[];
  requests: RequestRecord[];
  environments: Environment[];
  globals: VariableRow[];
  history: HistoryEntry[];
  // tree
  activeCollectionId: string | null;
  expandedCollectionIds: string[];
  renamingCollectionId: string | null;
  creatingEnvironmentId: string | null;
  // account and workspace
  user: User | null;
  signingOut: boolean;
  pendingMigration: boolean;
  role: Role;
  workspace: Workspace | null;
  workspaces: Workspace[];
  workspaceSwitching: boolean;
  workspaceSwitchLabel: string | null;
  // shared secrets
  workspaceSecretsCatalog: { name: string }[];
  workspaceSecretValuesByName: Record<string, string>;
  workspaceSecretDeniedNames: string[];
  teamDirectoryRevision: number;
  workspaceSecretsRevision: number;
  // variables panel
  variablesPanelDirty: boolean;
  variablesPanelFlush: (() => Promise<void>) | null;
  // notifications
  toasts: Toast[];
}

// "session": the saved UI session (`orvane.uiSession`); "preference": its own preference key;
// "none": rebuilt at every start.
export type Persistence = "session" | "preference" | "none";

export const STATE_PERSISTENCE: { readonly [K in keyof AppState]: Persistence } = {
  hydrated: "none",
  initError: "none",
  theme: "preference",
  sidebarOpen: "preference",
  historyOpen: "none",
  paletteOpen: "none",
  envEditorOpen: "none",
  rightSidebarTab: "none",
  statusBarOpen: "preference",
  sidebarsSwapped: "preference",
  editorTab: "none",
  scriptTab: "none",
  responsePane: "none",
  importOpen: "none",
  collectionSettingsId: "none",
  cookiesOpen: "none",
  networkSettingsOpen: "none",
  importTab: "none",
  importSummary: "none",
  aboutOpen: "none",
  authOpen: "none",
  authMode: "none",
  signOutPromptOpen: "none",
  workspaceMembersOpen: "none",
  workspaceSecretsOpen: "none",
  workspaceSettingsOpen: "none",
  tabs: "session",
  activeTabId: "session",
  drafts: "session",
  closePromptTabId: "none",
  closeTabQueue: "none",
  alwaysDiscardUnsaved: "preference",
  responses: "session",
  sending: "none",
  sendStartedAt: "none",
  sendError: "none",
  sendErrorCode: "none",
  sendCancelled: "none",
  urlFocusRequest: "none",
  responseScriptTests: "none",
  responseConsole: "none",
  showFullResponse: "none",
  loadingFullResponse: "none",
  collections: "none",
  folders: "none",
  requests: "none",
  environments: "none",
  globals: "none",
  history: "none",
  activeCollectionId: "session",
  expandedCollectionIds: "session",
  renamingCollectionId: "none",
  creatingEnvironmentId: "none",
  user: "none",
  signingOut: "none",
  pendingMigration: "none",
  role: "none",
  workspace: "none",
  workspaces: "none",
  workspaceSwitching: "none",
  workspaceSwitchLabel: "none",
  workspaceSecretsCatalog: "none",
  workspaceSecretValuesByName: "none",
  workspaceSecretDeniedNames: "none",
  teamDirectoryRevision: "none",
  workspaceSecretsRevision: "none",
  variablesPanelDirty: "none",
  variablesPanelFlush: "none",
  toasts: "none",
};

export const SESSION_KEYS = (Object.keys(STATE_PERSISTENCE) as (keyof AppState)[]).filter(
  (key) => STATE_PERSISTENCE[key] === "session",
);

export const PREFERENCE_KEYS = {
  theme: "orvane.theme",
  sidebarOpen: "orvane.sidebarOpen",
  statusBarOpen: "orvane.statusBarOpen",
  sidebarsSwapped: "orvane.sidebarsSwapped",
  alwaysDiscardUnsaved: "orvane.discardUnsavedOnClose",
  sidebarWidth: "orvane.sidebarWidth",
  rightPanelWidth: "orvane.rightPanelWidth",
  uiSession: "orvane.uiSession",
} as const;

// The values read from preferences at creation; the theme is settled by hydration.
export function getDefaultAppState(getPreference: (key: string) => string | null = () => null): AppState {
  return {
    hydrated: false,
    initError: null,
    theme: "dark",
    sidebarOpen: getPreference(PREFERENCE_KEYS.sidebarOpen) !== "0",
    historyOpen: false,
    paletteOpen: false,
    envEditorOpen: false,
    rightSidebarTab: "variables",
    statusBarOpen: getPreference(PREFERENCE_KEYS.statusBarOpen) !== "0",
    sidebarsSwapped: getPreference(PREFERENCE_KEYS.sidebarsSwapped) === "1",
    editorTab: "params",
    scriptTab: "post-response",
    responsePane: "pretty",
    importOpen: false,
    collectionSettingsId: null,
    cookiesOpen: false,
    networkSettingsOpen: false,
    importTab: "curl",
    importSummary: null,
    aboutOpen: false,
    authOpen: false,
    authMode: "signin",
    signOutPromptOpen: false,
    workspaceMembersOpen: false,
    workspaceSecretsOpen: false,
    workspaceSettingsOpen: false,
    tabs: [],
    activeTabId: null,
    drafts: {},
    closePromptTabId: null,
    closeTabQueue: [],
    alwaysDiscardUnsaved: getPreference(PREFERENCE_KEYS.alwaysDiscardUnsaved) === "1",
    responses: {},
    sending: {},
    sendStartedAt: {},
    sendError: {},
    sendErrorCode: {},
    sendCancelled: {},
    urlFocusRequest: 0,
    responseScriptTests: {},
    responseConsole: {},
    showFullResponse: {},
    loadingFullResponse: {},
    collections: [],
    folders: [],
    requests: [],
    environments: [],
    globals: [],
    history: [],
    activeCollectionId: null,
    expandedCollectionIds: [],
    renamingCollectionId: null,
    creatingEnvironmentId: null,
    user: null,
    signingOut: false,
    pendingMigration: false,
    role: "owner",
    workspace: null,
    workspaces: [],
    workspaceSwitching: false,
    workspaceSwitchLabel: null,
    workspaceSecretsCatalog: [],
    workspaceSecretValuesByName: {},
    workspaceSecretDeniedNames: [],
    teamDirectoryRevision: 0,
    workspaceSecretsRevision: 0,
    variablesPanelDirty: false,
    variablesPanelFlush: null,
    toasts: [],
  };
}
