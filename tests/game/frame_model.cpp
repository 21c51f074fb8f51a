/*
 * Simulates notes that rise, slow and fall in a slowly turning field, and turns that state into
 * quads a test can compare with a real frame. Calls to frame() advance the launches, the cull, the
 * field's angle and the flight; drawList() then reads the result without changing it. Touches
 * arrive between frames and are mapped back through the angle the last frame used, so they hit
 * what was drawn. The random draws come from two generators, so the same seeds give the same run
 * only if the order of draws stays as it is.
 */
#include "frame_model.h"

#include <cmath>
#include <cstdio>
#include <utility>

namespace framemodel {

namespace {
constexpr double kPi = 3.14159265358979323846;

// A clockwise turn by `degrees` on a screen whose y axis points up.
Point turn(Point p, double degrees) {
    const double r = degrees * kPi / 180.0;
    const double c = std::cos(r), s = std::sin(r);
    return {p.x * c + p.y * s, -p.x * s + p.y * c};
}

// One draw of min + (max - min) * u, u = float(x) * 2^-32, in single precision.
float roll(uint32_t x, float min, float max) {
    // The conversion to float rounds, so u can reach 1: x = 4294967295 becomes 4294967296.0f and
    // the roll returns max itself.
    const float u = static_cast<float>(x) * (1.0f / 4294967296.0f);
    const float scaled = (max - min) * u;
    return min + scaled;
}
} // namespace

const char* kindName(Kind kind) {
    switch (kind) {
    case Kind::Note:
        return "note";
    case Kind::Title:
        return "title";
    case Kind::Score:
        return "score";
    case Kind::Multiplier:
        return "multiplier";
    case Kind::Play:
        return "play";
    }
    return "?";
}

Point DrawnQuad::centre() const {
    // Corners 0 and 3 are diagonal opposites, so their midpoint is the centre however the
    // rectangle is turned.
    return {(corners[0].x + corners[3].x) * 0.5, (corners[0].y + corners[3].y) * 0.5};
}

std::string describe(const DrawnQuad& quad) {
    char text[256];
    std::snprintf(text, sizeof text, "%s image %d opacity %d (%.2f,%.2f) (%.2f,%.2f) (%.2f,%.2f) (%.2f,%.2f)",
                  kindName(quad.kind), quad.image, quad.opacity, quad.corners[0].x, quad.corners[0].y,
                  quad.corners[1].x, quad.corners[1].y, quad.corners[2].x, quad.corners[2].y,
                  quad.corners[3].x, quad.corners[3].y);
    return text;
}

FrameModel::FrameModel(float w, float h, std::vector<ImageSize> images, ImageSize play)
    : m_w(w), m_h(h), m_images(std::move(images)), m_play(play) {}

void FrameModel::seed(uint32_t mtSeed, long rand48Seed) {
    m_mt.seed(mtSeed);
    m_rand48.seed(rand48Seed);
}

void FrameModel::place(int image, int type, float x, float y, float speedY) {
    ModelNote note;
    note.id = m_nextId++;
    note.image = image;
    note.type = type;
    note.x = x;
    note.y = y;
    note.speedY = speedY;
    m_list.push_back(note);
}

void FrameModel::launch() {
    uint32_t x;
    // Draws again for the top four values, which leaves 4294967292 = 7 × 613566756 equally likely
    // ones. The division below then gives 0 to 6 without bias, so m_images needs at least seven
    // entries.
    do
        x = static_cast<uint32_t>(m_mt());
    while (x > 4294967291u); // past the last whole multiple of 7
    ModelNote note;
    note.id = m_nextId++;
    note.image = static_cast<int>(x / 613566756u);
    const float typeRoll = roll(static_cast<uint32_t>(m_mt()), 0.0f, 10.0f);
    // On a roll from 0 to 10 this makes about 90% type 0, 7.5% type 1 and 2.5% type 2; a roll of
    // exactly 9 is still type 0.
    note.type = typeRoll <= 9.0f ? 0 : typeRoll <= 9.75f ? 1 : 2;
    note.speedY = roll(static_cast<uint32_t>(m_mt()), 10.0f, 20.0f);
    const float r = static_cast<float>(static_cast<double>(m_rand48.next()) / 2147483648.0);
    note.x = m_w * r;
    note.y = 0.0f;
    note.launchedThisFrame = true;
    m_list.push_back(note);
}

void FrameModel::removeAt(std::size_t i) {
    // The last note fills the gap, so removal costs the same anywhere but changes the list order.
    // The index must be valid, and callers that are looping must decide whether to look at slot i
    // again.
    m_list[i] = m_list.back();
    m_list.pop_back();
}

void FrameModel::step(ModelNote& n) const {
    const double cx = static_cast<double>(m_w) * 0.5;
    n.speedY = static_cast<float>(n.speedY - 0.15);
    // Uses the speed already reduced: y = 1 with speed -2 moves by -2.15, to -1.15.
    n.y = n.y + n.speedY;
    n.scale = static_cast<float>(n.scale * 0.99);
    if (n.speedY < 0.0f) {
        if (n.type == 0)
            n.opacity = static_cast<float>(n.opacity * 0.99);
        float d = static_cast<float>(n.x - cx);
        // True on the first falling frame, when the speed before this step was still zero or more.
        // The drift limit is fixed there at 1% of the distance from the middle: 200 units away
        // gives 2 per frame, reached in steps of 0.05. A note placed already falling skips this,
        // keeps a limit of 0 and falls straight.
        if (static_cast<double>(n.speedY) + 0.15 >= 0.0) {
            n.maxDrift = static_cast<float>(std::fabs(d * 0.01));
            n.drift = 0.0f;
        }
        const float k = n.drift;
        // The two tests run in turn. For a note right of the middle by 0.03 with k = 0.05, the
        // first gives -0.02 and the second brings it back to 0.03, so it does not cross.
        if (d > 0.0f)
            d -= k;
        if (d < 0.0f)
            d += k;
        n.drift = static_cast<float>(k + 0.05);
        if (n.drift > n.maxDrift)
            n.drift = n.maxDrift;
        n.x = static_cast<float>(cx + d);
    }
    n.rotation = static_cast<double>(n.x) < cx ? n.rotation - 1.0f : n.rotation + 1.0f;
}

void FrameModel::frame(float loudness) {
    if (m_endPending) {
        m_playShown = true;
        m_endPending = false;
    }
    // The scene's own update first: launch, cull, turn.
    if (loudness >= 70.0f)
        launch();
    // The index moves on even after a removal, so the note swapped into slot i is not looked at
    // until the next frame. Which notes survive therefore depends on list order, and a launch has
    // to be appended before this loop.
    for (std::size_t i = 0; i < m_list.size(); ++i)
        if (m_list[i].y > m_h || m_list[i].y < 0.0f)
            removeAt(i);
    // The field takes the angle from before the increase: the first frame is drawn at 0, the
    // second at 0.05.
    m_containerRotation = m_angle;
    m_angle = static_cast<float>(m_angle + 0.05);
    if (m_angle >= 360.0f)
        m_angle -= 360.0f;
    // Then every note that was in the field before this frame moves itself.
    for (ModelNote& note : m_list) {
        if (!note.launchedThisFrame)
            step(note);
        note.launchedThisFrame = false;
    }
}

void FrameModel::tapPlay() {
    m_title = false;
    m_playShown = false;
    m_score = 0;
    m_multiplier = 1;
    m_scoreShown = true;
    m_multiplierShown = true;
}

void FrameModel::endOfSong() {
    m_endPending = true;
}

Point FrameModel::toScreen(Point p) const {
    const Point c{m_w * 0.5, m_h * 0.5};
    const Point t = turn({p.x - c.x, p.y - c.y}, m_containerRotation);
    return {t.x + c.x, t.y + c.y};
}

Point FrameModel::toField(Point p) const {
    const Point c{m_w * 0.5, m_h * 0.5};
    // The same angle with its sign changed undoes toScreen, so a touch is tested in the
    // coordinates the notes are stored in.
    const Point t = turn({p.x - c.x, p.y - c.y}, -m_containerRotation);
    return {t.x + c.x, t.y + c.y};
}

Point FrameModel::onScreen(const ModelNote& note) const {
    return toScreen({note.x, note.y});
}

void FrameModel::touchMoved(Point world) {
    const Point f = toField(world);
    const float px = static_cast<float>(f.x), py = static_cast<float>(f.y);
    std::size_t i = 0;
    while (i < m_list.size()) {
        const ModelNote& n = m_list[i];
        // The whole image, whatever the note's scale or turn.
        const float hw = m_images[n.image].w * 0.5f, hh = m_images[n.image].h * 0.5f;
        if (!(n.x - hw <= px && px <= n.x + hw && n.y - hh <= py && py <= n.y + hh)) {
            ++i;
            continue;
        }
        // Catches take effect in list order within one move: a type 1 note met before a type 0
        // note raises what the latter scores. Halving rounds up, so 5 becomes 3 and 1 stays 1.
        if (n.type == 0)
            m_score += m_multiplier;
        else if (n.type == 1)
            m_multiplier += 1;
        else
            m_multiplier = (m_multiplier + 1) / 2;
        // The index stays put here, because the note swapped into this slot has not been tested
        // yet; one move can catch several overlapping notes.
        removeAt(i);
    }
}

DrawnQuad FrameModel::rectQuad(Kind kind, double cx, double cy, double w, double h) const {
    DrawnQuad q;
    q.kind = kind;
    q.corners = {Point{cx - w / 2, cy - h / 2}, Point{cx + w / 2, cy - h / 2}, Point{cx - w / 2, cy + h / 2},
                 Point{cx + w / 2, cy + h / 2}};
    return q;
}

std::vector<DrawnQuad> FrameModel::drawList() const {
    // The notes pass under everything else, in the order they came into the field.
    std::vector<const ModelNote*> byArrival;
    for (const ModelNote& n : m_list)
        byArrival.push_back(&n);
    // Removals shuffle m_list, so arrival order is restored by sorting on the ids, which grow with
    // each note added.
    for (std::size_t i = 1; i < byArrival.size(); ++i)
        for (std::size_t j = i; j > 0 && byArrival[j - 1]->id > byArrival[j]->id; --j)
            std::swap(byArrival[j - 1], byArrival[j]);

    std::vector<DrawnQuad> out;
    for (const ModelNote* n : byArrival) {
        const double w = m_images[n->image].w, h = m_images[n->image].h;
        DrawnQuad q;
        q.kind = Kind::Note;
        q.image = n->image;
        // Truncates: one fade step takes 255 to 252.45, drawn as 252.
        q.opacity = static_cast<int>(n->opacity);
        const Point local[4] = {{-w / 2, -h / 2}, {w / 2, -h / 2}, {-w / 2, h / 2}, {w / 2, h / 2}};
        for (int c = 0; c < 4; ++c) {
            // The order matters: scale and turn about the note's own centre, then shift to its
            // position, then turn with the whole field.
            const Point t = turn({local[c].x * n->scale, local[c].y * n->scale}, n->rotation);
            q.corners[c] = toScreen({t.x + n->x, t.y + n->y});
        }
        out.push_back(q);
    }
    if (m_title)
        out.push_back(rectQuad(Kind::Title, m_w * 0.5, m_h * 0.75, 0, 0));
    if (m_scoreShown)
        out.push_back(rectQuad(Kind::Score, m_w * 0.5, m_h * 0.75, 0, 0));
    if (m_multiplierShown)
        out.push_back(rectQuad(Kind::Multiplier, m_w * 0.5, m_h * 0.5, 0, 0));
    if (m_playShown)
        out.push_back(rectQuad(Kind::Play, m_w * 0.5, m_h * 0.5, m_play.w, m_play.h));
    return out;
}

} // namespace framemodel
