// The game in a real browser (headless Chromium, software WebGL), against the
// native headless runner: the same game, frame for frame and sample for sample.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {after, describe, test} from 'node:test';

import {poll, waitUntil} from '../harness.mjs';

import {
    assertSameTrace,
    launch,
    nativeOnce,
    open,
    pagePoint,
    pictureDifference,
    readPng,
    runNative,
    running,
    serve,
    sharedSiteAndBrowser,
    song,
    status,
    toneWav,
    traceLines,
    wavSamples
} from './page.mjs';

const shared = sharedSiteAndBrowser();

const pause = (ms) => new Promise((r) => setTimeout(r, ms));
const until = (what, check, options = {}) => waitUntil(check, { what, ...options });

async function readOut(page, name) {
    return Buffer.from(await page.evaluate((n) => Array.from(tonefall.readFile('/out/' + n)), name));
}

// Both builds of the page, each as the page chooses it: with threads on this
// cross-origin isolated server, without when the address asks for it.
const builds = [{ build: 'threads', query: '' }, { build: 'nothreads', query: 'nothreads&' }];

// The files that the native runs of both builds' tests read, at the same paths
// for both, so that each of those runs is made once (nativeOnce).
const refDir = fs.mkdtempSync(path.join(os.tmpdir(), 'tonefall-web-refs-'));
after(() => fs.rmSync(refDir, { recursive: true, force: true }));
function refFiles(files) {
    for (const [name, bytes] of Object.entries(files))
        fs.writeFileSync(path.join(refDir, name), bytes);
    return refDir;
}

for (const { build, query } of builds)
    describe(`lockstep runs equal the native headless runner (${build})`, () => {
        test('the first screen: no console error, the native picture', async () => {
            const native = nativeOnce(
                ['--headless', '--frames', '30', '--size', '540x960', '--screenshot', '30:@/first.png'],
                ['first.png']);
            const { page, errors } =
                await open(shared.browser, shared.server.url,
                           query + 'headless&frames=30&size=540x960&screenshot=30:first.png');
            const end = await page.evaluate(() => tonefall.ended);
            const ref = await native;
            assert.deepEqual(end, { status: 0, message: '' });
            assert.equal(await page.evaluate(() => tonefall.build), build);
            const web = readPng(await readOut(page, 'first.png'));
            const want = readPng(ref['first.png']);
            assert.ok(pictureDifference(web, want) < 0.001, 'the first screen differs from the native one');
            assert.deepEqual(errors, []);
            await page.close();
        });

        test('900 frames of the bundled song with the autoplayer: the same trace and final picture',
             async () => {
                 // The native run beside the page's: neither runs in real time.
                 const native = nativeOnce(
                     [
                         '--headless', '--autoplay', '--frames', '900', '--trace', '@/trace.jsonl',
                         '--screenshot', '900:@/last.png'
                     ],
                     ['trace.jsonl', 'last.png']);
                 const { page, errors } = await open(
                     shared.browser, shared.server.url,
                     query + 'headless&autoplay&frames=900&size=1080x1920&trace&screenshot=900:last.png');
                 assert.equal((await page.evaluate(() => tonefall.ended)).status, 0);
                 const ref = await native;
                 const web = traceLines(await page.evaluate(() => tonefall.trace()));
                 const want = traceLines(ref['trace.jsonl'].toString());
                 assertSameTrace(web, want);
                 assert.ok(want.at(-1).score > 0 && want.at(-1).notes > 0, 'the run should have scored');
                 const picture =
                     pictureDifference(readPng(await readOut(page, 'last.png')), readPng(ref['last.png']));
                 assert.ok(picture < 0.005,
                           `the final frame differs in ${(picture * 100).toFixed(2)}% of its pixels`);
                 assert.deepEqual(errors, []);
                 await page.close();
             });

        // However a run ends, with frames= or without: the native status, message and
        // score line, and the same events in the trace (every Play, every end of the song).
        test('how a run ends: the native status, message, score line and trace events', async () => {
            const files = {
                'short.wav': toneWav(44100, 0.5),
                'long.wav': toneWav(44100, 20),
                'back.txt': '300 back\n',
                'corner.txt': '1 tap 5 5\n'
            };
            const dir = refFiles(files);
            const site = await serve(files);
            const cases = [
                { name: 'end of song', opts: { song: 'short.wav', autoplay: true } },
                { name: 'back key', opts: { song: 'long.wav', autoplay: true, script: 'back.txt' } },
                {
                    name: 'frame limit',
                    opts: { song: 'short.wav', script: 'corner.txt' },
                    framesOpts: { song: 'long.wav', autoplay: true }
                },
            ];
            const events = (text) =>
                traceLines(text).filter((l) => l.event).map((l) => `${l.frame} ${l.event}`);
            try {
                for (const c of cases) {
                    for (const frames of [0, 400]) {
                        const opts = frames ? c.framesOpts || c.opts : c.opts;
                        const args = [
                            '--headless', '--size', '270x480', '--song', path.join(dir, opts.song), '--trace',
                            '@/trace.jsonl'
                        ];
                        let query = query0(opts) + (frames ? `&frames=${frames}` : '');
                        if (opts.autoplay)
                            args.push('--autoplay');
                        if (opts.script)
                            args.push('--script', path.join(dir, opts.script));
                        if (frames)
                            args.push('--frames', String(frames));
                        const what = `${c.name}, ${frames ? 'frames=' + frames : 'no frames'}`;
                        const native = nativeOnce(args, ['trace.jsonl']);
                        const { page } = await open(shared.browser, site.url, query);
                        const end = await page.evaluate(() => tonefall.ended);
                        const ref = await native;
                        assert.equal(end.status, ref.code, `${what}: the status`);
                        assert.equal(end.message ? `tonefall: ${end.message}\n` : '', ref.stderr,
                                     `${what}: the message`);
                        const said = page.tonefallLog.filter((l) => l.startsWith('log: final score'))
                                         .map((l) => l.slice(5) + '\n');
                        assert.equal(said.join(''), ref.stdout, `${what}: the score line`);
                        const trace = await page.evaluate(() => tonefall.trace());
                        assert.deepEqual(events(trace), events(ref['trace.jsonl'].toString()),
                                         `${what}: the trace's events`);
                        assert.deepEqual(traceLines(trace).at(-1).score,
                                         traceLines(ref['trace.jsonl'].toString()).at(-1).score);
                        await page.close();
                    }
                }
            } finally {
                await site.close();
            }
            function query0(opts) {
                return query + 'headless&size=270x480&trace&song=' + opts.song +
                       (opts.autoplay ? '&autoplay' : '') + (opts.script ? '&script=' + opts.script : '');
            }
        });
    });

