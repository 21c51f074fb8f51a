#pragma once

// What the player should see, frame by frame, worked out on its own: the notes'
// flight, the field's turn, launching, culling, catching and the labels, from the
// rules of the game alone. It shares no code with the game or the engine (its own
// generators, its own geometry), so a fault there cannot hide here too.
#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace framemodel {

struct Point {
    double x = 0, y = 0;
};

// One image the notes are made from: its size in design units.
struct ImageSize {
    int w = 0, h = 0;
};

enum class Kind { Note, Title, Score, Multiplier, Play };
const char* kindName(Kind kind);

// A quad as the screen shows it: corners bottom left, bottom right, top left, top right
// of the node's own rectangle, in design units.
struct DrawnQuad {
    Kind kind = Kind::Note;
    std::array<Point, 4> corners;
    int image = -1;    // notes: index into the images
    int opacity = 255; // notes: displayed opacity
    Point centre() const;
};

struct ModelNote {
    uint64_t id = 0; // order of addition to the field
    int image = 0;
    int type = 0;
    float x = 0, y = 0;
    float speedY = 0, scale = 1, opacity = 255, rotation = 0, maxDrift = 0, drift = 0;
    bool launchedThisFrame = false;
};

// The drand48 family's generator: X' = (0x5DEECE66D X + 11) mod 2^48.
class Rand48 {
public:
    void seed(long value) { m_x = (static_cast<uint64_t>(value) << 16) | 0x330Eu; }
    long next() {
        m_x = (0x5DEECE66DULL * m_x + 11u) & ((1ULL << 48) - 1);
        return static_cast<long>(m_x >> 17);
    }

private:
    uint64_t m_x = 0; // the C library's state before any seed
};

class FrameModel {
public:
    // A field of w × h design units, notes made from `images`, a Play button of `play`.
    FrameModel(float w, float h, std::vector<ImageSize> images, ImageSize play);

    void seed(uint32_t mtSeed, long rand48Seed);
    // A note put into the field before the first frame, with the given state.
    void place(int image, int type, float x, float y, float speedY);

    // One frame at the given loudness.
    void frame(float loudness);
    // Between frames.
    void tapPlay();
    void endOfSong(); // takes effect at the next frame
    void touchMoved(Point world);

    // What the last frame drew, in drawing order.
    std::vector<DrawnQuad> drawList() const;
    // Where a live note's centre is on screen.
    Point onScreen(const ModelNote& note) const;
    const std::vector<ModelNote>& notes() const { return m_list; } // in the scene's list order
    int score() const { return m_score; }
    int multiplier() const { return m_multiplier; }
    float containerRotation() const { return m_containerRotation; }

private:
    void launch();
    void step(ModelNote& note) const;
    void removeAt(std::size_t i);
    Point toScreen(Point inField) const;
    Point toField(Point onScreen) const;
    DrawnQuad rectQuad(Kind kind, double cx, double cy, double w, double h) const;

    float m_w, m_h;
    std::vector<ImageSize> m_images;
    ImageSize m_play;
    std::mt19937 m_mt;
    Rand48 m_rand48;
    std::vector<ModelNote> m_list;
    uint64_t m_nextId = 0;
    float m_angle = 0;             // applied at the next frame
    float m_containerRotation = 0; // applied at the last frame
    int m_score = 0, m_multiplier = 1;
    bool m_title = true, m_scoreShown = false, m_multiplierShown = false, m_playShown = true;
    bool m_endPending = false;
};

// Label quads carry text whose extent the model does not know: they are compared by
// centre and by being upright; notes and the Play button corner by corner.
std::string describe(const DrawnQuad& quad);

} // namespace framemodel
