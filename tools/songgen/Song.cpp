/*
 * Synthesises a stereo song sample by sample. render() walks a fixed list of sections, and
 * renderBar() places each bar's notes by calling small instrument methods, which add their samples
 * onto three stereo buses. The dry bus stays as played, while the lead and pad buses get an echo
 * once every bar is in place; the three are then summed, limited and faded. Oscillators and
 * filters are local to a note, so the instruments share nothing but the buses and the random
 * generator, whose call order decides the noise each hit gets.
 */
#include "Song.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kBeat = 0.5; // 120 beats a minute
constexpr int kBarsTail = 1;  // room for the echoes to ring out

// Chords as MIDI notes, root first (the bass plays the root two octaves down).
constexpr int kAm[3] = {57, 60, 64};
constexpr int kF[3] = {53, 57, 60};
constexpr int kC[3] = {48, 52, 55};
constexpr int kG[3] = {55, 59, 62};
constexpr int kEm[3] = {52, 55, 59};
// Verse progression, then the bridge's.
const int* const kChords[2][4] = {{kAm, kF, kC, kG}, {kF, kG, kEm, kAm}};

// Lead lines on an eighth-note grid, the verse's then the bridge's: a MIDI note
// starts, kHold extends it, kRest is silence.
constexpr int kHold = -1;
// Both markers are negative, so renderBar() can skip them with one test against zero; a further
// marker must be negative too.
constexpr int kRest = -2;
constexpr int kMelodies[2][8][8] = {{
                                        {69, kHold, 72, kHold, 76, kHold, 74, 72},
                                        {69, kHold, kHold, kHold, 65, kHold, 67, 69},
                                        {67, kHold, 64, kHold, 67, kHold, 72, kHold},
                                        {71, kHold, kHold, kHold, 74, kHold, 71, 67},
                                        {69, kHold, 76, kHold, 81, kHold, 79, 76},
                                        {77, kHold, 76, kHold, 72, kHold, 69, kHold},
                                        {67, kHold, 72, kHold, 76, kHold, 79, kHold},
                                        {74, kHold, kHold, kHold, 71, kHold, kHold, kHold},
                                    },
                                    {
                                        {72, kRest, 72, 69, 72, kHold, 74, kHold},
                                        {74, kRest, 74, 71, 74, kHold, 76, kHold},
                                        {76, kHold, 79, kHold, 76, 74, 71, kHold},
                                        {69, kHold, kHold, kHold, kRest, kRest, 64, 67},
                                        {69, kRest, 69, 72, 77, kHold, 76, kHold},
                                        {74, kRest, 74, 76, 79, kHold, 76, 74},
                                        {71, kHold, 74, kHold, 76, kHold, 79, kHold},
                                        {81, kHold, kHold, kHold, kHold, kHold, kRest, kRest},
                                    }};

// Correction that rounds off the sawtooth's jump over one sample on each side, which cuts
// aliasing. t is the phase, dt the phase step per sample. Just after the jump it rises from -1 to
// 0, just before it from 0 to 1, so the raw saw's -1 and 1 both become 0 at the wrap.
float polyBlep(double t, double dt) {
    if (t < dt) {
        t /= dt;
        return static_cast<float>(t + t - t * t - 1.0);
    }
    if (t > 1.0 - dt) {
        t = (t - 1.0) / dt;
        return static_cast<float>(t * t + t + t + 1.0);
    }
    return 0.0f;
}

// Band-limited sawtooth oscillator.
struct Saw {
    double phase = 0.0;
    float next(double hz) {
        const double dt = hz / Song::kSampleRate;
        const float v = static_cast<float>(2.0 * phase - 1.0) - polyBlep(phase, dt);
        phase += dt;
        if (phase >= 1.0)
            phase -= 1.0;
        return v;
    }
};

// Zero-delay-feedback state-variable low-pass: stable under fast cutoff sweeps.
struct LowPass {
    // Integrator memories. They belong to one signal, so each voice or channel needs its own
    // LowPass.
    float ic1 = 0.0f, ic2 = 0.0f;
    float process(float in, float cutoffHz, float resonance) {
        // The cap keeps the tangent away from its pole at half the sample rate, 22050 Hz; at 18000
        // Hz g is about 3.4.
        const float g = static_cast<float>(std::tan(kPi * std::min(cutoffHz, 18000.0f) / Song::kSampleRate));
        // Damping: resonance 0 gives 2, with no peak, and 1 would give 0, where the filter rings
        // without end.
        const float k = 2.0f - 2.0f * resonance;
        const float a1 = 1.0f / (1.0f + g * (g + k));
        const float a2 = g * a1, a3 = g * a2;
        const float v3 = in - ic2;
        const float v1 = a1 * ic1 + a2 * v3;
        const float v2 = ic2 + a2 * ic1 + a3 * v3;
        ic1 = 2.0f * v1 - ic1;
        ic2 = 2.0f * v2 - ic2;
        return v2;
    }
};