test('without WebGL the page says so in words', async () => {
    const bare = await launch({ webgl: false });
    try {
        const { page } = await open(bare, shared.server.url);
        assert.equal((await page.evaluate(() => tonefall.ended)).status, 1);
        assert.match(await page.evaluate(() => tonefall.message()), /needs WebGL/);
        // The words are on the screen, not only in the page's state.
        const shown = await page.evaluate(() => {
            const m = document.getElementById('message');
            return !!m && !m.hidden && m.getBoundingClientRect().height > 0 && m.textContent;
        });
        assert.match(shown, /WebGL/);
        // Neither build's module is fetched.
        assert.equal(await page.evaluate(() => !!document.querySelector('script[src^="tonefall"]')), false);
    } finally {
        await bare.close();
    }
});

for (const { build, query } of builds)
    describe(`playing with touches, in real time (${build})`, () => {
        test('a touch on Play starts the song, notes fly, a drag across them scores, Escape ends the game',
             async () => {
                 const { page, errors } = await open(shared.browser, shared.server.url, query);
                 await running(page);
                 assert.equal(await page.evaluate(() => tonefall.build), build);
                 assert.equal((await status(page)).state, 0);
                 const play = await pagePoint(page, 270 * (await page.evaluate(() => canvas.width)) / 540,
                                              480 * (await page.evaluate(() => canvas.height)) / 960);
                 await page.touchscreen.tap(play.x, play.y);
                 await until('notes', async () => (await status(page)).notes >= 3);
                 const s = await status(page);
                 assert.equal(s.state, 1);
                 assert.equal(s.play, false);
                 assert.ok((await song(page)).position > 0, 'the song plays');
                 // Sweep one finger across the field at the height of a note (the mouse, button
                 // held, is a finger too) until one is caught.
                 const width = await page.evaluate(() => canvas.width);
                 await until('a caught note', async () => {
                     const notes = (await page.evaluate(() => tonefall.notes())).filter((n) => n[2] === 0);
                     if (!notes.length)
                         return false;
                     const [, y] = notes[0];
                     const from = await pagePoint(page, 0, y);
                     const to = await pagePoint(page, width - 1, y);
                     await page.mouse.move(from.x, from.y);
                     await page.mouse.down();
                     await page.mouse.move(to.x, to.y, { steps: 40 });
                     await page.mouse.up();
                     await pause(50);
                     return (await status(page)).score > 0;
                 }, { every: 0 });
                 await page.keyboard.press('Escape');
                 assert.deepEqual(await page.evaluate(() => tonefall.ended),
                                  { status: 0, message: 'the game has ended' });
                 assert.deepEqual(errors, []);
                 await page.close();
             });

        test('a hidden page pauses the song; shown again, it plays on', async () => {
            const { page } = await open(shared.browser, shared.server.url, query);
            await running(page);
            const play =
                await pagePoint(page, ...(await page.evaluate(() => [canvas.width / 2, canvas.height / 2])));
            await page.touchscreen.tap(play.x, play.y);
            await until('the song', async () => (await song(page)).position > 44100 / 4);
            // Another tab in front hides this one.
            const other = await shared.browser.newPage();
            await other.bringToFront();
            assert.equal(await page.evaluate(() => document.visibilityState), 'hidden');
            const hiddenAt = (await song(page)).position;
            await pause(1000);
            const stillAt = (await song(page)).position;
            assert.ok(stillAt - hiddenAt < 44100 / 10,
                      `the song went on by ${stillAt - hiddenAt} frames while hidden`);
            await page.bringToFront();
            await other.close();
            await until('the song to play on', async () => (await song(page)).position > stillAt + 44100 / 4);
            assert.equal((await status(page)).state, 1);
            await page.close();
        });

        test('what the game hands to Web Audio is the song, sample for sample', async () => {
            const seconds = 2;
            const dir = refFiles({ 'tap.txt': '1 tap 270 480\n' });
            // Before the page plays in real time, not beside it.
            const native = await nativeOnce(
                [
                    '--headless', '--size', '540x960', '--script', path.join(dir, 'tap.txt'), '--audio-out',
                    '@/audio.wav', '--frames', String(60 * (seconds + 1))
                ],
                ['audio.wav']);
            const want = wavSamples(native['audio.wav']);
            const { page } = await open(shared.browser, shared.server.url, query,
                                        { config: { audioTapFrames: 44100 * (seconds + 4) } });
            await running(page);
            const play =
                await pagePoint(page, ...(await page.evaluate(() => [canvas.width / 2, canvas.height / 2])));
            await page.touchscreen.tap(play.x, play.y);
            const firstSound = (samples) => samples.findIndex((v) => v !== 0);
            const heard = await until('two seconds of the song', async () => {
                const got = await page.evaluate(() => {
                    const n = Atomics.load(Module.audioTap.count, 0);
                    return Array.from(Module.audioTap.samples.subarray(0, n * 2));
                });
                const start = firstSound(got);
                return start >= 0 && got.length - start >= 44100 * 2 * seconds ? got.slice(start) : null;
            });
            const start = firstSound(want);
            assert.ok(start >= 0, 'the native run played the song');
            // The decoder's float arithmetic rounds a little differently in wasm than in the
            // native build, so a sample may land one step away; nothing more.
            let worst = 0;
            let off = 0;
            for (let i = 0; i < 44100 * 2 * seconds; ++i) {
                const d = Math.abs(heard[i] - want[start + i]);
                worst = Math.max(worst, d);
                off += d ? 1 : 0;
            }
            assert.ok(worst <= 1, `the page played samples up to ${worst} away from the native ones`);
            assert.ok(off < 44100 * 2 * seconds * 0.01, `${off} samples differ`);
            await page.close();
        });

        // As a browser without a sound server (the context stays suspended and its
        // resume() never settles), and as one without Web Audio at all.
        const soundless = [
            {
                what: 'an audio context that never runs',
                line: 'No sound: this browser gives the page no audio output; playing muted.',
                stub: () => {
                    const Real = window.AudioContext;
                    window.AudioContext = class extends Real {
                        constructor(options) {
                            super(options);
                            super.suspend();
                        }
                        resume() {
                            return new Promise(() => {});
                        }
                    };
                }
            },
            {
                what: 'no Web Audio',
                line: 'No sound: this browser has no Web Audio; playing muted.',
                stub: () => {
                    delete window.AudioContext;
                    delete window.webkitAudioContext;
                }
            },
        ];
        for (const { what, line, stub } of soundless) {
            test(`${what}: the game plays muted, its notes fly, and it says so in one line`, async () => {
                const page = await shared.browser.newPage();
                await page.bringToFront();
                await page.setViewport({ width: 540, height: 960, hasTouch: true, isMobile: true });
                const errors = [];
                page.on('pageerror', (e) => errors.push(e.message));
                await page.evaluateOnNewDocument(stub);
                await page.goto(shared.server.url + 'index.html' + (query ? '?' + query : ''));
                await running(page);
                const play = await pagePoint(
                    page, ...(await page.evaluate(() => [canvas.width / 2, canvas.height / 2])));
                await page.touchscreen.tap(play.x, play.y);
                await until('notes', async () => (await status(page)).notes >= 3);
                assert.equal(await page.evaluate(() => tonefall.muted()), true);
                assert.equal(await page.evaluate(() => tonefall.message()), line);
                const at = (await song(page)).position;
                await until('the song to go on', async () => (await song(page)).position > at + 44100 / 2);
                assert.deepEqual(errors, []);
                await page.close();
            });
        }
    });

