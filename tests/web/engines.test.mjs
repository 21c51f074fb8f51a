// The game in each of the three engines a phone's browser is built on (see
// engines.mjs): one table of checks, each run in every engine, one browser per
// engine for all of them. TONEFALL_ENGINES=webkit runs one engine's column.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {after, before, describe, test} from 'node:test';

import {startServer} from '../../scripts/web-serve.mjs';

import {chosenEngines, engineFacts, launchEngine} from './engines.mjs';
import {assertSameTrace, nativeOnce, pictureDifference, readPng, toneWav, traceLines} from './game/page.mjs';
import {poll, siteRoot, waitForFrame, waitUntil} from './harness.mjs';

// The build the page must choose.
const buildFor = (engine, isolated) =>
    (isolated && engineFacts[engine].sharedMemory ? 'threads' : 'nothreads');

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'tonefall-engines-'));
after(() => fs.rmSync(scratch, { recursive: true, force: true }));

// The site at `under` on a host of its own, with or without the isolation headers.
async function host({ isolation = true, under = '' } = {}) {
    let root = siteRoot;
    if (under) {
        root = fs.mkdtempSync(path.join(scratch, 'host-'));
        const at = path.join(root, under.replace(/\/$/, ''));
        fs.mkdirSync(path.dirname(at), { recursive: true });
        fs.symlinkSync(siteRoot, at);
    }
    // Every response the host sent: { url, status }.
    const sent = [];
    const server =
        await startServer({ root, isolation, onResponse: (url, status) => sent.push({ url, status }) });
    return {
        ...server,
        sent,
        page: (query = '') => `${server.url}${under}index.html${query ? '?' + query : ''}`
    };
}

// Runs fn(tab, host) on a first visit to a host of its own; both end afterwards.
async function visit(engine, hostOptions, query, fn) {
    const site = await host(hostOptions);
    let tab;
    try {
        tab = await engine.open(site.page(query));
        return await fn(tab, site);
    } finally {
        await tab?.close();
        await site.close();
    }
}

const status = (tab) => tab.evaluate(() => window.tonefall.status());

// The page point of a point of the game's field (design pixels of 540x960).
const fieldPoint = (tab, x, y) => tab.evaluate((fx, fy) => {
    const c = document.getElementById('canvas');
    const r = c.getBoundingClientRect();
    const scale = Math.min(r.width / 540, r.height / 960);
    return { x: r.left + r.width / 2 + (fx - 270) * scale, y: r.top + r.height / 2 + (fy - 480) * scale };
}, x, y);

// A tap on Play: the song starts and its music throws up notes.
async function play(tab) {
    const at = await fieldPoint(tab, 270, 480);
    await tab.tap(at.x, at.y);
    return waitUntil(async () => {
        const s = await status(tab);
        return s.state === 1 && s.notes >= 3 && s;
    }, { what: 'the song to start and throw up notes' });
}

// Web Audio plays the game's sound: the context runs, the song moves on, nothing muted.
async function audioRunning(tab) {
    const sound = () => tab.evaluate(() => ({
                                         context: window.Module.webAudio && window.Module.webAudio.context &&
                                                      window.Module.webAudio.context.state,
                                         muted: window.tonefall.muted(),
                                         position: window.tonefall.song().position,
                                     }));
    const first = await waitUntil(async () => {
        const s = await sound();
        return s.context === 'running' && s;
    }, { what: 'the AudioContext to run' });
    assert.equal(first.muted, false, 'the game plays muted');
    await waitUntil(async () => (await sound()).position > first.position + 44100 / 4,
                    { what: 'the song to go on' });
}

// The service worker is in charge and holds every file this page's builds load.
const kept = (tab) => poll(tab,
                           () => navigator.serviceWorker.ready.then(
                               (r) => r.active !== null && window.tonefallShell.kept.then(() => true)),
                           { what: 'the service worker\'s copy' });

