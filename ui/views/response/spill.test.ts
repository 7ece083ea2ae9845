import { describe, expect, it } from "vitest";
import {
  MAX_SPILL_READ_BYTES,
  decodeAlignedRange,
  joinSpillPage,
  readSpillAsBlob,
  readSpillView,
  spillPageCount,
  spillPageRange,
  stepSpill,
  tooLargeToCopy,
  type SpillPosition,
} from "./spill";

// Answers the spill commands from bytes in memory the way the core encodes them: text when the
// content type is textual or the bytes are valid UTF-8 (lossy), else Base64.
function spillFile(bytes: Uint8Array) {
  const calls: Record<string, unknown>[] = [];
  const encode = (slice: Uint8Array, contentType: string) => {
    const textualType = /json|xml|html|text\/|javascript|urlencoded|svg/i.test(contentType);
    try {
      return { body: new TextDecoder("utf-8", { fatal: !textualType }).decode(slice), bodyEncoding: "utf8" };
    } catch {
      return { body: Buffer.from(slice).toString("base64"), bodyEncoding: "base64" };
    }
  };
  const invoke = async <T,>(command: string, args: object): Promise<T> => {
    const a = args as { byteOffset: number; byteLength: number; contentType: string };
    calls.push({ command, ...a });
    if (command === "read_response_spill") return encode(bytes, a.contentType) as T;
    const start = Math.min(a.byteOffset, bytes.length);
    return encode(bytes.subarray(start, start + a.byteLength), a.contentType) as T;
  };
  return { invoke, calls };
}

const utf8 = (text: string) => new TextEncoder().encode(text);

describe("spill pages", () => {
  it.each([
    // bodyBytes, page count, the last page's range
    [524_289, 5, { offset: 480_000, length: 44_289 }],
    [600_000, 5, { offset: 480_000, length: 120_000 }],
    [5_000_000, 42, { offset: 4_920_000, length: 80_000 }],
  ])("%i bytes make %i pages", (bodyBytes, count, last) => {
    expect(spillPageCount(bodyBytes)).toBe(count);
    expect(spillPageRange(bodyBytes, count - 1)).toEqual(last);
    // Past either end means the nearest page.
    expect(spillPageRange(bodyBytes, count + 3)).toEqual(last);
    expect(spillPageRange(bodyBytes, -1)).toEqual({ offset: 0, length: 120_000 });
  });

  const ends: SpillPosition = { kind: "ends" };
  const page = (index: number): SpillPosition => ({ kind: "page", index });
  it.each([
    ["next from the two ends is the page after the head", ends, 1, 5_000_000, page(1)],
    ["previous from the two ends is the page before the tail", ends, -1, 5_000_000, page(40)],
    ["previous from the ends of a small file", ends, -1, 600_000, page(3)],
    ["next inside the file", page(7), 1, 5_000_000, page(8)],
    ["previous inside the file", page(7), -1, 5_000_000, page(6)],
    ["nothing after the last page", page(41), 1, 5_000_000, null],
    ["nothing before the first page", page(0), -1, 5_000_000, null],
  ] as const)("%s", (_, from, by, bodyBytes, to) => expect(stepSpill(from, by, bodyBytes)).toEqual(to));

  it.each([
    ["a page inside the file says what lies on both sides", 120_000, 120_000, 600_000, ["… 117.2 KB not shown", "PAGE", "… 351.6 KB not shown"]],
    ["the first page has nothing before it", 0, 120_000, 600_000, ["PAGE", "… 468.8 KB not shown"]],
    ["the last page has nothing after it", 480_000, 120_000, 600_000, ["… 468.8 KB not shown", "PAGE"]],
  ])("%s", (_, offset, length, bodyBytes, lines) => {
    const joined = joinSpillPage("PAGE", offset, length, bodyBytes).split("\n");
    expect(joined.map((l) => l.replace(" in the viewer (Copy and Save include the entire file) …", ""))).toEqual(lines);
    expect(joined.filter((l) => l.startsWith("…")).every((l) => l.endsWith(" in the viewer (Copy and Save include the entire file) …"))).toBe(true);
  });
});

describe("decodeAlignedRange", () => {
  // "a€b": a (1 byte), € (3 bytes: E2 82 AC), b; "😀" is 4 bytes.
  it.each([
    ["a whole range", "a€b", 0, 5, "a€b"],
    ["a character cut at the end is completed from the extra bytes", "a€b", 0, 2, "a€"],
    ["a character cut at the start belongs to the range before", "a€b", 2, 3, "b"],
    ["a range starting on a lead byte keeps it", "a€b", 1, 3, "€"],
    ["a four-byte character cut after its first byte", "x😀y", 0, 2, "x😀"],
    ["the rest of that four-byte character is skipped", "x😀y", 2, 4, "y"],
  ])("%s", (_, text, offset, length, expected) => {
    const bytes = utf8(text).subarray(offset, offset + length + 3);
    expect(decodeAlignedRange(bytes, offset, length)).toBe(expected);
  });
});

