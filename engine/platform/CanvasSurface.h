#pragma once

#include "engine/platform/Surface.h"

#include <vector>

namespace engine {

// The page's canvas as a GL ES 2 surface: a WebGL 1 context through emscripten's EGL.
// The surface listens to the page itself from create() on (on the page's main
// thread, which is the engine thread): the canvas's pointers, the document's keys
// (Escape is the back key), the page's visibility, the window's size and the WebGL
// context's loss and restoration. Touches wait for the next pollEvents, as a
// phone's wait for its next frame, and go to the surface glue as a phone's do: each
// finger with an id of its own, the lowest free one, in canvas pixels.
class CanvasSurface : public Surface {
public:
    CanvasSurface();
    ~CanvasSurface() override;
    // Sets the canvas's drawing buffer to width x height pixels and makes the
    // context. 0 x 0 follows the page: the buffer has the canvas's displayed size
    // in device pixels, now and whenever the window changes size.
    bool create(int width, int height, const GLContextAttrs& attrs) override;
    void close() override;
    bool isOpen() const override;
    bool makeCurrent() override;
    // The browser shows the frame when the page's frame callback returns.
    void present() override {}
    bool pollEvents() override;
    int width() const override;
    int height() const override;

    // The canvas's drawing buffer takes a new size (the page was resized or rotated):
    // the game keeps its field, scaled to fit and centred.
    void resize(int width, int height);

    enum class Pointer { Down, Move, Up, Cancel };
    // A pointer of the page (a finger, the mouse with its button held, a pen), by the
    // page's pointer id. Moves and ends of pointers that are not down are ignored.
    void pointer(Pointer what, long pointerId, float x, float y);
    // A key of the engine's (KeyCode), carried out at once after the queued touches.
    void key(bool down, int keyCode);
    // The page was hidden or shown: the app goes to the background or comes back.
    // Carried out at once, since a hidden page runs no frames: queued touches first.
    void visibility(bool visible);
    // The browser took the WebGL context away (a phone short of memory) or gave it
    // back: the engine's GL objects are made again on the restored context.
    void contextLost();
    void contextRestored();
    bool hasContext() const { return isOpen() && !m_contextLost; }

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
    void listen();
    void stopListening();
    void followPage();

    struct State;
    std::unique_ptr<State> m_state;
    std::vector<Touch> m_touches;
    std::vector<Finger> m_fingers;
    bool m_hidden = false;
    bool m_followsPage = false;
    bool m_listening = false;
    bool m_contextLost = false;
};

} // namespace engine
