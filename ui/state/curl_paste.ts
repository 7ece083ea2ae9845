// A cURL command pasted into the URL field replaces the active draft's request parts. The core
// parses it (literal values: nothing is moved into variables, so no environment is proposed).
import { parseCurl, type CurlPreview } from "./interchange";
import { setEditorTab } from "./layout";
import type { BodyConfig, RequestRecord } from "./records";
import type { Store } from "./store";
import { patchDraft } from "./tabs";
import { toast } from "./toasts";

function editableBody(body: BodyConfig | undefined): BodyConfig {
  return body ?? { mode: "none", rawLanguage: "json" };
}

function keepsOwnName(draft: RequestRecord): boolean {
  const name = draft.name.trim();
  return name !== "" && name.toLowerCase() !== "new request" && draft.url !== "";
}

export function appliedCurlMessage(preview: Pick<CurlPreview, "method" | "headerCount" | "bodyMode" | "authType">): string {
  const parts = ["Applied cURL", preview.method];
  if (preview.headerCount > 0) {
    parts.push(`${preview.headerCount} header${preview.headerCount === 1 ? "" : "s"}`);
  }
  if (preview.bodyMode !== "none") {
    parts.push("body");
  }
  if (preview.authType !== "none") {
    parts.push(preview.authType);
  }
  return parts.join(" · ");
}

// How the core words a part that uploads a local file ("The request uploads the local file “…” when sent.").
export const LOCAL_FILE_WARNING = "The request uploads the local file";

// True when the command was applied; a command that does not parse shows its message.
export async function applyCurlPasteToActive(store: Store, text: string): Promise<boolean> {
  const state = store.getState();
  const draft = state.activeTabId ? state.drafts[state.activeTabId] : undefined;
  if (!draft) {
    return false;
  }
  const answer = await parseCurl(store, text, false);
  if (!answer.ok) {
    toast(store, { kind: "danger", message: answer.error.message });
    return false;
  }
  const built = answer.build.request;
  const fields: Partial<RequestRecord> = {
    method: built.method ?? draft.method,
    url: built.url ?? "",
    headers: built.headers ?? [],
    queryParams: built.queryParams ?? [],
    body: editableBody(built.body),
    auth: built.auth ?? { type: "none" },
    settings: built.settings ?? draft.settings,
  };
  if (!keepsOwnName(draft)) {
    fields.name = built.name ?? draft.name;
  }
  await patchDraft(store, fields);
  setEditorTab(store, "headers");
  toast(store, { kind: "success", message: appliedCurlMessage(answer.build.preview) });
  // Pasting must not quietly arm the upload of a local file: name each one.
  for (const warning of answer.build.preview.warnings ?? []) {
    if (warning.startsWith(LOCAL_FILE_WARNING)) toast(store, { kind: "info", message: warning });
  }
  return true;
}
