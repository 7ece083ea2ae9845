// Debian's own Chromium, driven headless through playwright-core (no browser is downloaded).
import { chromium } from "playwright-core";
import { makeTempDir, removeDir } from "./zephra_serve.js";

const CHROMIUM_ARGS = [
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  "--disable-dev-shm-usage",
];

export async function launchBrowser() {
  const profile = await makeTempDir("chromium");
  let context;
  try {
    context = await chromium.launchPersistentContext(profile, {
      executablePath: "/usr/bin/chromium",
      headless: true,
      args: CHROMIUM_ARGS,
    });
  } catch (error) {
    await removeDir(profile);
    throw error;
  }
  return {
    context,
    async close() {
      await context.close();
      await removeDir(profile);
    },
  };
}
