// The page as an installable app: the service worker that keeps the site for
// offline play, and cross-origin isolation where the host does not give it (the
// worker adds the headers; the page then loads once more, through it).
//
// window.tonefallShell.ready is a promise that settles when the game may start;
// it never settles when the page is about to load again.
'use strict';

(function () {
  let start;
  const shell = {reloading: false, ready: new Promise((resolve) => { start = resolve; })};
  window.tonefallShell = shell;
  const key = 'tonefall-isolation-reload';
  if (!('serviceWorker' in navigator) || !window.isSecureContext) {
    start();
    return;
  }
  // One extra load at most: a browser that stays unisolated through the worker
  // gets the page's own message instead of a reload loop.
  const needReload = !window.crossOriginIsolated && !sessionStorage.getItem(key);
  if (window.crossOriginIsolated) sessionStorage.removeItem(key);
  shell.reloading = needReload;
  if (!needReload) start();
  const reload = () => {
    sessionStorage.setItem(key, '1');
    location.reload();
  };
  // The worker's first download of the site waits until the page has loaded,
  // so that it never delays the game's start; isolation cannot wait.
  const register = () => navigator.serviceWorker.register('sw.js');
  const registered = needReload ? register() :
    new Promise((resolve, reject) => window.addEventListener('load', () => register().then(resolve, reject), {once: true}));
  registered.then(() => {
    if (!needReload) return;
    if (navigator.serviceWorker.controller) {
      reload();
      return;
    }
    navigator.serviceWorker.addEventListener('controllerchange', reload, {once: true});
    // A worker that was already active (the page was loaded past it) takes this
    // page over on request.
    navigator.serviceWorker.ready.then((reg) => reg.active && reg.active.postMessage('claim'));
  }, (e) => {
    console.warn('Tonefall: no offline play: the service worker did not start (' + e.message + ')');
    shell.reloading = false;
    start();
  });
})();
