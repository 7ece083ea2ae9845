// Runs the raw body's JSON check away from the page's thread: parsing a body of a megabyte
// takes long enough to drop frames. Same engine, same parser messages, same result.
import { checkJson } from "./json_body";

self.onmessage = (event: MessageEvent<{ id: number; text: string }>) => {
  const { id, text } = event.data;
  self.postMessage({ id, problem: checkJson(text) });
};