describe("readSpillView", () => {
  // Multi-byte characters of every length fall on page boundaries somewhere in 620 kB.
  const pattern = "ab€😀é{}\n";
  const text = pattern.repeat(Math.ceil(620_000 / utf8(pattern).length));
  const bytes = utf8(text);
  const spill = { spillPath: "/spill/resp-1.bin", contentType: "application/json", textual: true, bodyBytes: bytes.length };

  it("joins all pages back into the whole text, every character once and none replaced", async () => {
    const file = spillFile(bytes);
    const pages: string[] = [];
    for (let index = 0; index < spillPageCount(bytes.length); index++) {
      const shown = await readSpillView(file.invoke, spill, { kind: "page", index });
      pages.push(shown.replace(/^… [^\n]* …\n/, "").replace(/\n… [^\n]* …$/, ""));
    }
    expect(pages.join("")).toBe(text);
    expect(pages.join("")).not.toContain("\ufffd");
    // Each page asked for its range and three bytes more, as raw bytes.
    expect(file.calls[1]).toEqual({
      command: "read_response_spill_range",
      spillPath: "/spill/resp-1.bin",
      byteOffset: 120_000,
      byteLength: 120_003,
      contentType: "application/octet-stream",
    });
  });

  it("shows the two ends first, each cut at a character boundary", async () => {
    const file = spillFile(bytes);
    const [head, middle, tail] = (await readSpillView(file.invoke, spill, { kind: "ends" })).split(/\n(… .* not shown in the viewer \(Copy and Save include the entire file\) …)\n/);
    expect(middle).toMatch(/^… \d+\.\d KB not shown/);
    expect(text.startsWith(head)).toBe(true);
    expect(text.endsWith(tail)).toBe(true);
    expect(utf8(head).length - 120_000).toBeLessThanOrEqual(3);
    expect(120_000 - utf8(tail).length).toBeLessThanOrEqual(3);
    expect(head + tail).not.toContain("\ufffd");
  });

  it("reads a small file whole, and a binary body's ranges in the core's own encoding", async () => {
    const small = spillFile(utf8('{"a":1}'));
    expect(await readSpillView(small.invoke, { ...spill, bodyBytes: 7 }, { kind: "ends" })).toBe('{"a":1}');
    expect(small.calls).toEqual([{ command: "read_response_spill", spillPath: "/spill/resp-1.bin", contentType: "application/json" }]);

    const binary = new Uint8Array(600_000).map((_, i) => (i * 7 + 0x80) & 0xff);
    const file = spillFile(binary);
    const shown = await readSpillView(file.invoke, { ...spill, contentType: "image/png", textual: false, bodyBytes: binary.length }, { kind: "page", index: 2 });
    const [, body] = shown.split("\n");
    expect(Buffer.from(body, "base64")).toEqual(Buffer.from(binary.subarray(240_000, 360_000)));
    expect(file.calls).toEqual([
      { command: "read_response_spill_range", spillPath: "/spill/resp-1.bin", byteOffset: 240_000, byteLength: 120_000, contentType: "image/png" },
    ]);
  });
});

describe("bodies too large for one read", () => {
  it("copy refuses them and save reads them in pieces, never the whole file at once", async () => {
    expect(tooLargeToCopy(MAX_SPILL_READ_BYTES)).toBe(false);
    expect(tooLargeToCopy(MAX_SPILL_READ_BYTES + 1)).toBe(true);

    // Text and bytes that are not UTF-8, cut across pieces.
    const bytes = new Uint8Array(1000).map((_, i) => (i % 3 === 0 ? 0xe2 : i % 3 === 1 ? 0x82 : 0xac) ^ (i > 700 ? 0x40 : 0));
    const file = spillFile(bytes);
    const blob = await readSpillAsBlob(file.invoke, "/spill/resp-2.bin", bytes.length, 256);
    expect(new Uint8Array(await blob.arrayBuffer())).toEqual(bytes);
    expect(file.calls.map((c) => [c.command, c.byteOffset, c.byteLength])).toEqual([
      ["read_response_spill_range", 0, 256],
      ["read_response_spill_range", 256, 256],
      ["read_response_spill_range", 512, 256],
      ["read_response_spill_range", 768, 232],
    ]);
  });
});
