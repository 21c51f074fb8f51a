// Plays the ring that the Web Audio output's thread fills in the module's shared
// memory: 16-bit interleaved stereo at the context's rate. Header words: capacity in
// frames, frames written, frames read, frames of silence played for want of data.
class RingPlayer extends AudioWorkletProcessor {
  constructor() {
    super();
    this.memory = null;
    this.port.onmessage = (e) => {
      this.memory = e.data.memory;
      this.ring = e.data.ring;
      this.tap = e.data.tap; // tests: {samples: Int16Array, count: Int32Array} on shared buffers
      this.buffer = null;
    };
  }

  views() {
    // The module's memory may grow: views of the old buffer would read nothing new.
    if (this.buffer !== this.memory.buffer) {
      this.buffer = this.memory.buffer;
      this.header = new Uint32Array(this.buffer, this.ring, 8);
      this.samples = new Int16Array(this.buffer, this.ring + 32, this.header[0] * 2);
    }
  }

  process(inputs, outputs) {
    if (!this.memory) return true;
    this.views();
    const left = outputs[0][0];
    const right = outputs[0][1] || outputs[0][0];
    const frames = left.length;
    const mask = this.header[0] - 1;
    const written = Atomics.load(this.header, 1);
    const read = Atomics.load(this.header, 2);
    const ready = Math.min((written - read) >>> 0, frames);
    for (let i = 0; i < ready; ++i) {
      const at = ((read + i) & mask) * 2;
      left[i] = this.samples[at] / 32768;
      right[i] = this.samples[at + 1] / 32768;
    }
    if (this.tap) this.record(read, ready);
    for (let i = ready; i < frames; ++i) left[i] = right[i] = 0;
    Atomics.store(this.header, 2, (read + ready) >>> 0);
    if (ready < frames) Atomics.add(this.header, 3, frames - ready);
    return true;
  }

  record(read, ready) {
    const mask = this.header[0] - 1;
    let n = Atomics.load(this.tap.count, 0);
    const room = (this.tap.samples.length >> 1) - n;
    for (let i = 0; i < ready && i < room; ++i, ++n) {
      const at = ((read + i) & mask) * 2;
      this.tap.samples[2 * n] = this.samples[at];
      this.tap.samples[2 * n + 1] = this.samples[at + 1];
    }
    Atomics.store(this.tap.count, 0, n);
  }
}

registerProcessor('tonefall-ring', RingPlayer);
