// Pre-request and post-response scripts, one at a time beside a small list.
import type { RequestRecord } from "../../state/records";
import { useActions, useAppState } from "../../state/use_store";
import { CodeEditor } from "./CodeEditor";

const PRE_PLACEHOLDER = `// Runs before the request is sent, e.g.:
// pm.environment.set("ts", String(Date.now()));`;

const POST_PLACEHOLDER = `// Runs after the response, e.g.:
// pm.test("Status is 200", function () {
//   if (pm.response.code !== 200) throw new Error("Expected 200, got " + pm.response.code);
// });
// const data = pm.response.json();
// pm.environment.set("token", data.token);`;

interface Props {
  draft: RequestRecord;
  patch(fields: Partial<RequestRecord>): void;
}

export function ScriptsTab({ draft, patch }: Props) {
  const actions = useActions();
  const scriptTab = useAppState((s) => s.scriptTab);
  const pre = scriptTab === "pre-request";
  return (
    <div className="scripts-tab">
      <div className="scripts-list" role="group" aria-label="Script">
        <button type="button" aria-pressed={pre} className={pre ? "selected" : ""} onClick={() => actions.setScriptTab("pre-request")}>
          Pre-request
        </button>
        <button type="button" aria-pressed={!pre} className={!pre ? "selected" : ""} onClick={() => actions.setScriptTab("post-response")}>
          Post-response
        </button>
      </div>
      <div className="scripts-main">
        <p className="scripts-help">
          {pre
            ? "Runs before the request is sent. Use pm.environment.set(key, value)."
            : "Runs after the response. Use pm.test() for assertions — results appear under Test results."}
        </p>
        <CodeEditor
          key={scriptTab}
          value={pre ? draft.scripts.preRequest : draft.scripts.postResponse}
          onChange={(code) => patch({ scripts: { ...draft.scripts, [pre ? "preRequest" : "postResponse"]: code } })}
          language="javascript"
          ariaLabel={pre ? "Pre-request script" : "Post-response script"}
          placeholder={pre ? PRE_PLACEHOLDER : POST_PLACEHOLDER}
        />
      </div>
    </div>
  );
}
