// Peak memory while the page takes a big song of one's own (the Song… button),
// from the choice until the page has started again and its song has loaded: the
// peak resident memory (VmHWM, reset just before the file is chosen) of the
// browser process that grew most (the page's) above what it held before, and the
// same for the browser's other processes together (the browser itself and its
// storage and network services, where a stored copy of the song would sit), for
// a WAV of each SIZE in MB (default 100 and 500), in the build with threads
// (where the engine has shared memory) and the one without. Chromium by default; --engines
// chromium,firefox,webkit runs each one named (WebKitGTK's automation sessions are private windows, whose
// store keeps no files). With --before REV the page of that commit
// (host/web/page.js) is measured beside the one built, in the same run; with
// --before DIR, the whole site built in DIR (another checkout's build-web). Each
// measure has a browser and a profile of its own. Prints the figures; asserts
// nothing.
//
//   node bench/web/song-memory.mjs [--engines LIST] [--before REV|DIR] [SIZE...]
//   (needs build-web/: scripts/web.sh --build)
import {execFileSync} from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import {startServer} from '../../scripts/web-serve.mjs';
import {engineFacts, launchEngine} from '../../tests/web/engines.mjs';
import {root, toneWav} from '../../tests/web/game/page.mjs';
import {launchBrowser, poll, siteRoot, waitForFrame} from '../../tests/web/harness.mjs';

const args = process.argv.slice(2);
let before = '';
let engines = ['chromium'];
const sizes = [];
const value = (i, name) =>
    (args[i].startsWith(name + '=') ? [args[i].slice(name.length + 1), i] : [args[i + 1], i + 1]);
let bad = false;
for (let i = 0; i < args.length; ++i) {
    if (args[i] === '--before' || args[i].startsWith('--before=')) {
        [before, i] = value(i, '--before');
        bad ||= !before;
    } else if (args[i] === '--engines' || args[i].startsWith('--engines=')) {
        let list;
        [list, i] = value(i, '--engines');
        engines = (list || '').split(',').filter(Boolean);
        bad ||= !engines.length || engines.some((e) => !(e in engineFacts));
    } else {
        sizes.push(Number(args[i]));
    }
}
if (!sizes.length)
    sizes.push(100, 500);
if (bad || sizes.some((n) => !(n > 0))) {
    console.error(
        'usage: node bench/web/song-memory.mjs [--engines chromium,firefox,webkit] [--before REV|DIR] [SIZE...]');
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

const procStatus = (pid) => {
    try {
        return fs.readFileSync(`/proc/${pid}/status`, 'utf8');
    } catch {
        return ''; // gone
    }
};
const field = (pid, name) => {
    const m = procStatus(pid).match(new RegExp(`${name}:\\s+(\\d+)`));
    return m ? Number(m[1]) * 1024 : 0;
};
// The browsers' processes: everything this benchmark started but the X and sound
// servers the windowed engines run on.
function browserProcesses() {
    const parents = new Map();
    for (const pid of fs.readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
        try {
            const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
            const comm = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
            parents.set(pid, { parent: stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1], comm });
        } catch {
            // gone
        }
    }
    const ours = new Set([String(process.pid)]);
    for (let grew = true; grew;) {
        grew = false;
        for (const [pid, { parent }] of parents)
            if (ours.has(parent) && !ours.has(pid)) {
                ours.add(pid);
                grew = true;
            }
    }
    ours.delete(String(process.pid));
    return [...ours].filter((pid) => !/^(Xvfb|pulseaudio)$/.test(parents.get(pid).comm));
}

// Chromium in its everyday profile (the engines' table opens a private context,
// where the store keeps what it is given in memory), with the same tab surface.
async function launchChromium() {
    const browser = await launchBrowser();
    return {
        open: async (url) => {
            const page = await browser.newPage();
            await page.setViewport({ width: 540, height: 960 });
            await page.goto(url);
            return {
                evaluate: (fn, ...a) => page.evaluate(fn, ...a),
                upload: async (selector, file) => (await page.$(selector)).uploadFile(file),
                close: () => page.close(),
            };
        },
        close: () => browser.close(),
    };
}