// Equal-power panning: pan runs from -1 (left) to 1 (right), and the squares of the two gains add
// up to 1, so loudness holds across the field. The centre gives about 0.707 on each side.
float panLeft(float pan) {
    return static_cast<float>(std::cos((pan + 1.0) * kPi / 4.0));
}
float panRight(float pan) {
    return static_cast<float>(std::sin((pan + 1.0) * kPi / 4.0));
}

} // namespace

Song::Song() : m_rng(20240611u), m_barSeconds(4 * kBeat) {}

// Mixes by adding, so notes can overlap. Frames past the end are dropped, which lets instruments
// run their full length without knowing where the song stops.
void Song::Bus::add(size_t frame, float value, float pan) {
    if (frame >= left.size())
        return;
    left[frame] += value * panLeft(pan);
    right[frame] += value * panRight(pan);
}

// Each call advances the shared generator, so adding, removing or reordering a snare, hat or riser
// changes the noise of those that follow. A second render() on the same Song would likewise carry
// on from the current state.
float Song::noise() {
    // Uniform in [-1, 1) from the raw generator output: the same on every platform.
    return static_cast<float>(m_rng() / 2147483648.0 - 1.0);
}

// Rounds to the nearest frame. Callers pass absolute times, so rounding does not build up: a
// sixteenth, 0.125 s, is 5512.5 frames and lands on 5513, while two of them land on 11025.
size_t Song::frameAt(double seconds) {
    return static_cast<size_t>(std::llround(seconds * kSampleRate));
}

float Song::midiToHz(float note) {
    return 440.0f * std::pow(2.0f, (note - 69.0f) / 12.0f);
}

void Song::kick(Bus& bus, double t, float gain) {
    const size_t start = frameAt(t);
    const int length = kSampleRate * 45 / 100;
    double phase = 0.0;
    for (int i = 0; i < length; ++i) {
        const double s = static_cast<double>(i) / kSampleRate;
        const double hz = 46.0 + 110.0 * std::exp(-s / 0.035);
        // The phase is summed step by step because the pitch falls from 156 Hz towards 46 Hz;
        // multiplying a changing hz by the time would give a different sweep.
        phase += 2.0 * kPi * hz / kSampleRate;
        const float body = static_cast<float>(std::sin(phase) * std::exp(-s / 0.16));
        const float click = static_cast<float>(std::exp(-s / 0.004)) * 0.3f;
        bus.add(start + i, gain * std::tanh(1.6f * (body + click)), 0.0f);
    }
}

// Draws one noise value per frame, 13230 per hit, even for frames the bus drops, so the generator
// moves on by the same amount wherever the hit falls.
void Song::snare(Bus& bus, double t, float gain) {
    const size_t start = frameAt(t);
    const int length = kSampleRate * 3 / 10;
    float prev = 0.0f;
    double phase = 0.0;
    for (int i = 0; i < length; ++i) {
        const double s = static_cast<double>(i) / kSampleRate;
        const float n = noise();
        const float bright = n - prev; // a first difference tilts the noise upward
        prev = n;
        phase += 2.0 * kPi * 185.0 / kSampleRate;
        const float tone = static_cast<float>(std::sin(phase) * std::exp(-s / 0.05));
        const float rattle = static_cast<float>(std::exp(-s / 0.09)) * (0.55f * bright + 0.35f * n);
        bus.add(start + i, gain * (0.6f * tone + rattle), 0.05f);
    }
}

// length is the decay time, not the duration: the loop runs five times as long, by when the level
// is down to about 0.7%. A length of 0.02 thus sounds for 0.1 s.
void Song::hat(Bus& bus, double t, float gain, float length, float pan) {
    const size_t start = frameAt(t);
    const int frames = static_cast<int>(length * 5.0f * kSampleRate);
    float prev = 0.0f, prev2 = 0.0f;
    for (int i = 0; i < frames; ++i) {
        const double s = static_cast<double>(i) / kSampleRate;
        const float n = noise();
        const float high = n - 2.0f * prev + prev2; // second difference: only the top of the noise
        prev2 = prev;
        prev = n;
        bus.add(start + i, gain * 0.35f * high * static_cast<float>(std::exp(-s / length)), pan);
    }
}

