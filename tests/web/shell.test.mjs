// The page as an app in headless Chromium: no console error, installable, a phone's
// whole screen that a finger never scrolls or zooms, a returning visit that never
// waits for the network and a new build on the visit after. (Without WebGL:
// game.test.mjs. Offline play and hosts without the isolation headers are checked
// in every engine: engines.test.mjs.)
import assert from 'node:assert/strict';
import {execFileSync} from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import {after, before, describe, test} from 'node:test';

import {startServer} from '../../scripts/web-serve.mjs';

import {launchBrowser, poll, siteRoot, waitForFrame, watchErrors, withPage} from './harness.mjs';

const repo = path.resolve(siteRoot, '..');

// The game has drawn a few frames.
const running = (page) => waitForFrame(page);

// A click on Play (the mouse with its button down is the finger): the song must
// start, and its music throw up notes.
async function play(page) {
    const at = await page.evaluate(() => {
        const r = document.getElementById('canvas').getBoundingClientRect();
        return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    });
    await page.mouse.click(at.x, at.y);
    await poll(page, () => {
        const s = window.tonefall.status();
        return s.state === 1 && s.spawned > 0;
    });
}

// The service worker is active and holds every file this page's builds load.
const cached = (page) =>
    poll(page, () => navigator.serviceWorker.ready.then((r) => r.active !== null &&
                                                               window.tonefallShell.kept.then(() => true)));

