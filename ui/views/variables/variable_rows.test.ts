import { describe, expect, it } from "vitest";
import type { VariableRow } from "../../state/records";
import {
  copiesDiffer,
  duplicateNameMessage,
  environmentsDiffer,
  nameToSave,
  pasteLooksLikeVariables,
  removeRow,
  rowsToSave,
  stripBraces,
  updateRow,
  withTrailingBlank,
  type PanelCopies,
  type PasteTarget,
} from "./variable_rows";

const row = (id: string, key = "", value = "", fields: Partial<VariableRow> = {}): VariableRow => ({
  id,
  key,
  value,
  enabled: true,
  secret: false,
  ...fields,
});

// Rows as [key, value] pairs; blank rows show as ["", ""].
const pairs = (rows: VariableRow[]) => rows.map((r) => [r.key, r.value]);

describe("the trailing blank row", () => {
  it.each<[string, VariableRow[], string[][]]>([
    ["an empty list gets one", [], [["", ""]]],
    ["a list ending in a blank row keeps it alone", [row("a", "k", "v"), row("b")], [["k", "v"], ["", ""]]],
    ["a last row with a key gets a new one", [row("a", "k")], [["k", ""], ["", ""]]],
    ["a last row with only a value gets a new one", [row("a", "", "v")], [["", "v"], ["", ""]]],
    ["a blank row in the middle is left where it is", [row("a"), row("b", "k")], [["", ""], ["k", ""], ["", ""]]],
  ])("%s", (_, rows, expected) => {
    expect(pairs(withTrailingBlank(rows))).toEqual(expected);
  });

  it("the new blank row is enabled, not secret and has an id of its own", () => {
    const [, blank] = withTrailingBlank([row("a", "k")]);
    expect(blank).toMatchObject({ key: "", value: "", enabled: true, secret: false });
    expect(blank.id).not.toBe("a");
  });

  it.each<[string, VariableRow[], string, Partial<VariableRow>, string[][]]>([
    ["typing a key into the blank row adds the next one", [row("a")], "a", { key: "host" }, [["host", ""], ["", ""]]],
    ["typing a value into the blank row adds the next one", [row("a")], "a", { value: "x" }, [["", "x"], ["", ""]]],
    ["clearing the last real row leaves two blanks until one is removed", [row("a", "k"), row("b")], "a", { key: "" }, [["", ""], ["", ""]]],
    ["braces typed into a key are removed", [row("a")], "a", { key: "{{host}}" }, [["host", ""], ["", ""]]],
    ["braces typed into a value stay", [row("a", "k")], "a", { value: "{{other}}" }, [["k", "{{other}}"], ["", ""]]],
  ])("%s", (_, rows, id, patch, expected) => {
    expect(pairs(updateRow(rows, id, patch))).toEqual(expected);
  });

  it("removing the last real row still leaves a row to type in", () => {
    expect(pairs(removeRow([row("a", "k", "v")], "a"))).toEqual([["", ""]]);
  });
});

describe("brace stripping", () => {
  it.each([
    ["{{host}}", "host"],
    ["{host", "host"],
    ["a}b{c", "abc"],
    ["plain.name-1", "plain.name-1"],
    ["{{ }}", " "],
  ])("%j becomes %j", (typed, key) => {
    expect(stripBraces(typed)).toBe(key);
  });
});

