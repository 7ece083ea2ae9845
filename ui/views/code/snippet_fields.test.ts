import { describe, expect, it } from "vitest";
import { groupTargets, indentCountFromInput, indentCountKey, settingsTitle, targetOptionText, timeoutFromInput } from "./snippet_fields";

const target = (id: string, language: string, variant: string) => ({ id, language, variant, label: "", colouring: "js" });

describe("indentation count field", () => {
  it.each([
    ["4", 4],
    ["", 0],
    ["007", 7],
    ["a1b2", 12],
    ["17", 16],
    ["99999", 16],
    ["0", 0],
    ["-3", 3],
  ])("typed %j gives %i", (raw, value) => {
    expect(indentCountFromInput(raw)).toBe(value);
  });

  it.each([
    [0, "Backspace", "ignore"],
    [0, "Delete", "ignore"],
    [0, "0", "ignore"],
    [0, "7", 7],
    [0, "a", null],
    [0, "ArrowLeft", null],
    [3, "Backspace", null],
    [3, "0", null],
  ] as const)("at %i the key %s answers %j", (current, key, answer) => {
    expect(indentCountKey(current, key)).toBe(answer);
  });
});

describe("timeout field", () => {
  it.each([
    ["2600", 2600],
    ["12.9", 12],
    ["", 0],
    ["abc", 0],
    ["-5", 0],
    ["Infinity", 0],
  ])("typed %j gives %i", (raw, value) => {
    expect(timeoutFromInput(raw)).toBe(value);
  });
});

describe("target selector", () => {
  it("groups by language in order of first appearance, keeping target order", () => {
    const groups = groupTargets([
      target("csharp-httpclient", "C#", "HttpClient"),
      target("curl", "cURL", "cURL"),
      target("csharp-restsharp", "C#", "RestSharp"),
      target("dart-dio", "Dart", "Dio"),
    ]);
    expect(groups.map((g) => [g.language, g.targets.map((t) => t.id)])).toEqual([
      ["C#", ["csharp-httpclient", "csharp-restsharp"]],
      ["cURL", ["curl"]],
      ["Dart", ["dart-dio"]],
    ]);
  });

  it("names options and the settings dialog from language and variant", () => {
    const ruby = target("ruby-nethttp", "Ruby", "NET::Http");
    expect(targetOptionText(ruby)).toBe("Ruby - NET::Http");
    expect(settingsTitle(ruby)).toBe("Settings for ruby - net::http");
  });
});
