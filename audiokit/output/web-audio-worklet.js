// Plays what the Web Audio output gives it, 16-bit interleaved stereo at the
// context's rate, in one of two ways the module chooses:
//   - a ring in the module's shared memory (a build with threads): the layout
//     comes with the first message, as byte offsets the module gives;
//   - buffers posted through the port (a build without threads): kept in order and
//     played whole; the node reports back how many frames it has played.
class RingPlayer extends AudioWorkletProcessor {
    constructor() {
        super();
        this.memory = null;
        this.queue = [];
        this.queueAt = 0; // frames of queue[0] already played
        this.played = 0;
        this.underruns = 0;
        this.quanta = 0;
        this.tap = null;
        this.port.onmessage = (e) => {
            const m = e.data;
            if (m.samples) {
                this.queue.push(m.samples);
            } else if (m.memory) {
                this.memory = m.memory;
                this.layout = m.layout;
                this.tap = m.tap; // tests: {samples: Int16Array, count: Int32Array} on shared buffers
                this.buffer = null;
            } else if (m.tapFrames) {
                this.tap = { samples: new Int16Array(m.tapFrames * 2), count: 0, sent: 0 };
            }
        };
    }

    views() {
        // The module's memory may grow: views of the old buffer would read nothing new.
        if (this.buffer !== this.memory.buffer) {
            const l = this.layout;
            this.buffer = this.memory.buffer;
            this.words = new Uint32Array(this.buffer);
            this.samples = new Int16Array(this.buffer, l.samples, l.capacity * 2);
        }
    }

    process(inputs, outputs) {
        const left = outputs[0][0];
        const right = outputs[0][1] || outputs[0][0];
        if (this.memory)
            this.fromRing(left, right);
        else
            this.fromQueue(left, right);
        return true;
    }

    fromRing(left, right) {
        this.views();
        const l = this.layout;
        const frames = left.length;
        const mask = l.capacity - 1;
        const written = Atomics.load(this.words, l.written >> 2);
        const read = Atomics.load(this.words, l.read >> 2);
        const ready = Math.min((written - read) >>> 0, frames);
        for (let i = 0; i < ready; ++i) {
            const at = ((read + i) & mask) * 2;
            left[i] = this.samples[at] / 32768;
            right[i] = this.samples[at + 1] / 32768;
        }
        if (this.tap)
            this.recordRing(read, ready, mask);
        for (let i = ready; i < frames; ++i)
            left[i] = right[i] = 0;
        Atomics.store(this.words, l.read >> 2, (read + ready) >>> 0);
        if (ready < frames)
            Atomics.add(this.words, l.underruns >> 2, frames - ready);
    }

    recordRing(read, ready, mask) {
        let n = Atomics.load(this.tap.count, 0);
        const room = (this.tap.samples.length >> 1) - n;
        for (let i = 0; i < ready && i < room; ++i, ++n) {
            const at = ((read + i) & mask) * 2;
            this.tap.samples[2 * n] = this.samples[at];
            this.tap.samples[2 * n + 1] = this.samples[at + 1];
        }
        Atomics.store(this.tap.count, 0, n);
    }

    fromQueue(left, right) {
        const frames = left.length;
        let done = 0;
        while (done < frames && this.queue.length) {
            const buffer = this.queue[0];
            const take = Math.min(frames - done, (buffer.length >> 1) - this.queueAt);
            for (let i = 0; i < take; ++i) {
                const at = (this.queueAt + i) * 2;
                left[done + i] = buffer[at] / 32768;
                right[done + i] = buffer[at + 1] / 32768;
            }
            if (this.tap)
                this.recordQueue(buffer, this.queueAt, take);
            done += take;
            this.queueAt += take;
            if (this.queueAt * 2 >= buffer.length) {
                this.queue.shift();
                this.queueAt = 0;
            }
        }
        for (let i = done; i < frames; ++i)
            left[i] = right[i] = 0;
        this.played += done;
        // Silence for want of sound counts once the first buffer has come.
        if (done < frames && this.played > 0)
            this.underruns += frames - done;
        // About every 512 frames: how far it has played, so the page keeps it fed.
        if (++this.quanta % 4 === 0 || done < frames)
            this.report();
    }

    recordQueue(buffer, from, frames) {
        const room = (this.tap.samples.length >> 1) - this.tap.count;
        const n = Math.min(frames, room);
        this.tap.samples.set(buffer.subarray(from * 2, (from + n) * 2), this.tap.count * 2);
        this.tap.count += n;
    }

    report() {
        const m = { played: this.played, underruns: this.underruns };
        if (this.tap && this.tap.count > this.tap.sent) {
            m.tap = this.tap.samples.slice(this.tap.sent * 2, this.tap.count * 2);
            this.tap.sent = this.tap.count;
        }
        this.port.postMessage(m);
    }
}

registerProcessor('tonefall-ring', RingPlayer);
