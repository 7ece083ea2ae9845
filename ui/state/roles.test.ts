// The UI's role table against the cases the core's tests run too, so the two cannot drift.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import type { Role } from "./records";
import { canEditTree, canSaveVariables, normalizeRole, roleAllows, type Capability } from "./roles";

interface RoleCases {
  capabilities: { capability: Capability; allowed: [boolean, boolean, boolean, boolean] }[];
  roleTexts: { text: string | null; role: Role }[];
}

const cases = JSON.parse(readFileSync(join(__dirname, "../../tests/fixtures/role_cases.json"), "utf8")) as RoleCases;
const roles: Role[] = ["owner", "admin", "member", "viewer"];

describe("roles", () => {
  it("the shared table names every capability once", () => {
    expect(new Set(cases.capabilities.map((c) => c.capability)).size).toBe(6);
  });

  it.each(cases.capabilities.map((c) => [c.capability, c.allowed] as const))(
    "%s by owner, admin, member, viewer in a shared workspace; everyone elsewhere",
    (capability, allowed) => {
      roles.forEach((role, i) => {
        expect(roleAllows(role, capability, true)).toBe(allowed[i]);
        expect(roleAllows(role, capability, false)).toBe(true);
      });
    },
  );

  it.each([...cases.roleTexts.map((c) => [c.text, c.role] as const), [undefined, "member"] as const])(
    "the backend's %s reads as %s",
    (text, role) => {
      expect(normalizeRole(text)).toBe(role);
    },
  );

  it("the shorthands follow the table", () => {
    expect(roles.map(canEditTree)).toEqual([true, true, true, false]);
    expect(canSaveVariables("viewer", false, false)).toBe(true); // signed out
    expect(canSaveVariables("viewer", true, true)).toBe(true); // personal workspace
    expect(canSaveVariables("viewer", true, false)).toBe(false);
    expect(canSaveVariables("member", true, false)).toBe(true);
  });
});
