// The Postman tab: one drop zone that also opens a file chooser (the native open dialog inside
// the desktop window, the browser's chooser elsewhere). Only the first dropped file is used;
// the dialog stays open after a failure, which shows as a notice.
import { useRef, useState, type DragEvent } from "react";
import { platform } from "../../state/interchange";
import { useActions } from "../../state/use_store";
import { describeError } from "../../transport";

interface Props {
  busy: boolean;
  setBusy(busy: boolean): void;
}

export function PostmanTab({ busy, setBusy }: Props) {
  const actions = useActions();
  const input = useRef<HTMLInputElement>(null);
  const [dragging, setDragging] = useState(false);

  const run = async (work: () => Promise<unknown>) => {
    setBusy(true);
    try {
      await work();
    } catch (error) {
      const text = describeError(error).trim();
      actions.toast({ kind: "danger", message: text || "Invalid JSON" });
    } finally {
      setBusy(false);
      if (input.current) {
        input.current.value = "";
      }
    }
  };

  const importFile = (file: File | undefined) => {
    if (file) {
      void run(async () => actions.importPostman({ text: await file.text() }));
    }
  };

  const choose = () => {
    if (busy) {
      return;
    }
    if (platform.isDesktop()) {
      void run(() => actions.pickAndImportPostman());
    } else {
      input.current?.click();
    }
  };

  const onDragOver = (event: DragEvent) => {
    if (busy || !event.dataTransfer.types.includes("Files")) {
      return;
    }
    event.preventDefault();
    event.dataTransfer.dropEffect = "copy";
    setDragging(true);
  };

  const onDrop = (event: DragEvent) => {
    event.preventDefault();
    setDragging(false);
    if (!busy) {
      importFile(event.dataTransfer.files[0]);
    }
  };

  return (
    <div className="import-postman">
      <p className="import-hint">
        Collection Format v2.1 JSON or an environment export. Request scripts import; collection-level scripts are skipped.
      </p>
      <button
        type="button"
        className={`import-drop${dragging ? " is-dragging" : ""}`}
        data-file-drop="import-postman"
        aria-describedby="import-drop-sub"
        disabled={busy}
        onClick={choose}
        onDragOver={onDragOver}
        onDragEnter={onDragOver}
        onDragLeave={() => setDragging(false)}
        onDrop={onDrop}
      >
        <span className="import-drop-title">{busy ? "Importing…" : "Choose or drop JSON file"}</span>
        <span id="import-drop-sub" className="import-drop-sub">
          Postman collection or environment export
        </span>
      </button>
      <input
        ref={input}
        type="file"
        accept="application/json,.json"
        aria-label="Postman JSON file"
        hidden
        disabled={busy}
        onChange={(e) => importFile(e.target.files?.[0])}
      />
    </div>
  );
}
