// Drafts are the tabs' own deep copies of requests; edits never touch the tree's records until
// the tab is saved.
import { deepCopy, type BodyConfig, type RequestRecord } from "./records";

const isBlank = (text: string | undefined | null) => !text || text.trim() === "";

// Modes whose parts live in fields of their own keep their mode as stored.
const OWN_FIELD_MODES: BodyConfig["mode"][] = ["urlencoded", "binary", "graphql"];

// The mode follows what the body actually holds (raw text, form fields or nothing), except
// for the modes that keep their own fields.
function normaliseBody(body: BodyConfig | undefined): BodyConfig {
  const next: BodyConfig = { ...(body ?? { mode: "none" }) };
  if (OWN_FIELD_MODES.includes(next.mode)) {
    return next;
  }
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
