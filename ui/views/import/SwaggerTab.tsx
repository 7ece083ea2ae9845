// The Swagger tab: a URL the core turns into a collection, trying the likely document
// locations one after another. A failure keeps the dialog open with the core's whole text
// (the "Tried:" notes keep their lines).
import { useEffect, useRef, useState } from "react";
import { useActions } from "../../state/use_store";
import { describeError } from "../../transport";
import { FOCUS_DELAY_MS } from "./tab_focus";

interface Props {
  busy: boolean;
  setBusy(busy: boolean): void;
}

export function SwaggerTab({ busy, setBusy }: Props) {
  const actions = useActions();
  const [url, setUrl] = useState("");
  const [failure, setFailure] = useState<string | null>(null);
  const field = useRef<HTMLInputElement>(null);

  useEffect(() => {
    const timer = setTimeout(() => field.current?.focus(), FOCUS_DELAY_MS);
    return () => clearTimeout(timer);
  }, []);

  const input = url.trim();
  const start = async () => {
    if (!input || busy) {
      return;
    }
    setBusy(true);
    setFailure(null);
    try {
      await actions.importSwagger(input);
    } catch (error) {
      setFailure(describeError(error).trim() || "Import failed");
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className="import-swagger">
      <p className="import-hint">
        Paste a Swagger UI or OpenAPI URL. We’ll fetch the spec and build a collection with folders, requests, and a matching environment.
      </p>
      <label className="import-label" htmlFor="import-swagger-url">
        Swagger / OpenAPI URL
      </label>
      <div className="import-swagger-row">
        <input
          id="import-swagger-url"
          ref={field}
          className="import-swagger-url"
          type="url"
          spellCheck={false}
          autoCapitalize="off"
          placeholder="https://api.example.com/docs"
          value={url}
          disabled={busy}
          onChange={(e) => setUrl(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter") {
              e.preventDefault();
              void start();
            }
          }}
        />
        <button type="button" className="primary" disabled={!input || busy} onClick={() => void start()}>
          {busy ? "Importing…" : "Import collection"}
        </button>
      </div>
      {busy && (
        <div role="status" className="import-status">
          <strong>Fetching OpenAPI document…</strong>
          <span>Resolving docs URL, downloading the spec, and building your collection.</span>
        </div>
      )}
      {failure !== null && (
        <div role="alert" className="import-failure" aria-labelledby="import-failure-title">
          <strong id="import-failure-title">Couldn’t import</strong>
          <pre>{failure}</pre>
        </div>
      )}
    </div>
  );
}
