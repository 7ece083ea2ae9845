// Follow redirects, verify TLS and the timeout; only a valid timeout reaches the draft.
import { useEffect, useId, useState } from "react";
import type { RequestRecord, RequestSettings } from "../../state/records";
import { validateTimeout } from "./rows";

interface Props {
  draft: RequestRecord;
  patch(fields: Partial<RequestRecord>): void;
}

export function SettingsTab({ draft, patch }: Props) {
  const settings = draft.settings;
  const [text, setText] = useState(String(settings.timeoutMs));
  const messageId = useId();
  // A timeout changed elsewhere (another tab, a cURL paste) replaces a text that still agrees
  // with the old one; a text being corrected is left alone.
  useEffect(() => {
    setText((current) => {
      const check = validateTimeout(current);
      return check.ok && check.value === settings.timeoutMs ? current : check.ok ? String(settings.timeoutMs) : current;
    });
  }, [settings.timeoutMs]);
  const check = validateTimeout(text);
  const set = (fields: Partial<RequestSettings>) => patch({ settings: { ...settings, ...fields } });
  return (
    <div className="settings-tab">
      <label className="check">
        <input type="checkbox" checked={settings.followRedirects} onChange={(e) => set({ followRedirects: e.target.checked })} />
        Follow redirects
      </label>
      <label className="check">
        <input type="checkbox" checked={settings.verifyTls} onChange={(e) => set({ verifyTls: e.target.checked })} />
        Verify TLS
      </label>
      <label className="check">
        <input type="checkbox" checked={settings.noProxy ?? false} onChange={(e) => set({ noProxy: e.target.checked })} />
        No proxy
      </label>
      <label className="check">
        <input
          type="checkbox"
          checked={settings.disableCookies ?? false}
          onChange={(e) => set({ disableCookies: e.target.checked })}
        />
        Disable cookies
      </label>
      <label className="field">
        <span>Timeout (ms)</span>
        <input
          type="text"
          inputMode="numeric"
          aria-label="Timeout (ms)"
          aria-invalid={!check.ok}
          aria-describedby={check.ok ? undefined : messageId}
          className={check.ok ? "" : "invalid"}
          value={text}
          onChange={(e) => {
            setText(e.target.value);
            const next = validateTimeout(e.target.value);
            if (next.ok && next.value !== settings.timeoutMs) {
              set({ timeoutMs: next.value });
            }
          }}
        />
      </label>
      {!check.ok && (
        <p id={messageId} className="field-error" role="alert">
          {check.message}
        </p>
      )}
    </div>
  );
}
