// The site's service worker: it keeps every file of this build for offline play,
// and gives each response the cross-origin isolation headers, so that the game's
// threads run on a static host that does not send them.
'use strict';

// Filled in by the build: the site's files and a digest of their contents.
const VERSION = '@VERSION@';
const FILES = @FILES@;
const CACHE = 'tonefall-' + VERSION;

self.addEventListener('install', (event) => {
  // Each file checked with the server (a copy the page has just loaded is not
  // sent again), so that one build's files are never mixed with another's.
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

async function answer(request) {
  const cache = await caches.open(CACHE);
  // A page address carries the run's options in its query: the page is the same.
  const navigate = request.mode === 'navigate';
  const cached = await cache.match(request, {ignoreSearch: navigate}) ||
    (navigate ? await cache.match('./', {ignoreSearch: true}) || await cache.match('index.html', {ignoreSearch: true}) : undefined);
  if (cached) return isolated(cached);
  return isolated(await fetch(request));
}

self.addEventListener('fetch', (event) => {
  const request = event.request;
  if (request.method !== 'GET' || new URL(request.url).origin !== self.location.origin) return;
  // A request for part of a file goes to the server as it is.
  if (request.headers.has('range')) return;
  event.respondWith(answer(request));
});

self.addEventListener('message', (event) => {
  if (event.data === 'claim') event.waitUntil(self.clients.claim());
});
