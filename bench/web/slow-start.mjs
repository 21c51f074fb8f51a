// The page's start on a slow phone network, in headless Chromium with its network
// emulation (1.6 Mbit/s down, 150 ms of latency), served as scripts/web.sh serves
// it (gzip, cross-origin isolated). Side by side in one run, each a few times:
//   - the wasm alone: fetching the module's wasm from a page of the site;
//   - a first visit (empty cache): navigation start to the first frame the game
//     draws, and to the song handed over and loaded;
//   - a second visit on the same link, with what the first one kept.
// Prints the figures; asserts nothing.
//
//   node bench/web/slow-start.mjs     (needs build-web/: scripts/web.sh --build)
import fs from "node:fs";
import path from "node:path";
import { launchBrowser, siteRoot } from "../../tests/web/harness.mjs";
import { startServer } from "../../scripts/web-serve.mjs";

const RUNS = 3;
const LINK = { offline: false, latency: 150, downloadThroughput: (1.6e6 / 8), uploadThroughput: (750e3 / 8) };

async function slowPage(context) {
  const page = await context.newPage();
  await page.setViewport({ width: 540, height: 960 });
  const cdp = await page.createCDPSession();
  await cdp.send("Network.enable");
  await cdp.send("Network.emulateNetworkConditions", LINK);
  return page;
}

// From the navigation's start: the first frame and the song loaded (ms).
async function visit(context, url) {
  const page = await slowPage(context);
  await page.evaluateOnNewDocument(() => {
    const check = () => {
      try {
        const t = window.tonefall;
        if (!window.__firstFrame && t.status() && t.status().frame >= 1) window.__firstFrame = performance.now();
        if (window.__firstFrame && t.song().load !== "pending") {
          window.__songLoaded = performance.now();
          return;
        }
      } catch {}
      requestAnimationFrame(check);
    };
    requestAnimationFrame(check);
  });
  await page.goto(url);
  const at = await page
    .waitForFunction(() => window.__songLoaded && [window.__firstFrame, window.__songLoaded], { timeout: 120000, polling: 50 })
    .then((h) => h.jsonValue());
  // The service worker's copy of the site is made after the page has loaded.
  await page.evaluate(() => navigator.serviceWorker.ready.then(() => new Promise((r) => setTimeout(r, 100))));
  await page.close();
  return at;
}

// The wasm alone on the same link, from a page of the site.
async function wasmAlone(context, url, name) {
  const page = await slowPage(context);
  await page.goto(new URL("manifest.webmanifest", url).href);
  const ms = await page.evaluate(async (n) => {
    const t0 = performance.now();
    await (await fetch(n, { cache: "no-store" })).arrayBuffer();
    return performance.now() - t0;
  }, name);
  await page.close();
  return ms;
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const s = (xs) => `${(median(xs) / 1000).toFixed(2)} s (${(Math.min(...xs) / 1000).toFixed(2)} to ${(Math.max(...xs) / 1000).toFixed(2)})`;

if (!fs.existsSync(path.join(siteRoot, "index.html"))) {
  console.error("bench: build-web/index.html not found (scripts/web.sh --build)");
  process.exit(1);
}
const browser = await launchBrowser();
const server = await startServer({ root: siteRoot, isolation: true });
try {
  const alone = [], firstFrame = [], firstSong = [], againFrame = [], againSong = [];
  for (let i = 0; i < RUNS; ++i) {
    const bare = await browser.createBrowserContext();
    alone.push(await wasmAlone(bare, server.url, "tonefall.wasm"));
    await bare.close();
    // A context of its own is a first visit: no HTTP cache, no service worker.
    const context = await browser.createBrowserContext();
    const [frame, song] = await visit(context, server.url);
    firstFrame.push(frame);
    firstSong.push(song);
    const [frame2, song2] = await visit(context, server.url);
    againFrame.push(frame2);
    againSong.push(song2);
    await context.close();
  }
  console.log(`link: ${LINK.downloadThroughput * 8 / 1e6} Mbit/s down, ${LINK.latency} ms latency; median (range) of ${RUNS}`);
  console.log(`  the wasm alone (tonefall.wasm, gzip):  ${s(alone)}`);
  console.log(`  first visit, first frame:              ${s(firstFrame)}`);
  console.log(`  first visit, song loaded:              ${s(firstSong)}`);
  console.log(`  second visit, first frame:             ${s(againFrame)}`);
  console.log(`  second visit, song loaded:             ${s(againSong)}`);
} finally {
  await browser.close();
  await server.close();
}
