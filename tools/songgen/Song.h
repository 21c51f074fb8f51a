#pragma once

#include <cstdint>
#include <random>
#include <vector>

// The default song: a synthesised arrangement in A minor at 120 beats a minute,
// a short intro and quiet breakdowns between loud sections, with a soft kick that
// keeps a pulse through the quiet parts. Rendering is fully deterministic (fixed
// seed, no library distributions).
class Song {
public:
    static constexpr int kSampleRate = 44100;

    Song();

    // Renders the whole song, interleaved stereo floats in [-1, 1].
    std::vector<float> render();

private:
    enum class Part { Intro, VerseA, Breakdown, Build, VerseB, Outro };
    struct Section {
        Part part;
        int bars;
    };

    struct Bus {
        std::vector<float> left, right;
        explicit Bus(size_t frames) : left(frames, 0.0f), right(frames, 0.0f) {}
        void add(size_t frame, float value, float pan);
    };

    float noise();
    static size_t frameAt(double seconds);
    static float midiToHz(float note);

    void kick(Bus& bus, double t, float gain);
    void snare(Bus& bus, double t, float gain);
    void hat(Bus& bus, double t, float gain, float length, float pan);
    void bassNote(Bus& bus, double t, double length, int note, float gain, float cutoff);
    void leadNote(Bus& bus, double t, double length, int note, float gain);
    void pluck(Bus& bus, double t, int note, float gain, float pan);
    void padChord(Bus& bus, double t, double length, const int* notes, float gain);
    void riser(Bus& bus, double t, double length, float gain);

    void renderBar(Part part, int barInPart, int barsInPart, double t, Bus& dry, Bus& lead, Bus& pad);
    static void echo(Bus& bus, double seconds, float feedback);

    std::mt19937 m_rng;
    double m_barSeconds;
};
