// Typing in a large raw JSON body: a request whose body is about 1 MB of JSON (and, for
// comparison, one of about 60 KB, small enough to be coloured) is opened in `zephra serve`
// in Debian's Chromium, and 50 characters are typed into the middle of the body through the
// keyboard. Figures: frame times (requestAnimationFrame deltas) while typing, long tasks
// (PerformanceObserver "longtask", > 50 ms), and the time from each keydown to the next frame.
// Goal: no frame over 50 ms.
//
//   ZEPHRA_BIN=/work/bin/zephra ZEPHRA_UI_DIR=/path/to/vite/output node bench/ui/editor_typing.mjs [--runs N] [--delay MS] [--profile]
//
// --profile records a CPU profile (Chromium's sampling profiler) over each typing run and prints
// the functions with the most self time, overall and inside the long tasks; build the page with
// `npx vite build --minify false` so the names are readable.
import { randomUUID } from "node:crypto";
import { launchBrowser } from "../../e2e/support/browser.js";
import { makeTempDir, mustInvoke, removeDir, startServe } from "../../e2e/support/zephra_serve.js";

const STAMP = "2024-01-01T00:00:00.000Z";
const TYPED = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWX"; // 50 characters, no brackets

function parseArgs(argv) {
  const options = { runs: 3, delay: 40, profile: false };
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === "--runs") options.runs = Number(argv[++i]);
    else if (argv[i] === "--delay") options.delay = Number(argv[++i]);
    else if (argv[i] === "--profile") options.profile = true;
  }
  return options;
}

// Pretty-printed JSON of about `bytes` bytes: an array of small records.
function jsonOfSize(bytes) {
  const items = [];
  let size = 2;
  for (let i = 0; size < bytes; i++) {
    const item = { id: i, name: `item ${i}`, tags: ["a", "b", "c"], price: i * 1.25, active: i % 2 === 0, note: null };
    size += JSON.stringify(item, null, 2).length + 4;
    items.push(item);
  }
  return JSON.stringify(items, null, 2);
}

async function seed(server, bodies) {
  const collectionId = randomUUID();
  await mustInvoke(server, "save_collection", {
    collection: {
      id: collectionId, workspaceId: null, ownerId: null, name: "Bench", description: "", auth: { type: "none" },
      variables: [], sortOrder: 0, favorite: false, createdBy: null, updatedBy: null, createdAt: STAMP, updatedAt: STAMP, deletedAt: null,
    },
  });
  const tabs = [];
  const drafts = {};
  for (const [label, raw] of bodies) {
    const request = {
      id: randomUUID(), workspaceId: null, ownerId: null, collectionId, folderId: null, name: label, method: "POST",
      url: "http://127.0.0.1:9/x", headers: [], queryParams: [], body: { mode: "raw", rawLanguage: "json", raw },
      auth: { type: "none" }, settings: { followRedirects: true, timeoutMs: 30000, verifyTls: true },
      scripts: { preRequest: "", postResponse: "" }, sortOrder: 0, createdBy: null, updatedBy: null,
      createdAt: STAMP, updatedAt: STAMP, deletedAt: null,
    };
    await mustInvoke(server, "save_request", { request });
    const tab = { id: randomUUID(), requestId: request.id, dirty: false };
    tabs.push(tab);
    drafts[tab.id] = request;
  }
  const session = { version: 1, tabs, drafts, activeTabId: tabs[0].id, activeCollectionId: collectionId, expandedCollectionIds: [], responses: {} };
  await mustInvoke(server, "preference_set", { key: "orvane.uiSession", value: JSON.stringify(session) });
}

// Frame deltas, long tasks and keydown-to-frame times, collected in the page.
const INSTRUMENT = () => {
  const probe = { frames: [], longTasks: [], keyToFrame: [], running: true, start: performance.now(), typedAt: null };
  let last = performance.now();
  const loop = (now) => {
    probe.frames.push(now - last);
    last = now;
    if (probe.running) requestAnimationFrame(loop);
  };
  requestAnimationFrame(loop);
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) probe.longTasks.push({ duration: entry.duration, at: entry.startTime - probe.start });
  }).observe({ type: "longtask", buffered: false });
  window.addEventListener(
    "keydown",
    (event) => {
      const start = event.timeStamp;
      requestAnimationFrame((frame) => probe.keyToFrame.push(frame - start));
    },
    true,
  );
  window.__editorProbe = probe;
};

function summary(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))] ?? 0;
  return { n: sorted.length, median: at(0.5), p95: at(0.95), max: sorted[sorted.length - 1] ?? 0 };
}

const ms = (value) => `${value.toFixed(1)} ms`;

