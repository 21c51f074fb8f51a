// The canvas surface and the page's start in a real browser: input, size and
// visibility before the module is ready, the song arriving after the title, and a
// WebGL context lost and given back.
import assert from 'node:assert/strict';
import {test} from 'node:test';

import {poll, waitForFrame, watchErrors} from '../harness.mjs';

import {
    open,
    pagePoint,
    pictureDifference,
    readPng,
    runNative,
    running,
    sharedSiteAndBrowser,
    status
} from './page.mjs';

const shared = sharedSiteAndBrowser();

const pause = (ms) => new Promise((r) => setTimeout(r, ms));

// Opens the page with one of the site's files (the module's wasm) held back until
// release() is called.
async function openHeld(query, { width = 540, height = 960, file = 'tonefall.wasm' } = {}) {
    const page = await shared.browser.newPage();
    await page.bringToFront();
    await page.setViewport({ width, height, hasTouch: true, isMobile: true });
    const errors = watchErrors(page, []);
    page.on('pageerror', (e) => errors.push(e.message));
    let release;
    const held = new Promise((resolve) => { release = resolve; });
    let asked;
    const wasmAsked = new Promise((resolve) => { asked = resolve; });
    // Every request to the network, where it can be held (not answered by the site's worker).
    await page.setBypassServiceWorker(true);
    await page.setRequestInterception(true);
    page.on('request', (request) => {
        if (request.url().endsWith('/' + file)) {
            asked();
            held.then(() => request.continue());
        } else {
            request.continue();
        }
    });
    await page.goto(shared.server.url + 'index.html?' + query);
    await wasmAsked;
    return { page, errors, release };
}

// The canvas as the page shows it, decoded.
async function canvasPicture(page) {
    const png = await (await page.$('#canvas')).screenshot({ type: 'png' });
    return readPng(png);
}

test(
    'a resize, a tap, Escape and a hidden page while the module loads: no error, and the field has the final size',
    async () => {
        const { page, errors, release } = await openHeld('frames=30&screenshot=30:first.png');
        // The window takes another shape (a phone turned, a browser resized) ...
        await page.setViewport({ width: 600, height: 900, hasTouch: true, isMobile: true });
        // ... the player taps where Play will be and presses Escape; the tab goes behind another and back.
        await page.touchscreen.tap(300, 450);
        await page.mouse.click(300, 450);
        await page.keyboard.press('Escape');
        const other = await shared.browser.newPage();
        await other.bringToFront();
        await page.bringToFront();
        await other.close();
        release();
        // Nothing of it reached a game that was not there: the run shows its first screen
        // and ends at its frame limit, not at the back key.
        assert.deepEqual(await page.evaluate(() => tonefall.ended), { status: 0, message: '' });
        assert.deepEqual(await page.evaluate(() => [canvas.width, canvas.height]), [600, 900]);
        const ref = await runNative(
            ['--headless', '--frames', '30', '--size', '600x900', '--screenshot', '30:@/first.png'],
            ['first.png']);
        const web =
            readPng(Buffer.from(await page.evaluate(() => Array.from(tonefall.readFile('/out/first.png')))));
        const want = readPng(ref['first.png']);
        assert.ok(pictureDifference(web, want) < 0.001, 'the field is not the one of the final size');
        assert.deepEqual(errors, []);
        await page.close();
    });

test('a file dropped while the module loads is taken once it is ready', async () => {
    const { page, errors, release } = await openHeld('');
    await page.evaluate(() => {
        const data = new DataTransfer();
        data.items.add(new File(['these are no notes\n'], 'notes.txt', { type: 'text/plain' }));
        document.dispatchEvent(
            new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true }));
    });
    release();
    await running(page);
    await poll(page, () => tonefall.message(), { what: 'the message' });
    assert.match(await page.evaluate(() => tonefall.message()), /^cannot play notes\.txt: /);
    assert.deepEqual(errors, []);
    await page.close();
});

test('the title shows while the song is on its way; a tap on Play waits for the song', async () => {
    const { page, errors, release } = await openHeld('', { file: 'tonefall.pkg' });
    await running(page, 10);
    assert.equal((await page.evaluate(() => tonefall.song())).handedOver, false);
    const play = await pagePoint(page, ...(await page.evaluate(() => [canvas.width / 2, canvas.height / 2])));
    await page.touchscreen.tap(play.x, play.y);
    const frame = (await status(page)).frame;
    await page.waitForFunction((f) => tonefall.status().frame > f + 10, { timeout: 30000 }, frame);
    assert.equal((await status(page)).state, 0, 'the game started before its song was here');
    release();
    // The held tap plays the song once it is handed over.
    await page.waitForFunction(() => tonefall.song().load === 'loaded' && tonefall.song().position > 0,
                               { timeout: 30000 });
    assert.equal((await status(page)).state, 1);
    await page.waitForFunction(() => tonefall.status().notes > 0, { timeout: 30000 });
    assert.equal(await page.evaluate(() => tonefall.message()), '');
    assert.deepEqual(errors, []);
    await page.close();
});

test('a WebGL context lost and given back: the game draws again and plays on', async () => {
    const { page, errors } = await open(shared.browser, shared.server.url);
    const log = page.tonefallLog;
    await running(page, 10);
    const before = await canvasPicture(page);
    const lose = () => page.evaluate(() => {
        const gl = canvas.getContext('webgl');
        window.loseContext = gl.getExtension('WEBGL_lose_context');
        return new Promise((resolve) => {
            canvas.addEventListener('webglcontextlost', () => resolve(gl.isContextLost()), { once: true });
            loseContext.loseContext();
        });
    });
    assert.equal(await lose(), true);
    // The game goes on while it cannot draw.
    const lostAt = (await status(page)).frame;
    await waitForFrame(page, lostAt + 11, { timeout: 30000 });
    const restored = await page.evaluate(() => new Promise((resolve) => {
                                             canvas.addEventListener(
                                                 'webglcontextrestored',
                                                 () => resolve(!canvas.getContext('webgl').isContextLost()),
                                                 { once: true });
                                             loseContext.restoreContext();
                                         }));
    assert.equal(restored, true);
    const backAt = (await status(page)).frame;
    const logged = log.length;
    await waitForFrame(page, backAt + 11, { timeout: 30000 });
    // The title and Play drawn as before the loss, from programs and textures made anew.
    const after = await canvasPicture(page);
    const difference = pictureDifference(before, after);
    assert.ok(difference < 0.01,
              `the screen after the context came back differs in ${(difference * 100).toFixed(1)}%`);
    // Play still answers, and the notes (textures of their own) fly.
    const play = await pagePoint(page, ...(await page.evaluate(() => [canvas.width / 2, canvas.height / 2])));
    await page.touchscreen.tap(play.x, play.y);
    await poll(page, () => tonefall.status().notes >= 3, { what: 'notes' });
    await pause(200);
    assert.deepEqual(log.slice(logged).filter((l) => /WebGL|GL_INVALID/.test(l)), []);
    assert.deepEqual(errors, []);
    await page.close();
});
