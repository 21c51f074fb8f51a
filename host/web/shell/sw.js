// The site's service worker: it keeps a copy of every file of one build of the
// site and serves a returning visit from it at once, whatever the network does;
// the browser looks for a new build in the background (it fetches this file again
// on a visit), and a new one is kept whole beside the old before it takes over,
// so that the next visit starts with it and no page ever mixes two builds. It
// also gives each response the cross-origin isolation headers, so that on a host
// that sends none a visit through it can have the build with threads.
'use strict';

// Filled in by the build: a digest of the site's contents, the files every page
// loads, and each build's own files (with threads and without).
const VERSION = '@VERSION@';
// clang-format off
const FILES = @FILES@;
const BUILDS = @BUILDS@;
// clang-format on
const CACHE = 'tonefall-' + VERSION;
// Only the site's own files are kept, not songs fetched by address.
const KEPT = new Set(FILES.concat(...Object.values(BUILDS)).map((f) => new URL(f, self.location).href));

// Each file checked with the server (a copy the page has just loaded is not sent again).
const keepFiles = (cache, files) => cache.addAll(files.map((f) => new Request(f, { cache: 'no-cache' })));
const buildFiles = (names) => [].concat(...names.map((n) => BUILDS[n] || []));
const keepBuilds = (cache, names) => keepFiles(cache, buildFiles(names));

async function keepMissing(cache, names) {
    const files = buildFiles(names);
    const kept = await Promise.all(files.map((f) => cache.match(new URL(f, self.location).href)));
    return keepFiles(cache, files.filter((f, i) => !kept[i]));
}

// The builds that an older copy of the site held: a new one keeps the same.
async function keptBefore() {
    const names = new Set();
    for (const key of await caches.keys()) {
        if (!key.startsWith('tonefall-') || key === CACHE)
            continue;
        const old = await caches.open(key);
        for (const [name, files] of Object.entries(BUILDS)) {
            const wasm = files.find((f) => f.endsWith('.wasm'));
            if (wasm && await old.match(new URL(wasm, self.location).href))
                names.add(name);
        }
    }
    return [...names];
}

// The page and what every build shares; a page tells which builds it needs (a
// phone keeps one build's files, not both). The new build waits until the pages
// of the old one have started (they say so, below) or are gone.
self.addEventListener('install', (event) => {
    event.waitUntil(caches.open(CACHE).then(async (cache) => {
        await keepFiles(cache, FILES);
        await keepBuilds(cache, await keptBefore());
    }));
});

self.addEventListener('activate', (event) => {
    event.waitUntil(caches.keys().then(
        (keys) => Promise.all(
            keys.filter((k) => k.startsWith('tonefall-') && k !== CACHE).map((k) => caches.delete(k)))));
});

function isolated(response) {
    // Opaque and error responses cannot be rebuilt; redirects keep their own headers.
    if (!response || response.status === 0 || response.type === 'opaqueredirect')
        return response;
    const headers = new Headers(response.headers);
    // The body here is already decoded.
    headers.delete('Content-Encoding');
    headers.delete('Content-Length');
    headers.set('Cross-Origin-Opener-Policy', 'same-origin');
    headers.set('Cross-Origin-Embedder-Policy', 'require-corp');
    headers.set('Cross-Origin-Resource-Policy', 'same-origin');
    return new Response(response.body, { status: response.status, statusText: response.statusText, headers });
}

// The kept copy first; the server for what is not kept (a song by address, a
// file of a build this worker does not know).
async function answer(event) {
    const request = event.request;
    const cache = await caches.open(CACHE);
    // A page address carries the run's options in its query: the page is the same.
    const navigate = request.mode === 'navigate';
    const url = new URL(request.url);
    if (navigate)
        url.search = '';
    const key = url.href;
    const cached = await cache.match(key) || (navigate ? await cache.match('./') : undefined);
    if (cached)
        return isolated(cached);
    const response = await fetch(request);
    if (response.status === 200 && response.type === 'basic' && KEPT.has(key)) {
        // A file the install could not keep: kept now, beside the page's own reading.
        const copy = response.clone();
        event.waitUntil(cache.put(key, copy));
    }
    return isolated(response);
}

self.addEventListener('fetch', (event) => {
    const request = event.request;
    if (request.method !== 'GET' || new URL(request.url).origin !== self.location.origin)
        return;
    // A request for part of a file goes to the server as it is.
    if (request.headers.has('range'))
        return;
    event.respondWith(answer(event));
});

// A page that has started (every file of its build loaded) lets a new build take
// over for the next visit.
// A page asks for the builds it will need, and hears back once they are kept.
self.addEventListener('message', (event) => {
    const m = event.data;
    if (m === 'started') {
        event.waitUntil(self.skipWaiting());
    } else if (m && Array.isArray(m.keep)) {
        const reply = (text) => event.ports[0] && event.ports[0].postMessage(text);
        // Only what is missing: a kept file that a page is reading now is not rewritten.
        event.waitUntil(caches.open(CACHE)
                            .then((cache) => keepMissing(cache, m.keep))
                            .then(() => reply('kept'), (e) => reply('not kept: ' + e.message)));
    }
});
