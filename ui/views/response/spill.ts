// Reading a spilled body back for the viewer: the whole file when small, its two ends at first
// when large, and from there any part of it, one page at a time, with range reads. Nothing here
// holds more than one page and the two ends in memory, however large the file is.
import { SPILL_EDGE_BYTES, joinSpillEnds, omittedLine, spillRanges } from "./format";

// A page is as long as one end of the first view, so paging from the head moves by whole views.
export const SPILL_PAGE_BYTES = SPILL_EDGE_BYTES;
// The longest UTF-8 sequence minus its lead byte: how far a character can reach past a cut.
const UTF8_TAIL_BYTES = 3;
// Asking for raw bytes: the core then answers text only when the range is valid UTF-8 as it
// stands, and Base64 otherwise, so a character cut at either edge can be put back together here.
const RAW_BYTES_TYPE = "application/octet-stream";

export type SpillPosition = { kind: "ends" } | { kind: "page"; index: number };

export type SpillRead = { body?: string; bodyEncoding?: string } | null | undefined;
export type Invoke = <T>(command: string, args: object) => Promise<T>;

export function spillPageCount(bodyBytes: number): number {
  return Math.max(1, Math.ceil(bodyBytes / SPILL_PAGE_BYTES));
}

export function spillPageRange(bodyBytes: number, index: number): { offset: number; length: number } {
  const offset = Math.min(Math.max(0, index), spillPageCount(bodyBytes) - 1) * SPILL_PAGE_BYTES;
  return { offset, length: Math.max(0, Math.min(SPILL_PAGE_BYTES, bodyBytes - offset)) };
}

// Where Next and Previous lead. From the two ends, Next goes to the page after the head (the
// head is page 1) and Previous to the page just before the tail; null where there is nothing
// further in that direction.
export function stepSpill(position: SpillPosition, by: 1 | -1, bodyBytes: number): SpillPosition | null {
  const count = spillPageCount(bodyBytes);
  if (position.kind === "ends") {
    const index = by > 0 ? 1 : Math.floor(Math.max(0, bodyBytes - SPILL_EDGE_BYTES - 1) / SPILL_PAGE_BYTES);
    return index >= 0 && index < count ? { kind: "page", index } : null;
  }
  const index = position.index + by;
  return index >= 0 && index < count ? { kind: "page", index } : null;
}

// One page with a line for what lies before and after it, in the words of the two-ends view.
export function joinSpillPage(page: string, offset: number, length: number, bodyBytes: number): string {
  const before = offset;
  const after = Math.max(0, bodyBytes - offset - length);
  return [...(before > 0 ? [omittedLine(before)] : []), page, ...(after > 0 ? [omittedLine(after)] : [])].join("\n");
}

function bytesOf(read: SpillRead): Uint8Array {
  const body = read?.body ?? "";
  if (read?.bodyEncoding === "base64") {
    const binary = atob(body);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    return bytes;
  }
  return new TextEncoder().encode(body);
}

const isContinuation = (byte: number) => (byte & 0xc0) === 0x80;

// The text of the bytes [offset, offset + length) of a UTF-8 file, read with up to three bytes
// more: a character belongs to the range its first byte lies in, so one cut at the start is
// skipped (the range before shows it) and one cut at the end is completed. Joined pages thus
// show every character once and none as a replacement mark.
export function decodeAlignedRange(bytes: Uint8Array, offset: number, length: number): string {
  let start = 0;
  if (offset > 0) {
    while (start < Math.min(UTF8_TAIL_BYTES, bytes.length) && isContinuation(bytes[start])) start++;
  }
  let end = Math.min(length, bytes.length);
  const limit = Math.min(bytes.length, length + UTF8_TAIL_BYTES);
  while (end < limit && isContinuation(bytes[end])) end++;
  return new TextDecoder("utf-8").decode(bytes.subarray(start, Math.max(start, end)));
}

// Reads one range as text. A body the core held as text is read as raw bytes and cut at
// character boundaries; a binary body comes back as the core encodes it (Base64).
export async function readSpillRange(
  invoke: Invoke,
  spill: { spillPath: string; contentType: string; textual: boolean },
  offset: number,
  length: number,
): Promise<string> {
  if (!spill.textual) {
    const read = await invoke<SpillRead>("read_response_spill_range", {
      spillPath: spill.spillPath,
      byteOffset: offset,
      byteLength: length,
      contentType: spill.contentType,
    });
    return read?.body ?? "";
  }
  const read = await invoke<SpillRead>("read_response_spill_range", {
    spillPath: spill.spillPath,
    byteOffset: offset,
    byteLength: length + UTF8_TAIL_BYTES,
    contentType: RAW_BYTES_TYPE,
  });
  return decodeAlignedRange(bytesOf(read), offset, length);
}

// The most the core returns from one read (MAX_SPILL_READ_BYTES there): a larger body is never
// read whole. Copy refuses it; Save streams it.
export const MAX_SPILL_READ_BYTES = 64 * 1024 * 1024;

export function tooLargeToCopy(bodyBytes: number): boolean {
  return bodyBytes > MAX_SPILL_READ_BYTES;
}

// The bytes of a spilled body as a Blob, read in pieces: what a browser download of a body of any
// size takes, with no piece larger than one read.
export async function readSpillAsBlob(invoke: Invoke, spillPath: string, bodyBytes: number, pieceBytes = 8 * 1024 * 1024): Promise<Blob> {
  const parts: Uint8Array[] = [];
  for (let offset = 0; offset < bodyBytes; offset += pieceBytes) {
    const read = await invoke<SpillRead>("read_response_spill_range", {
      spillPath,
      byteOffset: offset,
      byteLength: Math.min(pieceBytes, bodyBytes - offset),
      contentType: RAW_BYTES_TYPE,
    });
    parts.push(bytesOf(read));
  }
  return new Blob(parts as BlobPart[], { type: "application/octet-stream" });
}

// The whole file as the core decodes it (what Copy and Save take, and the view of a small file).
export async function readWholeSpill(invoke: Invoke, spill: { spillPath: string; contentType: string }): Promise<string> {
  const whole = await invoke<SpillRead>("read_response_spill", { spillPath: spill.spillPath, contentType: spill.contentType });
  return whole?.body ?? "";
}

// The text the spill view shows at a position: the whole file when it is small, else the two
// ends or one page, each with the lines that say how much is not shown.
export async function readSpillView(
  invoke: Invoke,
  spill: { spillPath: string; contentType: string; textual: boolean; bodyBytes: number },
  position: SpillPosition,
): Promise<string> {
  const ends = spillRanges(spill.bodyBytes);
  if (ends.length === 0) {
    return readWholeSpill(invoke, spill);
  }
  if (position.kind === "ends") {
    const [head, tail] = await Promise.all(ends.map((r) => readSpillRange(invoke, spill, r.offset, r.length)));
    return joinSpillEnds(head, tail, spill.bodyBytes);
  }
  const { offset, length } = spillPageRange(spill.bodyBytes, position.index);
  return joinSpillPage(await readSpillRange(invoke, spill, offset, length), offset, length, spill.bodyBytes);
}
