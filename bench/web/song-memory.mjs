// Peak memory while the page takes a big song of one's own (the Song… button),
// in headless Chromium: the renderer's peak resident memory (VmHWM, reset just
// before the file is chosen) above what it held before, for a WAV of SIZE MB
// (default 200), measured side by side in one run for the page as built and for
// the page with its file-system writes copying the bytes (as it did before).
// Prints the figures; asserts nothing.
//
//   node bench/web/song-memory.mjs [SIZE]   (needs build-web/: scripts/web.sh --build)
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import {serve, toneWav} from '../../tests/web/game/page.mjs';
import {launchBrowser, siteRoot} from '../../tests/web/harness.mjs';

const megabytes = Number(process.argv[2] || 200);
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tonefall-memory-'));
const song = path.join(dir, 'big.wav');
// A short tone repeated to the size: what is measured is holding the bytes.
const tone = toneWav(44100, 1);
const fd = fs.openSync(song, 'w');
const body = tone.subarray(44);
const frames = Math.floor((megabytes * 1024 * 1024) / body.length);
const header = Buffer.from(tone.subarray(0, 44));
header.writeUInt32LE(36 + frames * body.length, 4);
header.writeUInt32LE(frames * body.length, 40);
fs.writeSync(fd, header);
for (let i = 0; i < frames; ++i)
    fs.writeSync(fd, body);
fs.closeSync(fd);
const size = fs.statSync(song).size;

const pageJs = fs.readFileSync(path.join(siteRoot, 'page.js'), 'utf8');
const copying = pageJs.replaceAll(', {canOwn: true}', '');

const rss = (pid, field) =>
    Number(fs.readFileSync(`/proc/${pid}/status`, 'utf8').match(new RegExp(`${field}:\\s+(\\d+)`))[1]) * 1024;

async function measure(browser, server) {
    const context = await browser.createBrowserContext();
    const page = await context.newPage();
    await page.setViewport({ width: 540, height: 960 });
    await page.evaluateOnNewDocument((max) => { window.tonefallConfig = { maxSongBytes: max }; }, size * 2);
    await page.goto(server.url + 'index.html');
    await page.waitForFunction(() => window.tonefall && tonefall.status() && tonefall.status().frame >= 3,
                               { timeout: 60000 });
    const cdp = await browser.target().createCDPSession();
    const { processInfo } = await cdp.send('SystemInfo.getProcessInfo');
    const renderers = processInfo.filter((p) => p.type === 'renderer').map((p) => p.id);
    for (const pid of renderers)
        fs.writeFileSync(`/proc/${pid}/clear_refs`, '5');
    const before = Math.max(...renderers.map((pid) => rss(pid, 'VmRSS')));
    const input = await page.$('#song-file');
    await Promise.all([page.waitForNavigation({ timeout: 120000 }), input.uploadFile(song)])
        .catch(async (e) => {
            throw new Error(`the page did not take the song: ${
                await page.evaluate(() => tonefall.message()).catch(() => e.message)}`);
        });
    const peak =
        Math.max(...renderers.filter((pid) => fs.existsSync(`/proc/${pid}`)).map((pid) => rss(pid, 'VmHWM')));
    await context.close();
    return peak - before;
}

const mb = (n) => `${(n / 1048576).toFixed(0)} MB`;
const browser = await launchBrowser();
const built = await serve();
const old = await serve({ 'page.js': copying });
try {
    const now = await measure(browser, built);
    const then = await measure(browser, old);
    console.log(`a ${mb(size)} WAV chosen with Song…, the renderer's peak above its resident memory before:`);
    console.log(
        `  as built (the file system owns the bytes): ${mb(now)} (${mb(now - size)} above the file's size)`);
    console.log(`  copying into the file system (before):     ${mb(then)} (${
        mb(then - size)} above the file's size)`);
} finally {
    await browser.close();
    await built.close();
    await old.close();
    fs.rmSync(dir, { recursive: true, force: true });
}
