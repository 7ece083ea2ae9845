import { describe, expect, it } from "vitest";
import { beautifyJson, checkJson, formatJsonProblem, jsonErrorLocation, reprintJson, shortJsonMessage } from "./json_body";

describe("JSON check", () => {
  it.each([
    ["Unterminated string in JSON at position 5", "string isn't closed"],
    ["Unexpected end of JSON input", "JSON ends too early"],
    ["JSON Parse error: Unexpected EOF", "JSON ends too early"],
    ["Expected double-quoted property name in JSON at position 1", "expected a key in double quotes"],
    ["Expected property name or '}' in JSON at position 1", "expected a key in double quotes"],
    ["JSON Parse error: Property name must be a string literal", "expected a key in double quotes"],
    ["Expected ',' or '}' after property value in JSON at position 9", "missing comma or }"],
    ["JSON Parse error: Expected '}'", "missing comma or }"],
    ["Expected ',' or ']' after array element in JSON at position 4", "missing comma or ]"],
    ["Expected ':' after property name in JSON at position 5", "missing : after key"],
    ["Unexpected non-whitespace character after JSON at position 2", "extra text after the JSON"],
    ["JSON Parse error: Unexpected identifier \"abc\"", "extra text after the JSON"],
    ["Bad control character in string literal in JSON at position 3", "line break or tab inside a string"],
    ["Bad escaped character in JSON at position 3", "bad escape in a string"],
    ["Unexpected token 'a', \"abc\" is not valid JSON", "unexpected character"],
    ["something odd", "not valid JSON"],
  ])("%j reads %j", (parserMessage, shown) => {
    expect(shortJsonMessage(parserMessage)).toBe(shown);
  });

  it.each([
    ["Expected ',' at position 9 (line 3 column 4)", "", { line: 3, column: 4 }],
    ["Unexpected token at position 7", "{\n  \"a\" x", { line: 2, column: 6 }],
    ["Unexpected end", "{\n  \"a\":", { line: 2, column: 7 }],
  ])("location from %j", (message, text, expected) => {
    expect(jsonErrorLocation(message, text)).toEqual(expected);
  });

  // These go through the real parser of the engine the tests run on.
  it.each([
    ["", null],
    ["   \n", null],
    ['{"id": {{id}}}', null],
    ['{"name": "{{name}}", "n": {{ n }}}', null],
    ['{"a": 1,\n "b": "x\ty"}', "Line 2, column 9: line break or tab inside a string"],
    ['{"a": 1,\n "b": "\\q"}', "Line 2, column 9: bad escape in a string"],
    ['{"a": "x', "Line 1, column 9: string isn't closed"],
    ['{"a": 1', "Line 1, column 8: missing comma or }"],
    ["[1, 2", "Line 1, column 6: missing comma or ]"],
    ["{a: 1}", "Line 1, column 2: expected a key in double quotes"],
    ['{"a": 1} x', "Line 1, column 10: extra text after the JSON"],
  ])("%j", (text, expected) => {
    const problem = checkJson(text);
    expect(problem ? formatJsonProblem(problem) : null).toBe(expected);
  });
});

describe("Beautify", () => {
  it.each([
    ['{"id": {{id}}}', '{\n  "id": {{id}}\n}'],
    ['{"name": "{{name}}"}', '{\n  "name": "{{name}}"\n}'],
    ['[{{a}},"x {{b}} \\" {{c}}",{{ d }}]', '[\n  {{a}},\n  "x {{b}} \\" {{c}}",\n  {{ d }}\n]'],
    ['\uFEFF{"a":[1,2,{}],"b":{"c":[]}}', '{\n  "a": [\n    1,\n    2,\n    {}\n  ],\n  "b": {\n    "c": []\n  }\n}'],
    ['{"big": 12345678901234567890, "2": 1, "1": 0.10}', '{\n  "big": 12345678901234567890,\n  "2": 1,\n  "1": 0.10\n}'],
    ['{"t": "__TBF0_x", "v": {{v}}}', '{\n  "t": "__TBF0_x",\n  "v": {{v}}\n}'],
  ])("%j", (input, expected) => {
    expect(beautifyJson(input)).toBe(expected);
  });

  it.each([[""], ["  "], ['{"a": }'], ["{{a}"]])("%j cannot be beautified", (input) => {
    expect(beautifyJson(input)).toBeNull();
  });

  it("a text already holding the first marker prefix uses the next number", () => {
    // Were __TBF0_ used, the token's marker would equal the string and both would turn into {{v}}.
    const input = '{"s": "__TBF0_1__", "v": {{v}}}';
    expect(beautifyJson(input)).toBe('{\n  "s": "__TBF0_1__",\n  "v": {{v}}\n}');
    const clash = '{"s": "__TBF0_0__", "v": {{v}}}';
    expect(beautifyJson(clash)).toBe('{\n  "s": "__TBF0_0__",\n  "v": {{v}}\n}');
  });

  it("re-printing keeps strings with brackets and escapes intact", () => {
    expect(reprintJson('{"a":"[,]:{}","b":"\\\\"}')).toBe('{\n  "a": "[,]:{}",\n  "b": "\\\\"\n}');
  });
});
