import { describe, expect, it } from "vitest";
import type { FormDataRow, KeyValueRow } from "../../state/records";
import { fileNameOf, formDataFilled, keyValueFilled, validateTimeout, withOneEmptyRow } from "./rows";

const kv = (id: string, key = "", value = ""): KeyValueRow => ({ id, key, value, enabled: true });
const fresh = () => kv("new");

describe("one empty row at the end", () => {
  it.each([
    ["no rows", [], ["new"]],
    ["a filled last row", [kv("a", "k")], ["a", "new"]],
    ["a value alone fills a row", [kv("a", "", "v")], ["a", "new"]],
    ["already one empty row", [kv("a", "k"), kv("b")], ["a", "b"]],
    ["several empty rows at the end", [kv("a", "k"), kv("b"), kv("c"), kv("d")], ["a", "b"]],
    ["empty rows in the middle stay", [kv("a"), kv("b", "k"), kv("c")], ["a", "b", "c"]],
    ["only empty rows", [kv("a"), kv("b")], ["a"]],
  ])("%s", (_label, rows, ids) => {
    expect(withOneEmptyRow(rows, keyValueFilled, fresh).map((r) => r.id)).toEqual(ids);
  });

  it.each([
    [{ key: "", value: "", filePath: "/tmp/a.png" }, true],
    [{ key: "k", value: "" }, true],
    [{ key: "", value: "v" }, true],
    [{ key: "", value: "", filePath: "" }, false],
    [{ key: "", value: "" }, false],
  ])("form-data row %j filled: %s", (fields, filled) => {
    const row: FormDataRow = { id: "r", enabled: true, type: "file", ...fields };
    expect(formDataFilled(row)).toBe(filled);
  });

  it.each([
    ["/home/ada/pic.png", "pic.png"],
    ["C:\\Users\\ada\\doc.pdf", "doc.pdf"],
    ["plain", "plain"],
  ])("file name of %s", (path, name) => {
    expect(fileNameOf(path)).toBe(name);
  });
});

describe("timeout field", () => {
  it.each([
    ["", "Enter a timeout in milliseconds"],
    ["   ", "Enter a timeout in milliseconds"],
    ["1.5", "Use a whole number of milliseconds"],
    ["abc", "Use a whole number of milliseconds"],
    ["1e3", "Use a whole number of milliseconds"],
    ["99999999999999999999", "Use a whole number of milliseconds"],
    ["0", "Timeout must be at least 1 ms"],
    ["-20", "Timeout must be at least 1 ms"],
  ])("%j is refused with %j", (text, message) => {
    expect(validateTimeout(text)).toEqual({ ok: false, message });
  });

  it.each([
    ["1", 1],
    [" 30000 ", 30000],
    ["007", 7],
  ])("%j is %d ms", (text, value) => {
    expect(validateTimeout(text)).toEqual({ ok: true, value });
  });
});
