// Drafts are the tabs' own deep copies of requests; edits never touch the tree's records until
// the tab is saved.
import { deepCopy, type BodyConfig, type FormDataRow, type RequestRecord } from "./records";

const isBlank = (text: string | undefined | null) => !text || text.trim() === "";

// The editor offers none, form-data and raw only: an url-encoded body becomes form-data with
// text rows (any other body is returned as it is).
export function urlencodedAsFormData(body: BodyConfig): BodyConfig {
  if (body.mode !== "urlencoded") {
    return body;
  }
  const { urlencoded, ...rest } = body;
  return { ...rest, mode: "form-data", formData: (urlencoded ?? []).map((row): FormDataRow => ({ ...row, type: "text" })) };
}

// An url-encoded body becomes form-data, then the mode follows what the body actually holds.
function normaliseBody(body: BodyConfig | undefined): BodyConfig {
  const next: BodyConfig = { ...urlencodedAsFormData(body ?? { mode: "none" }) };
  if (!isBlank(next.raw)) {
    next.mode = "raw";
  } else if ((next.formData ?? []).some((row) => !isBlank(row.key) || !isBlank(row.value) || !isBlank(row.filePath))) {
    next.mode = "form-data";
  } else {
    next.mode = "none";
  }
  return next;
}

// A deep copy with the body normalised and missing scripts filled in.
export function normaliseDraft(request: RequestRecord): RequestRecord {
  const copy = deepCopy(request);
  copy.body = normaliseBody(copy.body);
  const scripts = (copy.scripts ?? {}) as Partial<RequestRecord["scripts"]>;
  copy.scripts = {
    preRequest: typeof scripts.preRequest === "string" ? scripts.preRequest : "",
    postResponse: typeof scripts.postResponse === "string" ? scripts.postResponse : "",
  };
  return copy;
}
