// What the game's browser tests share, beside the site's harness (server and
// browser): the page's own test API (window.tonefall), and the native headless
// runner for the reference runs.
import assert from 'node:assert/strict';
import {execFile} from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {after, before} from 'node:test';
import {fileURLToPath} from 'node:url';
import {promisify} from 'node:util';
import zlib from 'node:zlib';

import {startServer} from '../../../scripts/web-serve.mjs';
import {launchBrowser, siteRoot, waitForFrame, watchErrors} from '../harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
export const root = path.resolve(here, '../../..');
export const native = process.env.TONEFALL_NATIVE || path.join(root, 'build/bin/tonefall');

// The built site, cross-origin isolated on loopback; `extra` adds files beside it
// (a folder of links to the site's files and the extra ones).
export async function serve(extra = {}) {
    if (!Object.keys(extra).length)
        return startServer({ root: siteRoot });
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tonefall-site-'));
    // The site's own files as links, but not those given: a write through a link
    // would change the built site itself.
    for (const name of fs.readdirSync(siteRoot))
        if (!(name in extra))
            fs.symlinkSync(path.join(siteRoot, name), path.join(dir, name));
    for (const [name, bytes] of Object.entries(extra))
        fs.writeFileSync(path.join(dir, name), bytes);
    return startServer({ root: dir });
}

// webgl: false starts a browser without it, as a machine that has none.
export const launch = ({webgl = true} = {}) => launchBrowser({webgl});

// The site's server and one browser for all the tests of a file: started before its
// first test and closed after its last; `server` and `browser` are set from then on.
export function sharedSiteAndBrowser() {
    const shared = {};
    before(async () => {
        shared.server = await serve();
        shared.browser = await launch();
    });
    after(async () => {
        await shared.browser?.close();
        await shared.server?.close();
    });
    return shared;
}

// Opens the game with the runner's options in its address; `errors` collects the
// console's errors and the page's uncaught exceptions.
export async function open(browser, base, query = '',
                           {width = 540, height = 960, touch = true, config} = {}) {
    const page = await browser.newPage();
    // A tab behind another is hidden and runs no animation frames.
    await page.bringToFront();
    await page.setViewport({ width, height, hasTouch: touch, isMobile: touch });
    const errors = watchErrors(page, []);
    const log = [];
    page.on('console', (m) => log.push(m.type() + ': ' + m.text()));
    page.tonefallLog = log;
    page.on('pageerror', (e) => errors.push(e.message));
    if (config)
        await page.evaluateOnNewDocument((c) => { window.tonefallConfig = c; }, config);
    await page.goto(base + 'index.html' + (query ? '?' + query : ''));
    return { page, errors };
}

// Waits until the page's game has run `frames` frames.
export const running = (page, frames = 3) => waitForFrame(page, frames);

export const status = (page) => page.evaluate(() => tonefall.status());
export const song = (page) => page.evaluate(() => tonefall.song());

// The page's point (CSS pixels) of a canvas pixel.
export async function pagePoint(page, x, y) {
    return page.evaluate((cx, cy) => {
        const c = document.getElementById('canvas');
        const r = c.getBoundingClientRect();
        const scale = Math.min(r.width / c.width, r.height / c.height);
        return {
            x: r.left + (r.width - c.width * scale) / 2 + cx * scale,
            y: r.top + (r.height - c.height * scale) / 2 + cy * scale
        };
    }, x, y);
}

// The native headless runner with `args`, in a scratch folder; its files come back by name.
export async function runNative(args, files = []) {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tonefall-web-'));
    const out = await promisify(execFile)(native, args.map((a) => a.replaceAll('@/', dir + '/')), {
                    cwd: dir,
                    maxBuffer: 1 << 26
                }).catch((e) => e);
    const result = { dir, stdout: out.stdout, stderr: out.stderr, code: out.code || 0 };
    for (const f of files)
        result[f] = fs.readFileSync(path.join(dir, f));
    return result;
}

// runNative once for each set of arguments and files in this test file: the
// tests that compare both builds of the page, or every engine, with the same run
// share it. The run starts at the first call; a test may start it before it
// starts the browser's own run and wait for both.
const nativeRuns = new Map();
export function nativeOnce(args, files = []) {
    const key = JSON.stringify([args, files]);
    if (!nativeRuns.has(key)) {
        const run = runNative(args, files);
        // A test that fails before it waits for its run leaves no unhandled rejection.
        run.catch(() => {});
        nativeRuns.set(key, run);
    }
    return nativeRuns.get(key);
}

