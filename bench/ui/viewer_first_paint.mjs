// Time from a response's arrival to the first paint of the Pretty pane, for JSON bodies of
// 1 MB and 2 MB (goal: under 300 ms) and, for comparison, one small enough (400 kB) to be
// pretty-printed and highlighted.
//
// "Arrival" is the `zephra:send-result` performance mark the store sets when `send_request`
// answers; the end is the next animation frame after the Pretty pane's body holding the new
// response is in the DOM (a MutationObserver sees it, then requestAnimationFrame). Each body
// carries a sequence number, so every run waits for its own response.
//
// Usage (from the repository):
//   cd ui && npx vite build --outDir /tmp/ui-dist --emptyOutDir
//   ZEPHRA_BIN=/path/to/zephra ZEPHRA_UI_DIR=/tmp/ui-dist node bench/ui/viewer_first_paint.mjs [runs]
import http from "node:http";
import path from "node:path";
import { launchBrowser } from "../../e2e/support/browser.js";
import { seedRequestTabs } from "../../e2e/support/seeded_tabs.js";
import { makeTempDir, removeDir, startServe } from "../../e2e/support/zephra_serve.js";

const RUNS = Number(process.argv[2] ?? 7);
const SIZES = [
  { label: "400 kB JSON (highlighted)", path: "/json400k", bytes: 400_000 },
  { label: "1 MB JSON", path: "/json1m", bytes: 1_000_000 },
  { label: "2 MB JSON", path: "/json2m", bytes: 2_000_000 },
];

// Minified rows of a typical API answer, about `bytes` long once the sequence number is in.
function rowsOf(bytes) {
  const rows = [];
  let length = 0;
  for (let id = 0; length < bytes - 40; id++) {
    const row = JSON.stringify({ id, name: `user ${id}`, email: `user${id}@example.test`, active: id % 3 !== 0, score: id * 1.5 });
    rows.push(row);
    length += row.length + 1;
  }
  return rows.join(",");
}

function startTarget() {
  const rows = Object.fromEntries(SIZES.map((s) => [s.path, rowsOf(s.bytes)]));
  let seq = 0;
  const server = http.createServer((request, response) => {
    const body = rows[request.url];
    if (!body) {
      response.writeHead(404).end();
      return;
    }
    const text = `{"seq":${++seq},"rows":[${body}]}`;
    response.writeHead(200, { "Content-Type": "application/json", "Content-Length": Buffer.byteLength(text), "X-Seq": String(seq) });
    response.end(text);
  });
  return new Promise((resolve) =>
    server.listen(0, "127.0.0.1", () =>
      resolve({ port: server.address().port, nextSeq: () => seq + 1, close: () => new Promise((done) => server.close(done)) }),
    ),
  );
}

// Installs the observer for the response numbered `seq`, clicks Send and resolves with
// [mark → body in DOM, mark → next frame] in milliseconds.
async function measureOnce(page, seq) {
  await page.evaluate((expected) => {
    performance.clearMarks("zephra:send-result");
    window.__viewerPaint = new Promise((resolve) => {
      const marker = `{"seq":${expected},`;
      const found = () => {
        const el = document.querySelector('[aria-label="Response"] [aria-label="Response body"]');
        return el && el.textContent.slice(0, 40).replace(/\s/g, "").startsWith(marker);
      };
      const observer = new MutationObserver(() => {
        if (!found()) return;
        observer.disconnect();
        const inDom = performance.now();
        requestAnimationFrame(() => {
          const frame = performance.now();
          const mark = performance.getEntriesByName("zephra:send-result").at(-1);
          resolve(mark ? [inDom - mark.startTime, frame - mark.startTime] : null);
        });
      });
      observer.observe(document.body, { childList: true, subtree: true, characterData: true });
    });
  }, seq);
  await page.getByRole("button", { name: /^Send\b/ }).click();
  const result = await page.evaluate(() => window.__viewerPaint);
  if (!result) throw new Error("no zephra:send-result mark: is this UI build older than the mark?");
  return result;
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const fmt = (ms) => ms.toFixed(1);

async function main() {
  const tmp = await makeTempDir("viewer-bench");
  const target = await startTarget();
  const server = await startServe({ dataDir: path.join(tmp, "data") });
  const browser = await launchBrowser();
  try {
    await seedRequestTabs(
      server,
      SIZES.map((s) => ({ name: `Bench ${s.label}`, url: `http://127.0.0.1:${target.port}${s.path}` })),
    );
    const page = await browser.context.newPage();
    page.setDefaultTimeout(60000);
    await page.goto(server.url);
    await page.waitForSelector(".workspace[data-hydrated='true']", { state: "attached" });
    console.log(`runs per size: ${RUNS} (after one warm-up)`);
    console.log("body                        | arrival → body in DOM (median) | arrival → next frame: median  min    max");
    for (const size of SIZES) {
      await page.getByRole("tab", { name: new RegExp(`Bench ${size.label.replace(/[()]/g, "\\$&")}$`) }).click();
      await page.getByRole("button", { name: "Pretty", exact: true }).click();
      const dom = [];
      const frame = [];
      for (let run = 0; run <= RUNS; run++) {
        const [inDom, atFrame] = await measureOnce(page, target.nextSeq());
        if (run > 0) {
          dom.push(inDom);
          frame.push(atFrame);
        }
      }
      console.log(
        `${size.label.padEnd(27)} | ${fmt(median(dom)).padStart(30)} | ${fmt(median(frame)).padStart(27)} ${fmt(Math.min(...frame)).padStart(6)} ${fmt(Math.max(...frame)).padStart(6)}`,
      );
    }
  } finally {
    await browser.close();
    await server.stop();
    await target.close();
    await removeDir(tmp);
  }
}

await main();
