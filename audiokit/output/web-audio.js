// The page's side of the Web Audio output: an audio context at the stream's rate and
// a worklet node that plays the ring the output's thread fills in shared memory.
mergeInto(LibraryManager.library, {
  webAudioOpen: function(ring, sampleRate) {
    var AudioContextClass = globalThis.AudioContext || globalThis.webkitAudioContext;
    if (!AudioContextClass || typeof AudioWorkletNode === 'undefined') return false;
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
    var url = Module['audioWorkletUrl'] || 'audio-worklet.js';
    context.audioWorklet.addModule(url).then(function() {
      var node = new AudioWorkletNode(context, 'tonefall-ring', {numberOfInputs: 0, outputChannelCount: [2]});
      node.connect(context.destination);
      node.port.postMessage({memory: wasmMemory, ring: ring, tap: Module['audioTap'] || null});
      output.node = node;
    }, function(e) {
      err('W/audiokit: Web Audio: cannot load ' + url + ': ' + e);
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