// Two sawtooths, one at the note and one an octave below, slightly sharp so that the pair drifts,
// share one low-pass. The 10 ms release comes after length, so the note takes up length plus 441
// frames.
void Song::bassNote(Bus& bus, double t, double length, int note, float gain, float cutoff) {
    const size_t start = frameAt(t);
    const int frames = static_cast<int>(length * kSampleRate);
    const int release = kSampleRate / 100;
    Saw a, b;
    LowPass lp;
    const double hz = midiToHz(static_cast<float>(note));
    for (int i = 0; i < frames + release; ++i) {
        const double s = static_cast<double>(i) / kSampleRate;
        const float env = std::min(1.0f, static_cast<float>(i) / 80.0f) *
                          (i < frames ? 1.0f : 1.0f - static_cast<float>(i - frames) / release);
        // The filter opens at six times cutoff and closes towards it, which gives each note its
        // bite: a cutoff of 300 starts at 1800 Hz.
        const float fc = cutoff * (1.0f + 5.0f * static_cast<float>(std::exp(-s / 0.07)));
        const float osc = 0.6f * a.next(hz) + 0.4f * b.next(hz * 0.5 * 1.003);
        bus.add(start + i, gain * env * lp.process(osc, fc, 0.35f), 0.0f);
    }
}

void Song::leadNote(Bus& bus, double t, double length, int note, float gain) {
    const size_t start = frameAt(t);
    const int frames = static_cast<int>(length * kSampleRate);
    const int release = kSampleRate * 6 / 100;
    Saw a, b;
    LowPass lp;
    const double hz = midiToHz(static_cast<float>(note));
    for (int i = 0; i < frames + release; ++i) {
        const double s = static_cast<double>(i) / kSampleRate;
        const float attack = std::min(1.0f, static_cast<float>(i) / 300.0f);
        const float tail = i < frames ? 1.0f : 1.0f - static_cast<float>(i - frames) / release;
        const float decay = 0.75f + 0.25f * static_cast<float>(std::exp(-s / 0.2));
        // Vibrato fades in on long notes only.
        const double vibrato = 1.0 + 0.004 * std::min(1.0, s / 0.4) * std::sin(2.0 * kPi * 5.5 * s);
        const float l = a.next(hz * vibrato * 1.0035);
        const float r = b.next(hz * vibrato / 1.0035);
        const float fc = 1800.0f + 3200.0f * static_cast<float>(std::exp(-s / 0.15));
        const float v = gain * attack * tail * decay;
        // The filter runs on the mix, so a single LowPass serves both sides; the small unfiltered
        // share of l and r below is what differs between left and right.
        const float mono = lp.process(0.5f * (l + r), fc, 0.2f);
        const size_t f = start + i;
        // Writing straight to the bus bypasses the range check in add(), so it is repeated here.
        if (f < bus.left.size()) {
            bus.left[f] += v * (0.75f * mono + 0.25f * l * 0.3f);
            bus.right[f] += v * (0.75f * mono + 0.25f * r * 0.3f);
        }
    }
}

void Song::pluck(Bus& bus, double t, int note, float gain, float pan) {
    const size_t start = frameAt(t);
    const int frames = kSampleRate * 8 / 10;
    const double hz = midiToHz(static_cast<float>(note));
    for (int i = 0; i < frames; ++i) {
        const double s = static_cast<double>(i) / kSampleRate;
        // The pitch is constant, so the phase can come straight from the time, unlike in kick().
        const double w = 2.0 * kPi * hz * s;
        const float tone = static_cast<float>(std::sin(w) + 0.3 * std::sin(2.0 * w) * std::exp(-s / 0.05));
        const float env =
            std::min(1.0f, static_cast<float>(i) / 40.0f) * static_cast<float>(std::exp(-s / 0.22));
        bus.add(start + i, gain * env * tone, pan);
    }
}

// Sounds for length plus a 0.4 s fade-out, so a bar-long chord lasts 2.4 s and its end overlaps
// the start of the next one. notes must point to three MIDI notes.
void Song::padChord(Bus& bus, double t, double length, const int* notes, float gain) {
    const size_t start = frameAt(t);
    const int frames = static_cast<int>(length * kSampleRate);
    const int fade = kSampleRate * 4 / 10;
    for (int v = 0; v < 3; ++v) {
        // Two slightly detuned voices per chord tone, one each side, for width.
        Saw left, right;
        LowPass lpL, lpR;
        left.phase = 0.13 * v;
        right.phase = 0.61 * v;
        const double hz = midiToHz(static_cast<float>(notes[v]));
        for (int i = 0; i < frames + fade; ++i) {
            const float in = std::min(1.0f, static_cast<float>(i) / fade);
            const float out = i < frames ? 1.0f : 1.0f - static_cast<float>(i - frames) / fade;
            const float env = gain * in * in * out;
            const size_t f = start + i;
            const float l = lpL.process(left.next(hz * 1.004), 900.0f, 0.1f);
            const float r = lpR.process(right.next(hz / 1.004), 900.0f, 0.1f);
            if (f < bus.left.size()) {
                bus.left[f] += env * l;
                bus.right[f] += env * r;
            }
        }
    }
}

