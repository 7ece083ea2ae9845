// The words the import dialog builds from counts and parse results.
import type { CurlParseResult, CurlPreview } from "../../state/interchange";

// "{n} {word}{s}": the "s" is left off only for exactly one.
export function plural(n: number, word: string): string {
  return `${n} ${word}${n === 1 ? "" : "s"}`;
}

// The chips under a parsed request, in the order they are shown.
export function previewChips(preview: CurlPreview): string[] {
  return [
    preview.name,
    plural(preview.headerCount, "header"),
    plural(preview.queryCount, "query param"),
    `body · ${preview.bodyMode}`,
    `auth · ${preview.authType}`,
  ];
}

// The alert under the text area: the message and its hint, separated by a space.
export function parseErrorText(result: CurlParseResult): string | null {
  return result.ok ? null : `${result.error.message} ${result.error.hint}`.trim();
}

// What "Import into Collection" explains, depending on whether a collection will receive it.
export function persistChoiceText(collectionName: string | null): string {
  return collectionName !== null
    ? `Save into “${collectionName}” and create environment variables.`
    : "Create a collection, save the request, and add environment variables.";
}

// Mod+Enter: Cmd on macOS, Ctrl elsewhere (either is accepted; the other key is not held).
export function isSubmitChord(event: { key: string; metaKey: boolean; ctrlKey: boolean; altKey: boolean }): boolean {
  return event.key === "Enter" && (event.metaKey || event.ctrlKey) && !event.altKey;
}
