// Every store action bound to one store: the one place buttons, shortcuts and menu events call.
import * as account from "./account";
import * as collectionAuth from "./collection_auth";
import * as cookies from "./cookies";
import * as curlPaste from "./curl_paste";
import * as environments from "./environments";
import * as history from "./history";
import * as interchange from "./interchange";
import * as network from "./network";
import { hydrate, reloadAfterRemoteChanges } from "./hydrate";
import * as layout from "./layout";
import * as send from "./send";
import type { Store } from "./store";
import * as tabs from "./tabs";
import * as team from "./team";
import * as vault from "./vault";
import * as toasts from "./toasts";
import * as tree from "./tree";

const modules = { ...account, ...layout, ...toasts, ...tabs, ...send, ...history, ...tree, ...environments };

type Bound<F> = F extends (store: Store, ...args: infer A) => infer R ? (...args: A) => R : never;

const ACTIONS = {
  hydrate,
  reloadAfterRemoteChanges,
  // look and layout
  toggleTheme: modules.toggleTheme,
  setSidebarOpen: modules.setSidebarOpen,
  setStatusBarOpen: modules.setStatusBarOpen,
  setSidebarsSwapped: modules.setSidebarsSwapped,
  resetLayout: modules.resetLayout,
  setHistoryOpen: modules.setHistoryOpen,
  setPaletteOpen: modules.setPaletteOpen,
  setEnvEditorOpen: modules.setEnvEditorOpen,
  setRightSidebarTab: modules.setRightSidebarTab,
  toggleRightSidebar: modules.toggleRightSidebar,
  setEditorTab: modules.setEditorTab,
  setScriptTab: modules.setScriptTab,
  setResponsePane: modules.setResponsePane,
  setShowFullResponse: modules.setShowFullResponse,
  setImportOpen: modules.setImportOpen,
  setAboutOpen: modules.setAboutOpen,
  setAuthOpen: modules.setAuthOpen,
  setExpandedCollection: modules.setExpandedCollection,
  toggleCollectionExpanded: modules.toggleCollectionExpanded,
  setActiveCollection: modules.setActiveCollection,
  setRenamingCollection: modules.setRenamingCollection,
  clearCreatingEnvironment: modules.clearCreatingEnvironment,
  setVariablesPanelDirty: modules.setVariablesPanelDirty,
  setVariablesPanelFlush: modules.setVariablesPanelFlush,
  // notifications
  toast: modules.toast,
  dismissToast: modules.dismissToast,
  undoToast: modules.undoToast,
  // tabs
  openRequest: modules.openRequest,
  setActiveTab: modules.setActiveTab,
  cycleTab: modules.cycleTab,
  selectTabNumber: modules.selectTabNumber,
  patchDraft: modules.patchDraft,
  saveActive: modules.saveActive,
  createNewRequest: modules.createNewRequest,
  duplicateTab: modules.duplicateTab,
  closeTab: modules.closeTab,
  requestCloseTab: modules.requestCloseTab,
  forceCloseTab: modules.forceCloseTab,
  enqueueCloseTabs: modules.enqueueCloseTabs,
  drainCloseTabQueue: modules.drainCloseTabQueue,
  closeOtherTabs: modules.closeOtherTabs,
  closeAllTabs: modules.closeAllTabs,
  forceCloseAllTabs: modules.forceCloseAllTabs,
  cancelClosePrompt: modules.cancelClosePrompt,
  discardAndClosePrompt: modules.discardAndClosePrompt,
  saveAndClosePrompt: modules.saveAndClosePrompt,
  setAlwaysDiscardUnsaved: modules.setAlwaysDiscardUnsaved,
  applyCurlPasteToActive: curlPaste.applyCurlPasteToActive,
  editCollectionAuth: collectionAuth.editCollectionAuth,
  openCollectionSettings: collectionAuth.openCollectionSettings,
  setCookiesOpen: cookies.setCookiesOpen,
  listCookies: cookies.listCookies,
  saveCookie: cookies.saveCookie,
  deleteCookie: cookies.deleteCookie,
  clearCookies: cookies.clearCookies,
  setNetworkSettingsOpen: network.setNetworkSettingsOpen,
  getNetworkSettings: network.getNetworkSettings,
  saveNetworkSettings: network.saveNetworkSettings,
  // sending and history
  sendActive: modules.sendActive,
  cancelActive: modules.cancelActive,
  expandResponseBody: modules.expandResponseBody,
  openHistory: modules.openHistory,
  rerunHistory: modules.rerunHistory,
  promoteHistory: modules.promoteHistory,
  // tree
  createCollection: modules.createCollection,
  renameCollection: modules.renameCollection,
  toggleFavoriteCollection: modules.toggleFavoriteCollection,
  deleteCollection: modules.deleteCollection,
  createFolder: modules.createFolder,
  renameFolder: modules.renameFolder,
  deleteFolder: modules.deleteFolder,
  createRequest: modules.createRequest,
  duplicateRequest: modules.duplicateRequest,
  renameRequest: modules.renameRequest,
  deleteRequest: modules.deleteRequest,
  reparent: modules.reparent,
  // account and workspace (local effects)
  switchWorkspace: modules.switchWorkspace,
  requestSignOut: modules.requestSignOut,
  cancelSignOutPrompt: modules.cancelSignOutPrompt,
  discardAndSignOut: modules.discardAndSignOut,
  saveAndSignOut: modules.saveAndSignOut,
  signOut: modules.signOut,
  // variables
  resolveScope: modules.resolveScope,
  createEnvironment: modules.createEnvironment,
  saveEnvironment: modules.saveEnvironment,
  upsertEnvironmentVariable: modules.upsertEnvironmentVariable,
  deleteEnvironment: modules.deleteEnvironment,
  setActiveEnvironment: modules.setActiveEnvironment,
  saveGlobalVariables: modules.saveGlobalVariables,
  saveCollectionVariables: modules.saveCollectionVariables,
  keepEnvironmentVariablesLocally: environments.keepEnvironmentVariablesLocally,
  keepCollectionVariablesLocally: environments.keepCollectionVariablesLocally,
  refuseViewOnlyVariableDelete: environments.refuseViewOnlyVariableDelete,
  parseEnvPaste: environments.parseEnvPaste,
  importPastedVariables: environments.importPastedVariables,
  loadSecretValues: environments.loadSecretValues,
  // import and export
  importCurl: interchange.importCurl,
  importPostman: interchange.importPostman,
  pickAndImportPostman: interchange.pickAndImportPostman,
  importSwagger: interchange.importSwagger,
  exportCollection: interchange.exportCollection,
  exportFolder: interchange.exportFolder,
  copyRequestAsCurl: interchange.copyRequestAsCurl,
  parseCurl: interchange.parseCurl,
  // code snippets
  snippetTargets: interchange.snippetTargets,
  snippetPreferences: interchange.snippetPreferences,
  setSnippetTarget: interchange.setSnippetTarget,
  setSnippetSettings: interchange.setSnippetSettings,
  generateSnippet: interchange.generateSnippet,
  copySnippet: interchange.copySnippet,
  // teams, invitations and the vault
  createSharedWorkspace: team.createSharedWorkspace,
  renameSharedWorkspace: team.renameSharedWorkspace,
  deleteSharedWorkspace: team.deleteSharedWorkspace,
  setWorkspaceMembersOpen: team.setWorkspaceMembersOpen,
  setWorkspaceSettingsOpen: team.setWorkspaceSettingsOpen,
  bumpTeamDirectory: team.bumpTeamDirectory,
  loadTeamDirectory: team.loadTeamDirectory,
  changeMemberRole: team.changeMemberRole,
  removeMember: team.removeMember,
  inviteByEmail: team.inviteByEmail,
  createInviteLink: team.createInviteLink,
  copyInviteLink: team.copyInviteLink,
  revokeInvite: team.revokeInvite,
  queueWorkspaceInviteToken: team.queueWorkspaceInviteToken,
  processPendingInvite: team.processPendingInvite,
  onWorkspaceListChange: team.onWorkspaceListChange,
  onMembershipChange: team.onMembershipChange,
  onInvitationsChange: team.onInvitationsChange,
  onWorkspaceMetaChange: team.onWorkspaceMetaChange,
  refreshWorkspaceSecrets: vault.refreshWorkspaceSecrets,
  bumpWorkspaceSecrets: vault.bumpWorkspaceSecrets,
  setWorkspaceSecretsOpen: vault.setWorkspaceSecretsOpen,
  onVaultChange: vault.onVaultChange,
  addSecret: vault.addSecret,
  revealSecret: vault.revealSecret,
  rotateSecret: vault.rotateSecret,
  deleteSecret: vault.deleteSecret,
  listSecretAccess: vault.listSecretAccess,
  setSecretAccess: vault.setSecretAccess,
};

export type Actions = { [K in keyof typeof ACTIONS]: Bound<(typeof ACTIONS)[K]> };

export function bindActions(store: Store): Actions {
  const bound: Record<string, unknown> = {};
  for (const [name, action] of Object.entries(ACTIONS)) {
    bound[name] = (...args: unknown[]) => (action as (store: Store, ...rest: unknown[]) => unknown)(store, ...args);
  }
  return bound as Actions;
}
