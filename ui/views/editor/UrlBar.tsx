// Method, URL (with cURL paste), Copy URL, Code, Send/Cancel.
import { useEffect, type ClipboardEvent, type KeyboardEvent } from "react";
import { invoke } from "../../bridge";
import { METHODS, type Method, type RequestRecord } from "../../state/records";
import { useActions, useAppState } from "../../state/use_store";
import { useCopiedFlag } from "../use_copied_flag";
import { useRun } from "../use_run";
import { modHeld, modLabel } from "../frame/platform";
import { VariableInput } from "./VariableInput";

const KBD = `${modLabel()}↵`;
const URL_PLACEHOLDER = "https://api.example.com/{{path}}  ·  or paste a cURL";
// The last focus request the URL field answered: a field drawn again (another tab, the same
// request) does not take the caret for a request it already answered.
let answeredFocusRequest = 0;

interface Props {
  draft: RequestRecord;
  sending: boolean;
}

export function UrlBar({ draft, sending }: Props) {
  const actions = useActions();
  const run = useRun();
  const codeOpen = useAppState((s) => s.envEditorOpen && s.rightSidebarTab === "code");
  const requested = useAppState((s) => s.urlFocusRequest);
  const focusToken = requested > answeredFocusRequest ? requested : 0;
  useEffect(() => {
    answeredFocusRequest = Math.max(answeredFocusRequest, requested);
  }, [requested]);
  const [copied, flagCopied] = useCopiedFlag();

  const sendOrCancel = () => (sending ? actions.cancelActive() : run(() => actions.sendActive()));

  const keyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === "Enter" && modHeld(event)) {
      event.preventDefault();
      event.stopPropagation();
      sendOrCancel();
    }
  };

  // The paste is held back until the core says whether it is a cURL command; ordinary text is
  // then inserted where it would have gone.
  const paste = (event: ClipboardEvent<HTMLInputElement>) => {
    const text = event.clipboardData.getData("text/plain");
    if (!text) return;
    event.preventDefault();
    const input = event.currentTarget;
    const before = draft.url;
    const from = input.selectionStart ?? before.length;
    const to = input.selectionEnd ?? from;
    run(async () => {
      if (await invoke<boolean>("looks_like_curl", { text })) {
        await actions.applyCurlPasteToActive(text);
        return;
      }
      await actions.patchDraft({ url: before.slice(0, from) + text + before.slice(to) });
      requestAnimationFrame(() => input.setSelectionRange(from + text.length, from + text.length));
    });
  };

  const copyUrl = async () => {
    try {
      await navigator.clipboard.writeText(draft.url);
      flagCopied();
    } catch {
      actions.toast({ kind: "danger", message: "Could not copy URL" });
    }
  };

  return (
    <div className="url-bar">
      <select
        aria-label="Method"
        className={`method-select method-${draft.method.toLowerCase()}`}
        value={draft.method}
        onChange={(e) => run(() => actions.patchDraft({ method: e.target.value as Method }))}
      >
        {METHODS.map((method) => (
          <option key={method} value={method}>
            {method}
          </option>
        ))}
      </select>
      <VariableInput
        className="url-field"
        ariaLabel="URL"
        placeholder={URL_PLACEHOLDER}
        value={draft.url}
        onValueChange={(url) => run(() => actions.patchDraft({ url }))}
        onKeyDown={keyDown}
        onPaste={paste}
        focusToken={focusToken}
      />
      <button
        type="button"
        className={`copy-url${copied ? " copied" : ""}`}
        aria-label="Copy URL"
        title={copied ? "Copied to clipboard" : "Copy URL"}
        disabled={draft.url.trim() === ""}
        onClick={() => void copyUrl()}
      >
        {copied ? "Copied to clipboard" : "Copy URL"}
      </button>
      <button type="button" className="code-toggle" aria-pressed={codeOpen} title="Code snippet" onClick={() => actions.toggleRightSidebar("code")}>
        Code
      </button>
      <button
        type="button"
        className={sending ? "send cancel" : "send"}
        title={sending ? `Cancel request (${KBD})` : `Send request (${KBD})`}
        onClick={sendOrCancel}
      >
        {sending ? "Cancel" : "Send"} <kbd>{KBD}</kbd>
      </button>
    </div>
  );
}
