// The page's start and size in headless Chromium on loopback, for both builds:
// served as scripts/web.sh serves it (gzip, cross-origin isolated: the build with
// threads) and without the isolation headers (the build without threads on a
// first visit; the service worker isolates the next):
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
// time after the navigation's start (ms) and the build the page took.
async function load(context, url) {
  const page = await context.newPage();
  await page.setViewport({ width: 540, height: 960 });
  // The first frame: the first animation frame in which the game reports one.
  await markFrames(page, [1]);
  await page.goto(url);
  await waitForFrame(page, 1);
  const first = (await frameMarks(page, [1]))[1][0];
  const build = await page.evaluate(() => window.tonefall.build);
  // Let the service worker finish its download before the next load.
  await page.evaluate(() => navigator.serviceWorker.ready);
  await page.close();
  return { at: first, build };
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const ms = (xs) => `${median(xs).toFixed(0)} ms (${Math.min(...xs).toFixed(0)} to ${Math.max(...xs).toFixed(0)})`;
const mb = (n) => `${(n / 1e6).toFixed(2)} MB`;

if (!fs.existsSync(path.join(siteRoot, "index.html"))) {
  console.error("bench: build-web/index.html not found (scripts/web.sh --build)");
  process.exit(1);
}
let sent = [];
const browser = await launchBrowser();
try {
  for (const [name, isolation] of [["cross-origin isolated host", true], ["host without headers", false]]) {
    const server = await startServer({ root: siteRoot, isolation, onResponse: (url, status, bytes) => sent.push({ url, status, bytes }) });
    try {
      const cold = [];
      const warm = [];
      let transfers;
      let builds;
      for (let i = 0; i < LOADS; ++i) {
        // A context of its own is a first visit: no HTTP cache, no service worker.
        const context = await browser.createBrowserContext();
        sent = [];
        const first = await load(context, server.url);
        cold.push(first.at);
        transfers ??= [...sent];
        const again = await load(context, server.url);
        warm.push(again.at);
        builds ??= `${first.build}, then ${again.build}`;
        await context.close();
      }
      const sum = (rs) => rs.reduce((n, r) => n + r.bytes, 0);
      const page = transfers.filter((r) => !SONG.test(r.url));
      const song = transfers.filter((r) => SONG.test(r.url));
      console.log(`${name} (builds: ${builds})`);
      console.log(`  start to the first frame, first visit:  ${ms(cold)}   (goal: under 1 s)`);
      console.log(`  start to the first frame, visit again:  ${ms(warm)}`);
      console.log(`  a first visit transfers without the song: ${mb(sum(page))} in ${page.length} responses, gzip   (goal: under 3 MB)`);
      const byFile = new Map();
      for (const r of page) byFile.set(r.url, (byFile.get(r.url) || 0) + r.bytes);
      for (const [url, bytes] of [...byFile].sort((a, b) => b[1] - a[1]).slice(0, 6)) {
        console.log(`    ${(bytes / 1e3).toFixed(0).padStart(6)} kB  ${url}`);
      }
      console.log(`  and the song's package: ${mb(sum(song))}`);
    } finally {
      await server.close();
    }
  }
} finally {
  await browser.close();
}
