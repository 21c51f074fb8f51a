// The site's service worker: it keeps a copy of every file of one build of the
// site and serves a returning visit from it at once, whatever the network does;
// the browser looks for a new build in the background (it fetches this file again
// on a visit), and a new one is kept whole beside the old before it takes over,
// so that the next visit starts with it and no page ever mixes two builds. It
// also gives each response the cross-origin isolation headers, so that on a host
// that sends none a visit through it can have the build with threads.
'use strict';

// Filled in by the build: the site's files and a digest of their contents.
const VERSION = '@VERSION@';
const FILES = @FILES@;
const CACHE = 'tonefall-' + VERSION;
// Only the site's own files are kept, not songs fetched by address.
const KEPT = new Set(FILES.map((f) => new URL(f, self.location).href));

self.addEventListener('install', (event) => {
  // Each file checked with the server (a copy the page has just loaded is not
  // sent again). The new build waits until the pages of the old one have
  // started (they say so, below) or are gone.
  event.waitUntil(caches.open(CACHE)
    .then((cache) => cache.addAll(FILES.map((f) => new Request(f, {cache: 'no-cache'})))));
});

self.addEventListener('activate', (event) => {
  event.waitUntil(caches.keys()
    .then((keys) => Promise.all(keys.filter((k) => k.startsWith('tonefall-') && k !== CACHE).map((k) => caches.delete(k)))));
});

function isolated(response) {
  // Opaque and error responses cannot be rebuilt; redirects keep their own headers.
  if (!response || response.status === 0 || response.type === 'opaqueredirect') return response;
  const headers = new Headers(response.headers);
  // The body here is already decoded.
  headers.delete('Content-Encoding');
  headers.delete('Content-Length');
  headers.set('Cross-Origin-Opener-Policy', 'same-origin');
  headers.set('Cross-Origin-Embedder-Policy', 'require-corp');
  headers.set('Cross-Origin-Resource-Policy', 'same-origin');
  return new Response(response.body, {status: response.status, statusText: response.statusText, headers});
}

// The kept copy first; the server for what is not kept (a song by address, a
// file of a build this worker does not know).
async function answer(event) {
  const request = event.request;
  const cache = await caches.open(CACHE);
  // A page address carries the run's options in its query: the page is the same.
  const navigate = request.mode === 'navigate';
  const url = new URL(request.url);
  if (navigate) url.search = '';
  const key = url.href;
  const cached = await cache.match(key) || (navigate ? await cache.match('./') : undefined);
  if (cached) return isolated(cached);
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
  if (request.method !== 'GET' || new URL(request.url).origin !== self.location.origin) return;
  // A request for part of a file goes to the server as it is.
  if (request.headers.has('range')) return;
  event.respondWith(answer(event));
});

// A page that has started (every file of its build loaded) lets a new build take
// over for the next visit.
self.addEventListener('message', (event) => {
  if (event.data === 'started') event.waitUntil(self.skipWaiting());
});
