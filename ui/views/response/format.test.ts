import { describe, expect, it } from "vitest";
import { capRaw, displayText, errorCardFor, formatBody, formatResponseTime, formatSize, groupHeaders, joinSpillEnds, spillRanges, withColorScheme } from "./format";

describe("response time", () => {
  it.each([
    [12, undefined, "12 ms"],
    [12, 2010, "12 ms to first byte · 2.01 s total"],
    [999.6, 1000, "1.00 s to first byte · 1.00 s total"],
    [0, 45, "0 ms to first byte · 45 ms total"],
    [1234, Number.NaN, "1.23 s"],
  ])("head %s ms, total %s ms → %s", (latency, total, text) => expect(formatResponseTime(latency, total)).toBe(text));
});

describe("formatSize", () => {
  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [1536, "1.5 KB"],
    [1024 * 1024 - 1, "1024.0 KB"],
    [1048576, "1.0 MB"],
    [3 * 1048576 + 104858, "3.1 MB"],
    [1126, "1.1 KB"],
    [5_000_000, "4.8 MB"],
    [50 * 1048576, "50.0 MB"],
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
    ["big integers, escapes and repeated keys stay as sent", '{"n":12345678901234567890,"e":1.50,"s":"\\u00e9","k":1,"k":2}', "application/json",
      '{\n  "n": 12345678901234567890,\n  "e": 1.50,\n  "s": "\\u00e9",\n  "k": 1,\n  "k": 2\n}'],
    ["empty containers stay on one line", '{"a":{},"b":[ ]}', "application/json", '{\n  "a": {},\n  "b": []\n}'],
    ["a JSON type does not make other text JSON", "not json", "application/json", "not json"],
    ["trailing text after JSON is not JSON", '{"a":1} x', "application/json", '{"a":1} x'],
    ["an array at the top", "[1,[2]]", "text/plain", "[\n  1,\n  [\n    2\n  ]\n]"],
    ["tabs between tags count as blanks", "<a>\t <b/></a>", "text/html", "<a>\n<b/>\n</a>"],
    ["three or more line breaks become one", "<a>x\n\n\n\ny</a>", "application/xml", "<a>x\ny</a>"],
    ["two line breaks stay", "<a>x\n\ny</a>", "application/xml", "<a>x\n\ny</a>"],
    ["an svg type is markup", "x<g/> <g/>", "image/svg+xml", "x<g/>\n<g/>"],
    ["an html type is markup even without a leading <", "hi <b>1</b> <i>2</i>", "text/html; charset=utf-8", "hi <b>1</b>\n<i>2</i>"],
    ["markup text under a plain type", "  <p>1</p> <p>2</p>", "text/plain", "  <p>1</p>\n<p>2</p>"],
    ["text with a > but no markup stays", "a > b < c", "text/plain", "a > b < c"],
  ])("%s", (_, text, type, expected) => expect(formatBody(text, type)).toBe(expected));

  it("leaves JSON above the formatting limit and markup above the break limit alone", () => {
    const bigJson = `[${"1,".repeat(250_001)}1]`;
    expect(formatBody(bigJson, "application/json")).toBe(bigJson);
    const bigMarkup = "<a></a>".repeat(40_000);
    expect(formatBody(bigMarkup, "text/html")).toBe(bigMarkup);
  });

  it.each([
    // JSON of exactly 500000 characters is still re-printed; one more and it is not.
    [500_000, true],
    [500_001, false],
  ])("JSON of %i characters re-printed: %s", (length, printed) => {
    const json = `["${"a".repeat(length - 4)}"]`;
    expect(json).toHaveLength(length);
    expect(formatBody(json, "application/json") !== json).toBe(printed);
  });

  it.each([
    [256_000, true],
    [256_001, false],
  ])("markup of %i characters broken between tags: %s", (length, broken) => {
    const markup = `<a> <b/>${"x".repeat(length - 12)}</a>`;
    expect(markup).toHaveLength(length);
    expect(formatBody(markup, "text/xml").startsWith("<a>\n<b/>")).toBe(broken);
  });
});

