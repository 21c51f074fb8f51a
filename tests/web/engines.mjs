// The three browser engines a phone's browser is built on, behind one small
// driver, so that a check is written once and run in each:
//   chromium  Debian's chromium, headless, software WebGL (puppeteer-core);
//   firefox   Debian's firefox-esr on a private Xvfb (its headless mode has no
//             WebGL here), through WebDriver BiDi (puppeteer-core);
//   webkit    WebKitGTK's MiniBrowser --automation on a private Xvfb, through
//             WebKitWebDriver (selenium-webdriver).
// Firefox and WebKit play through a private PulseAudio null sink (without a
// sound server their AudioContext never runs); headless chromium needs none.
// Every process started here is tied to this one: it ends with close(), and also
// when node itself dies.
//
//   const engine = await launchEngine('firefox');
//   const tab = await engine.open(url, {width: 540, height: 960});
//   await tab.evaluate(() => document.title); await tab.tap(x, y); await tab.reload();
//   await tab.screenshot('#canvas'); await tab.upload('#song-file', file);
//   await tab.close(); await engine.close();
// Each tab is a first visit: a browser profile of its own (no cache, no service
// worker) that its reloads keep. Going offline is the host going away (its
// server closed), the same in every engine. tab.errors lists the console errors,
// uncaught exceptions and failed requests of the page where the driver sees them
// (chromium, firefox), and is null in webkit, whose driver tells none.
import {spawn} from 'node:child_process';
import {existsSync, mkdtempSync, rmSync} from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import puppeteer from 'puppeteer-core';
import {Builder, By, Origin} from 'selenium-webdriver';

import {launchBrowser, watchErrors} from './harness.mjs';

// What each engine gives a page: WebKitGTK leaves SharedArrayBuffer off, so the
// page plays its build without threads there even when isolated; its service
// worker does not see the page's HTTP cache, so the worker's copy of the site is
// fetched whole again there (the others revalidate what the page has).
export const engineFacts = {
    chromium: {sharedMemory: true, serviceWorkers: true, workerSharesCache: true},
    firefox: {sharedMemory: true, serviceWorkers: true, workerSharesCache: true},
    webkit: {sharedMemory: false, serviceWorkers: true, workerSharesCache: false},
};
export const engineNames = Object.keys(engineFacts);

// TONEFALL_ENGINES=firefox,webkit runs the checks in those engines only.
export function chosenEngines() {
    const asked = (process.env.TONEFALL_ENGINES || '').split(',').map((s) => s.trim()).filter(Boolean);
    for (const name of asked) {
        if (!engineNames.includes(name))
            throw new Error(`TONEFALL_ENGINES: no engine '${name}' (${engineNames.join(', ')})`);
    }
    return asked.length ? asked : engineNames;
}

const firefoxPath = () =>
    find('firefox-esr', [process.env.FIREFOX, '/usr/bin/firefox-esr', '/usr/bin/firefox']);
const miniBrowserPath = () => find('MiniBrowser (libwebkit2gtk-4.1-0)', [
    process.env.MINIBROWSER,
    `/usr/lib/${os.arch() === 'arm64' ? 'aarch64' : 'x86_64'}-linux-gnu/webkit2gtk-4.1/MiniBrowser`
]);
const webkitDriverPath = () =>
    find('WebKitWebDriver (webkit2gtk-driver)', [process.env.WEBKIT_DRIVER, '/usr/bin/WebKitWebDriver']);

function find(what, paths) {
    const found = paths.find((p) => p && existsSync(p));
    if (!found)
        throw new Error(`engines: ${what} not found (scripts/web-test.sh installs it)`);
    return found;
}

// Starts a program in a process group of its own under a small shell that ends
// the whole group when its standard input closes: at stop(), or when node dies
// however it dies. Returns {child, exited, stop()}.
const watchdog =
    'exec 9<&0; "$@" </dev/null & p=$!; (read -r _ <&9; kill -TERM 0) & wait $p; s=$?; trap "" TERM; kill -TERM 0; exit $s';
function spawnTied(command, args, { env = process.env, fds = [] } = {}) {
    const child = spawn('/bin/sh', ['-c', watchdog, 'sh', command, ...args],
                        { env, detached: true, stdio: ['pipe', 'ignore', 'pipe', ...fds] });
    let log = '';
    child.stderr.on('data', (d) => { log = (log + d).slice(-4000); });
    const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
    const stop = async () => {
        child.stdin.end();
        const timer = setTimeout(() => {
            try {
                process.kill(-child.pid, 'SIGKILL');
            } catch {
            }
        }, 5000);
        await exited;
        clearTimeout(timer);
    };
    return { child, exited, stop, log: () => log };
}

// A private X server on the first free display (Xvfb picks it and tells).
async function startXvfb() {
    const x =
        spawnTied('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x1024x24', '-nolisten', 'tcp', '-noreset'],
                  { fds: ['pipe'] });
    const display = await new Promise((resolve, reject) => {
        let out = '';
        x.child.stdio[3].on('data', (d) => {
            out += d;
            if (out.includes('\n'))
                resolve(':' + out.trim());
        });
        x.exited.then(() => reject(new Error('engines: Xvfb did not start: ' + x.log())));
    });
    return { display, stop: x.stop };
}

