// The "Code snippet" tab of the right-hand panel: the active tab's draft (unsaved edits
// included) as a program for one of the core's targets, with numbered, coloured lines. The
// chosen target and each target's settings are kept by the core in the preference store.
import "./CodePanel.css";
import { useEffect, useMemo, useRef, useState } from "react";
import type { Snippet, SnippetPreferences, SnippetSettings, SnippetTarget } from "../../state/interchange";
import { useActions, useAppState } from "../../state/use_store";
import { describeError } from "../../transport";
import { groupTargets, targetOptionText } from "./snippet_fields";
import { SnippetSettingsDialog } from "./SnippetSettingsDialog";
import { useCopiedFlag } from "../use_copied_flag";
import { Icon } from "../icons";

export const REGENERATE_DEBOUNCE_MS = 150;
export { COPIED_FEEDBACK_MS as COPIED_MS } from "../use_copied_flag";

export function CodePanel() {
  const hasDraft = useAppState((s) => !!(s.activeTabId && s.drafts[s.activeTabId]));
  if (!hasDraft) {
    return <p className="code-empty">Open a request to generate a code snippet.</p>;
  }
  return <CodePanelBody />;
}

function CodePanelBody() {
  const actions = useActions();
  const draft = useAppState((s) => (s.activeTabId ? s.drafts[s.activeTabId] : undefined));
  // The collection's auth, for a draft that inherits it; the record itself is stable.
  const collectionAuth = useAppState((s) => s.collections.find((c) => c.id === draft?.collectionId)?.auth);
  const [targets, setTargets] = useState<SnippetTarget[]>([]);
  const [prefs, setPrefs] = useState<SnippetPreferences | null>(null);
  const [snippet, setSnippet] = useState<Snippet | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [copied, flagCopied] = useCopiedFlag();
  // Preference answers and snippets for older choices are dropped; writes go out in order so
  // the value chosen last is the one stored.
  const prefsGeneration = useRef(0);
  const writes = useRef<Promise<unknown>>(Promise.resolve());

  useEffect(() => {
    let live = true;
    Promise.all([actions.snippetTargets(), actions.snippetPreferences()])
      .then(([list, stored]) => {
        if (live) {
          setTargets(list);
          setPrefs((current) => current ?? stored);
        }
      })
      .catch((failure: unknown) => live && setError(describeError(failure)));
    return () => {
      live = false;
    };
  }, [actions]);


  // Regenerate shortly after the draft, the collection's auth, the target or a setting changed.
  useEffect(() => {
    if (!draft || !prefs) {
      return;
    }
    let live = true;
    const timer = setTimeout(() => {
      actions
        .generateSnippet(prefs.target, draft, prefs.settings)
        .then((next) => {
          if (live) {
            setSnippet(next);
            setError(null);
          }
        })
        .catch((failure: unknown) => live && setError(describeError(failure)));
    }, REGENERATE_DEBOUNCE_MS);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [actions, draft, collectionAuth, prefs]);

  const queue = (write: () => Promise<SnippetPreferences>) => {
    const mine = ++prefsGeneration.current;
    const next = writes.current.then(write);
    writes.current = next.catch(() => undefined);
    next
      .then((answer) => {
        if (prefsGeneration.current === mine) {
          setPrefs(answer);
        }
      })
      .catch((failure: unknown) => actions.toast({ kind: "danger", message: describeError(failure) }));
  };

  const chooseTarget = (id: string) => {
    setPrefs((current) => (current ? { ...current, target: id } : current));
    queue(() => actions.setSnippetTarget(id));
  };

  const changeSettings = (changed: Partial<SnippetSettings>) => {
    if (!prefs) {
      return;
    }
    const target = prefs.target;
    setPrefs({ target, settings: { ...prefs.settings, ...changed } });
    queue(() => actions.setSnippetSettings(target, changed));
  };

  const copy = async () => {
    if (!snippet) {
      return;
    }
    if (await actions.copySnippet(snippet.text)) {
      flagCopied();
    }
  };

  const groups = useMemo(() => groupTargets(targets), [targets]);
  const target = targets.find((t) => t.id === prefs?.target);
  const shown = snippet;

  return (
    <section className="code-panel" aria-label="Code snippet">
      <div className="code-toolbar">
        <select
          aria-label="Snippet language"
          value={prefs?.target ?? ""}
          disabled={!prefs || targets.length === 0}
          onChange={(e) => chooseTarget(e.target.value)}
        >
          {groups.map((group) => (
            <optgroup key={group.language} label={group.language}>
              {group.targets.map((t) => (
                <option key={t.id} value={t.id}>
                  {targetOptionText(t)}
                </option>
              ))}
            </optgroup>
          ))}
        </select>
        <button
          type="button"
          className="code-icon-button"
          aria-label="Code settings"
          title="Code settings"
          aria-expanded={settingsOpen}
          disabled={!prefs || !target}
          onClick={() => setSettingsOpen((open) => !open)}
        >
          <Icon name="gear" />
        </button>
        <button
          type="button"
          className="code-icon-button"
          aria-label="Copy snippet"
          title={copied ? "Copied" : "Copy snippet"}
          data-copied={copied ? "true" : undefined}
          disabled={!shown}
          onClick={() => void copy()}
        >
          <Icon name={copied ? "check" : "copy"} />
        </button>
      </div>
      {settingsOpen && prefs && target && (
        <SnippetSettingsDialog target={target} settings={prefs.settings} onChange={changeSettings} onClose={() => setSettingsOpen(false)} />
      )}
      {error !== null && (
        <p role="alert" className="code-error">
          {error}
        </p>
      )}
      {shown && (
        <ol className="code-lines" aria-label="Snippet lines" data-language={shown.language}>
          {shown.lines.map((html, i) => (
            <li key={i} className="code-line">
              <span className="code-ln" aria-hidden="true">
                {i + 1}
              </span>
              {/* The core escapes every piece of text and adds only its own colouring spans. */}
              <code className="code-text" dangerouslySetInnerHTML={{ __html: html }} />
            </li>
          ))}
        </ol>
      )}
    </section>
  );
}