describe('the page as an app', () => {
    let browser;
    before(async () => { browser = await launchBrowser(); });
    after(() => browser?.close());

    test('loads with no console error and Chromium finds it installable', async () => {
        await withPage({ browser }, async ({ page, errors }) => {
            await running(page);
            await cached(page);
            const cdp = await page.createCDPSession();
            const { installabilityErrors } = await cdp.send('Page.getInstallabilityErrors');
            assert.deepEqual(installabilityErrors, []);
            const manifest = await cdp.send('Page.getAppManifest');
            assert.deepEqual(manifest.errors, []);
            assert.deepEqual(errors, []);
        });
    });

    test(
        'a first visit fetches each file once, and the worker makes its copy only once the page has its song',
        async () => {
            const sent = [];
            const server = await startServer(
                { root: siteRoot, onResponse: (url, status) => sent.push({ url, status }) });
            const context = await browser.createBrowserContext();
            try {
                const page = await context.newPage();
                const errors = watchErrors(page, []);
                await page.goto(server.url);
                await running(page);
                await cached(page);
                // Whole bodies; a worker checking the page's copy gets a 304.
                const whole = sent.filter((r) => r.status === 200).map((r) => r.url);
                assert.deepEqual(whole.filter((u, i) => whole.indexOf(u) !== i), [], 'sent twice');
                for (const file
                         of ['/tonefall.js', '/tonefall.wasm', '/tonefall-resources.data', '/tonefall.pkg'])
                    assert.ok(whole.includes(file), file + ' was not sent whole');
                const at = (url) => sent.findIndex((r) => r.url === url);
                assert.ok(at('/sw.js') > at('/tonefall.pkg'),
                          'the worker started before the song had come: ' + sent.map((r) => r.url).join(' '));
                assert.deepEqual(errors, []);
            } finally {
                await context.close();
                await server.close();
            }
        });

    test('fills a phone\'s screen in portrait and never scrolls or zooms under a finger', async () => {
        const phone = { width: 390, height: 844, deviceScaleFactor: 3, isMobile: true, hasTouch: true };
        await withPage({ browser, viewport: phone }, async ({ page, errors }) => {
            await running(page);
            const box = await page.evaluate(() => {
                const r = document.getElementById('canvas').getBoundingClientRect();
                return { x: r.x, y: r.y, width: r.width, height: r.height };
            });
            assert.deepEqual(box, { x: 0, y: 0, width: phone.width, height: phone.height });
            // A long swipe up and a two-finger spread: neither moves nor scales the page.
            await page.touchscreen.touchStart(200, 800);
            for (let y = 780; y >= 100; y -= 40)
                await page.touchscreen.touchMove(200, y);
            await page.touchscreen.touchEnd();
            const cdp = await page.createCDPSession();
            await cdp.send(
                'Input.dispatchTouchEvent',
                { type: 'touchStart', touchPoints: [{ x: 180, y: 400, id: 1 }, { x: 210, y: 430, id: 2 }] });
            for (let d = 20; d <= 140; d += 20) {
                await cdp.send('Input.dispatchTouchEvent', {
                    type: 'touchMove',
                    touchPoints: [{ x: 180 - d, y: 400 - d, id: 1 }, { x: 210 + d, y: 430 + d, id: 2 }],
                });
            }
            await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
            const view = await page.evaluate(() => ({
                                                 scrollX,
                                                 scrollY,
                                                 scale: visualViewport.scale,
                                                 scrollHeight: document.scrollingElement.scrollHeight,
                                                 innerHeight,
                                             }));
            assert.deepEqual(
                view,
                { scrollX: 0, scrollY: 0, scale: 1, scrollHeight: phone.height, innerHeight: phone.height });
            assert.deepEqual(errors, []);
        });
    });

    test(
        'a returning visit starts from the worker\'s copy while the host holds every answer; the next one has the new build',
        async () => {
            // A copy of the site that the test rebuilds, behind a proxy that can hold
            // every request unanswered (a network that answers slowly, or not at all).
            const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tonefall-update-'));
            for (const name of fs.readdirSync(siteRoot)) {
                if (!['obj', 'obj-nothreads', 'deps'].includes(name))
                    fs.cpSync(path.join(siteRoot, name), path.join(dir, name), { recursive: true });
            }
            const origin = await startServer({ root: dir });
            let held = null;
            const proxy = http.createServer(async (req, res) => {
                if (held)
                    await held.promise;
                const upstream = http.request(new URL(req.url, origin.url),
                                              { method: req.method, headers: req.headers }, (r) => {
                                                  res.writeHead(r.statusCode, r.headers);
                                                  r.pipe(res);
                                              });
                upstream.on('error', () => res.destroy());
                req.pipe(upstream);
            });
            await new Promise((r) => proxy.listen(0, '127.0.0.1', r));
            const url = `http://127.0.0.1:${proxy.address().port}/index.html`;
            const context = await browser.createBrowserContext();
            const buildOf = (page) => page.evaluate(
                () => getComputedStyle(document.documentElement).getPropertyValue('--build').trim());
            const visit = async () => {
                const page = await context.newPage();
                await page.setViewport({ width: 540, height: 960 });
                await page.goto(url);
                await running(page);
                return page;
            };
            try {
                let page = await visit();
                await cached(page);
                await page.close();
                // A new build on the host.
                fs.appendFileSync(path.join(dir, 'page.css'), '\n:root { --build: 2; }\n');
                execFileSync('node', [path.join(repo, 'host/web/shell/build-shell.mjs'), dir],
                             { stdio: 'ignore' });
                const newCache =
                    'tonefall-' +
                    /const VERSION = '([0-9a-f]+)'/.exec(fs.readFileSync(path.join(dir, 'sw.js'), 'utf8'))[1];

                let release;
                held = { promise: new Promise((r) => (release = r)) };
                page = await visit();
                assert.equal(await buildOf(page), '', 'the held visit should start with the kept build');
                held = null;
                release();
                // Found in the background, kept whole, and in charge once this page has started.
                await poll(page,
                           (name) => caches.keys().then((keys) => keys.length === 1 && keys[0] === name),
                           { arg: newCache, timeout: 60000 });
                await page.close();

                page = await visit();
                assert.equal(await buildOf(page), '2');
                await play(page);
                await page.close();
            } finally {
                await context.close();
                await new Promise((r) => proxy.close(r));
                proxy.closeAllConnections?.();
                await origin.close();
            }
        });
});
