// The page's start and size in headless Chromium on loopback, served as
// scripts/web.sh serves it (gzip, cross-origin isolated):
//   - start to the first frame: from the navigation's start to the first frame
//     the game draws, on a first visit (empty cache) and on a visit again (the
//     service worker's cache); the median and the range of a few loads;
//   - the bytes a first visit transfers without the song (the page, its
//     workers and the service worker's offline copy, as the server sent them,
//     compressed), counted by the server.
// Prints the figures; asserts nothing.
//
//   node bench/web/start.mjs        (needs build-web/: scripts/web.sh --build)
import fs from "node:fs";
import path from "node:path";
import { frameMarks, launchBrowser, markFrames, siteRoot, waitForFrame } from "../../tests/web/harness.mjs";
import { startServer } from "../../scripts/web-serve.mjs";

const LOADS = 5;
const SONG = /\.pkg$/; // the bundled song's package

// Navigates a page of `context` to the site and resolves with the first frame's
// time after the navigation's start (ms).
async function load(context, url) {
  const page = await context.newPage();
  await page.setViewport({ width: 540, height: 960 });
  // The first frame: the first animation frame in which the game reports one.
  await markFrames(page, [1]);
  await page.goto(url);
  await waitForFrame(page, 1);
  const first = (await frameMarks(page, [1]))[1][0];
  // Let the service worker finish its download before the next load.
  await page.evaluate(() => navigator.serviceWorker.ready);
  await page.close();
  return first;
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const ms = (xs) => `${median(xs).toFixed(0)} ms (${Math.min(...xs).toFixed(0)} to ${Math.max(...xs).toFixed(0)})`;
const mb = (n) => `${(n / 1e6).toFixed(2)} MB`;

if (!fs.existsSync(path.join(siteRoot, "index.html"))) {
  console.error("bench: build-web/index.html not found (scripts/web.sh --build)");
  process.exit(1);
}
let sent = [];
const server = await startServer({ root: siteRoot, onResponse: (url, status, bytes) => sent.push({ url, status, bytes }) });
const browser = await launchBrowser();
try {
  const cold = [];
  const warm = [];
  let transfers;
  for (let i = 0; i < LOADS; ++i) {
    // A context of its own is a first visit: no HTTP cache, no service worker.
    const context = await browser.createBrowserContext();
    sent = [];
    cold.push(await load(context, server.url));
    transfers ??= [...sent];
    warm.push(await load(context, server.url));
    await context.close();
  }
  const sum = (rs) => rs.reduce((n, r) => n + r.bytes, 0);
  const page = transfers.filter((r) => !SONG.test(r.url));
  const song = transfers.filter((r) => SONG.test(r.url));
  console.log(`start to the first frame, first visit:  ${ms(cold)}   (goal: under 1 s)`);
  console.log(`start to the first frame, visit again:  ${ms(warm)}`);
  console.log(`a first visit transfers without the song: ${mb(sum(page))} in ${page.length} responses, gzip   (goal: under 3 MB)`);
  const byFile = new Map();
  for (const r of page) byFile.set(r.url, (byFile.get(r.url) || 0) + r.bytes);
  for (const [url, bytes] of [...byFile].sort((a, b) => b[1] - a[1]).slice(0, 6)) {
    console.log(`  ${(bytes / 1e3).toFixed(0).padStart(6)} kB  ${url}`);
  }
  console.log(`and the song's package: ${mb(sum(song))}`);
} finally {
  await browser.close();
  await server.close();
}