describe("capRaw", () => {
  const numbered = (n: number) => Array.from({ length: n }, (_, i) => `line ${i + 1}`).join("\n");

  it.each([
    // lines, the omission line (null: shown whole)
    [3999, null],
    [4000, "… 0 lines omitted …"],
    [5000, "… 1000 lines omitted …"],
    [100_000, "… 96000 lines omitted …"],
  ])("%i lines: %s", (count, omission) => {
    const text = numbered(count);
    const capped = capRaw(text);
    if (omission === null) {
      expect(capped).toBe(text);
      return;
    }
    const lines = capped.split("\n");
    expect(lines).toHaveLength(4001);
    expect(lines.slice(0, 2000)).toEqual(text.split("\n").slice(0, 2000));
    expect(lines[2000]).toBe(omission);
    expect(lines.slice(2001)).toEqual(text.split("\n").slice(count - 2000));
  });

  const minified = (lineCount: number, chars: number) => {
    const line = "a".repeat(Math.ceil(chars / lineCount));
    return Array.from({ length: lineCount }, () => line).join("\n").slice(0, chars);
  };
  it.each([
    // characters, lines, cut to its ends
    [500_000, 1, false],
    [500_001, 1, true],
    [600_000, 8, true],
    [600_000, 9, false],
  ])("%i characters on %i line(s) cut: %s", (chars, lineCount, cut) => {
    const text = minified(lineCount, chars);
    const capped = capRaw(text);
    if (!cut) {
      expect(capped).toBe(text);
      return;
    }
    expect(capped.startsWith(text.slice(0, 120_000) + "\n… ")).toBe(true);
    expect(capped.endsWith(" …\n" + text.slice(-120_000))).toBe(true);
  });

  it("names the size of the omitted middle in bytes", () => {
    const text = "a".repeat(120_000) + "é".repeat(150_000) + "b".repeat(150_000) + "c".repeat(120_000);
    const [head, middle, tail] = capRaw(text).split("\n");
    expect(head).toBe("a".repeat(120_000));
    // 150000 two-byte characters and 150000 one-byte ones.
    expect(middle).toBe("… 439.5 KB omitted (minified line — full body loaded; use Copy or Save) …");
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
    [
      "Unresolved variables: host, token",
      "unresolved",
      "Some variables have no value",
      "host, token",
      "Add them to the active environment or the collection, then send again.",
    ],
    [
      "Pre-request script error: boom",
      "pre_script",
      "The pre-request script failed",
      "boom",
      "Fix the script in the Scripts tab, then send again.",
    ],
    [
      "Post-response script error: bad",
      "post_script",
      "The post-response script failed",
      "bad",
      "Fix the script in the Scripts tab, then send again.",
    ],
    [
      "No access to shared secret",
      "secret_denied",
      "The request couldn't be sent",
      "No access to shared secret",
      "Check the URL and your connection, then send again.",
    ],
    [
      "Connection refused",
      "failed",
      "The request couldn't be sent",
      "Connection refused",
      "Check the URL and your connection, then send again.",
    ],
    [
      "error sending request for url (http://127.0.0.1:9/) \u2014 connection refused: Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server",
      "connection_refused",
      "The server refused the connection",
      "error sending request for url (http://127.0.0.1:9/) \u2014 connection refused: Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server",
      "Check that the server is running and that the URL's host and port are right.",
    ],
    [
      "error sending request for url (http://nowhere.invalid/) \u2014 could not resolve host: Could not resolve host: nowhere.invalid",
      "host_unresolved",
      "The server's name could not be found",
      "error sending request for url (http://nowhere.invalid/) \u2014 could not resolve host: Could not resolve host: nowhere.invalid",
      "Check the host name in the URL and your network connection.",
    ],
    [
      "error sending request for url (https://127.0.0.1:8443/) \u2014 TLS failure: SSL certificate problem: self-signed certificate",
      "tls_failure",
      "A secure connection could not be made",
      "error sending request for url (https://127.0.0.1:8443/) \u2014 TLS failure: SSL certificate problem: self-signed certificate",
      "The server's certificate was not accepted. For a test server you trust, turn off certificate checks in the request's Settings.",
    ],
    [
      "error sending request for url (http://127.0.0.1:9/slow) \u2014 timed out: Operation timed out after 200 milliseconds with 0 bytes received",
      "timed_out",
      "The request timed out",
      "error sending request for url (http://127.0.0.1:9/slow) \u2014 timed out: Operation timed out after 200 milliseconds with 0 bytes received",
      "The server did not answer in time. Try again, or raise the time-out in the request's Settings.",
    ],
  ])("%s (%s)", (error, code, title, detail, hint) => expect(errorCardFor(error, code)).toEqual({ title, detail, hint }));

  it("goes by the code, not by words that look like another failure's", () => {
    // A server's own text may contain the engine's phrases; without their code they are a plain failure.
    expect(errorCardFor("Unresolved variables: in the body \u2014 timed out", "failed").title).toBe("The request couldn't be sent");
    expect(errorCardFor("boom", "pre_script")).toEqual({
      title: "The pre-request script failed",
      detail: "boom",
      hint: "Fix the script in the Scripts tab, then send again.",
    });
  });

  it("asks for a URL in plain words", () => {
    expect(errorCardFor("Enter a URL to send", "missing_url")).toEqual({
      title: "Enter a URL to send",
      hint: "Type the address to send to in the URL field, then send again.",
    });
  });

  it("names the desktop app without a detail", () => {
    const card = errorCardFor("DESKTOP_REQUIRED", "desktop_required");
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