// A private PulseAudio server with one null sink, listening on a socket in its
// own folder; clients reach it through PULSE_SERVER.
async function startPulse(dir) {
    const env = {
        ...process.env,
        HOME: dir,
        XDG_RUNTIME_DIR: dir,
        PULSE_RUNTIME_PATH: dir,
        XDG_CONFIG_HOME: dir
    };
    const socket = path.join(dir, 'pulse-native');
    const pulse =
        spawnTied('pulseaudio',
                  [
                      '-n', '--daemonize=no', '--exit-idle-time=-1', '--use-pid-file=no', '--disable-shm=yes',
                      '--log-target=stderr', '--load=module-null-sink sink_name=tonefall',
                      `--load=module-native-protocol-unix auth-anonymous=1 socket=${socket}`
                  ],
                  { env });
    const end = Date.now() + 20000;
    while (!(await canConnect(socket))) {
        if (pulse.child.exitCode !== null || Date.now() > end) {
            await pulse.stop();
            throw new Error('engines: PulseAudio did not start: ' + pulse.log());
        }
        await sleep(50);
    }
    return { server: 'unix:' + socket, stop: pulse.stop };
}

const canConnect = (socket) => new Promise((resolve) => {
    const c = net.connect(socket, () => {
        c.destroy();
        resolve(true);
    });
    c.on('error', () => resolve(false));
});
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// A loopback port that was free a moment ago.
const freePort = () => new Promise((resolve, reject) => {
    const s = net.createServer().listen(0, '127.0.0.1', () => {
        const { port } = s.address();
        s.close(() => resolve(port));
    });
    s.on('error', reject);
});

// What an engine needs around it: a scratch folder, and for the windowed ones an
// X server and a sound server. stop() ends them in reverse order.
async function surroundings(name, { display, sound }) {
    const dir = mkdtempSync(path.join(os.tmpdir(), `tonefall-${name}-`));
    const stops = [async () => rmSync(dir, { recursive: true, force: true })];
    const stop = async () => {
        for (const s of stops.reverse())
            await s().catch(() => {});
    };
    try {
        // The browser's own folders (caches, settings) in the scratch folder, never
        // the user's.
        const env = {
            ...process.env,
            HOME: dir,
            XDG_CACHE_HOME: path.join(dir, 'cache'),
            XDG_CONFIG_HOME: path.join(dir, 'config'),
            XDG_DATA_HOME: path.join(dir, 'data'),
            XDG_RUNTIME_DIR: dir,
            NO_AT_BRIDGE: '1'
        };
        if (display) {
            const x = await startXvfb();
            stops.push(x.stop);
            env.DISPLAY = x.display;
            delete env.WAYLAND_DISPLAY;
        }
        if (sound) {
            const pulse = await startPulse(dir);
            stops.push(pulse.stop);
            env.PULSE_SERVER = pulse.server;
        }
        return { dir, env, stop };
    } catch (e) {
        await stop();
        throw e;
    }
}

// A tab of a puppeteer browser in a browser context of its own.
async function puppeteerTab(engine, browser, url, viewport) {
    const context = await browser.createBrowserContext();
    const page = await context.newPage();
    await page.setViewport(viewport);
    const errors = watchErrors(page, []);
    await page.goto(url, { waitUntil: 'load' });
    return {
        engine,
        page,
        errors,
        evaluate: (fn, ...args) => page.evaluate(fn, ...args),
        reload: () => page.reload({ waitUntil: 'load' }).then(() => {}),
        tap: (x, y) => page.mouse.click(x, y),
        screenshot: async (selector) =>
            Buffer.from(await (selector ? (await page.$(selector)).screenshot() : page.screenshot())),
        upload: async (selector, file) => (await page.$(selector)).uploadFile(file),
        close: () => context.close().catch(() => {}),
    };
}

async function launchChromium() {
    const browser = await launchBrowser();
    return {
        name: 'chromium',
        open: (url, viewport = { width: 540, height: 960 }) =>
            puppeteerTab('chromium', browser, url, viewport),
        close: () => browser.close().catch(() => {}),
    };
}

async function launchFirefox() {
    const around = await surroundings('firefox', { display: true, sound: true });
    let browser;
    try {
        browser = await puppeteer.launch({
            browser: 'firefox',
            executablePath: firefoxPath(),
            headless: false,
            env: around.env,
            timeout: 120000,
            protocolTimeout: 120000,
            userDataDir: path.join(around.dir, 'profile'),
            // Sound starts with a tap, as on a phone; nothing of the browser's own
            // (updates, first-run pages) runs beside the game.
            extraPrefsFirefox: { 'media.autoplay.default': 1, 'media.cubeb.backend': 'pulse' }
        });
    } catch (e) {
        await around.stop();
        throw e;
    }
    return {
        name: 'firefox',
        open: (url, viewport = { width: 540, height: 960 }) =>
            puppeteerTab('firefox', browser, url, viewport),
        close: async () => {
            await browser.close().catch(() => {});
            await around.stop();
        },
    };
}