// Decodes a PNG (8 bits a channel, grey, RGB or RGBA, not interlaced: what the
// runners and the browsers' screenshots write): RGBA bytes, width and height.
export function readPng(bytes) {
    const b = Buffer.from(bytes);
    const w = b.readUInt32BE(16);
    const h = b.readUInt32BE(20);
    const [depth, type, , , interlace] = b.subarray(24, 29);
    const channels = { 0: 1, 2: 3, 4: 2, 6: 4 }[type];
    if (depth !== 8 || !channels || interlace)
        throw new Error(`readPng: ${depth}-bit type ${type} interlace ${interlace} not read`);
    const idat = [];
    for (let at = 8; at < b.length;) {
        const size = b.readUInt32BE(at);
        if (b.toString('ascii', at + 4, at + 8) === 'IDAT')
            idat.push(b.subarray(at + 8, at + 8 + size));
        at += 12 + size;
    }
    const raw = zlib.inflateSync(Buffer.concat(idat));
    const stride = w * channels;
    const rows = Buffer.alloc(stride * h);
    for (let y = 0; y < h; ++y) {
        const filter = raw[y * (stride + 1)];
        const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
        for (let x = 0; x < stride; ++x) {
            const a = x >= channels ? rows[y * stride + x - channels] : 0;
            const up = y ? rows[(y - 1) * stride + x] : 0;
            const c = x >= channels && y ? rows[(y - 1) * stride + x - channels] : 0;
            const p = a + up - c;
            const pa = Math.abs(p - a);
            const pb = Math.abs(p - up);
            const pc = Math.abs(p - c);
            const predict = [0, a, up, (a + up) >> 1, pa <= pb && pa <= pc ? a : pb <= pc ? up : c][filter];
            rows[y * stride + x] = (line[x] + predict) & 255;
        }
    }
    const px = new Uint8Array(w * h * 4);
    for (let i = 0; i < w * h; ++i) {
        const s = rows.subarray(i * channels, (i + 1) * channels);
        const grey = channels < 3;
        px.set([s[0], grey ? s[0] : s[1], grey ? s[0] : s[2], channels % 2 ? 255 : s[channels - 1]], i * 4);
    }
    return { w, h, px };
}

// The share of pixels whose channels differ by more than `levels`.
export function pictureDifference(a, b, levels = 4) {
    if (a.w !== b.w || a.h !== b.h)
        return 1;
    let off = 0;
    for (let i = 0; i < a.px.length; i += 4) {
        for (let c = 0; c < 3; ++c) {
            if (Math.abs(a.px[i + c] - b.px[i + c]) > levels) {
                ++off;
                break;
            }
        }
    }
    return off / (a.w * a.h);
}

// The 16-bit interleaved stereo samples of a PCM WAV file.
export function wavSamples(bytes) {
    let at = 12;
    while (at + 8 <= bytes.length) {
        const id = bytes.toString('ascii', at, at + 4);
        const size = bytes.readUInt32LE(at + 4);
        if (id === 'data')
            return new Int16Array(
                bytes.buffer.slice(bytes.byteOffset + at + 8, bytes.byteOffset + at + 8 + size));
        at += 8 + size + (size & 1);
    }
    throw new Error('no data chunk');
}

// Trace lines as objects.
// The page's trace equals the native one line for line: every field exactly, the
// loudness within the float arithmetic the two builds do apart.
export function assertSameTrace(web, want) {
    assert.equal(web.length, want.length);
    for (let i = 0; i < want.length; ++i) {
        const { sum: a, ...restWeb } = web[i];
        const { sum: b, ...restWant } = want[i];
        assert.deepEqual(restWeb, restWant, `trace line ${i + 1}`);
        if (b !== undefined)
            assert.ok(Math.abs(a - b) <= 1e-5 * Math.max(1, Math.abs(b)),
                      `loudness at line ${i + 1}: ${a} vs ${b}`);
    }
}

export const traceLines = (text) => text.trim().split('\n').map((l) => JSON.parse(l));

// A 16-bit stereo WAV of a loud 440 Hz tone at `rate`, `seconds` long.
export function toneWav(rate, seconds) {
    const frames = Math.round(rate * seconds);
    const b = Buffer.alloc(44 + frames * 4);
    b.write('RIFF', 0);
    b.writeUInt32LE(36 + frames * 4, 4);
    b.write('WAVEfmt ', 8);
    b.writeUInt32LE(16, 16);
    b.writeUInt16LE(1, 20);
    b.writeUInt16LE(2, 22);
    b.writeUInt32LE(rate, 24);
    b.writeUInt32LE(rate * 4, 28);
    b.writeUInt16LE(4, 32);
    b.writeUInt16LE(16, 34);
    b.write('data', 36);
    b.writeUInt32LE(frames * 4, 40);
    for (let i = 0; i < frames; ++i) {
        const v = Math.round(20000 * Math.sin((2 * Math.PI * 440 * i) / rate));
        b.writeInt16LE(v, 44 + 4 * i);
        b.writeInt16LE(v, 46 + 4 * i);
    }
    return b;
}