// Level and filter cutoff both follow the square of the progress x, so most of the rise comes
// late: halfway, the cutoff is 300 + 7000 * 0.25 = 2050 Hz and the level factor a quarter.
void Song::riser(Bus& bus, double t, double length, float gain) {
    const size_t start = frameAt(t);
    const int frames = static_cast<int>(length * kSampleRate);
    LowPass lp;
    for (int i = 0; i < frames; ++i) {
        const float x = static_cast<float>(i) / frames;
        const float v = lp.process(noise(), 300.0f + 7000.0f * x * x, 0.5f);
        bus.add(start + i, gain * x * x * v, 0.0f);
    }
}

// Adds one bar that starts at t seconds. bar counts from 0 within the section and bars is the
// section's length, so chords and melody restart with each section.
void Song::renderBar(Part part, int bar, int bars, double t, Bus& dry, Bus& lead, Bus& pad) {
    const bool bridge = part == Part::VerseB;
    const int* chord = kChords[bridge ? 1 : 0][bar % 4];
    const double eighth = kBeat / 2.0;

    switch (part) {
    case Part::Intro:
    case Part::Breakdown:
    case Part::Outro: {
        // Quiet: pad, a soft arpeggio, and from the second half a whisper of hats.
        const float fade = part == Part::Outro ? 1.0f - 0.5f * static_cast<float>(bar) / bars : 1.0f;
        // A soft kick keeps a pulse under the quiet parts: the game launches a few
        // notes on each, so the field is never empty for long. The intro has it on
        // every beat, so that notes fly from the first beat after Play.
        const int kicks = part == Part::Intro ? 4 : 2;
        for (int i = 0; i < kicks; ++i)
            kick(dry, t + i * (4.0 / kicks) * kBeat, (part == Part::Intro ? 0.55f : 0.42f) * fade);
        padChord(pad, t, m_barSeconds, chord, 0.07f * fade);
        static constexpr int kArp[8] = {0, 1, 2, 1, 0, 2, 1, 2};
        // The second half of the bar moves up an octave: over kAm the notes are 57, 60, 64, 60,
        // then 69, 76, 72, 76.
        for (int i = 0; i < 8; ++i) {
            const int note = chord[kArp[i]] + (i >= 4 ? 12 : 0);
            pluck(dry, t + i * eighth, note, 0.14f * fade, (i % 2) ? 0.4f : -0.4f);
        }
        // In the two-bar intro and outro the hats thus join in the second bar only.
        if (part == Part::Breakdown || bar >= bars / 2)
            for (int i = 0; i < 8; ++i)
                hat(dry, t + i * eighth, (i % 2 ? 0.22f : 0.11f) * fade, 0.02f, 0.35f);
        if (part == Part::Breakdown)
            bassNote(dry, t, m_barSeconds * 0.95, chord[0] - 24, 0.14f, 160.0f);
        break;
    }
    case Part::Build: {
        // A snare roll that doubles its rate and grows, over a rising noise sweep.
        const float grow = static_cast<float>(bar + 1) / bars;
        padChord(pad, t, m_barSeconds, chord, 0.05f);
        const int hits = bar == bars - 1 ? 16 : 8;
        for (int i = 0; i < hits; ++i) {
            // Progress over the whole section, not the bar, so the roll keeps growing across the
            // bar line: with two bars, the first ends at 0.4375 and the second starts at 0.5.
            const float x = (bar + static_cast<float>(i) / hits) / bars;
            snare(dry, t + i * m_barSeconds / hits, 0.15f + 0.45f * x);
        }
        for (int i = 0; i < 4; ++i)
            kick(dry, t + i * kBeat, 0.35f + 0.45f * grow);
        // Started once, as a single sweep covers every bar of the section.
        if (bar == 0)
            riser(dry, t, m_barSeconds * bars, 0.35f);
        for (int i = 0; i < 8; ++i)
            bassNote(dry, t + i * eighth, eighth * 0.8, chord[0] - 24, 0.2f + 0.2f * grow, 260.0f);
        break;
    }
    case Part::VerseA:
    case Part::VerseB: {
        padChord(pad, t, m_barSeconds, chord, 0.03f);
        for (int i = 0; i < 4; ++i)
            kick(dry, t + i * kBeat, 0.9f);
        snare(dry, t + kBeat, 0.6f);
        snare(dry, t + 3 * kBeat, 0.6f);
        if (bridge && bar % 2 == 1)
            snare(dry, t + 3.5 * kBeat, 0.3f);
        for (int i = 0; i < 8; ++i) {
            const bool open = i == 7 && bar % 2 == 1;
            hat(dry, t + i * eighth, i % 2 ? 0.45f : 0.25f, open ? 0.09f : 0.025f, 0.3f);
        }
        static constexpr int kOctave[8] = {0, 0, 12, 0, 0, 0, 12, 0};
        for (int i = 0; i < 8; ++i)
            bassNote(dry, t + i * eighth, eighth * 0.6, chord[0] - 24 + kOctave[i], 0.32f, 300.0f);
        const int(&line)[8] = kMelodies[bridge ? 1 : 0][bar % 8];
        for (int i = 0; i < 8; ++i) {
            // Skips rests and holds; a hold has already been counted into the note before it.
            if (line[i] < 0)
                continue;
            // Holds stop at the bar line, since each bar is read alone. For 69 and three holds,
            // length becomes 4 and the note gets 4 * 0.25 * 0.92 = 0.92 s before its release.
            int length = 1;
            while (i + length < 8 && line[i + length] == kHold)
                ++length;
            leadNote(lead, t + i * eighth, eighth * length * 0.92, line[i], 0.2f);
        }
        break;
    }
    }
}

