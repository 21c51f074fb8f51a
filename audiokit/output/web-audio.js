// The page's side of the Web Audio output: an audio context at the stream's rate
// and a node that plays the ring the output's thread fills in shared memory. The
// node is the audio worklet (web-audio-worklet.js), on the browser's audio thread;
// where a browser has no worklets, or the worklet cannot load, a script processor
// on the page's thread reads the same ring.
mergeInto(LibraryManager.library, {
  webAudioOpen: function(ring, sampleRate) {
    var AudioContextClass = globalThis.AudioContext || globalThis.webkitAudioContext;
    if (!AudioContextClass) return false;
    var context;
    try {
      context = new AudioContextClass({sampleRate: sampleRate, latencyHint: 'interactive'});
    } catch (e) {
      return false;
    }
    var output = {context: context, node: null, ring: ring};
    Module['webAudio'] = output;
    // Browsers start audio only from a gesture: the first touch, click or key.
    var gestures = ['pointerdown', 'pointerup', 'touchend', 'mousedown', 'keydown'];
    var resume = function() {
      if (context.state !== 'running') context.resume();
      if (context.state === 'running') gestures.forEach(function(g) { document.removeEventListener(g, resume, true); });
    };
    gestures.forEach(function(g) { document.addEventListener(g, resume, true); });
    context.onstatechange = resume;

    var scriptProcessor = function() {
      // The ring's layout as the worklet reads it: header words, then 16-bit samples.
      var node = context.createScriptProcessor(1024, 0, 2);
      node.onaudioprocess = function(e) {
        var header = new Uint32Array(wasmMemory.buffer, ring, 8);
        var samples = new Int16Array(wasmMemory.buffer, ring + 32, header[0] * 2);
        var left = e.outputBuffer.getChannelData(0), right = e.outputBuffer.getChannelData(1);
        var mask = header[0] - 1, read = Atomics.load(header, 2);
        var ready = Math.min((Atomics.load(header, 1) - read) >>> 0, left.length);
        for (var i = 0; i < ready; ++i) {
          var at = ((read + i) & mask) * 2;
          left[i] = samples[at] / 32768;
          right[i] = samples[at + 1] / 32768;
        }
        for (var j = ready; j < left.length; ++j) left[j] = right[j] = 0;
        Atomics.store(header, 2, (read + ready) >>> 0);
        if (ready < left.length) Atomics.add(header, 3, left.length - ready);
      };
      node.connect(context.destination);
      output.node = node;
    };
    if (!context.audioWorklet || typeof AudioWorkletNode === 'undefined') {
      scriptProcessor();
      return true;
    }
    var url = Module['audioWorkletUrl'] || 'audio-worklet.js';
    context.audioWorklet.addModule(url).then(function() {
      var node = new AudioWorkletNode(context, 'tonefall-ring', {numberOfInputs: 0, outputChannelCount: [2]});
      node.connect(context.destination);
      node.port.postMessage({memory: wasmMemory, ring: ring, tap: Module['audioTap'] || null});
      output.node = node;
    }, function(e) {
      err('W/audiokit: Web Audio: cannot load ' + url + ' (' + e + '): playing from the page\'s thread');
      scriptProcessor();
    });
    return true;
  },
  webAudioClose: function() {
    var output = Module['webAudio'];
    if (!output) return;
    if (output.node) output.node.disconnect();
    output.context.close();
    Module['webAudio'] = null;
  },
});
