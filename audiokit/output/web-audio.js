// The page's side of the Web Audio output: an audio context at the stream's rate
// and a node that plays what the module renders. The node is the audio worklet
// (web-audio-worklet.js), on the browser's audio thread; where a browser has no
// worklets, or the worklet cannot load, a script processor on the page's thread
// plays the same.
//
// With threads the module's feeder fills a ring in shared memory, whose layout the
// module gives (webAudioOpen); without, the module renders on the page's thread
// when this side asks (webAudioOpenPosted) and the buffers are posted to the node.
//
// Where the context never runs (no sound device: its resume() never settles), the
// game plays muted: the sound is taken at the clock's pace, so the song and its
// notes go on, and the page is told once (Module.onAudioMuted).
mergeInto(LibraryManager.library, {
    $webAudio: {
        // How long after the first gesture a context that does not run means no output.
        mutedAfterMs: 1500,

        open: function(sampleRate) {
            var AudioContextClass = globalThis.AudioContext || globalThis.webkitAudioContext;
            var fail = function(why) {
                if (Module['onAudioMuted'])
                    Module['onAudioMuted'](why);
                return null;
            };
            if (!AudioContextClass)
                return fail('no sound: this browser has no Web Audio; playing muted');
            var context;
            try {
                context = new AudioContextClass({ sampleRate: sampleRate, latencyHint: 'interactive' });
            } catch (e) {
                return fail('no sound: this browser gives the page no audio output (' + e.message +
                            '); playing muted');
            }
            var output = {
                context: context,
                node: null,
                sampleRate: sampleRate,
                muted: false,
                mutedSince: 0,
                mutedFrames: 0,
                underruns: 0,
                tap: Module['audioTap'] || null
            };
            Module['webAudio'] = output;
            output.underrunFrames = function() {
                return output.readUnderruns ? output.readUnderruns() : output.underruns;
            };
            // Browsers start audio only from a gesture: the first touch, click or key.
            var gestures = ['pointerdown', 'pointerup', 'touchend', 'mousedown', 'keydown'];
            var resume = function() {
                if (Module['webAudio'] !== output)
                    return;
                if (context.state === 'running') {
                    gestures.forEach(function(g) {
                        document.removeEventListener(g, resume, true);
                    });
                    if (output.muted)
                        webAudio.unmute(output);
                    return;
                }
                context.resume().catch(function() {});
                if (!output.muteTimer && !output.muted) {
                    output.muteTimer = setTimeout(function() {
                        if (Module['webAudio'] === output && context.state !== 'running') {
                            webAudio.mute(
                                output,
                                'no sound: this browser gives the page no audio output; playing muted');
                        }
                    }, webAudio.mutedAfterMs);
                }
            };
            output.resume = resume;
            gestures.forEach(function(g) {
                document.addEventListener(g, resume, true);
            });
            context.onstatechange = resume;
            return output;
        },

        // The node: the worklet, or the script processor where there is none.
        connect: function(output, onWorklet, onScript) {
            var context = output.context;
            if (!context.audioWorklet || typeof AudioWorkletNode === 'undefined') {
                onScript();
                return;
            }
            var url = Module['audioWorkletUrl'] || 'audio-worklet.js';
            context.audioWorklet.addModule(url).then(
                function() {
                    if (Module['webAudio'] !== output)
                        return;
                    var node = new AudioWorkletNode(context, 'tonefall-ring',
                                                    { numberOfInputs: 0, outputChannelCount: [2] });
                    node.connect(context.destination);
                    output.node = node;
                    onWorklet(node);
                },
                function(e) {
                    err('W/audiokit: Web Audio: cannot load ' + url + ' (' + e +
                        '): playing from the page\'s thread');
                    onScript();
                });
        },

        mute: function(output, why) {
            output.muted = true;
            output.mutedSince = performance.now();
            output.mutedFrames = 0;
            output.mutedAt = output.played || 0;
            if (output.onMute)
                output.onMute(true);
            err('W/audiokit: Web Audio: ' + why);
            if (Module['onAudioMuted'])
                Module['onAudioMuted'](why);
        },

        unmute: function(output) {
            output.muted = false;
            if (output.onMute)
                output.onMute(false);
            if (Module['onAudioUnmuted'])
                Module['onAudioUnmuted']();
        },

        // Frames a muted output has played by the clock since it went muted.
        mutedPlayed: function(output) {
            return Math.floor((performance.now() - output.mutedSince) * output.sampleRate / 1000);
        },

        close: function() {
            var output = Module['webAudio'];
            if (!output)
                return;
            Module['webAudio'] = null;
            if (output.muteTimer)
                clearTimeout(output.muteTimer);
            if (output.timer)
                clearInterval(output.timer);
            if (output.node)
                output.node.disconnect();
            output.context.close();
        },
    },

    webAudioOpen__deps: ['$webAudio'],
    webAudioOpen: function(sampleRate, capacity, written, read, underruns, samples) {
        var output = webAudio.open(sampleRate);
        if (!output)
            return false;
        var layout = {
            capacity: capacity,
            written: written,
            read: read,
            underruns: underruns,
            samples: samples
        };
        var words = function() {
            return new Uint32Array(wasmMemory.buffer);
        };
        output.readUnderruns = function() {
            return Atomics.load(words(), underruns >> 2);
        };
        // Muted, the ring is read by the clock, as the device would.
        output.onMute = function(on) {
            if (output.timer)
                clearInterval(output.timer);
            output.timer = null;
            if (!on)
                return;
            output.timer = setInterval(function() {
                var w = words();
                var due = webAudio.mutedPlayed(output) - output.mutedFrames;
                var ready = (Atomics.load(w, written >> 2) - Atomics.load(w, read >> 2)) >>> 0;
                var take = Math.min(due, ready);
                output.mutedFrames += take;
                Atomics.add(w, read >> 2, take);
            }, 10);
        };
        webAudio.connect(output,
                         function(node) {
                             node.port.postMessage({ memory: wasmMemory, layout: layout, tap: output.tap });
                         },
                         function() {
                             var node = output.context.createScriptProcessor(1024, 0, 2);
                             node.onaudioprocess = function(e) {
                                 var w = words();
                                 var all = new Int16Array(wasmMemory.buffer, samples, capacity * 2);
                                 var left = e.outputBuffer.getChannelData(0),
                                     right = e.outputBuffer.getChannelData(1);
                                 var mask = capacity - 1, at0 = Atomics.load(w, read >> 2);
                                 var ready =
                                     Math.min((Atomics.load(w, written >> 2) - at0) >>> 0, left.length);
                                 for (var i = 0; i < ready; ++i) {
                                     var at = ((at0 + i) & mask) * 2;
                                     left[i] = all[at] / 32768;
                                     right[i] = all[at + 1] / 32768;
                                 }
                                 for (var j = ready; j < left.length; ++j)
                                     left[j] = right[j] = 0;
                                 Atomics.store(w, read >> 2, (at0 + ready) >>> 0);
                                 if (ready < left.length)
                                     Atomics.add(w, underruns >> 2, left.length - ready);
                             };
                             node.connect(output.context.destination);
                             output.node = node;
                         });
        return true;
    },

    // Without threads: `fill(user)` renders buffers (webAudioPost) while
    // webAudioQueuedFrames() says there is room. It is asked whenever the node has
    // played some, and on a timer.
    webAudioOpenPosted__deps: ['$webAudio'],
    webAudioOpenPosted: function(sampleRate, fill, user) {
        var output = webAudio.open(sampleRate);
        if (!output)
            return false;
        output.posted = 0;
        output.played = 0;
        output.pending = [];
        var ask = function() {
            // Emscripten expands the macro when it links the library.
            // clang-format off
            if (Module['webAudio'] === output) {{{ makeDynCall('vi', 'fill') }}}(user);
            // clang-format on
        };
        // Muted, nothing reaches the node; back with sound, what it plays counts again.
        output.onMute = function(on) {
            if (!on)
                output.posted = output.played;
        };
        output.fill = ask;
        output.send = function(samples) {
            if (output.node && output.node.port)
                output.node.port.postMessage({ samples: samples }, [samples.buffer]);
            else
                output.pending.push(samples);
        };
        var heard = function(m) {
            output.played = m.played;
            output.underruns = m.underruns;
            if (m.tap && output.tap) {
                var n = output.tap.count[0], room = (output.tap.samples.length >> 1) - n;
                var frames = Math.min(room, m.tap.length >> 1);
                output.tap.samples.set(m.tap.subarray(0, frames * 2), n * 2);
                output.tap.count[0] = n + frames;
            }
            ask();
        };
        webAudio.connect(output,
                         function(node) {
                             node.port.onmessage = function(e) {
                                 heard(e.data);
                             };
                             if (output.tap)
                                 node.port.postMessage({ tapFrames: output.tap.samples.length >> 1 });
                             output.pending.forEach(function(s) {
                                 node.port.postMessage({ samples: s }, [s.buffer]);
                             });
                             output.pending = [];
                         },
                         function() {
                             // The page's own thread plays the queue.
                             var queue = output.pending, at = 0;
                             output.send = function(samples) {
                                 queue.push(samples);
                             };
                             var node = output.context.createScriptProcessor(1024, 0, 2);
                             node.onaudioprocess = function(e) {
                                 var left = e.outputBuffer.getChannelData(0),
                                     right = e.outputBuffer.getChannelData(1);
                                 var done = 0;
                                 while (done < left.length && queue.length) {
                                     var b = queue[0],
                                         take = Math.min(left.length - done, (b.length >> 1) - at);
                                     for (var i = 0; i < take; ++i) {
                                         left[done + i] = b[(at + i) * 2] / 32768;
                                         right[done + i] = b[(at + i) * 2 + 1] / 32768;
                                     }
                                     done += take;
                                     at += take;
                                     if (at * 2 >= b.length) {
                                         queue.shift();
                                         at = 0;
                                     }
                                 }
                                 for (var j = done; j < left.length; ++j)
                                     left[j] = right[j] = 0;
                                 output.played += done;
                                 if (done < left.length && output.played > 0)
                                     output.underruns += left.length - done;
                                 ask();
                             };
                             node.connect(output.context.destination);
                             output.node = node;
                         });
        // A page busy drawing still gets its turn between frames.
        output.timer = setInterval(ask, 16);
        return true;
    },

    // Frames posted and not yet played (by the clock while muted).
    webAudioQueuedFrames: function() {
        var output = Module['webAudio'];
        if (!output)
            return 0;
        var played = output.muted ? output.mutedAt + webAudio.mutedPlayed(output) : output.played;
        return Math.max(0, output.posted - played);
    },

    webAudioPost: function(samples, frames) {
        var output = Module['webAudio'];
        if (!output)
            return;
        output.posted += frames;
        if (!output.muted)
            output.send(HEAP16.slice(samples >> 1, (samples >> 1) + frames * 2));
    },

    webAudioClose__deps: ['$webAudio'],
    webAudioClose: function() {
        webAudio.close();
    },
});
