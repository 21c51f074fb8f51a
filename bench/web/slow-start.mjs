// The page's start on a slow phone network, in headless Chromium with its network
// emulation (1.6 Mbit/s down, 150 ms of latency) on the page and on every service
// worker the browser starts (a worker's own fetches are not the page's, and the
// page's emulation does not hold them), served as scripts/web.sh serves it (gzip).
// Side by side in one run, each a few times, for both builds:
//   - the wasm alone: fetching the build's wasm from a page of the site;
//   - a first visit (empty cache): navigation start to the first frame the game
//     draws, and to the song handed over and loaded;
//   - a second visit on the same link, with what the first one kept.
// The builds: with threads (a cross-origin isolated host), without (?nothreads on
// the same host), and a host that sends no isolation headers (without threads on
// the first visit; the worker's isolation gives the next one threads).
// Prints the figures; asserts nothing.
//
//   node bench/web/slow-start.mjs [--timeline]   (needs build-web/: scripts/web.sh --build)
//   RUNS=N      visits of each kind (default 3)
//   --timeline  also prints, for each kind of host, every request of one first visit:
//               who asked (page or worker), when it was sent and ended, its bytes.
import fs from 'node:fs';
import path from 'node:path';

import {startServer} from '../../scripts/web-serve.mjs';
import {
    frameMarks,
    launchBrowser,
    markFrames,
    poll,
    siteRoot,
    waitForFrame
} from '../../tests/web/harness.mjs';

const RUNS = Number(process.env.RUNS || 3);
const LINK = {
    offline: false,
    latency: 150,
    downloadThroughput: (1.6e6 / 8),
    uploadThroughput: (750e3 / 8)
};
const timeline = process.argv.includes('--timeline');

// Every request that a CDP session sees: { who, url, sent, ended, bytes } with
// the browser's monotonic clock in seconds.
function record(session, who, requests) {
    const byId = new Map();
    session.on('Network.requestWillBeSent', (e) => {
        const r = { who, url: e.request.url, sent: e.timestamp, ended: NaN, bytes: 0, status: 0 };
        byId.set(e.requestId, r);
        requests.push(r);
    });
    session.on('Network.responseReceived', (e) => {
        const r = byId.get(e.requestId);
        if (r)
            r.status = e.response.status;
    });
    session.on('Network.loadingFinished', (e) => {
        const r = byId.get(e.requestId);
        if (r) {
            r.ended = e.timestamp;
            r.bytes = e.encodedDataLength;
        }
    });
}

// The link on every service worker from its start, before its first fetch: the
// browser holds a new worker until it is told to run.
let workerRequests = [];
async function throttleServiceWorkers(browser) {
    const root = await browser.target().createCDPSession();
    root.on('Target.attachedToTarget', async (e) => {
        const session = root.connection().session(e.sessionId);
        try {
            record(session, 'worker', workerRequests);
            await session.send('Network.enable');
            await session.send('Network.emulateNetworkConditions', LINK);
        } finally {
            await session.send('Runtime.runIfWaitingForDebugger').catch(() => {});
        }
    });
    await root.send('Target.setAutoAttach', {
        autoAttach: true,
        waitForDebuggerOnStart: true,
        flatten: true,
        filter: [{ type: 'service_worker', exclude: false }, { exclude: true }]
    });
}

async function slowPage(context, requests) {
    const page = await context.newPage();
    await page.setViewport({ width: 540, height: 960 });
    const cdp = await page.createCDPSession();
    if (requests)
        record(cdp, 'page', requests);
    await cdp.send('Network.enable');
    await cdp.send('Network.emulateNetworkConditions', LINK);
    return page;
}

// From the navigation's start: the first frame and the song loaded (ms), the
// build the page took, and what it fetched.
async function visit(context, url) {
    const requests = [];
    workerRequests = [];
    const page = await slowPage(context, requests);
    await markFrames(page, [1]);
    await page.goto(url);
    await waitForFrame(page, 1, { timeout: 120000 });
    const frame = (await frameMarks(page, [1]))[1][0];
    const song = await poll(page, () => window.tonefall.song().load !== 'pending' && performance.now(),
                            { timeout: 120000, what: 'the song' });
    const build = await page.evaluate(() => window.tonefall.build);
    // What the worker keeps for the next visit, kept whole before it.
    await page.evaluate(() => navigator.serviceWorker.ready.then(() => window.tonefallShell.kept));
    await page.close();
    return { frame, song, build, requests: requests.concat(workerRequests) };
}

