#pragma once

#include <SDL.h>

#include <string>

// The window surface's X11 side, kept out of the SDL code (Xlib's macros clash with
// it). Every call does nothing, or says so, under another window system.
namespace engine::x11 {

// Watches the X connection: errors about the followed window mark it gone (as
// another client's destroy makes them); a lost server calls the handler, then ends
// the process as Xlib does.
void watch();
void setDisplayLostHandler(void (*handler)());
bool windowGone();

// Follows `window`: its errors, and its drops, whose text/uri-list goes to
// `takeUriList` with `owner` as it arrives. unfollow() stops when `owner` is the one.
void follow(SDL_Window* window, void* owner, void (*takeUriList)(void* owner, const std::string& list));
void unfollow(void* owner);

// Whether a window manager runs that makes windows fullscreen when asked (it lists
// _NET_WM_STATE_FULLSCREEN); true under another window system.
bool windowManagerMakesFullscreen(SDL_Window* window);

// Shows a window created hidden. On X11 it maps the window and waits up to `seconds`
// for the window manager to show it; false with the reason in `error` if it does not.
// Elsewhere SDL shows it.
bool showWindow(SDL_Window* window, double seconds, std::string& error);

// The title as UTF-8, which window managers read, whatever the C library's locale;
// false where the window is not an X window.
bool setTitle(SDL_Window* window, const std::string& title);

} // namespace engine::x11
