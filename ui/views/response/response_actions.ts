// Copy and Save of a response body: a spilled body is read back from its file (or written from
// it) so both include the entire body, not the part kept in memory.
import { inDesktopShell } from "../../bridge";
import type { Actions } from "../../state/actions";
import type { ResponseRecord } from "../../state/records";
import type { Store } from "../../state/store";
import { formatSize } from "./format";
import { readSpillAsBlob, readWholeSpill, tooLargeToCopy } from "./spill";

interface SaveInput {
  store: Store;
  actions: Actions;
  response: ResponseRecord | undefined;
}

interface CopyInput extends SaveInput {
  flagCopied: () => void;
}

export async function copyResponse({ store, actions, response, flagCopied }: CopyInput): Promise<void> {
  if (!response) return;
  try {
    let text = response.body;
    if (response.bodyTruncated && response.bodySpillPath) {
      if (tooLargeToCopy(response.bodyBytes)) {
        actions.toast({ kind: "info", message: `The response is too large to copy (${formatSize(response.bodyBytes)}); save it to a file instead` });
        return;
      }
      text = await readWholeSpill(store.deps.invoke, { spillPath: response.bodySpillPath, contentType: response.contentType });
    }
    if (!navigator.clipboard) throw new Error("no clipboard");
    await navigator.clipboard.writeText(text);
    flagCopied();
  } catch {
    actions.toast({ kind: "danger", message: "Could not copy response" });
  }
}

export async function saveResponse({ store, actions, response }: SaveInput): Promise<void> {
  if (!response) return;
  const spillPath = response.bodyTruncated ? response.bodySpillPath : undefined;
  try {
    // Only the desktop shell has a save dialog; a served page offers a download instead.
    if (inDesktopShell()) {
      const path = await store.deps.invoke<string | null>("plugin:dialog|save", { defaultPath: "response.txt" });
      if (!path) return;
      if (spillPath) {
        await store.deps.invoke("write_response_spill_to_file", { spillPath, destPath: path });
      } else {
        await store.deps.invoke("write_text_file", { path, contents: response.body });
      }
      return;
    }
    // A spilled body goes to the download piece by piece, whatever its size.
    downloadBlob(spillPath ? await readSpillAsBlob(store.deps.invoke, spillPath, response.bodyBytes) : new Blob([response.body], { type: "text/plain" }));
  } catch (failure) {
    actions.toast({ kind: "danger", message: `Could not save response: ${String(failure)}` });
  }
}

function downloadBlob(blob: Blob) {
  const url = URL.createObjectURL(blob);
  const link = document.createElement("a");
  link.href = url;
  link.download = "response.txt";
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 0);
}