// The wasm alone on the same link, from a page of the site.
async function wasmAlone(context, url, name) {
    const page = await slowPage(context);
    await page.goto(new URL('manifest.webmanifest', url).href);
    const ms = await page.evaluate(async (n) => {
        const t0 = performance.now();
        await (await fetch(n, { cache: 'no-store' })).arrayBuffer();
        return performance.now() - t0;
    }, name);
    await page.close();
    return ms;
}

function printTimeline(requests) {
    const start = Math.min(...requests.filter((r) => r.who === 'page').map((r) => r.sent));
    const at = (t) => (Number.isNaN(t) ? '   -  ' : ((t - start)).toFixed(2).padStart(6));
    for (const r of [...requests].sort((a, b) => a.sent - b.sent)) {
        const name = new URL(r.url).pathname.split('/').pop() + new URL(r.url).search || '/';
        console.log(`      ${r.who.padEnd(6)} ${at(r.sent)} s to ${at(r.ended)} s  ${
            (r.bytes / 1e3).toFixed(1).padStart(7)} kB  ${r.status || '-'}  ${name}`);
    }
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const s = (xs) => `${(median(xs) / 1000).toFixed(2)} s (${(Math.min(...xs) / 1000).toFixed(2)} to ${
    (Math.max(...xs) / 1000).toFixed(2)})`;

if (!fs.existsSync(path.join(siteRoot, 'index.html'))) {
    console.error('bench: build-web/index.html not found (scripts/web.sh --build)');
    process.exit(1);
}
const hosts = [
    { name: 'isolated host, with threads', isolation: true, query: '', wasm: 'tonefall.wasm' },
    {
        name: 'isolated host, ?nothreads',
        isolation: true,
        query: '?nothreads',
        wasm: 'tonefall-nothreads.wasm'
    },
    { name: 'host without headers', isolation: false, query: '', wasm: 'tonefall-nothreads.wasm' },
];
const browser = await launchBrowser();
await throttleServiceWorkers(browser);
try {
    console.log(`link: ${LINK.downloadThroughput * 8 / 1e6} Mbit/s down, ${
        LINK.latency} ms latency; median (range) of ${RUNS}`);
    for (const host of hosts) {
        const server = await startServer({ root: siteRoot, isolation: host.isolation });
        try {
            const alone = [], first = [], again = [];
            for (let i = 0; i < RUNS; ++i) {
                const bare = await browser.createBrowserContext();
                alone.push(await wasmAlone(bare, server.url, host.wasm));
                await bare.close();
                // A context of its own is a first visit: no HTTP cache, no service worker.
                const context = await browser.createBrowserContext();
                first.push(await visit(context, server.url + host.query));
                again.push(await visit(context, server.url + host.query));
                await context.close();
            }
            const limit = median(alone) + 1000;
            console.log(`${host.name} (builds: ${first[0].build}, then ${again[0].build})`);
            console.log(`  the wasm alone (${host.wasm}, gzip):  ${s(alone)}`);
            console.log(`  first visit, first frame:   ${s(first.map((v) => v.frame))}   (goal: at most ${
                (limit / 1000).toFixed(2)} s)`);
            console.log(`  first visit, song loaded:   ${s(first.map((v) => v.song))}`);
            console.log(`  second visit, first frame:  ${s(again.map((v) => v.frame))}   (goal: under 1 s)`);
            console.log(`  second visit, song loaded:  ${s(again.map((v) => v.song))}`);
            if (timeline) {
                console.log('    a first visit\'s requests (from the navigation\'s start):');
                printTimeline(first[0].requests);
                console.log('    the second visit\'s:');
                printTimeline(again[0].requests);
            }
        } finally {
            await server.close();
        }
    }
} finally {
    await browser.close();
}