// The errors a page reported (null where the driver cannot see them), less what
// a host that is gone gives.
const errorsOf = (tab, offline = false) =>
    tab.errors &&
    tab.errors.filter(
        (e) => !(offline && /^request failed|ERR_CONNECTION_REFUSED|ERR_INTERNET_DISCONNECTED/.test(e)));

const FRAMES = 600;

const checks = [
    {
        name: 'the first screen: the title and Play, drawn as the native runner draws them',
        async run(engine) {
            const ref = await nativeOnce(
                ['--headless', '--frames', '30', '--size', '540x960', '--screenshot', '30:@/first.png'],
                ['first.png']);
            // As a player sees it: the page running in real time, before any touch.
            await visit(engine, {}, '', async (tab) => {
                const s = await waitForFrame(tab, 30);
                assert.deepEqual([s.state, s.title, s.play], [0, true, true]);
                // What the engine shows on the screen, the page's buttons aside.
                await tab.evaluate(() => new Promise((shown) => {
                                       document.getElementById('bar').style.visibility = 'hidden';
                                       requestAnimationFrame(() => requestAnimationFrame(shown));
                                   }));
                const shown = readPng(await tab.screenshot('#canvas'));
                const want = readPng(ref['first.png']);
                const off = pictureDifference(shown, want, 8);
                assert.ok(off < 0.002, `the screen differs from the native first screen in ${
                                           (off * 100).toFixed(2)}% of its pixels`);
                assert.deepEqual(errorsOf(tab) ?? [], []);
            });
        },
    },
    {
        name: 'a tap on Play starts the song: notes fly and the AudioContext runs',
        async run(engine) {
            await visit(engine, {}, '', async (tab) => {
                const s = await waitForFrame(tab);
                assert.deepEqual([s.state, s.title, s.play], [0, true, true]);
                assert.equal(await tab.evaluate(() => window.tonefall.build), buildFor(engine.name, true));
                await play(tab);
                await audioRunning(tab);
                assert.deepEqual(errorsOf(tab) ?? [], []);
            });
        },
    },
    {
        name: 'a song of one\'s own from the Song… button starts the page again with it, and it plays',
        async run(engine) {
            // Longer than the parts in which a browser that keeps no files in its
            // store (WebKit here) keeps the song: 5 MB.
            const seconds = 60;
            const file = path.join(scratch, `tone ${engine.name}.wav`);
            fs.writeFileSync(file, toneWav(22050, seconds));
            await visit(engine, {}, '', async (tab) => {
                await waitForFrame(tab);
                await poll(tab, () => !document.getElementById('song-file').disabled,
                           { what: 'the Song… button' });
                // The page marks the document it had, to see the new one come.
                await tab.evaluate(() => { window.tonefallOld = true; });
                await tab.upload('#song-file', file);
                await poll(tab, () => !window.tonefallOld && document.readyState === 'complete',
                           { what: 'the page to start again' });
                await waitForFrame(tab);
                const song = await poll(tab, () => {
                    const v = window.tonefall.song();
                    return v.load !== 'pending' && v;
                }, { what: 'the song to load' });
                assert.equal(song.load, 'loaded');
                assert.ok(Math.abs(song.length - seconds * 44100) <= 64, `length ${song.length} frames`);
                assert.equal(await tab.evaluate(() => document.title), `Tonefall — tone ${engine.name}.wav`);
                await play(tab);
                assert.deepEqual(errorsOf(tab) ?? [], []);
            });
        },
    },
    {
        name: 'once loaded, a reload with the host gone starts and plays',
        async run(engine) {
            await visit(engine, {}, '', async (tab, site) => {
                await waitForFrame(tab);
                await kept(tab);
                // The page fetches each file once; the worker, which starts after it
                // has them, makes its copy from what the page has where it can.
                const twice = (rs) => {
                    const whole = rs.filter((r) => r.status === 200).map((r) => r.url);
                    return whole.filter((u, i) => whole.indexOf(u) !== i);
                };
                const worker = site.sent.findIndex((r) => r.url === '/sw.js');
                assert.deepEqual(twice(site.sent.slice(0, worker)), [], 'the page asked twice');
                if (engineFacts[engine.name].workerSharesCache)
                    assert.deepEqual(twice(site.sent), [], 'sent whole twice');
                await site.close();
                await tab.reload();
                await waitForFrame(tab);
                // Through the worker, with the headers the host gave.
                assert.deepEqual(
                    await tab.evaluate(() => [window.crossOriginIsolated, window.tonefall.build]),
                    [true, buildFor(engine.name, true)]);
                await play(tab);
                assert.deepEqual(errorsOf(tab, true) ?? [], []);
            });
        },
    },
    {
        name: `${FRAMES} lockstep frames with the autoplayer: the native runner's trace, line for line`,
        async run(engine) {
            // The trace is the same at every size (the game plays in its own field
            // of 540x960), so both runs draw no more pixels than the page shows; the
            // full size is compared picture and all in game/game.test.mjs. The native
            // run goes beside the first engine's: neither runs in real time.
            const native = nativeOnce(
                [
                    '--headless', '--autoplay', '--frames', String(FRAMES), '--size', '540x960', '--trace',
                    '@/trace.jsonl'
                ],
                ['trace.jsonl']);
            await visit(engine, {}, `headless&autoplay&frames=${FRAMES}&size=540x960&trace`, async (tab) => {
                const end =
                    await poll(tab, () => window.tonefall.ended, { what: 'the run to end', timeout: 120000 });
                assert.equal(end.status, 0);
                const want = traceLines((await native)['trace.jsonl'].toString());
                assert.ok(want.at(-1).score > 0 && want.at(-1).notes > 0,
                          'the native run should have scored');
                assert.equal(await tab.evaluate(() => window.tonefall.build), buildFor(engine.name, true));
                const web = traceLines(await tab.evaluate(() => window.tonefall.trace()));
                assertSameTrace(web, want);
                assert.deepEqual(errorsOf(tab) ?? [], []);
            });
        },
    },
    // A static host that sends no headers, at its root and under a sub-path: every
    // load plays at once. The first reload comes as soon as the game plays (the
    // service worker may still be fetching the site); the second once it has it;
    // the last with the host gone.
    ...['', 'games/tonefall/'].map(
        (under) => ({
            name: `on a host without the isolation headers${
                under ? ' under /' + under
                      : ''}: the first visit, the first and second reload and offline all play`,
            serviceWorker: true,
            async run(engine) {
                await visit(engine, { isolation: false, under }, '', async (tab, site) => {
                    const loads = [];
                    for (const step of ['first visit', 'first reload', 'second reload', 'offline reload']) {
                        if (step === 'second reload')
                            await kept(tab);
                        if (step === 'offline reload')
                            await site.close();
                        if (step !== 'first visit')
                            await tab.reload();
                        await waitForFrame(tab).catch((e) => assert.fail(`${step}: ${e.message}`));
                        const [isolated, build] =
                            await tab.evaluate(() => [window.crossOriginIsolated, window.tonefall.build]);
                        assert.equal(build, buildFor(engine.name, isolated),
                                     `${step}: the build for a page ${isolated ? '' : 'not '}isolated`);
                        loads.push([step, isolated]);
                        await play(tab).catch((e) => assert.fail(`${step}: ${e.message}`));
                    }
                    // Not isolated until the service worker gives the headers; always after.
                    assert.deepEqual(
                        loads.filter(([step]) => step !== 'first reload'),
                        [['first visit', false], ['second reload', true], ['offline reload', true]]);
                    assert.deepEqual(errorsOf(tab, true) ?? [], []);
                });
            },
        })),
];

for (const name of chosenEngines()) {
    describe(`in ${name}`, () => {
        let engine;
        before(async () => { engine = await launchEngine(name); });
        after(() => engine?.close());
        for (const check of checks) {
            test(check.name, {
                skip:
                    check.serviceWorker && !engineFacts[name].serviceWorkers && 'no service worker runs here'
            },
                 () => check.run(engine));
        }
    });
}
