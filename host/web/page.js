// The page's side of the game: it takes the run's options from the address, puts
// the song and the resources into the module's file system, takes a player's own
// song from the file button or a drop, and turns fullscreen on and off. The
// canvas's input, its size and the page's visibility are the module's surface's.
'use strict';

(function() {
const canvas = document.getElementById('canvas');
const messageBox = document.getElementById('message');
const config = Object.assign({
    // A song is held whole in memory (the file system keeps it there): refuse what a
    // phone cannot hold before reading any of it.
    maxSongBytes: Math.min(512, (navigator.deviceMemory || 4) * 64) * 1024 * 1024,
    // A chosen song is tried on its first bytes only (its header and first sound);
    // the whole file is read for that only where they do not tell.
    probeBytes: 16 * 1024 * 1024,
},
                             window.tonefallConfig || {});

// One line for the player; with `seconds`, it goes after them, as the desktop's
// title bar lets a bad file's line go.
let messageTimer = 0;
function show(text, seconds = 0) {
    clearTimeout(messageTimer);
    messageBox.textContent = text;
    messageBox.hidden = !text;
    if (text && seconds)
        messageTimer = setTimeout(() => show(''), seconds * 1000);
}
const kBadFileSeconds = 5;

let resolveEnded;
const api = {
    ended: new Promise((resolve) => { resolveEnded = resolve; }),
    message: () => (messageBox.hidden ? '' : messageBox.textContent),
};
window.tonefall = api;

// The app shell (service worker, isolation) may load the page once more first:
// the game starts when it says so.
(window.tonefallShell ? window.tonefallShell.ready : Promise.resolve()).then(() => {
    // The build the page's head chose and asked for (index.html).
    const threads = window.tonefallBuild === 'threads';
    const early = window.tonefallEarly;
    let earlyData = null; // the data file's bytes, once here
    api.build = threads ? 'threads' : 'nothreads';
    const Shared = threads ? SharedArrayBuffer : ArrayBuffer;
    const moduleName = threads ? 'tonefall' : 'tonefall-nothreads';
    // Without WebGL or WebAssembly the module cannot run: say so in words.
    if (typeof WebAssembly !== 'object') {
        show('Tonefall needs WebAssembly, and this browser offers none (it may be switched off).');
        resolveEnded({ status: 1, message: 'no WebAssembly' });
        return;
    }
    if (!document.createElement('canvas').getContext('webgl')) {
        show('Tonefall needs WebGL, and this browser offers none (it may be switched off).');
        resolveEnded({ status: 1, message: 'no WebGL' });
        return;
    }

    // The runner's options, from the address: ?headless&autoplay&frames=900&song=URL&trace
    // (lockstep is another name for headless). Files go to the module's file system:
    // songs and scripts are fetched there, what a run writes is kept in /out.
    const flags = new Set(['headless', 'autoplay', 'verbose']);
    const params = new URLSearchParams(location.search);
    const args = [];
    const fetches = []; // [url, path]
    const outName = (value, fallback) => '/out/' + ((value || fallback).split('/').pop() || fallback);
    for (const [key, value] of params) {
        if (key === 'lockstep' || flags.has(key)) {
            args.push('--' + (key === 'lockstep' ? 'headless' : key));
        } else if (key === 'song' || key === 'script') {
            const path =
                (key === 'song' ? '/songs/' : '/input/') + decodeURIComponent(value.split('/').pop() || key);
            fetches.push([value, path]);
            args.push('--' + key, path);
        } else if (key === 'trace' || key === 'audio-out') {
            args.push('--' + key, outName(value, key === 'trace' ? 'trace.jsonl' : 'audio.wav'));
        } else if (key === 'screenshot') {
            const [frame, file] = value.split(':');
            args.push('--screenshot', frame + ':' + outName(file, 'frame-' + frame + '.png'));
        } else if (key === 'frames' || key === 'seed' || key === 'size') {
            args.push('--' + key, value);
        }
    }
    const storedSong = !params.has('song') && sessionStorage.getItem('tonefall-song');
    let ready = false;   // the module's runtime is up
    let heldSong = null; // a file dropped before then
    // The bundled song's package, fetched as soon as the module's own files are in
    // (not after them and its start: on a slow link, taken side by side with the
    // wasm it would hold the title back by its whole size). A lockstep, autoplayed or
    // scripted run waits for it before its first frame, as the native runner has its song at start; a
    // player sees the title at once and the song is handed over when it is here (a
    // tap on Play waits for it).
    const waitForSong = ['--headless', '--autoplay', '--script'].some((a) => args.includes(a));
    const moduleIn = moduleFiles([moduleName + '.wasm', 'tonefall-resources.data']);
    const pkg = params.has('song') ? null : fetchPackage('tonefall.pkg', moduleIn);
    // The notes' sprites: where the title shows before the song, they come beside
    // the song's package and are in place before it is handed over (no note flies
    // before the song plays); every other run has them before its first frame.
    const notesLate = !!pkg && !waitForSong && !storedSong;
    const notes = fetchNotes(notesLate ? moduleIn : Promise.resolve());
    // The song's package, and with it the notes where they come late.
    const songIn = pkg ? Promise.all([pkg.done, notesLate ? notes : null]) : null;

    const Module = {
      canvas: canvas,
      // Tests: a record of every frame Web Audio plays, from the audio thread.
      audioTap: config.audioTapFrames ? {
        samples: new Int16Array(new Shared(config.audioTapFrames * 4)),
        count: new Int32Array(new Shared(4)),
      } : null,
      arguments: args,
      // The wasm and the data file as the page's head fetched them (index.html).
      instantiateWasm: (imports, receive) => {
        early.wasm.then((r) => (/^application\/wasm/.test(r.headers.get('Content-Type') || '')
                                  ? WebAssembly.instantiateStreaming(r, imports)
                                  : r.arrayBuffer().then((bytes) => WebAssembly.instantiate(bytes, imports))))
          .then((got) => receive(got.instance, got.module),
                (e) => show('cannot load ' + moduleName + '.wasm: ' + e.message));
        return {};
      },
      getPreloadedPackage: (name) => (/tonefall-resources\.data$/.test(name) ? earlyData : null),
      print: (text) => console.log(text),
      printErr: (text) => (/^(E|F)\//.test(text) ? console.error(text) : console.warn(text)),
      preRun: [() => {
        FS.mkdir('/out');
        FS.mkdir('/songs');
        FS.mkdir('/input');
        if (!notesLate) {
          addRunDependency('notes');
          notes.then((n) => {
            placeNotes(n);
            removeRunDependency('notes');
          });
        }
        if (pkg && (waitForSong || pkg.bytes)) {
          addRunDependency('package');
          songIn.then(([, n]) => {
            placePackage();
            if (n) placeNotes(n);
            removeRunDependency('package');
          });
        } else if (pkg) {
          Module.packageComing = true;
          songIn.then(([, n]) => {
            placePackage();
            if (n) placeNotes(n);
            Module._tonefall_package_arrived();
          });
        }
        for (const [url, path] of fetches) {
          addRunDependency(path);
          fetch(url).then((r) => {
            if (!r.ok) throw new Error(url + ': ' + r.status + ' ' + r.statusText);
            return r.arrayBuffer();
          }).then((bytes) => {
            FS.writeFile(path, new Uint8Array(bytes), {canOwn: true});
            removeRunDependency(path);
          }, (e) => {
            show('cannot fetch ' + e.message);
            removeRunDependency(path);
          });
        }
        if (storedSong) {
          addRunDependency('stored song');
          loadStoredSong().then(async (song) => {
            if (song) {
              // Read whole into one buffer, which the file system then owns: the
              // song is held once (the stored copy stays on disk).
              const path = '/songs/' + song.name.replace(/\//g, '_');
              try {
                FS.writeFile(path, await storedBytes(song), {canOwn: true});
                Module.arguments.push('--song', path);
                bundledButton.hidden = false;
              } catch (e) {
                // The bundled song plays instead, and the tab forgets this one.
                show('cannot play ' + song.name + ': ' + unreadable(e), kBadFileSeconds);
                await forgetSong();
              }
            }
            removeRunDependency('stored song');
          });
        }
      }],
      onRuntimeInitialized: () => {
        ready = true;
        songButton.disabled = false;
        // A file dropped while the module loaded is taken now.
        if (heldSong) takeSong(heldSong);
        heldSong = null;
        if (window.tonefallShell && window.tonefallShell.loaded)
          (songIn || Promise.resolve()).then(() => window.tonefallShell.loaded());
        startedSoon();
        // While a song plays, the page's buttons leave the field to it.
        setInterval(() => {
          const s = api.status();
          document.body.classList.toggle('playing', !!s && s.state === 1);
        }, 250);
      },
      onRunEnd: (status, message) => {
        if (message) show(message);
        resolveEnded({status: status, message: message});
      },
    };
    window.Module = Module;

    // The package's bytes as they arrive, with a line for the player once the title
    // shows and the song is still on its way. `done` settles either way.
    function fetchPackage(url, after) {
        const got = { bytes: null, received: 0, length: 0, failed: '' };
        let progress = '';
        got.done = (async () => {
            try {
                await after;
                const r = await fetch(url);
                if (!r.ok)
                    throw new Error(url + ': ' + r.status + ' ' + r.statusText);
                got.length = Number(r.headers.get('Content-Length')) || 0;
                const reader = r.body.getReader();
                const parts = [];
                for (;;) {
                    const { done, value } = await reader.read();
                    if (done)
                        break;
                    parts.push(value);
                    got.received += value.length;
                    // Another line (a dropped file's that cannot play) is not covered by it.
                    if (ready && got.length && (!api.message() || api.message() === progress)) {
                        progress =
                            'The song is on its way: ' + Math.floor((100 * got.received) / got.length) + '%';
                        show(progress);
                    }
                }
                const bytes = new Uint8Array(got.received);
                let at = 0;
                for (const part of parts) {
                    bytes.set(part, at);
                    at += part.length;
                }
                got.bytes = bytes;
                if (progress && api.message() === progress)
                    show('');
            } catch (e) {
                got.failed = e.message;
            }
            got.settled = true;
        })();
        return got;
    }
    // Settles once every named file of the site has arrived (or after a while, on a
    // browser that does not tell).
    function moduleFiles(names) {
        return new Promise((resolve) => {
            if (typeof PerformanceObserver !== 'function') {
                resolve();
                return;
            }
            const waiting = new Set(names);
            const observer = new PerformanceObserver((list) => {
                for (const entry of list.getEntries())
                    waiting.delete(entry.name.split('/').pop().split('?')[0]);
                if (!waiting.size)
                    done();
            });
            const timer = setTimeout(() => done(), 20000);
            const done = () => {
                observer.disconnect();
                clearTimeout(timer);
                resolve();
            };
            observer.observe({ type: 'resource', buffered: true });
        });
    }
    // The notes' sprites and where each lies among their bytes; { failed } if not.
    function fetchNotes(after) {
        const get = (url, as) => fetch(url).then((r) => {
            if (!r.ok)
                throw new Error(url + ': ' + r.status + ' ' + r.statusText);
            return r[as]();
        });
        return after
            .then(() => Promise.all(
                      [get('tonefall-notes.json', 'json'), get('tonefall-notes.data', 'arrayBuffer')]))
            .then(([index, bytes]) => ({ files: index.files, bytes: new Uint8Array(bytes) }),
                  (e) => ({ failed: e.message }));
    }
    function placeNotes(n) {
        if (n.failed) {
            show('cannot fetch ' + n.failed);
            return;
        }
        for (const f of n.files) {
            const at = f.filename.lastIndexOf('/');
            FS.createPath('/', f.filename.slice(1, at), true, true);
            FS.writeFile(f.filename, n.bytes.subarray(f.start, f.end));
        }
    }
    function placePackage() {
        if (pkg.bytes)
            FS.writeFile('/tonefall.pkg', pkg.bytes, { canOwn: true });
        else
            show('cannot fetch ' + pkg.failed);
        pkg.bytes = null; // the module's file system has it now
    }

    // Once every file of this build has loaded (the module, its data, the song,
    // the audio worklet), the app shell may make its copy of the site, or let a
    // newer build take over for the next visit.
    function startedSoon(tries = 40) {
        const audio = Module.webAudio;
        if (!window.tonefallShell || !window.tonefallShell.started)
            return;
        if (pkg && !pkg.settled) {
            pkg.done.then(() => startedSoon(tries));
            return;
        }
        if (tries > 0 && audio && !audio.node) {
            setTimeout(() => startedSoon(tries - 1), 250);
            return;
        }
        window.tonefallShell.started();
    }

    // What tests and tools read back: the last frame's state and the files a run
    // wrote; null before the module is ready.
    const json = (f) => (ready ? JSON.parse(Module.UTF8ToString(f())) : null);
    api.status = () => json(Module._tonefall_status);
    api.song = () => json(Module._tonefall_song);
    api.notes = () => json(Module._tonefall_notes);
    // Frames of silence Web Audio played for want of sound from the game.
    api.underruns = () => (Module.webAudio ? Module.webAudio.underrunFrames() : 0);
    // Without a sound device the game plays muted, and says so in one line.
    api.muted = () => !!(Module.webAudio && Module.webAudio.muted) || noSound;
    let noSound = false;
    Module.onAudioMuted = (why) => {
        noSound = true;
        show(why.charAt(0).toUpperCase() + why.slice(1) + '.');
    };
    Module.onAudioUnmuted = () => {
        noSound = false;
        show('');
    };
    api.readFile = (path, encoding) => FS.readFile(path, encoding ? { encoding: encoding } : undefined);
    api.trace = () => FS.readFile(outName(params.get('trace'), 'trace.jsonl'), { encoding: 'utf8' });

    document.getElementById('fullscreen-button').addEventListener('click', () => {
        if (document.fullscreenElement)
            document.exitFullscreen();
        else
            document.documentElement.requestFullscreen().catch(() => {});
    });

    // A player's own song: the file button or a drop. The kit tries it first, in this
    // module; the game takes its song once, at start, so a song that plays starts the
    // page again with it (kept for this tab meanwhile).
    const songButton = document.getElementById('song-file');
    songButton.disabled = true;
    songButton.addEventListener('change', () => {
        if (songButton.files.length)
            takeSong(songButton.files[0]);
        songButton.value = '';
    });
    document.addEventListener('dragover', (e) => {
        e.preventDefault();
        document.body.classList.add('dragging');
    });
    document.addEventListener('dragleave', () => document.body.classList.remove('dragging'));
    document.addEventListener('drop', (e) => {
        e.preventDefault();
        document.body.classList.remove('dragging');
        if (e.dataTransfer.files.length)
            takeSong(e.dataTransfer.files[0]);
    });

    function megabytes(n) {
        return (n / (1024 * 1024)).toFixed(n < 10 * 1024 * 1024 ? 1 : 0) + ' MB';
    }

    async function takeSong(file) {
        if (!ready) {
            heldSong = file;
            return;
        }
        if (file.size > config.maxSongBytes) {
            show('cannot play ' + file.name + ': too large for this browser (' + megabytes(file.size) +
                     ', at most ' + megabytes(config.maxSongBytes) + ')',
                 kBadFileSeconds);
            return;
        }
        show('');
        // The kit tries the file's first bytes; only a file whose header and first
        // sound lie further in is read whole for that. Either way the page keeps no
        // copy: the song itself is stored, and the page that starts again reads it.
        let why;
        try {
            why = await probe(file.size > config.probeBytes ? file.slice(0, config.probeBytes) : file);
            if (why && file.size > config.probeBytes)
                why = await probe(file);
        } catch (e) {
            show('cannot play ' + file.name + ': ' + unreadable(e), kBadFileSeconds);
            return;
        }
        if (why) {
            // The desktop's line; the game stays where it is.
            show('cannot play ' + file.name + ': ' + why, kBadFileSeconds);
            return;
        }
        try {
            await storeSong({ name: file.name, file: file });
        } catch {
            try {
                await storeParts(file);
            } catch (e) {
                show('cannot play ' + file.name + ': ' +
                         (e instanceof RangeError ? 'too large for this browser'
                                                  : 'this browser cannot keep it (' + e.message + ')'),
                     kBadFileSeconds);
                return;
            }
        }
        sessionStorage.setItem('tonefall-song', file.name);
        location.reload();
    }

    // Empty when the kit can play the bytes of the blob, else why not.
    async function probe(blob) {
        const path = '/input/probe';
        const bytes = await readWhole(blob);
        // The file system takes the bytes as they are (canOwn) rather than a copy.
        FS.writeFile(path, bytes, { canOwn: true });
        try {
            return Module.ccall('tonefall_probe', 'string', ['string'], [path]);
        } finally {
            FS.unlink(path);
            release(bytes);
        }
    }

    // The blob's bytes in one buffer of its size. A FileReader fills a buffer made
    // at the size at once in every engine (Firefox's blob.arrayBuffer() holds a
    // quarter more while it reads); reading in pieces would leave the pieces for
    // the collector, as much again.
    function readWhole(blob) {
        return new Promise((resolve, reject) => {
            const reader = new FileReader();
            reader.onload = () => resolve(new Uint8Array(reader.result));
            reader.onerror = () => reject(reader.error);
            reader.readAsArrayBuffer(blob);
        });
    }

    // Lets a buffer's memory go now rather than at the collector's next round
    // (which may come after the page has started again and read the song).
    function release(bytes) {
        if (bytes.buffer.transfer)
            bytes.buffer.transfer(0);
    }

    // The player's words for a file the page could not read: a buffer of its size
    // that the browser would not give is a RangeError.
    function unreadable(e) {
        return e instanceof RangeError ? 'too large for this browser' : 'cannot read it';
    }

    // The chosen song waits in IndexedDB across the page's restart.
    function songStore(mode, use) {
        return new Promise((resolve, reject) => {
            const open = indexedDB.open('tonefall', 1);
            open.onupgradeneeded = () => open.result.createObjectStore('songs');
            open.onerror = () => reject(open.error);
            open.onsuccess = () => {
                // A value the store cannot take may throw here, or fail its request
                // with no error on the transaction.
                const db = open.result;
                try {
                    const tx = db.transaction('songs', mode);
                    const request = use(tx.objectStore('songs'));
                    tx.oncomplete = () => {
                        db.close();
                        resolve(request.result);
                    };
                    tx.onerror = tx.onabort = () => {
                        db.close();
                        reject(request.error || tx.error || new Error('the song store failed'));
                    };
                } catch (e) {
                    db.close();
                    reject(e);
                }
            };
        });
    }
    // Back from one's own song to the bundled one.
    const bundledButton = document.getElementById('bundled-button');
    bundledButton.addEventListener('click', async () => {
        await forgetSong();
        location.reload();
    });
    async function forgetSong() {
        sessionStorage.removeItem('tonefall-song');
        await songStore('readwrite', (store) => store.clear()).catch(() => {});
    }
    // The song itself: the browser keeps a File on disk. (Not with a clear() in
    // the same transaction: where the put fails, WebKit then never ends it.)
    function storeSong(song) {
        return songStore('readwrite', (store) => store.put(song, 'chosen'));
    }
    // A browser that keeps no files in its store (WebKit's private windows) keeps
    // the bytes, in parts: a value of the song's size is copied several times over
    // while the store takes it, and again as it gives it back.
    const kPartBytes = 4 * 1024 * 1024;
    async function storeParts(file) {
        await songStore('readwrite', (store) => store.clear());
        const parts = Math.ceil(file.size / kPartBytes);
        for (let i = 0; i < parts; ++i) {
            const bytes = await readWhole(file.slice(i * kPartBytes, (i + 1) * kPartBytes));
            await songStore('readwrite', (store) => store.put(bytes, i));
            release(bytes);
        }
        await songStore('readwrite',
                        (store) => store.put({ name: file.name, size: file.size, parts }, 'chosen'));
    }
    function loadStoredSong() {
        return songStore('readonly', (store) => store.get('chosen')).catch(() => null);
    }
    // The stored song's bytes, in one buffer of its size.
    async function storedBytes(song) {
        if (song.file)
            return readWhole(song.file);
        if (!song.parts)
            return song.bytes; // as an older page kept it
        const bytes = new Uint8Array(song.size);
        let at = 0;
        // One cursor over the parts: WebKit lets each part's stored copy go as the
        // cursor moves on, where a get a part holds them all until its collector runs.
        await songStore('readonly', (store) => {
            const request = store.openCursor(IDBKeyRange.bound(0, song.parts - 1));
            request.onsuccess = () => {
                const cursor = request.result;
                if (!cursor)
                    return;
                const part = cursor.value;
                if (at + part.length > song.size)
                    return; // damaged: told below
                bytes.set(part, at);
                at += part.length;
                release(part);
                cursor.continue();
            };
            return request;
        });
        if (at !== song.size)
            throw new Error('the stored song is damaged');
        return bytes;
    }

    // The module's script runs once the data file is in, which the module takes
    // as it starts (the file is smaller than the script, so this seldom waits).
    const script = document.createElement('script');
    const scriptName = moduleName + '.js';
    script.onerror = () => show('cannot load ' + scriptName);
    const dataIn = early.data.then((bytes) => { earlyData = bytes; }, () => {});
    if (threads) {
        // The module's workers load its script once the wasm is in; from memory they
        // start at once, where the host would take another round trip each.
        Promise.all([early.script, dataIn]).then(([blob]) => {
            Module.mainScriptUrlOrBlob = blob;
            // Its files are the page's neighbours, not the blob's.
            Module.locateFile = (file) => new URL(file, location.href).href;
            script.src = URL.createObjectURL(blob);
            document.body.appendChild(script);
        }, (e) => show('cannot load ' + scriptName + ': ' + e.message));
    } else {
        dataIn.then(() => {
            script.src = scriptName;
            document.body.appendChild(script);
        });
    }
});
})();
