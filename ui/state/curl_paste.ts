// A cURL command pasted into the URL field replaces the active draft's request parts. The core
// parses it (literal values: nothing is moved into variables, so no environment is proposed).
import { setEditorTab } from "./layout";
import type { BodyConfig, FormDataRow, RequestRecord } from "./records";
import type { Store } from "./store";
import { patchDraft } from "./tabs";
import { toast } from "./toasts";

interface CurlPreview {
  method: string;
  headerCount: number;
  bodyMode: string;
  authType: string;
}

type CurlAnswer =
  | { ok: true; build: { preview: CurlPreview; request: Partial<RequestRecord> } }
  | { ok: false; error: { message: string; hint: string } };

// The editor offers no url-encoded mode, so such a body arrives as form-data text rows.
function editableBody(body: BodyConfig | undefined): BodyConfig {
  if (!body) {
    return { mode: "none", rawLanguage: "json" };
  }
  if (body.mode !== "urlencoded") {
    return body;
  }
  const { urlencoded, ...rest } = body;
  return { ...rest, mode: "form-data", formData: (urlencoded ?? []).map((row): FormDataRow => ({ ...row, type: "text" })) };
}

function keepsOwnName(draft: RequestRecord): boolean {
  const name = draft.name.trim();
  return name !== "" && name.toLowerCase() !== "new request" && draft.url !== "";
}

export function appliedCurlMessage(preview: CurlPreview): string {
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

// True when the command was applied; a command that does not parse shows its message.
export async function applyCurlPasteToActive(store: Store, text: string): Promise<boolean> {
  const state = store.getState();
  const draft = state.activeTabId ? state.drafts[state.activeTabId] : undefined;
  if (!draft) {
    return false;
  }
  const answer = await store.deps.invoke<CurlAnswer>("parse_curl", { text, templateEnv: false });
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
  return true;
}
