// The page as an installable app: the service worker that keeps the site for
// offline play. It also gives its responses the cross-origin isolation headers,
// so that a later visit to a host that sends none can have the build with
// threads; the page never waits for that: a page that comes up without isolation
// plays the build without threads at once.
//
// window.tonefallShell.ready is a promise that settles when the game may start
// (at once); the page calls window.tonefallShell.loaded() once its module, data
// and song are in, and window.tonefallShell.started() once every file of its
// build has loaded: a newer build found meanwhile then takes over for the next visit.
'use strict';

(function() {
let started;
let loaded;
let kept;
// kept: settles once the worker holds every file this browser's pages will load.
const shell = {
    ready: Promise.resolve(),
    started: () => started(),
    loaded: () => loaded(),
    kept: new Promise((resolve) => { kept = resolve; })
};
const whenStarted = new Promise((resolve) => { started = resolve; });
const whenLoaded = new Promise((resolve) => { loaded = resolve; });
window.tonefallShell = shell;
if (!('serviceWorker' in navigator) || !window.isSecureContext)
    return;
// The worker's first download of the site waits until the page has loaded its
// module, data and song (it calls window.tonefallShell.loaded()): on a slow link it would
// otherwise share the line with the page's own files, and fetch the song again
// while the page still fetches it. (A page the worker already serves needs no
// hurry either: the browser looks for a new build on each visit by itself.)
const registered = whenLoaded.then(() => navigator.serviceWorker.register('sw.js'));
registered.catch((e) => {
    console.warn('Tonefall: no offline play: the service worker did not start (' + e.message + ')');
});
// The builds to keep: the one this page can run, and where the page is not
// isolated, also the one with threads that a load through the worker (which
// isolates it) may take.
const canThreads = window.crossOriginIsolated && typeof SharedArrayBuffer === 'function' &&
                   !new URLSearchParams(location.search).has('nothreads');
const keep = canThreads ? ['threads'] : window.crossOriginIsolated ? ['nothreads'] : ['nothreads', 'threads'];
registered
    .then((reg) => {
        const workers = [...new Set([reg.installing, reg.waiting, reg.active].filter(Boolean))];
        return Promise.all(workers.map((worker) => new Promise((resolve, reject) => {
                                           const channel = new MessageChannel();
                                           channel.port1.onmessage = (e) =>
                                               (e.data === 'kept' ? resolve() : reject(new Error(e.data)));
                                           worker.postMessage({ keep: keep }, [channel.port2]);
                                       })));
    })
    .then(kept, (e) => console.warn('Tonefall: offline play may miss files: ' + e.message));
// A new build, once kept whole, takes over when this page no longer loads files.
Promise.all([registered, whenStarted]).then(([reg]) => {
    const handOver = () => reg.waiting && reg.waiting.postMessage('started');
    handOver();
    reg.addEventListener('updatefound', () => {
        const worker = reg.installing;
        if (worker)
            worker.addEventListener('statechange', () => worker.state === 'installed' && handOver());
    });
}, () => {});
})();