// WebKitWebDriver drives one session, one browser, at a time: each tab is a new
// session (a new MiniBrowser, whose automation profile starts empty).
async function launchWebKit() {
    const around = await surroundings('webkit', { display: true, sound: true });
    // On an X server without a GPU, WebKitGTK's DMA-BUF renderer now and then never
    // shows the page at all on a loaded machine: the game draws its frames, but the
    // window (and so every screenshot) stays empty. Its shared-memory path shows
    // every frame.
    around.env.WEBKIT_DISABLE_DMABUF_RENDERER = '1';
    let driver;
    let port;
    try {
        // The port is chosen before the driver binds it: another program may take it
        // in between, and then the driver exits and another port is tried.
        for (let attempt = 0; !driver; ++attempt) {
            port = await freePort();
            const d = spawnTied(webkitDriverPath(), [`--port=${port}`], { env: around.env });
            const end = Date.now() + 20000;
            while (!(await answers(port)) && d.child.exitCode === null && Date.now() < end)
                await sleep(50);
            if (await answers(port)) {
                driver = d;
            } else {
                await d.stop();
                if (attempt === 2)
                    throw new Error('engines: WebKitWebDriver did not start: ' + d.log());
            }
        }
        around.stopDriver = driver.stop;
    } catch (e) {
        await around.stop();
        throw e;
    }
    const binary = miniBrowserPath();
    let open = null;
    return {
        name: 'webkit',
        open: async (url, viewport = { width: 540, height: 960 }) => {
            if (open)
                throw new Error('engines: webkit runs one tab at a time: close the last one first');
            const session = await new Builder()
                                .usingServer(`http://127.0.0.1:${port}`)
                                .withCapabilities({
                                    browserName: 'MiniBrowser',
                                    'webkitgtk:browserOptions': { binary, args: ['--automation'] },
                                })
                                .build();
            open = session;
            try {
                // The size first: the game lays out its field on the page it starts on.
                await fitWindow(session, viewport);
                await session.get(url);
            } catch (e) {
                open = null;
                await session.quit().catch(() => {});
                throw e;
            }
            const script = (fn, args) =>
                session.executeScript(`return (${fn}).apply(null, arguments)`, ...args);
            return {
                engine: 'webkit',
                session,
                // Not observable through this driver.
                errors: null,
                evaluate: (fn, ...args) => script(fn, args),
                reload: () => session.navigate().refresh(),
                tap: (x, y) => session.actions({ async: true })
                                   .move({ x: Math.round(x), y: Math.round(y), origin: Origin.VIEWPORT })
                                   .press()
                                   .release()
                                   .perform(),
                screenshot: async (selector) =>
                    Buffer.from(await (selector ? session.findElement(By.css(selector)).takeScreenshot()
                                                : session.takeScreenshot()),
                                'base64'),
                // The file field is in the page's bar (a label around it); the driver
                // types the file's path into it, as a user's choice in the dialog.
                upload: (selector, file) =>
                    session
                        .executeScript(`document.querySelector(arguments[0]).style.display = 'block'`,
                                       selector)
                        .then(() => session.findElement(By.css(selector)).sendKeys(file)),
                close: async () => {
                    open = null;
                    await session.quit().catch(() => {});
                },
            };
        },
        close: async () => {
            if (open)
                await open.quit().catch(() => {});
            open = null;
            await around.stopDriver();
            await around.stop();
        },
    };
}

// The driver's status answers once it listens.
async function answers(port) {
    try {
        const r = await fetch(`http://127.0.0.1:${port}/status`);
        return r.ok;
    } catch {
        return false;
    }
}

// Sizes the window so that its page, not the window with its chrome, has the
// size. A new size reaches the page a moment after the driver sets it: the page's
// size is read until it holds still before the window is set again.
async function fitWindow(session, { width, height }) {
    const win = session.manage().window();
    const inner = () => session.executeScript('return innerWidth + "x" + innerHeight');
    await win.setRect({ x: 0, y: 0, width, height });
    let last = null;
    for (const end = Date.now() + 15000; Date.now() < end;) {
        await sleep(100);
        const now = await inner();
        if (now === `${width}x${height}`)
            return;
        if (now !== last) {
            last = now;
            continue;
        }
        const [w, h] = now.split('x').map(Number);
        const rect = await win.getRect();
        await win.setRect({ width: rect.width + width - w, height: rect.height + height - h });
        last = null;
    }
    throw new Error(`engines: webkit's page stays ${await inner()}, not ${width}x${height}`);
}

const launchers = {
    chromium: launchChromium,
    firefox: launchFirefox,
    webkit: launchWebKit
};

// Starts an engine by name: {name, open(url, viewport), close()}.
export function launchEngine(name) {
    const launch = launchers[name];
    if (!launch)
        throw new Error(`engines: no engine '${name}'`);
    return launch();
}
