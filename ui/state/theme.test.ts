import { describe, expect, it } from "vitest";
import { resolveTheme } from "./theme";

describe("resolveTheme", () => {
  it.each([
    ["light", false, "light"],
    ["dark", true, "dark"],
    [null, true, "light"],
    [null, false, "dark"],
    ["system", true, "light"],
    ["system", false, "dark"],
    ["Dark", true, "light"], // values are exact: a stray spelling follows the system
    ["", false, "dark"],
  ] as const)("preference %j with system light=%s gives %s", (preference, systemLight, expected) => {
    expect(resolveTheme(preference, systemLight)).toBe(expected);
  });
});