describe("the difference rule", () => {
  const base = [row("a", "host", "h"), row("b", "token", "t", { secret: true })];
  it.each<[string, VariableRow[], boolean]>([
    ["the same rows", base.map((r) => ({ ...r })), false],
    ["the same rows with blank rows anywhere", [row("x"), ...base, row("y")], false],
    ["another order", [base[1], base[0]], true],
    ["another id", [{ ...base[0], id: "c" }, base[1]], true],
    ["another key", [{ ...base[0], key: "Host" }, base[1]], true],
    ["another value", [{ ...base[0], value: "h2" }, base[1]], true],
    ["secret switched", [{ ...base[0], secret: true }, base[1]], true],
    ["disabled", [{ ...base[0], enabled: false }, base[1]], true],
    ["a row more", [...base, row("c", "", "v")], true],
    ["a row less", [base[0]], true],
  ])("%s → differ %s", (_, edited, differ) => {
    const copies = (variables: VariableRow[]): PanelCopies => ({ environment: { id: "e", name: "Dev", variables }, collection: null, globals: [] });
    expect(copiesDiffer(copies(edited), copies(base))).toBe(differ);
  });

  it.each<[string, string, string, boolean]>([
    ["same name", "Dev", "Dev", false],
    ["only white space around it", "  Dev ", "Dev", false],
    ["another name", "Prod", "Dev", true],
    ["case counts", "dev", "Dev", true],
  ])("environment name: %s", (_, edited, saved, differ) => {
    expect(environmentsDiffer({ id: "e", name: edited, variables: [] }, { id: "e", name: saved, variables: [] })).toBe(differ);
  });

  it.each<[string, Partial<PanelCopies>, boolean]>([
    ["collection rows changed", { collection: { id: "c", variables: [row("1", "k", "changed")] } }, true],
    ["globals changed", { globals: [row("g", "g", "1"), row("g2", "new")] }, true],
    ["only a blank global added", { globals: [row("g", "g", "1"), row("blank")] }, false],
  ])("each list counts: %s", (_, change, differ) => {
    const saved: PanelCopies = {
      environment: null,
      collection: { id: "c", variables: [row("1", "k", "v")] },
      globals: [row("g", "g", "1")],
    };
    expect(copiesDiffer({ ...saved, ...change }, saved)).toBe(differ);
  });

  it("only rows with a key or value are saved", () => {
    expect(pairs(rowsToSave([row("a"), row("b", "k"), row("c", "", "v"), row("d")]))).toEqual([["k", ""], ["", "v"]]);
  });
});

describe("environment names", () => {
  const environments = [
    { id: "1", name: "Staging" },
    { id: "2", name: " Production " },
    { id: "3", name: "Local" },
  ];
  it.each<[string, string, string | null]>([
    ["another's name", "Staging", "An environment named “Staging” already exists"],
    ["another's name in other case and spacing", "  production ", "An environment named “production” already exists"],
    ["its own name", "Local", null],
    ["a free name", "QA", null],
    ["an empty name", "   ", null],
  ])("%s", (_, name, flag) => {
    expect(duplicateNameMessage(name, "3", environments)).toBe(flag);
  });

  it.each<[string, string, string]>([
    ["a free name is saved trimmed", "  QA ", "QA"],
    ["a taken name keeps the stored one", "staging", "Local"],
    ["an empty name keeps the stored one", "  ", "Local"],
  ])("%s", (_, edited, saved) => {
    expect(nameToSave(edited, "Local", "3", environments)).toBe(saved);
  });
});

describe("which pastes become an import", () => {
  it.each<[string, string, PasteTarget, boolean]>([
    ["one line into a key", "API_KEY=abc", "key", true],
    ["a colon line into a key", "host: 127.0.0.1", "key", true],
    ["export lines into the panel", "export A=1\nexport B=2", "other", true],
    ["a plain word into a key", "host", "key", false],
    ["one line into a value", "a=b", "value", false],
    ["a URL into a value", "http://127.0.0.1:8080/x?a=b", "value", false],
    ["a URL into a key", "http://127.0.0.1:8080/x?a=b", "key", false],
    ["several lines into a value", "A=1\n# comment\nB=2", "value", true],
    ["JSON into a value", '{\n  "a": 1\n}', "value", false],
    ["lines into the environment name", "A=1\nB=2", "name", false],
    ["a line starting with = into the panel", "=x", "other", false],
  ])("%s → %s", (_, text, target, expected) => {
    expect(pasteLooksLikeVariables(text, target)).toBe(expected);
  });
});
