import { describe, expect, it } from "vitest";
import { capRaw, displayText, errorCardFor, formatBody, formatSize, groupHeaders, joinSpillEnds, spillRanges, withColorScheme } from "./format";

describe("formatSize", () => {
  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [1536, "1.5 KB"],
    [1024 * 1024 - 1, "1024.0 KB"],
    [1048576, "1.0 MB"],
    [3 * 1048576 + 104858, "3.1 MB"],
  ])("%i bytes → %s", (bytes, text) => expect(formatSize(bytes)).toBe(text));
});

describe("formatBody", () => {
  it.each([
    ["JSON is re-printed with two spaces", '{"a":[1,2]}', "application/json", '{\n  "a": [\n    1,\n    2\n  ]\n}'],
    ["a byte-order mark and blanks around JSON go", '\ufeff  {"a":1} ', "text/plain", '{\n  "a": 1\n}'],
    ["variables outside strings survive", '{"id": {{id}}, "n": "{{name}}"}', "application/json", '{\n  "id": {{id}},\n  "n": "{{name}}"\n}'],
    ["invalid JSON stays as it is", '{"a":', "application/json", '{"a":'],
    ["markup is broken between tags", "<a><b>x</b>  <c/></a>", "application/xml", "<a>\n<b>x</b>\n<c/>\n</a>"],
    ["text starting with < counts as markup", "<p>1</p><p>2</p>", "text/plain", "<p>1</p>\n<p>2</p>"],
    ["plain text loses only its byte-order mark", "\ufeffhello  world", "text/plain", "hello  world"],
  ])("%s", (_, text, type, expected) => expect(formatBody(text, type)).toBe(expected));

  it("leaves JSON above the formatting limit and markup above the break limit alone", () => {
    const bigJson = `[${"1,".repeat(250_001)}1]`;
    expect(formatBody(bigJson, "application/json")).toBe(bigJson);
    const bigMarkup = "<a></a>".repeat(40_000);
    expect(formatBody(bigMarkup, "text/html")).toBe(bigMarkup);
  });
});

describe("capRaw", () => {
  const numbered = (n: number) => Array.from({ length: n }, (_, i) => `line ${i + 1}`).join("\n");

  it("keeps 3999 lines whole and caps 5000 lines to both ends", () => {
    expect(capRaw(numbered(3999))).toBe(numbered(3999));
    const capped = capRaw(numbered(5000)).split("\n");
    expect(capped).toHaveLength(4001);
    expect(capped[1999]).toBe("line 2000");
    expect(capped[2000]).toBe("… 1000 lines omitted …");
    expect(capped[2001]).toBe("line 3001");
    expect(capped[4000]).toBe("line 5000");
  });

  it("cuts a minified line over 500000 characters to its two ends", () => {
    const text = "a".repeat(120_000) + "b".repeat(300_000) + "c".repeat(120_000);
    const [head, middle, tail] = capRaw(text).split("\n");
    expect(head).toBe("a".repeat(120_000));
    expect(middle).toBe("… 293.0 KB omitted (minified line — full body loaded; use Copy or Save) …");
    expect(tail).toBe("c".repeat(120_000));
  });
});

describe("display and spill texts", () => {
  it("shows big whole bodies from their first 200000 characters, truncated ones as they are", () => {
    const big = "x".repeat(300_000);
    expect(displayText(big, 3 * 1048576, false)).toHaveLength(200_000);
    expect(displayText(big, 3 * 1048576, true)).toBe(big);
    expect(displayText(big, 2 * 1048576, false)).toBe(big);
  });

  it("reads spill files up to 512 KiB whole and larger ones as two 120000-byte ends", () => {
    expect(spillRanges(524_288)).toEqual([]);
    expect(spillRanges(3_000_000)).toEqual([
      { offset: 0, length: 120_000 },
      { offset: 2_880_000, length: 120_000 },
    ]);
    expect(joinSpillEnds("HEAD", "TAIL", 3_000_000)).toBe(
      "HEAD\n… 2.6 MB not shown in the viewer (Copy and Save include the entire file) …\nTAIL",
    );
  });
});

describe("errorCardFor", () => {
  it.each([
    ["Unresolved variables: host, token", "Some variables have no value", "host, token", "Add them to the active environment or the collection, then send again."],
    ["Pre-request script error: boom", "The pre-request script failed", "boom", "Fix the script in the Scripts tab, then send again."],
    ["Post-response script error: bad", "The post-response script failed", "bad", "Fix the script in the Scripts tab, then send again."],
    ["No access to shared secret", "The request couldn't be sent", "No access to shared secret", "Check the URL and your connection, then send again."],
    ["Connection refused", "The request couldn't be sent", "Connection refused", "Check the URL and your connection, then send again."],
  ])("%s", (error, title, detail, hint) => expect(errorCardFor(error)).toEqual({ title, detail, hint }));

  it("names the desktop app without a detail", () => {
    const card = errorCardFor("DESKTOP_REQUIRED");
    expect(card.title).toBe("Sending needs the desktop app");
    expect(card.detail).toBeUndefined();
  });
});

describe("groupHeaders", () => {
  it("groups in the fixed order, keeps response order and repeated headers, ignores case", () => {
    const groups = groupHeaders([
      ["X-Request-Id", "1"],
      ["Set-Cookie", "a=1"],
      ["ETag", '"v1"'],
      ["Content-Type", "text/html"],
      ["Set-Cookie", "b=2"],
      ["Access-Control-Allow-Origin", "*"],
      ["Cross-Origin-Opener-Policy", "same-origin"],
      ["vary", "Accept"],
    ]);
    expect(groups).toEqual([
      { group: "Content", rows: [["Content-Type", "text/html"], ["vary", "Accept"]] },
      { group: "Caching", rows: [["ETag", '"v1"']] },
      { group: "CORS", rows: [["Access-Control-Allow-Origin", "*"]] },
      { group: "Security", rows: [["Cross-Origin-Opener-Policy", "same-origin"]] },
      { group: "Cookies", rows: [["Set-Cookie", "a=1"], ["Set-Cookie", "b=2"]] },
      { group: "Other", rows: [["X-Request-Id", "1"]] },
    ]);
  });
});

describe("withColorScheme", () => {
  const meta = '<meta name="color-scheme" content="dark">';
  it.each([
    ["after the head tag", "<!doctype html><html><head lang=x><title>t</title></head></html>", `<!doctype html><html><head lang=x>${meta}<title>t</title></head></html>`],
    ["after a leading doctype", "<!DOCTYPE html><p>x</p>", `<!DOCTYPE html>${meta}<p>x</p>`],
    ["at the start", "<p>x</p>", `${meta}<p>x</p>`],
  ])("%s", (_, html, expected) => expect(withColorScheme(html, "dark")).toBe(expected));

  it("does not take a <header> for the head", () => {
    expect(withColorScheme("<header>h</header>", "dark")).toBe(`${meta}<header>h</header>`);
  });
});
