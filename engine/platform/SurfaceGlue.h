#pragma once

#include "engine/View.h"

namespace engine {

// What a host's GL surface calls, on the engine thread unless said otherwise.
// On a phone the host's renderer calls these; here the window and headless surfaces
// and the runner do. A new platform calls created() once it has a current
// context, drawFrame() once a frame, the touch and key calls from its input, and
// paused()/resumed() as the app leaves and comes back.
namespace surface {

// The attributes for the GL surface (host thread): asks the application, then returns the copy.
GLContextAttrs glContextAttrs();
// First call: makes a view of the surface size, attaches it and launches the app.
// Later calls (a surface made again): resizes the view and reloads the engine's GL resources.
void created(int widthPixels, int heightPixels);
// The surface changed size while the app runs (a window resized, made fullscreen):
// the game keeps the design size it started with, drawn scaled to fit, centred.
void resized(int widthPixels, int heightPixels);
// One frame at `now` seconds.
void drawFrame(double now);
// Touches in frame pixels, origin top left.
void touchBegan(int id, float x, float y);
void touchMoved(int id, float x, float y);
void touchEnded(int id, float x, float y);
void touchCancelled(int id, float x, float y);
void keyPressed(int keyCode);
void keyReleased(int keyCode);
// The app goes to the background / comes back; only when a view exists.
void paused();
void resumed();

// Called on each later surface creation, after the view is resized: the drawing
// side reloads its GL resources (programs, textures) there. Null for none.
void setSurfaceRecreatedHook(void (*hook)());
// Forgets that the app was launched (the runtime's reset, for tests).
void reset();

} // namespace surface
} // namespace engine