test('without threads, the page\'s thread busy for 100 ms leaves no gap in the sound; 400 ms does',
     async () => {
         const { page } = await open(shared.browser, shared.server.url, 'nothreads');
         await running(page);
         const play =
             await pagePoint(page, ...(await page.evaluate(() => [canvas.width / 2, canvas.height / 2])));
         await page.touchscreen.tap(play.x, play.y);
         await until('the song', async () => (await song(page)).position > 44100 / 2);
         const busy = (ms) => page.evaluate((n) => {
             const end = performance.now() + n;
             while (performance.now() < end)
                 ;
         }, ms);
         const before = await page.evaluate(() => tonefall.underruns());
         for (let i = 0; i < 5; ++i) {
             await busy(100);
             await pause(300);
         }
         assert.equal(await page.evaluate(() => tonefall.underruns()), before,
                      'a 100 ms stall starved Web Audio');
         // The count is live: a stall longer than what the worklet holds is heard.
         await busy(400);
         await until('the gap to be counted',
                     async () => (await page.evaluate(() => tonefall.underruns())) > before,
                     { timeout: 5000 });
         await page.close();
     });

describe('the player\'s own songs', () => {
    async function choose(page, file) {
        const input = await page.$('#song-file');
        await poll(page, () => !document.getElementById('song-file').disabled, { what: 'the Song… button' });
        await input.uploadFile(file);
    }

    // A song chosen that the page starts again with: its state once it has loaded.
    async function takeSong(page, file) {
        await Promise.all([page.waitForNavigation(), choose(page, file)]);
        await running(page);
        return until('the song to load', async () => {
            const v = await song(page);
            return v.load !== 'pending' ? v : null;
        });
    }

    // A tap on Play, and the song's notes.
    async function playUntilNotes(page) {
        const play =
            await pagePoint(page, ...(await page.evaluate(() => [canvas.width / 2, canvas.height / 2])));
        await page.touchscreen.tap(play.x, play.y);
        await until('notes from the tone', async () => (await status(page)).notes > 0);
    }

    test('a file that is not audio gives the desktop\'s line and the game stays on its Play screen',
         async () => {
             const dir = fs.mkdtempSync('/tmp/tonefall-web-songs-');
             const file = path.join(dir, 'notes.txt');
             fs.writeFileSync(file, 'these are no notes\n');
             const native = await runNative([file]);
             const why = native.stderr.trim().split(': ').at(-1);
             assert.equal(native.code, 1);
             const { page } = await open(shared.browser, shared.server.url);
             await running(page);
             await choose(page, file);
             await until('the message', () => page.evaluate(() => tonefall.message()));
             assert.equal(await page.evaluate(() => tonefall.message()), `cannot play notes.txt: ${why}`);
             const frame = (await status(page)).frame;
             await until('more frames', async () => (await status(page)).frame > frame + 3);
             const s = await status(page);
             assert.equal(s.state, 0);
             assert.equal(s.play, true);
             await page.close();
         });

    test('a file too large for the page is refused before it is read, and a smaller one then plays',
         async () => {
             const dir = fs.mkdtempSync('/tmp/tonefall-web-songs-');
             const file = path.join(dir, 'long.wav');
             fs.writeFileSync(file, toneWav(44100, 1));
             const small = path.join(dir, 'short.wav');
             fs.writeFileSync(small, toneWav(22050, 1));
             const { page } =
                 await open(shared.browser, shared.server.url, '', { config: { maxSongBytes: 100000 } });
             await running(page);
             await choose(page, file);
             const message = await until('the message', () => page.evaluate(() => tonefall.message()));
             assert.match(message,
                          /^cannot play long\.wav: too large for this browser \(.* MB, at most .* MB\)$/);
             assert.equal((await status(page)).state, 0);
             // The line goes after 5 s, as the desktop's title bar lets it go.
             const shownAt = Date.now();
             await until('the message to go',
                         async () => (await page.evaluate(() => tonefall.message())) === '',
                         { timeout: 15000 });
             assert.ok(Date.now() - shownAt > 3000, 'the message went too soon to be read');
             await Promise.all([page.waitForNavigation(), choose(page, small)]);
             await running(page);
             assert.equal(await page.title(), 'Tonefall — short.wav');
             await page.close();
         });

    // Files larger than the part of them that the page tries first: the kit must
    // get them whole after the restart, and a file whose sound lies further in
    // than that part is tried whole.
    describe('big files', () => {
        const dir = fs.mkdtempSync('/tmp/tonefall-web-songs-');
        const padded = (seconds, padBytes) => {
            const wav = toneWav(22050, seconds);
            const junk = Buffer.alloc(8 + padBytes);
            junk.write('JUNK', 0);
            junk.writeUInt32LE(padBytes, 4);
            const out = Buffer.concat([wav.subarray(0, 12), junk, wav.subarray(12)]);
            out.writeUInt32LE(out.length - 8, 4);
            return out;
        };
        const big = [
            { name: 'long tone.wav', seconds: 300, bytes: () => toneWav(22050, 300) },
            { name: 'padded tone.wav', seconds: 3, bytes: () => padded(3, 24 << 20) },
            { name: 'not a song.bin', bytes: () => Buffer.alloc(24 << 20, 'these are no notes ') },
        ];
        for (const { name, seconds, bytes } of big) {
            test(`${name}: ${seconds ? 'plays, whole' : 'the desktop\'s line'}`, async () => {
                const file = path.join(dir, name);
                fs.writeFileSync(file, bytes());
                const size = fs.statSync(file).size;
                const { page } = await open(shared.browser, shared.server.url);
                await running(page);
                if (!seconds) {
                    const native = await runNative([file]);
                    assert.equal(native.code, 1);
                    await choose(page, file);
                    const message = await until('the message', () => page.evaluate(() => tonefall.message()));
                    assert.equal(message, `cannot play ${name}: ${native.stderr.trim().split(': ').at(-1)}`);
                    assert.equal((await status(page)).state, 0);
                    await page.close();
                    return;
                }
                const s = await takeSong(page, file);
                assert.equal(s.load, 'loaded');
                assert.ok(Math.abs(s.length - seconds * 44100) <= 64, `length ${s.length} frames`);
                assert.equal(await page.evaluate((n) => FS.stat('/songs/' + n).size, name), size);
                await playUntilNotes(page);
                await page.close();
            });
        }
    });

    test('a song at another rate starts the page again with it, played at 44.1 kHz', async () => {
        const dir = fs.mkdtempSync('/tmp/tonefall-web-songs-');
        const file = path.join(dir, 'tone 22k.wav');
        fs.writeFileSync(file, toneWav(22050, 3));
        const { page } = await open(shared.browser, shared.server.url);
        await running(page);
        const s = await takeSong(page, file);
        assert.equal(s.load, 'loaded');
        assert.equal(await page.title(), 'Tonefall — tone 22k.wav');
        assert.ok(Math.abs(s.length - 3 * 44100) <= 64, `length ${s.length} frames`);
        await playUntilNotes(page);
        // The way back to the bundled song from the title screen (the song stays the
        // tab's over a reload).
        await page.reload();
        await running(page);
        assert.equal(await page.title(), 'Tonefall — tone 22k.wav');
        await Promise.all([page.waitForNavigation(), page.click('#bundled-button')]);
        await running(page);
        const bundled = await until('the bundled song', async () => {
            const v = await song(page);
            return v.load === 'loaded' ? v : null;
        });
        assert.ok(bundled.length > 30 * 44100, `length ${bundled.length} frames`);
        assert.equal(await page.evaluate(() => document.getElementById('bundled-button').hidden), true);
        // It has no title tag: its file's name, as on the desktop.
        assert.equal(await page.title(), 'Tonefall — tonefall-theme.ogg');
        await page.close();
    });
});
