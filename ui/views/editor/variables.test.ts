import { describe, expect, it } from "vitest";
import type { VariableScope } from "../../state/environments";
import type { VariableRow } from "../../state/records";
import { applyCompletion, completionEntries, completionQuery, describeVariable, splitVariableTokens } from "./variables";

const row = (key: string, value: string, fields: Partial<VariableRow> = {}): VariableRow => ({
  id: `${key}-${value}`,
  key,
  value,
  enabled: true,
  secret: false,
  ...fields,
});

function scope(fields: Partial<VariableScope> = {}): VariableScope {
  return {
    environment: [],
    collection: [],
    global: [],
    workspaceVault: [],
    deniedVaultNames: [],
    environmentName: "Local",
    collectionName: "Shop",
    ...fields,
  };
}

describe("describeVariable follows the lookup rules", () => {
  it.each([
    ["last enabled row of a list wins", scope({ environment: [row("host", "a"), row("host", "b")] }), "host", true, "b", "Local"],
    ["a disabled row is ignored", scope({ environment: [row("host", "a", { enabled: false })] }), "host", false, null, "Unresolved / not found"],
    ["keys are trimmed", scope({ global: [row("  host ", "g")] }), " host ", true, "g", "Globals"],
    ["keys compare case-sensitively", scope({ global: [row("Host", "g")] }), "host", false, null, "Unresolved / not found"],
    ["collection beats globals", scope({ collection: [row("x", "c")], global: [row("x", "g")] }), "x", true, "c", "Collection · Shop"],
    ["environment beats both", scope({ environment: [row("x", "e")], collection: [row("x", "c")], global: [row("x", "g")] }), "x", true, "e", "Local"],
    ["vault is searched last", scope({ workspaceVault: [row("key", "v", { secret: true })] }), "key", true, "v", "Workspace secret"],
    ["only spaces is never found", scope({ environment: [row(" ", "x")] }), " ", false, null, "Unresolved / not found"],
    ["blank environment name", scope({ environment: [row("x", "1")], environmentName: "  " }), "x", true, "1", "Environment"],
    ["blank collection name", scope({ collection: [row("x", "1")], collectionName: null }), "x", true, "1", "Collection"],
  ])("%s", (_label, s, name, found, value, originLabel) => {
    const d = describeVariable(name, s);
    expect([d.found, d.value, d.originLabel]).toEqual([found, value, originLabel]);
  });

  it.each([
    ["secret", row("t", "abc", { secret: true }), "••••••••"],
    ["empty secret", row("t", "", { secret: true }), "(empty)"],
    ["empty", row("t", ""), "(empty)"],
    ["plain", row("t", "abc"), "abc"],
  ])("display value of a %s variable", (_label, variable, shown) => {
    expect(describeVariable("t", scope({ environment: [variable] })).displayValue).toBe(shown);
  });
});

describe("splitVariableTokens", () => {
  it.each([
    ["{{a}}{{b}}", [["reference", "a"], ["reference", "b"]]],
    ["x {{ host }}/p", [["text", "x "], ["reference", "host"], ["text", "/p"]]],
    ["{{a{b}}", [["text", "{{a{b}}"]]],
    ["{{}}", [["text", "{{}}"]]],
    ["{{ }}", [["reference", ""]]],
  ])("%s", (text, expected) => {
    expect(splitVariableTokens(text).map((s) => [s.kind, s.kind === "reference" ? s.name : s.text])).toEqual(expected);
  });
});

describe("completion", () => {
  it.each([
    ["{{ba", { query: "ba", start: 0 }],
    ["http://{{host}}/{{", { query: "", start: 16 }],
    ["{{a}}", null],
    ["{{a}", null],
    ["{{a\nb", null],
    ["{{a{b", null],
    ["no braces", null],
  ])("trigger for %j", (before, expected) => {
    expect(completionQuery(before)).toEqual(expected);
  });

  const s = scope({
    environment: [row("baseUrl", "http://e"), row("token", "", { secret: true }), row("off", "x", { enabled: false }), row("  ", "blank")],
    collection: [row("base", "c"), row("baseUrl", "shadowed"), row("database", "d")],
    global: [row("BA", "g"), row("zeta", "z")],
  });

  it("ranks equal, prefix, contains; ties by name; first scope wins", () => {
    expect(completionEntries("ba", s)).toEqual([
      { kind: "variable", name: "BA", displayValue: "g", originLabel: "Globals" },
      { kind: "variable", name: "base", displayValue: "c", originLabel: "Collection · Shop" },
      { kind: "variable", name: "baseUrl", displayValue: "http://e", originLabel: "Local" },
      { kind: "variable", name: "database", displayValue: "d", originLabel: "Collection · Shop" },
    ]);
  });

  it("an empty query lists every name alphabetically with display values", () => {
    expect(completionEntries("", s).map((e) => (e.kind === "variable" ? [e.name, e.displayValue] : [e.kind]))).toEqual([
      ["BA", "g"],
      ["base", "c"],
      ["baseUrl", "http://e"],
      ["database", "d"],
      ["token", "(empty)"],
      ["zeta", "z"],
    ]);
  });

  it("keeps at most twelve variables, then the add entry", () => {
    const many = scope({ global: Array.from({ length: 20 }, (_, i) => row(`v${String(i).padStart(2, "0")}`, "1")) });
    const entries = completionEntries("v", many);
    expect(entries.map((e) => `${e.kind}:${e.name}`)).toEqual([
      ...Array.from({ length: 12 }, (_, i) => `variable:v${String(i).padStart(2, "0")}`),
      "add:v",
    ]);
  });

  it.each([
    ["newVar", ["add:newVar"]],
    ["  newVar ", ["add:newVar"]],
    ["TOKEN", ["variable:token"]],
    ["off", ["add:off"]],
    ["9lives", []],
    ["has space", []],
    ["a.b-c_d", ["add:a.b-c_d"]],
  ])("query %j offers %j", (query, expected) => {
    expect(completionEntries(query, s).map((e) => `${e.kind}:${e.name}`)).toEqual(expected);
  });

  it.each([
    ["{{ba", 4, 0, "{{baseUrl}}", 11],
    ["{{ba}}/x", 4, 0, "{{baseUrl}}/x", 11],
    ["{{ba}/x", 4, 0, "{{baseUrl}}/x", 11],
    ["http://{{h/p", 10, 7, "http://{{host}}/p", 15],
    ["{{b}} {{ba", 10, 6, "{{b}} {{baseUrl}}", 17],
  ])("taking in %j", (text, caret, start, expected, expectedCaret) => {
    const name = expected.includes("host") ? "host" : "baseUrl";
    expect(applyCompletion(text, caret, start, name)).toEqual({ text: expected, caret: expectedCaret });
  });
});
