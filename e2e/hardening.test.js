// What a second process and a damaged file can do to the served program: a second `zephra serve`
// on the same data folder is refused instead of erasing the first one's changes, and damage in
// the middle of the database file is reported on the page right after start.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import path from "node:path";
import { after, describe, test } from "node:test";
import { launchBrowser } from "./support/browser.js";
import { openServedPage } from "./support/page_session.js";
import { makeTempDir, removeDir, startServe } from "./support/zephra_serve.js";

const dirs = [];
after(async () => {
  for (const dir of dirs) await removeDir(dir);
});

async function freshDir(label) {
  const dir = await makeTempDir(label);
  dirs.push(dir);
  return dir;
}

describe("a data folder has one process at a time", () => {
  test("a second zephra serve on the same folder ends with a clear message", async () => {
    const dataDir = await freshDir("lock");
    const first = await startServe({ dataDir });
    try {
      await assert.rejects(startServe({ dataDir }), (error) => {
        assert.match(error.message, /code 1/);
        assert.match(error.message, new RegExp(`Another Zephra process is already using the data folder ${dataDir}`));
        return true;
      });
    } finally {
      assert.deepEqual(await first.stop(), { code: 0, signal: null });
    }
    // Free again once the first has stopped.
    const again = await startServe({ dataDir });
    assert.deepEqual(await again.stop(), { code: 0, signal: null });
  });
});

describe("a damaged database", () => {
  test("is reported by a banner soon after start", async () => {
    const dataDir = await freshDir("damaged");
    // A sound database of the program's own first, then a table of filler pages, then damage
    // to pages in the middle of the file that nothing reads at start.
    const first = await startServe({ dataDir });
    assert.deepEqual(await first.stop(), { code: 0, signal: null });
    const file = path.join(dataDir, "orvane.db");
    execFileSync("python3", [
      "-c",
      `import sqlite3, os, sys
db = sqlite3.connect(sys.argv[1])
db.execute("CREATE TABLE filler(x BLOB)")
db.executemany("INSERT INTO filler VALUES (randomblob(600))", [()] * 3000)
db.commit()
db.execute("PRAGMA wal_checkpoint(TRUNCATE)")
db.close()
size = os.path.getsize(sys.argv[1])
with open(sys.argv[1], "r+b") as f:
    f.seek(size // 2 // 16384 * 16384)
    f.write(b"Z" * 16384 * 2)`,
      file,
    ]);

    const server = await startServe({ dataDir });
    const browser = await launchBrowser();
    try {
      const { page } = await openServedPage(browser, server);
      const banner = page.getByRole("alert").filter({ hasText: "The local database looks damaged" });
      await banner.waitFor({ timeout: 15000 });
      assert.match(await banner.innerText(), /Keep a copy of orvane\.db/);
    } finally {
      await browser.close();
      await server.stop();
    }
  });
});
