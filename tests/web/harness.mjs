// Opens the built site (build-web/) in Debian's headless chromium for the
// browser tests and benchmarks: a static server on a free loopback port, a
// browser with software WebGL, a page whose console errors are collected, and
// one close() for all of it.
import {existsSync} from 'node:fs';
import path from 'node:path';
import {fileURLToPath} from 'node:url';
import puppeteer from 'puppeteer-core';

import {startServer} from '../../scripts/web-serve.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
export const siteRoot = path.resolve(here, '../../build-web');

export function chromiumPath() {
    const found = [process.env.CHROMIUM, '/usr/bin/chromium', '/usr/bin/chromium-browser'].find(
        (p) => p && existsSync(p));
    if (!found)
        throw new Error('harness: chromium not found (apt-get install chromium, or set CHROMIUM)');
    return found;
}

// webgl: false starts the browser without WebGL, as on a machine that has none.
// The page's WebGL draws in SwiftShader; the page itself is composited in
// software, as Chromium does where it finds no GPU: SwiftShader's compositor
// takes about one core for any page that changes at 60 frames a second, a
// WebGL canvas or a CSS animation alike, and the software one a third of that.
export async function launchBrowser({webgl = true, args = []} = {}) {
    const flags = [
        '--use-angle=swiftshader', '--enable-unsafe-swiftshader', '--disable-gpu-compositing', '--mute-audio',
        ...args
    ];
    if (!webgl)
        flags.push('--disable-webgl', '--disable-3d-apis');
    if (process.getuid?.() === 0)
        flags.push('--no-sandbox');
    return puppeteer.launch(
        { executablePath: chromiumPath(), headless: true, args: flags, protocolTimeout: 120000 });
}

// Starts what is not given (server, browser), opens a page on path and returns
//   { page, browser, server, url, errors, close }
// errors lists, as strings, every console error, uncaught exception and failed
// request of the page (and of its workers) from the start. Options:
//   path ("index.html"), query (object or string), viewport ({width, height}),
//   isolation (server sends COOP/COEP, default true), webgl (default true),
//   waitUntil (puppeteer's, default "load"), server, browser (shared ones stay
//   open on close()).
export async function openPage(options = {}) {
    const { query, viewport = { width: 540, height: 960 }, waitUntil = 'load' } = options;
    const ownServer = !options.server;
    const ownBrowser = !options.browser;
    const server =
        options.server || (await startServer({ root: siteRoot, isolation: options.isolation !== false }));
    let browser;
    try {
        browser = options.browser || (await launchBrowser({ webgl: options.webgl !== false }));
    } catch (e) {
        if (ownServer)
            await server.close();
        throw e;
    }
    let page;
    const close = async () => {
        if (ownBrowser)
            await browser.close().catch(() => {});
        else
            await page?.close().catch(() => {});
        if (ownServer)
            await server.close();
    };
    const errors = [];
    try {
        page = await browser.newPage();
        await page.setViewport(viewport);
        watchErrors(page, errors);
        const qs = typeof query === 'string' ? query : query ? new URLSearchParams(query).toString() : '';
        const url = new URL((options.path || 'index.html') + (qs ? '?' + qs : ''), server.url).href;
        await page.goto(url, { waitUntil });
        return { page, browser, server, url, errors, close };
    } catch (e) {
        await close();
        throw e;
    }
}

// Collects the page's errors into the array: console.error, uncaught exceptions,
// requests that failed or answered 4xx/5xx.
export function watchErrors(page, errors) {
    page.on('console', (m) => {
        if (m.type() === 'error')
            errors.push(`console: ${m.text()}`);
    });
    page.on('pageerror', (e) => errors.push(`exception: ${e.message}`));
    page.on('requestfailed',
            (r) => errors.push(`request failed: ${r.url()} ${r.failure()?.errorText ?? ''}`));
    page.on('response', (r) => {
        if (r.status() >= 400)
            errors.push(`HTTP ${r.status()}: ${r.url()}`);
    });
    return errors;
}

// Runs fn({ page, browser, server, url, errors }) on a fresh page and closes
// everything afterwards, also when fn throws.
export async function withPage(options, fn) {
    const ctx = await openPage(options);
    try {
        return await fn(ctx);
    } finally {
        await ctx.close();
    }
}

// The one poller of the browser tests and benchmarks: calls check() (in node)
// until it gives a truthy value, and returns that. A check that throws (a page
// in the middle of loading another document) is tried again; the last error is
// told if time runs out.
export async function waitUntil(check, {timeout = 30000, every = 100, what = 'the condition'} = {}) {
    const end = Date.now() + timeout;
    let last;
    for (;;) {
        try {
            const value = await check();
            if (value)
                return value;
        } catch (e) {
            last = e;
        }
        if (Date.now() >= end)
            break;
        await new Promise((r) => setTimeout(r, every));
    }
    throw new Error(`timed out after ${timeout} ms waiting for ${what}${
        last ? ' (last error: ' + last.message + ')' : ''}`);
}

// Polls fn (run in the page, with arg) in whatever document the page shows until
// it gives a truthy value. page is a puppeteer page or an engine's tab.
export function poll(page, fn, {timeout = 30000, arg, what = 'the page'} = {}) {
    return waitUntil(() => page.evaluate(fn, arg), { timeout, what });
}

// Waits until the page's game has run `frames` frames and returns its status.
// On a timeout the error tells what the page shows instead.
export async function waitForFrame(page, frames = 3, {timeout = 60000} = {}) {
    try {
        return await poll(page, (n) => {
            try {
                const s = window.tonefall.status();
                return s.frame >= n && s;
            } catch {
                return false;
            }
        }, { arg: frames, timeout, what: `frame ${frames}` });
    } catch (e) {
        const seen = await page
                         .evaluate(() => ({
                                       visibility: document.visibilityState,
                                       build: window.tonefall && window.tonefall.build,
                                       message: window.tonefall && window.tonefall.message &&
                                                    window.tonefall.message(),
                                   }))
                         .catch((x) => x.message);
        const said = page.tonefallLog ? `; the page said:\n${page.tonefallLog.join('\n')}` : '';
        throw new Error(`the game did not run: ${e.message}; the page shows ${JSON.stringify(seen)}${said}`);
    }
}

// For timing: the page's clock (performance.now()) at the first animation frame
// in which the game has reached each of `frames`, from the next document on.
// frameMarks(page) gives them back: {N: [ms, frame]}.
export function markFrames(page, frames) {
    return page.evaluateOnNewDocument((marks) => {
        window.tonefallFrameMarks = {};
        const look = () => {
            let frame = -1;
            try {
                frame = window.tonefall.status().frame;
            } catch {
                // not running yet
            }
            for (const n of marks) {
                if (frame >= n && !window.tonefallFrameMarks[n])
                    window.tonefallFrameMarks[n] = [performance.now(), frame];
            }
            if (marks.some((n) => !window.tonefallFrameMarks[n]))
                requestAnimationFrame(look);
        };
        requestAnimationFrame(look);
    }, frames);
}

// The marks of markFrames once every one is set.
export function frameMarks(page, frames, options) {
    return poll(page,
                (marks) => marks.every((n) => window.tonefallFrameMarks[n]) && window.tonefallFrameMarks,
                {...options, arg: frames, what: 'the frame marks' });
}
