// The page around the field: a phone held sideways, and the page's buttons while
// a song plays.
import assert from 'node:assert/strict';
import {test} from 'node:test';

import {open, pagePoint, running, sharedSiteAndBrowser, status} from './page.mjs';

const shared = sharedSiteAndBrowser();

// The page's boxes (CSS pixels) of the named elements, null for those not shown.
const boxes = (page, ids) => page.evaluate((list) => Object.fromEntries(list.map((id) => {
    const e = document.getElementById(id);
    const r = e.getBoundingClientRect();
    const shown = getComputedStyle(e).visibility !== 'hidden' && r.width > 0 && r.height > 0;
    return [
        id, shown ? {
            left: r.left,
            right: r.right,
            top: r.top,
            bottom: r.bottom,
            height: r.height,
            lineHeight: parseFloat(getComputedStyle(e).lineHeight)
        }
                  : null
    ];
})),
                                           ids);

const tapPlay = async (page) => {
    const play = await pagePoint(page, ...(await page.evaluate(() => [canvas.width / 2, canvas.height / 2])));
    await page.touchscreen.tap(play.x, play.y);
    await page.waitForFunction(() => document.body.classList.contains('playing'), { timeout: 30000 });
};

test(
    'a phone held sideways: the field stands upright, one line beside it says to turn the phone, the buttons stay beside it',
    async () => {
        const { page, errors } =
            await open(shared.browser, shared.server.url, '', { width: 844, height: 390 });
        await running(page);
        // The field: 9:16, as tall as the page, in the middle.
        const fieldWidth = (390 * 9) / 16;
        const fieldLeft = (844 - fieldWidth) / 2;
        const play =
            await pagePoint(page, ...(await page.evaluate(() => [canvas.width / 2, canvas.height / 2])));
        assert.ok(Math.abs(play.x - 422) < 2 && Math.abs(play.y - 195) < 2);
        let b = await boxes(page, ['turn-hint', 'bar']);
        assert.ok(b['turn-hint'], 'no hint to turn the phone');
        assert.ok(b['turn-hint'].height < 2 * b['turn-hint'].lineHeight, 'the hint takes more than one line');
        assert.ok(b['turn-hint'].right <= fieldLeft, 'the hint lies over the field');
        await tapPlay(page);
        b = await boxes(page, ['bar']);
        assert.ok(b.bar && b.bar.left >= fieldLeft + fieldWidth,
                  'the buttons lie over the field while the song plays');
        assert.deepEqual(errors, []);
        await page.close();
    });

test('upright, the hint is not shown, and the buttons leave the field while a song plays', async () => {
    const { page, errors } = await open(shared.browser, shared.server.url);
    await running(page);
    let b = await boxes(page, ['turn-hint', 'bar']);
    assert.equal(b['turn-hint'], null);
    assert.ok(b.bar, 'no buttons on the title screen');
    await tapPlay(page);
    assert.equal((await status(page)).state, 1);
    b = await boxes(page, ['bar']);
    assert.equal(b.bar, null, 'the buttons lie over the field while the song plays');
    // Hidden, the buttons take no taps either: a finger there plays.
    assert.equal(await page.evaluate(() => {
        const r = document.getElementById('fullscreen-button').getBoundingClientRect();
        return document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2).id;
    }),
                 'canvas');
    assert.deepEqual(errors, []);
    await page.close();
});
