// The settings of one snippet target. Escape or a click outside closes it. Every change is
// handed up at once and kept by the core for this target only.
import { useEffect, useId, useRef, useState, type ReactNode } from "react";
import type { SnippetSettings, SnippetTarget } from "../../state/interchange";
import { indentCountFromInput, indentCountKey, settingsTitle, timeoutFromInput } from "./snippet_fields";
import { Icon } from "../icons";

interface Props {
  target: SnippetTarget;
  settings: SnippetSettings;
  onChange(changed: Partial<SnippetSettings>): void;
  onClose(): void;
}

interface SwitchRow {
  field: "trimRequestBody" | "includeBoilerplate" | "followRedirect";
  title: string;
  description: string;
}

const SWITCHES: SwitchRow[] = [
  { field: "trimRequestBody", title: "Trim request body fields", description: "Remove white space and additional lines that may affect the server's response" },
  { field: "includeBoilerplate", title: "Include boilerplate", description: "Include class definition and import statements in snippet" },
  { field: "followRedirect", title: "Follow redirects", description: "Automatically follow HTTP redirects" },
];

export function SnippetSettingsDialog({ target, settings, onChange, onClose }: Props) {
  const titleId = useId();
  const box = useRef<HTMLDivElement>(null);
  // The timeout field may hold a half-typed text; the stored value follows it.
  const [timeoutText, setTimeoutText] = useState(String(settings.requestTimeout));

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") {
        event.preventDefault();
        event.stopPropagation();
        onClose();
      }
    };
    const onPointer = (event: MouseEvent) => {
      const inside = box.current?.contains(event.target as Node);
      const opener = (event.target as Element | null)?.closest?.('[aria-label="Code settings"]');
      if (!inside && !opener) {
        onClose();
      }
    };
    window.addEventListener("keydown", onKey, true);
    document.addEventListener("mousedown", onPointer);
    return () => {
      window.removeEventListener("keydown", onKey, true);
      document.removeEventListener("mousedown", onPointer);
    };
  }, [onClose]);

  // Keyed by the control's id: the switches are drawn from a list.
  const row = (title: string, description: string, control: ReactNode, id: string) => (
    <div className="code-setting" key={id}>
      <div className="code-setting-text">
        <label htmlFor={id}>{title}</label>
        <p id={`${id}-desc`}>{description}</p>
      </div>
      {control}
    </div>
  );

  return (
    <div ref={box} role="dialog" aria-labelledby={titleId} className="code-settings">
      <header className="code-settings-header">
        <h3 id={titleId}>{settingsTitle(target)}</h3>
        <button type="button" aria-label="Close settings" title="Close settings" onClick={onClose}>
          <Icon name="close" />
        </button>
      </header>
      {row(
        "Set indentation count",
        "Characters per indent level. Use 0 for the selected language’s default (Dart and JavaScript use 2, Python and Rust use 4)",
        <input
          id="code-indent-count"
          type="text"
          inputMode="numeric"
          aria-describedby="code-indent-count-desc"
          value={String(settings.indentCount)}
          onKeyDown={(e) => {
            const answer = indentCountKey(settings.indentCount, e.key);
            if (answer === null) {
              return;
            }
            e.preventDefault();
            if (answer !== "ignore") {
              onChange({ indentCount: answer });
            }
          }}
          onChange={(e) => onChange({ indentCount: indentCountFromInput(e.target.value) })}
        />,
        "code-indent-count",
      )}
      {row(
        "Set indentation type",
        "Select the character used to indent lines of code",
        <select
          id="code-indent-type"
          aria-describedby="code-indent-type-desc"
          value={settings.indentType}
          onChange={(e) => onChange({ indentType: e.target.value === "Tab" ? "Tab" : "Space" })}
        >
          <option value="Space">Space</option>
          <option value="Tab">Tab</option>
        </select>,
        "code-indent-type",
      )}
      {row(
        "Set request timeout",
        "Set number of milliseconds the request should wait for a response before timing out (use 0 for infinity)",
        <input
          id="code-timeout"
          type="number"
          min={0}
          aria-describedby="code-timeout-desc"
          value={timeoutText}
          onChange={(e) => {
            setTimeoutText(e.target.value);
            onChange({ requestTimeout: timeoutFromInput(e.target.value) });
          }}
        />,
        "code-timeout",
      )}
      {SWITCHES.map((s) =>
        row(
          s.title,
          s.description,
          <button
            id={`code-${s.field}`}
            type="button"
            role="switch"
            className="code-switch"
            aria-checked={settings[s.field]}
            aria-describedby={`code-${s.field}-desc`}
            onClick={() => onChange({ [s.field]: !settings[s.field] })}
          >
            <span className="code-switch-knob" />
          </button>,
          `code-${s.field}`,
        ),
      )}
    </div>
  );
}
