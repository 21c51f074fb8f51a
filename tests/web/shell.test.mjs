// The page as an app in headless Chromium: no console error, installable, a phone's
// whole screen that a finger never scrolls or zooms, playable offline once loaded, cross-origin isolated by its service worker where the host
// sends no such headers, and a message in words without WebGL.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { launchBrowser, openPage, poll, withPage } from "./harness.mjs";

// The game has drawn a few frames (its test view answers).
const running = (page) =>
  poll(page, () => {
    try {
      return window.tonefall.status().frame >= 3;
    } catch {
      return false;
    }
  });

// A click on Play (the mouse with its button down is the finger): the song must
// start, and its music throw up notes.
async function play(page) {
  const at = await page.evaluate(() => {
    const r = document.getElementById("canvas").getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  });
  await page.mouse.click(at.x, at.y);
  await poll(page, () => {
    const s = window.tonefall.status();
    return s.state === 1 && s.spawned > 0;
  });
}

// The service worker is active: the site is in its cache.
const cached = (page) => poll(page, () => navigator.serviceWorker.ready.then((r) => r.active !== null));

describe("the page as an app", () => {
  let browser;
  before(async () => {
    browser = await launchBrowser();
  });
  after(() => browser?.close());

  test("loads with no console error and Chromium finds it installable", async () => {
    await withPage({ browser }, async ({ page, errors }) => {
      await running(page);
      await cached(page);
      const cdp = await page.createCDPSession();
      const { installabilityErrors } = await cdp.send("Page.getInstallabilityErrors");
      assert.deepEqual(installabilityErrors, []);
      const manifest = await cdp.send("Page.getAppManifest");
      assert.deepEqual(manifest.errors, []);
      assert.deepEqual(errors, []);
    });
  });

  test("fills a phone's screen in portrait and never scrolls or zooms under a finger", async () => {
    const phone = { width: 390, height: 844, deviceScaleFactor: 3, isMobile: true, hasTouch: true };
    await withPage({ browser, viewport: phone }, async ({ page, errors }) => {
      await running(page);
      const box = await page.evaluate(() => {
        const r = document.getElementById("canvas").getBoundingClientRect();
        return { x: r.x, y: r.y, width: r.width, height: r.height };
      });
      assert.deepEqual(box, { x: 0, y: 0, width: phone.width, height: phone.height });
      // A long swipe up and a two-finger spread: neither moves nor scales the page.
      await page.touchscreen.touchStart(200, 800);
      for (let y = 780; y >= 100; y -= 40) await page.touchscreen.touchMove(200, y);
      await page.touchscreen.touchEnd();
      const cdp = await page.createCDPSession();
      await cdp.send("Input.dispatchTouchEvent", { type: "touchStart", touchPoints: [{ x: 180, y: 400, id: 1 }, { x: 210, y: 430, id: 2 }] });
      for (let d = 20; d <= 140; d += 20) {
        await cdp.send("Input.dispatchTouchEvent", {
          type: "touchMove",
          touchPoints: [{ x: 180 - d, y: 400 - d, id: 1 }, { x: 210 + d, y: 430 + d, id: 2 }],
        });
      }
      await cdp.send("Input.dispatchTouchEvent", { type: "touchEnd", touchPoints: [] });
      const view = await page.evaluate(() => ({
        scrollX,
        scrollY,
        scale: visualViewport.scale,
        scrollHeight: document.scrollingElement.scrollHeight,
        innerHeight,
      }));
      assert.deepEqual(view, { scrollX: 0, scrollY: 0, scale: 1, scrollHeight: phone.height, innerHeight: phone.height });
      assert.deepEqual(errors, []);
    });
  });

  test("once loaded, a reload with the server gone starts and plays", async () => {
    await withPage({ browser }, async ({ page, server, errors }) => {
      await running(page);
      await cached(page);
      await server.close();
      await page.setOfflineMode(true);
      await page.reload({ waitUntil: "load" });
      await running(page);
      assert.equal(await page.evaluate(() => crossOriginIsolated), true);
      await play(page);
      assert.deepEqual(errors, []);
    });
  });

  test("on a host without the isolation headers, the service worker gives them and the game plays", async () => {
    await withPage({ browser, isolation: false }, async ({ page, errors }) => {
      // The first load is not isolated; the shell loads the page once more through
      // the worker.
      await poll(page, () => window.crossOriginIsolated === true);
      await running(page);
      await play(page);
      assert.deepEqual(errors, []);
    });
  });
});

test("without WebGL the page says so in words", async () => {
  const browser = await launchBrowser({ webgl: false });
  try {
    await withPage({ browser }, async ({ page }) => {
      const text = await poll(page, () => {
        const m = document.getElementById("message");
        return m && !m.hidden && m.getBoundingClientRect().height > 0 && m.textContent;
      });
      assert.match(text, /WebGL/);
    });
  } finally {
    await browser.close();
  }
});