void Song::echo(Bus& bus, double seconds, float feedback) {
    // Ping-pong: each repeat crosses to the other side.
    const size_t delay = frameAt(seconds);
    // Works in place and forwards, so the frames it reads back already contain echoes, and one
    // pass yields the whole series. With feedback 0.3, a sound on the left returns on the right at
    // 0.3, then on the left at 0.09. Starting at delay keeps i - delay from wrapping below zero.
    for (size_t i = delay; i < bus.left.size(); ++i) {
        const float l = bus.left[i], r = bus.right[i];
        bus.left[i] = l + feedback * bus.right[i - delay];
        bus.right[i] = r + feedback * bus.left[i - delay];
    }
}

std::vector<float> Song::render() {
    static const Section kSections[] = {
        {Part::Intro, 2},  {Part::VerseA, 8},    {Part::Breakdown, 4}, {Part::Build, 2},
        {Part::VerseB, 8}, {Part::Breakdown, 4}, {Part::VerseA, 8},    {Part::Outro, 2},
    };
    int totalBars = kBarsTail;
    for (const Section& s : kSections)
        totalBars += s.bars;
    // The sections add up to 38 bars; with the tail that makes 39 bars of 2 s, or 3439800 frames.
    const size_t frames = frameAt(totalBars * m_barSeconds);
    Bus dry(frames), lead(frames), pad(frames);

    double t = 0.0;
    for (const Section& s : kSections)
        for (int bar = 0; bar < s.bars; ++bar, t += m_barSeconds)
            renderBar(s.part, bar, s.bars, t, dry, lead, pad);
    // A last hit on the home chord that rings out over the tail.
    kick(dry, t, 0.7f);
    padChord(pad, t, m_barSeconds * 0.5, kAm, 0.06f);

    // Must follow all the mixing, including the last pad, since anything added later would get no
    // echo. The lead repeats after 0.375 s, the pad after a full beat.
    echo(lead, 3 * kBeat / 4, 0.3f);
    echo(pad, kBeat, 0.35f);

    std::vector<float> out(frames * 2);
    const size_t fadeOut = frameAt(m_barSeconds);
    const float master = 0.5f;
    for (size_t i = 0; i < frames; ++i) {
        // Straight fade over the last 88200 frames, which is the tail bar; the final frame has a
        // gain of 1/88200.
        const float tail = i + fadeOut > frames ? static_cast<float>(frames - i) / fadeOut : 1.0f;
        // A gentle tanh limiter keeps the peaks inside [-1, 1].
        out[2 * i] = tail * std::tanh(master * (dry.left[i] + lead.left[i] + pad.left[i]));
        out[2 * i + 1] = tail * std::tanh(master * (dry.right[i] + lead.right[i] + pad.right[i]));
    }
    return out;
}
