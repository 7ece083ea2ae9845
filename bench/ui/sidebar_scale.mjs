// How the collections sidebar copes with a large tree: 5 000 requests in 200 folders, seeded
// through the bridge into a real `zephra serve` data folder and shown in Debian's Chromium.
// Figures: time to the tree after loading the page, how many rows the page holds, the time
// from a click on a collection's or a folder's chevron to the next drawn frame, and the frame
// times (requestAnimationFrame deltas) while the whole expanded tree scrolls from top to
// bottom.
//
//   node bench/ui/sidebar_scale.mjs [--ui label=/path/to/vite/output ...] [--runs N] [--data DIR]
//
// Without --ui the UI built into ZEPHRA_BIN is measured. Several --ui options measure several
// builds against the same seeded data (before/after comparisons). Seeding takes a minute or
// two; --data keeps the seeded folder in DIR (and reuses it when it is already seeded).
import { existsSync, mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { launchBrowser } from "../../e2e/support/browser.js";
import { invokeCommand, makeTempDir, removeDir, startServe } from "../../e2e/support/zephra_serve.js";

const COLLECTIONS = 4;
const FOLDERS_PER_COLLECTION = 50;
const REQUESTS_PER_FOLDER = 25;
const SCROLL_STEP_PX = 120; // per frame: a fast, steady wheel
const PARALLEL = 8;
const METHODS = ["GET", "POST", "PUT", "PATCH", "DELETE", "HEAD", "OPTIONS"];
const ACTOR = { role: "owner", userId: null, workspaceId: null };

function parseArgs(argv) {
  const uis = [];
  let runs = 5;
  let data = null;
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === "--ui") {
      const [label, dir] = argv[++i].split("=");
      uis.push({ label, dir });
    } else if (argv[i] === "--data") {
      data = argv[++i];
    } else if (argv[i] === "--runs") {
      runs = Number(argv[++i]);
    } else {
      throw new Error(`unknown argument ${argv[i]}`);
    }
  }
  return { uis: uis.length > 0 ? uis : [{ label: "embedded", dir: null }], runs, data };
}

async function call(server, command, args) {
  const answer = await invokeCommand(server, command, { ...args, ...ACTOR });
  if (!answer.ok) {
    throw new Error(`${command}: ${answer.error}`);
  }
  return answer.result;
}

async function inBatches(items, work) {
  for (let i = 0; i < items.length; i += PARALLEL) {
    await Promise.all(items.slice(i, i + PARALLEL).map(work));
  }
}

async function seed(server) {
  const started = Date.now();
  for (let c = 0; c < COLLECTIONS; c++) {
    const collection = await call(server, "tree_create_collection", { sortOrder: c });
    await call(server, "tree_rename_collection", { id: collection.id, name: `Service ${c + 1}` });
    const folders = [];
    for (let f = 0; f < FOLDERS_PER_COLLECTION; f++) {
      folders.push(await call(server, "tree_create_folder", { collectionId: collection.id, parentFolderId: null }));
    }
    await inBatches(folders, (folder) => call(server, "tree_rename_folder", { id: folder.id, name: `Area ${c + 1}.${folders.indexOf(folder) + 1}` }));
    const slots = folders.flatMap((folder, f) => Array.from({ length: REQUESTS_PER_FOLDER }, (_, r) => ({ folder, f, r })));
    await inBatches(slots, async ({ folder, f, r }) => {
      const request = await call(server, "tree_create_request", { collectionId: collection.id, folderId: folder.id });
      const n = f * REQUESTS_PER_FOLDER + r;
      await call(server, "save_request", {
        request: { ...request, name: `Endpoint ${c + 1}.${f + 1}.${r + 1}`, method: METHODS[n % METHODS.length], url: `http://127.0.0.1:9/api/${c}/${f}/${r}`, sortOrder: r },
      });
    });
  }
  return Date.now() - started;
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const pct = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.ceil((p / 100) * xs.length) - 1)];
const ms = (x) => `${x.toFixed(1)} ms`;

// Clicks a button in the page and answers when the next frame had been drawn (a message posted
// from inside the following animation frame runs after that frame's style, layout and paint).
// React renders a click's update after the handler returns, so the click alone says nothing.
async function timedClick(page, selector, text) {
  return page.evaluate(
    async ({ selector, text }) => {
      const button = [...document.querySelectorAll(selector)].find((b) => b.textContent.replace(/^[▾▸]/, "").replace(/^📁/, "").trim() === text);
      if (!button) {
        throw new Error(`no button ${text}`);
      }
      const t0 = performance.now();
      button.click();
      const t2 = await new Promise((resolve) =>
        requestAnimationFrame(() => {
          const channel = new MessageChannel();
          channel.port1.onmessage = () => resolve(performance.now());
          channel.port2.postMessage(0);
        }),
      );
      return { frame: t2 - t0, expanded: button.isConnected ? button.getAttribute("aria-expanded") : null };
    },
    { selector, text },
  );
}

async function expandedOf(page, text) {
  return page.evaluate((text) => {
    const button = [...document.querySelectorAll(".tree-collection-row .tree-main")].find((b) => b.textContent.replace(/^[▾▸]/, "").trim() === text);
    return button?.getAttribute("aria-expanded") === "true";
  }, text);
}

