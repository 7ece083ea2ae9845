// The JSON check as the body tab runs it: short texts on the spot, long ones in a worker so
// that the parse (and the garbage it leaves) stays off the thread that draws the page. The
// worker runs the same `checkJson` in the same engine, so messages, lines and columns agree.
import { checkJson, type JsonProblem } from "./json_body";

// Below this many characters the check takes well under a millisecond; posting the text to a
// worker would cost more than it saves.
export const WORKER_MIN_LENGTH = 50_000;

type Reply = { id: number; problem: JsonProblem | null };

let worker: Worker | null | undefined;
let nextId = 1;
const waiting = new Map<number, { text: string; done(problem: JsonProblem | null): void }>();

// Where a worker cannot start (no Worker, or the page forbids it), every check runs here.
function failOver() {
  worker?.terminate();
  worker = null;
  const stranded = [...waiting.values()];
  waiting.clear();
  for (const job of stranded) job.done(checkJson(job.text));
}

function checkWorker(): Worker | null {
  if (worker !== undefined) return worker;
  if (typeof Worker === "undefined") return (worker = null);
  try {
    worker = new Worker(new URL("./json_check_worker.ts", import.meta.url), { type: "module" });
  } catch {
    return (worker = null);
  }
  worker.onmessage = (event: MessageEvent<Reply>) => {
    const job = waiting.get(event.data.id);
    waiting.delete(event.data.id);
    job?.done(event.data.problem);
  };
  worker.onerror = failOver;
  return worker;
}

// Checks `text` and hands the result to `done`, at once or later; the returned function drops
// a result that is no longer wanted (the text changed again, the tab went away).
export function checkJsonSoon(text: string, done: (problem: JsonProblem | null) => void): () => void {
  const target = text.length >= WORKER_MIN_LENGTH ? checkWorker() : null;
  if (!target) {
    done(checkJson(text));
    return () => undefined;
  }
  const id = nextId++;
  waiting.set(id, { text, done });
  target.postMessage({ id, text });
  return () => {
    waiting.delete(id);
  };
}
