import type { ConsoleLine } from "../../state/records";

type Props = { lines: ConsoleLine[] };

// What the request's scripts printed with console.*, pre-request first, in printed order.
export function ConsolePane({ lines }: Props) {
  if (lines.length === 0) {
    return (
      <section className="script-console empty-state" aria-label="Console">
        <p>No console output</p>
        <p className="hint">console.log() in a pre-request or post-response script prints here.</p>
      </section>
    );
  }
  return (
    <section className="script-console" aria-label="Console">
      <ol>
        {lines.map((line, index) => (
          <li key={index} className={`console-line console-${line.level}`} data-level={line.level}>
            {line.level !== "log" && <span className="console-level">{line.level}</span>}
            <pre>{line.text}</pre>
          </li>
        ))}
      </ol>
    </section>
  );
}