async function setCollection(page, index, open) {
  const name = `Service ${index + 1}`;
  if ((await expandedOf(page, name)) !== open) {
    await timedClick(page, ".tree-collection-row .tree-main", name);
  }
}

// Scrolls the tree's scrolling box from top to bottom, one step per animation frame, and
// answers the frame deltas.
async function scrollThrough(page) {
  return page.evaluate(async (step) => {
    const start = document.querySelector(".tree-collection-row");
    let box = start.parentElement;
    while (box && !(box.scrollHeight > box.clientHeight + 1 && /(auto|scroll)/.test(getComputedStyle(box).overflowY))) {
      box = box.parentElement;
    }
    if (!box) {
      throw new Error("no scrolling box around the tree");
    }
    box.scrollTop = 0;
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    const deltas = [];
    return new Promise((resolve) => {
      let last = null;
      const tick = (now) => {
        if (last !== null) {
          deltas.push(now - last);
        }
        last = now;
        if (box.scrollTop + box.clientHeight >= box.scrollHeight - 1) {
          resolve({ deltas, height: box.scrollHeight, viewport: box.clientHeight });
          return;
        }
        box.scrollTop += step;
        requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
    });
  }, SCROLL_STEP_PX);
}

async function measure(server, browser, runs) {
  await invokeCommand(server, "preference_remove", { key: "orvane.uiSession" });
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 1280, height: 800 });
  const loadStart = Date.now();
  await page.goto(server.url);
  await page.waitForSelector(".workspace[data-hydrated='true']", { state: "attached", timeout: 120000 });
  await page.waitForSelector(".tree-collection-row", { timeout: 120000 });
  const load = Date.now() - loadStart;
  // Without a saved session every collection starts expanded.
  const rowsAllOpen = await page.evaluate(() => document.querySelectorAll(".tree-row").length);

  for (let c = 0; c < COLLECTIONS; c++) {
    await setCollection(page, c, false);
  }
  const expand = [];
  const collapse = [];
  for (let i = 0; i < runs; i++) {
    const a = await timedClick(page, ".tree-collection-row .tree-main", "Service 2");
    const b = await timedClick(page, ".tree-collection-row .tree-main", "Service 2");
    if (a.expanded !== "true" || b.expanded !== "false") {
      throw new Error(`the collection did not toggle (${a.expanded}, ${b.expanded})`);
    }
    expand.push(a);
    collapse.push(b);
  }
  await setCollection(page, 1, true);
  const folderToggle = [];
  for (let i = 0; i < runs * 2; i++) {
    folderToggle.push(await timedClick(page, ".tree-folder .tree-main", "Area 2.1"));
  }
  // All closed, then opened bottom up, so that each collection's row is near the top (on the
  // page even when only the rows in view are) when it is clicked.
  for (let c = 0; c < COLLECTIONS; c++) {
    await setCollection(page, c, false);
  }
  for (let c = COLLECTIONS - 1; c >= 0; c--) {
    await setCollection(page, c, true);
  }
  const rowsInDom = await page.evaluate(() => document.querySelectorAll(".tree-row").length);
  const scroll = await scrollThrough(page);
  await page.close();
  return { load, rowsAllOpen, rowsInDom, expand, collapse, folderToggle, scroll };
}

function report(label, r) {
  const line = (name, list) =>
    `  ${name.padEnd(34)} click to next drawn frame: median ${ms(median(list.map((x) => x.frame)))}, max ${ms(Math.max(...list.map((x) => x.frame)))}`;
  console.log(`${label}:`);
  console.log(`  page load to tree shown            ${r.load} ms`);
  console.log(`  tree rows in the page              ${r.rowsAllOpen} (all expanded, at load); ${r.rowsInDom} (all expanded, before scrolling)`);
  console.log(line("expand a collection (1 300 rows)", r.expand));
  console.log(line("collapse it", r.collapse));
  console.log(line("toggle a folder (25 rows)", r.folderToggle));
  const d = r.scroll.deltas;
  console.log(
    `  scroll ${r.scroll.height} px in ${SCROLL_STEP_PX} px steps: ${d.length} frames, delta median ${ms(median(d))}, p95 ${ms(pct(d, 95))}, max ${ms(Math.max(...d))}`,
  );
}

const { uis, runs, data } = parseArgs(process.argv.slice(2));
const dataDir = data ?? (await makeTempDir("sidebar-scale"));
const seededMark = path.join(dataDir, "seeded-for-sidebar-scale");
let browser;
try {
  if (!existsSync(seededMark)) {
    mkdirSync(dataDir, { recursive: true });
    const seeding = await startServe({ dataDir });
    try {
      const took = await seed(seeding);
      console.log(`seeded ${COLLECTIONS} collections, ${COLLECTIONS * FOLDERS_PER_COLLECTION} folders, ${COLLECTIONS * FOLDERS_PER_COLLECTION * REQUESTS_PER_FOLDER} requests in ${took} ms`);
    } finally {
      await seeding.stop();
    }
    writeFileSync(seededMark, "");
  }
  browser = await launchBrowser();
  for (const ui of uis) {
    const server = await startServe({ dataDir, extraArgs: ui.dir ? ["--ui-dir", ui.dir] : [] });
    try {
      report(ui.label, await measure(server, browser, runs));
    } finally {
      await server.stop();
    }
  }
} finally {
  await browser?.close();
  if (!data) {
    await removeDir(dataDir);
  }
}