async function measure(site, song, engineName, build) {
    const engine = await (engineName === 'chromium' ? launchChromium() : launchEngine(engineName));
    let tab;
    try {
        tab = await engine.open(site.url + 'index.html' + (build === 'nothreads' ? '?nothreads' : ''),
                                { width: 540, height: 960 });
        await waitForFrame(tab, 3);
        await poll(tab, () => !document.getElementById('song-file').disabled, { what: 'the Song… button' });
        const procs = browserProcesses();
        for (const pid of procs)
            fs.writeFileSync(`/proc/${pid}/clear_refs`, '5');
        const rssBefore = new Map(procs.map((pid) => [pid, field(pid, 'VmRSS')]));
        await tab.evaluate(() => { window.tonefallOld = true; });
        const started = Date.now();
        await tab.upload('#song-file', song);
        const loaded = await poll(tab, () => {
            if (window.tonefallOld)
                return window.tonefall.message() ? { message: window.tonefall.message() } : false;
            const s = window.tonefall.status() && window.tonefall.song();
            return s && s.load !== 'pending' &&
                   { load: s.load, heap: HEAP8.length, build: window.tonefall.build };
        }, { timeout: 300000, what: 'the page to start again with the song' });
        if (loaded.load !== 'loaded')
            throw new Error(`the page did not take the song: ${loaded.message || loaded.load}`);
        const seconds = (Date.now() - started) / 1000;
        const growth =
            procs.map((pid) => Math.max(0, field(pid, 'VmHWM') - rssBefore.get(pid))).sort((a, b) => b - a);
        return {
            page: growth[0],
            others: growth.slice(1).reduce((a, b) => a + b, 0),
            heap: loaded.heap,
            build: loaded.build,
            seconds,
        };
    } finally {
        await tab?.close().catch(() => {});
        await engine.close();
    }
}

const mb = (n) => `${(n / 1048576).toFixed(0)} MB`;
// A site served from a folder of links to the files of `from`, with the page's limit set
// so that every engine takes the biggest song (Firefox and WebKit tell no device
// memory, which the page reckons it from), and the extra files given.
async function siteOf(from, extra = {}) {
    const index = fs.readFileSync(path.join(from, 'index.html'), 'utf8')
                      .replace('<script src="page.js">', `<script>window.tonefallConfig = { maxSongBytes: ${
                                                             Math.max(...sizes) * 2 * 1048576} };</script>
<script src="page.js">`);
    const files = {...extra, 'index.html': index };
    const at = fs.mkdtempSync(path.join(dir, 'site-'));
    for (const name of fs.readdirSync(from))
        if (!(name in files))
            fs.symlinkSync(path.join(path.resolve(from), name), path.join(at, name));
    for (const [name, bytes] of Object.entries(files))
        fs.writeFileSync(path.join(at, name), bytes);
    return startServer({ root: at });
}
const sites = [['as built', await siteOf(siteRoot)]];
if (before && fs.existsSync(path.join(before, 'index.html'))) {
    sites.push([`built in ${path.basename(path.resolve(before, '..'))}`, await siteOf(before)]);
} else if (before) {
    const rev =
        execFileSync('git', ['-C', root, 'rev-parse', '--short', before], { encoding: 'utf8' }).trim();
    const pageJs = execFileSync('git', ['-C', root, 'show', `${rev}:host/web/page.js`]);
    sites.push([`page of ${rev}`, await siteOf(siteRoot, { 'page.js': pageJs })]);
}
try {
    console.log(
        'the peak of the page\'s process above its resident memory before, and the other processes\' peaks');
    console.log('together, from choosing the song until the page has started again with it loaded:');
    for (const megabytes of sizes) {
        const song = bigWav(megabytes);
        const size = fs.statSync(song).size;
        for (const engine of engines) {
            // WebKitGTK has no shared memory: the page plays the build without threads.
            for (const build of engineFacts[engine].sharedMemory ? ['threads', 'nothreads'] : ['nothreads']) {
                for (const [name, site] of sites) {
                    const m = await measure(site, song, engine, build);
                    console.log(`  ${mb(size)} WAV, ${engine.padEnd(8)}, ${m.build.padEnd(9)}, ${
                        name.padEnd(
                            16)}: page ${mb(m.page).padStart(7)} (song + ${mb(m.page - size)}), others ${
                        mb(m.others).padStart(7)}, wasm heap ${mb(m.heap)}, ${m.seconds.toFixed(1)} s`);
                }
            }
        }
        fs.rmSync(song);
    }
} finally {
    for (const [, site] of sites)
        await site.close();
    fs.rmSync(dir, { recursive: true, force: true });
}
