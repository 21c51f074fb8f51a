#pragma once

#include "engine/platform/Surface.h"

#include <vector>

namespace engine {

// The page's canvas as a GL ES 2 surface: a WebGL 1 context through emscripten's EGL.
// The page's pointer, key and visibility events arrive through the calls below (on
// the page's main thread, which is the engine thread); touches wait for the next
// pollEvents, as a phone's wait for its next frame, and go to the surface glue as a
// phone's do: each finger with an id of its own, the lowest free one, in canvas pixels.
class CanvasSurface : public Surface {
public:
    CanvasSurface();
    ~CanvasSurface() override;
    // Sets the canvas's drawing buffer to width x height pixels (0 x 0 keeps the
    // size the page gave it) and makes the context.
    bool create(int width, int height, const GLContextAttrs& attrs) override;
    void close() override;
    bool isOpen() const override;
    bool makeCurrent() override;
    // The browser shows the frame when the page's frame callback returns.
    void present() override {}
    bool pollEvents() override;
    int width() const override;
    int height() const override;

    // The canvas's drawing buffer took a new size (the page was resized or rotated):
    // the game keeps its field, scaled to fit and centred.
    void resize(int width, int height);

    enum class Pointer { Down, Move, Up, Cancel };
    // A pointer of the page (a finger, the mouse with its button held, a pen), by the
    // page's pointer id. Moves and ends of pointers that are not down are ignored.
    void pointer(Pointer what, long pointerId, float x, float y);
    void key(bool down, int keyCode);
    // The page was hidden or shown: the app goes to the background or comes back.
    // Carried out at once, since a hidden page runs no frames: queued touches first.
    void visibility(bool visible);

private:
    struct Touch {
        Pointer what;
        int id;
        float x;
        float y;
    };
    struct Finger {
        long pointerId;
        int id;
    };
    void dispatchTouches();

    struct State;
    std::unique_ptr<State> m_state;
    std::vector<Touch> m_touches;
    std::vector<Finger> m_fingers;
    bool m_hidden = false;
};

} // namespace engine