// Stretches of the profile where the main thread never went idle for longer than 50 ms (what
// the long-task observer sees), and per function the time spent in it (inclusive: anywhere on
// the stack) and on top of the stack (self) inside those stretches.
function longStretchTimes(profile) {
  const nodes = new Map(profile.nodes.map((node) => [node.id, node]));
  const parent = new Map();
  for (const node of profile.nodes) for (const child of node.children ?? []) parent.set(child, node.id);
  const name = (id) => {
    const frame = nodes.get(id).callFrame;
    return `${frame.functionName || "(anonymous)"} ${frame.url.split("/").pop()}:${frame.lineNumber + 1}`;
  };
  const samples = profile.samples.map((id, index) => ({ id, delta: (profile.timeDeltas[index + 1] ?? 0) / 1000 }));
  const stretches = [];
  let current = null;
  for (const sample of samples) {
    if (nodes.get(sample.id).callFrame.functionName === "(idle)") {
      if (current) stretches.push(current);
      current = null;
      continue;
    }
    current ??= { samples: [], duration: 0 };
    current.samples.push(sample);
    current.duration += sample.delta;
  }
  if (current) stretches.push(current);
  const long = stretches.filter((stretch) => stretch.duration > 50);
  const self = new Map();
  const inclusive = new Map();
  for (const stretch of long) {
    for (const { id, delta } of stretch.samples) {
      self.set(name(id), (self.get(name(id)) ?? 0) + delta);
      const seen = new Set();
      for (let at = id; at !== undefined; at = parent.get(at)) {
        const key = name(at);
        if (seen.has(key)) continue;
        seen.add(key);
        inclusive.set(key, (inclusive.get(key) ?? 0) + delta);
      }
    }
  }
  const sorted = (map) => [...map].sort((a, b) => b[1] - a[1]);
  return { durations: long.map((stretch) => stretch.duration), self: sorted(self), inclusive: sorted(inclusive) };
}

function printProfile(label, profile) {
  const { durations, self, inclusive } = longStretchTimes(profile);
  const rows = (list, count) =>
    list
      .filter(([key]) => !key.startsWith("(root)"))
      .slice(0, count)
      .map(([key, t]) => `      ${ms(t).padStart(9)}  ${key}`)
      .join("\n");
  console.log(`  profile ${label}: ${durations.length} busy stretches over 50 ms [${durations.map(ms).join(", ")}]`);
  if (durations.length === 0) return;
  console.log(`    self time:\n${rows(self, 10)}\n    inclusive time:\n${rows(inclusive, 25)}`);
}

async function measure(page, tabName, delay, profile) {
  await page.getByRole("tab", { name: new RegExp(tabName) }).click();
  await page.getByRole("group", { name: "Request editor sections" }).getByRole("button", { name: "Body", exact: true }).click();
  const editor = page.getByRole("textbox", { name: "Raw body" });
  await editor.waitFor();
  // The caret goes into the middle of the visible text.
  await editor.click({ position: { x: 60, y: 40 } });
  await page.keyboard.press("End");
  await page.waitForTimeout(500);
  let cdp = null;
  if (profile) {
    cdp = await page.context().newCDPSession(page);
    await cdp.send("Profiler.enable");
    await cdp.send("Profiler.setSamplingInterval", { interval: 200 });
    await cdp.send("Profiler.start");
  }
  await page.evaluate(INSTRUMENT);
  await page.keyboard.type(TYPED, { delay });
  await page.evaluate(() => (window.__editorProbe.typedAt = performance.now() - window.__editorProbe.start));
  await page.waitForTimeout(500);
  const probe = await page.evaluate(() => {
    window.__editorProbe.running = false;
    return window.__editorProbe;
  });
  const length = await page.evaluate(() => document.querySelector(".cm-content")?.textContent?.length ?? 0);
  if (cdp) {
    const { profile: recorded } = await cdp.send("Profiler.stop");
    printProfile(tabName, recorded);
    await cdp.detach();
  }
  return { frames: summary(probe.frames.slice(1)), keyToFrame: summary(probe.keyToFrame), longTasks: probe.longTasks, typedAt: probe.typedAt, shownChars: length };
}

async function main() {
  const options = parseArgs(process.argv.slice(2));
  const big = jsonOfSize(1024 * 1024);
  const small = jsonOfSize(60 * 1024);
  console.log(`bodies: Big ${big.length} characters (uncoloured, over 80000), Small ${small.length} characters (coloured)`);
  const dataDir = await makeTempDir("editor-typing");
  const server = await startServe({ dataDir });
  const browser = await launchBrowser();
  try {
    await seed(server, [
      ["Big body", big],
      ["Small body", small],
    ]);
    for (let run = 1; run <= options.runs; run++) {
      const page = await browser.context.newPage();
      await page.setViewportSize({ width: 1280, height: 800 });
      await page.goto(server.url);
      await page.waitForSelector(".workspace[data-hydrated='true']", { state: "attached" });
      for (const tab of ["Big body", "Small body"]) {
        const result = await measure(page, tab, options.delay, options.profile);
        // When each long task started, in ms from the first keystroke; typing ends at typedAt.
        const long = result.longTasks.length
          ? `${result.longTasks.length} [${result.longTasks.map((t) => `${ms(t.duration)} at ${Math.round(t.at)}`).join(", ")}] (typing ended at ${Math.round(result.typedAt)})`
          : "0";
        console.log(
          `run ${run} ${tab}: frames n=${result.frames.n} median ${ms(result.frames.median)} p95 ${ms(result.frames.p95)} max ${ms(result.frames.max)}; ` +
            `keydown→frame median ${ms(result.keyToFrame.median)} p95 ${ms(result.keyToFrame.p95)} max ${ms(result.keyToFrame.max)}; long tasks ${long}`,
        );
      }
      await page.close();
    }
  } finally {
    await browser.close();
    await server.stop();
    await removeDir(dataDir);
  }
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
