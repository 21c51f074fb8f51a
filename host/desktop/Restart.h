#pragma once

#include "host/common/Options.h"

#include <string>
#include <vector>

namespace host {

// How the window was when the run ended, for the run that replaces it.
struct WindowState {
    int width = 0; // out of fullscreen; 0 x 0: the default size
    int height = 0;
    bool fullscreen = false;
};

// The arguments (without the program) of the run that goes on from `frame` with
// `song` in a window like `window`: the options of this run that are passed on,
// then the window's size and state, the frame and the song.
std::vector<std::string> restartArguments(const Options& options, const std::string& song,
                                          const WindowState& window, long frame);

// Replaces this process with the launcher's own executable started on `args`, with
// the signal mask the process started with and no descriptor but the standard three
// left open. Returns only when that fails, with the reason.
std::string restartSelf(const std::vector<std::string>& args);

} // namespace host
