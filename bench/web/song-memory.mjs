// Peak memory while the page takes a big song of one's own (the Song… button), in
// headless Chromium, from the choice until the page has started again and its
// song has loaded: the renderer's peak resident memory (VmHWM, reset just before
// the file is chosen) above what it held before, and the same for the browser's
// other processes together (the browser itself and its storage and network
// services, where a stored copy of the song would sit), for a WAV of each SIZE in
// MB (default 100 and 500), in the build with threads and the one without. With
// --before REV the page of that commit (host/web/page.js) is measured beside the
// one built, in the same run. Each measure has a browser and a profile of its own.
// Prints the figures; asserts nothing.
//
//   node bench/web/song-memory.mjs [--before REV] [SIZE...]   (needs build-web/: scripts/web.sh --build)
import {execFileSync} from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import {root, serve, toneWav} from '../../tests/web/game/page.mjs';
import {launchBrowser, poll, waitForFrame} from '../../tests/web/harness.mjs';

const args = process.argv.slice(2);
let before = '';
const sizes = [];
for (let i = 0; i < args.length; ++i) {
    if (args[i] === '--before')
        before = args[++i];
    else if (args[i].startsWith('--before='))
        before = args[i].slice('--before='.length);
    else
        sizes.push(Number(args[i]));
}
if (!sizes.length)
    sizes.push(100, 500);
if (sizes.some((n) => !(n > 0)) || (args.includes('--before') && !before)) {
    console.error('usage: node bench/web/song-memory.mjs [--before REV] [SIZE...]');
    process.exit(2);
}

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tonefall-memory-'));
// A short tone repeated to the size: what is measured is holding the bytes.
function bigWav(megabytes) {
    const file = path.join(dir, `big ${megabytes}.wav`);
    const tone = toneWav(44100, 1);
    const body = tone.subarray(44);
    const frames = Math.floor((megabytes * 1024 * 1024) / body.length);
    const header = Buffer.from(tone.subarray(0, 44));
    header.writeUInt32LE(36 + frames * body.length, 4);
    header.writeUInt32LE(frames * body.length, 40);
    const fd = fs.openSync(file, 'w');
    fs.writeSync(fd, header);
    for (let i = 0; i < frames; ++i)
        fs.writeSync(fd, body);
    fs.closeSync(fd);
    return file;
}

const status = (pid) => {
    try {
        return fs.readFileSync(`/proc/${pid}/status`, 'utf8');
    } catch {
        return ''; // gone
    }
};
const field = (pid, name) => {
    const m = status(pid).match(new RegExp(`${name}:\\s+(\\d+)`));
    return m ? Number(m[1]) * 1024 : 0;
};
// The browser's processes, by their own account, with the browser's own.
async function processes(browser) {
    const cdp = await browser.target().createCDPSession();
    const { processInfo } = await cdp.send('SystemInfo.getProcessInfo');
    await cdp.detach();
    const all = processInfo.map((p) => ({ pid: p.id, type: p.type }));
    if (!all.some((p) => p.pid === browser.process().pid))
        all.push({ pid: browser.process().pid, type: 'browser' });
    return all;
}

async function measure(site, song, build) {
    const size = fs.statSync(song).size;
    const browser = await launchBrowser();
    try {
        const page = await browser.newPage();
        await page.setViewport({ width: 540, height: 960 });
        await page.evaluateOnNewDocument((max) => { window.tonefallConfig = { maxSongBytes: max }; },
                                         size * 2);
        await page.goto(site.url + 'index.html' + (build === 'nothreads' ? '?nothreads' : ''));
        await waitForFrame(page, 3);
        await poll(page, () => !document.getElementById('song-file').disabled, { what: 'the Song… button' });
        const procs = await processes(browser);
        for (const { pid } of procs)
            fs.writeFileSync(`/proc/${pid}/clear_refs`, '5');
        const rssBefore = new Map(procs.map(({ pid }) => [pid, field(pid, 'VmRSS')]));
        await page.evaluate(() => { window.tonefallOld = true; });
        const started = Date.now();
        await (await page.$('#song-file')).uploadFile(song);
        const loaded = await poll(page, () => {
            if (window.tonefallOld)
                return window.tonefall.message() ? { message: window.tonefall.message() } : false;
            const s = window.tonefall.status() && window.tonefall.song();
            return s && s.load !== 'pending' && { load: s.load, heap: HEAP8.length };
        }, { timeout: 300000, what: 'the page to start again with the song' });
        if (loaded.load !== 'loaded')
            throw new Error(`the page did not take the song: ${loaded.message || loaded.load}`);
        const seconds = (Date.now() - started) / 1000;
        const growth = (pid) => Math.max(0, field(pid, 'VmHWM') - rssBefore.get(pid));
        const renderers = procs.filter((p) => p.type === 'renderer').map((p) => p.pid);
        const others = procs.filter((p) => p.type !== 'renderer').map((p) => p.pid);
        return {
            renderer: Math.max(...renderers.map(growth)),
            others: others.map(growth).reduce((a, b) => a + b, 0),
            heap: loaded.heap,
            seconds,
        };
    } finally {
        await browser.close();
    }
}

const mb = (n) => `${(n / 1048576).toFixed(0)} MB`;
const sites = [['as built', await serve()]];
if (before) {
    const rev =
        execFileSync('git', ['-C', root, 'rev-parse', '--short', before], { encoding: 'utf8' }).trim();
    const pageJs = execFileSync('git', ['-C', root, 'show', `${rev}:host/web/page.js`]);
    sites.push([`page of ${rev}`, await serve({ 'page.js': pageJs })]);
}
try {
    console.log(
        'the renderer\'s peak above its resident memory before, and the other processes\' peaks together,');
    console.log('from choosing the song until the page has started again with it loaded:');
    for (const megabytes of sizes) {
        const song = bigWav(megabytes);
        const size = fs.statSync(song).size;
        for (const build of ['threads', 'nothreads']) {
            for (const [name, site] of sites) {
                const m = await measure(site, song, build);
                console.log(`  ${mb(size)} WAV, ${build.padEnd(9)}, ${name.padEnd(16)}: renderer ${
                    mb(m.renderer).padStart(7)} (song + ${mb(m.renderer - size)}), others ${
                    mb(m.others).padStart(7)}, wasm heap ${mb(m.heap)}, ${m.seconds.toFixed(1)} s`);
            }
        }
        fs.rmSync(song);
    }
} finally {
    for (const [, site] of sites)
        await site.close();
    fs.rmSync(dir, { recursive: true, force: true });
}
