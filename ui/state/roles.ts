// What each workspace role may do, as the UI decides it per render. The core owns the rule (its
// capability table in the data module); this is its one copy on the screen side, and both are
// checked against the same cases (tests/fixtures/role_cases.json) so they cannot drift.
import type { Role } from "./records";

export type Capability = "sendRequests" | "editTree" | "saveSharedVariables" | "managePeople" | "renameWorkspace" | "deleteWorkspace";

// owner, admin, member, viewer
const CAPABILITIES: Record<Capability, [boolean, boolean, boolean, boolean]> = {
  sendRequests: [true, true, true, true],
  editTree: [true, true, true, false],
  saveSharedVariables: [true, true, true, false],
  managePeople: [true, true, false, false],
  renameWorkspace: [true, true, false, false],
  deleteWorkspace: [true, false, false, false],
};
const ROLE_INDEX: Record<Role, number> = { owner: 0, admin: 1, member: 2, viewer: 3 };

// A role read from the backend: lower-cased; anything else, or nothing, is `member`.
export function normalizeRole(text: unknown): Role {
  const lower = typeof text === "string" ? text.toLowerCase() : "";
  return lower === "owner" || lower === "admin" || lower === "viewer" ? lower : "member";
}

// In the personal workspace and in guest mode everything is allowed.
export function roleAllows(role: Role, capability: Capability, shared: boolean): boolean {
  return !shared || CAPABILITIES[capability][ROLE_INDEX[role]];
}

// Edit the tree and save requests (in a shared workspace).
export function canEditTree(role: Role): boolean {
  return roleAllows(role, "editTree", true);
}

// Environments and collection variables: anyone signed out or in a personal workspace.
export function canSaveVariables(role: Role, signedIn: boolean, personalWorkspace: boolean): boolean {
  return roleAllows(role, "saveSharedVariables", signedIn && !personalWorkspace);
}
