// The site's service worker: it keeps a copy of every file of the site for
// offline play, and gives each response the cross-origin isolation headers, so
// that the game's threads run on a static host that does not send them.
'use strict';

// Filled in by the build: the site's files and a digest of their contents.
const VERSION = '@VERSION@';
const FILES = @FILES@;
const CACHE = 'tonefall-' + VERSION;
// Only the site's own files are kept, not songs fetched by address.
const KEPT = new Set(FILES.map((f) => new URL(f, self.location).href));

self.addEventListener('install', (event) => {
  // Each file checked with the server (a copy the page has just loaded is not
  // sent again).
  event.waitUntil(caches.open(CACHE)
    .then((cache) => cache.addAll(FILES.map((f) => new Request(f, {cache: 'no-cache'}))))
    .then(() => self.skipWaiting()));
});

// Pages already open stay with what served them; the next load comes through
// this worker. (Taking over a page in the middle of its start-up would hand its
// remaining files to another server.) A page that needs the worker's headers at
// once asks for it, below.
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

// The server first, so that a page online always gets one build, the newest;
// the cache when the server cannot be reached. What the server sends is kept,
// so the offline copy is the last one played.
async function answer(event) {
  const request = event.request;
  const cache = await caches.open(CACHE);
  // A page address carries the run's options in its query: the page is the same.
  const navigate = request.mode === 'navigate';
  const url = new URL(request.url);
  if (navigate) url.search = '';
  const key = url.href;
  let response;
  try {
    response = await fetch(request);
  } catch (e) {
    const cached = await cache.match(key, {ignoreSearch: navigate}) ||
      (navigate ? await cache.match('./') : undefined);
    if (cached) return isolated(cached);
    throw e;
  }
  if (response.status === 200 && response.type === 'basic' && KEPT.has(key)) {
    // Stored beside the page's own reading of it, which need not wait.
    const copy = response.clone();
    event.waitUntil(cache.match(key).then((kept) => {
      const tag = copy.headers.get('ETag');
      return kept && tag && kept.headers.get('ETag') === tag ? undefined : cache.put(key, copy);
    }));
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

self.addEventListener('message', (event) => {
  if (event.data === 'claim') event.waitUntil(self.clients.claim());
});
