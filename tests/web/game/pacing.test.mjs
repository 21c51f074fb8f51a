// Frames in real time are paced at the game's 1/60 s whatever the display's rate:
// animation frames come at 60, 90, 120 and 144 Hz (driven by the test, with the
// timestamps such a display gives), and the game runs 60 frames a second of them.
import assert from 'node:assert/strict';
import {test} from 'node:test';

import {poll, waitForFrame} from '../harness.mjs';

import {open, sharedSiteAndBrowser} from './page.mjs';

const shared = sharedSiteAndBrowser();

// The page's animation frames at `hz`: each call hands the callbacks a timestamp
// 1/hz s after the last, however fast the machine runs them.
function display(hz) {
    const queue = [];
    let now = performance.now();
    window.__display = { calls: 0 };
    window.requestAnimationFrame = (callback) => queue.push(callback);
    window.cancelAnimationFrame = () => {};
    const tick = () => {
        now += 1000 / hz;
        window.__display.calls++;
        for (const callback of queue.splice(0))
            callback(now);
        setTimeout(tick, 1);
    };
    setTimeout(tick, 1);
}

for (const hz of [60, 90, 120, 144]) {
    test(`a ${hz} Hz display: 60 game frames a second`, async () => {
        const { page: tab, errors } = await open(shared.browser, shared.server.url);
        // From the next load on, the display drives the page.
        await tab.evaluateOnNewDocument(display, hz);
        await tab.reload();
        await waitForFrame(tab, 3);
        const from = await tab.evaluate(() => [__display.calls, tonefall.status().frame]);
        // Two seconds of the display's time.
        await poll(tab, (c) => __display.calls >= c,
                   { arg: from[0] + 2 * hz, timeout: 60000, what: 'two seconds of the display' });
        const to = await tab.evaluate(() => [__display.calls, tonefall.status().frame]);
        const seconds = (to[0] - from[0]) / hz;
        const frames = to[1] - from[1];
        assert.ok(Math.abs(frames - 60 * seconds) <= 2,
                  `${frames} game frames in ${seconds.toFixed(2)} s of a ${hz} Hz display`);
        assert.deepEqual(errors, []);
        await tab.close();
    });
}
