#include "engine/Allocator.h"
#include "engine/Log.h"
#include "host/common/Options.h"
#include "host/desktop/DecoderDiagnostics.h"
#include "host/desktop/Runner.h"
#include "host/desktop/StopSignals.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <string>

namespace {

// The game's thread: the Java VM, the runner and every frame. Its stack is of a size
// of our choosing, as Java's own launchers do it: the process's first thread has
// whatever `ulimit -s` allows, and the VM fails on a small one in ways that name
// other causes (or crashes).
constexpr size_t kGameStack = 8 << 20;

struct Game {
    const host::Options* options;
    int status = 1;
};

void* runGame(void* arg) {
    Game* game = static_cast<Game*>(arg);
    game->status = host::runTonefall(*game->options);
    return nullptr;
}

} // namespace

int main(int argc, char** argv) {
    // Before the Java VM and the audio threads start, so that every arena sees it.
    engine::tuneAllocator();
    host::installStopSignals();
    host::Options options;
    std::string error;
    if (!host::parseOptions(argc, argv, options, error)) {
        std::fprintf(stderr, "tonefall: %s\n", engine::visibleText(error.c_str()).c_str());
        return 2;
    }
    host::showDecoderDiagnostics(options.verbose);
    Game game{&options};
    pthread_attr_t attributes;
    pthread_t thread;
    int failed = pthread_attr_init(&attributes);
    if (failed == 0) {
        failed = pthread_attr_setstacksize(&attributes, kGameStack);
        if (failed == 0)
            failed = pthread_create(&thread, &attributes, runGame, &game);
        pthread_attr_destroy(&attributes);
    }
    if (failed != 0) {
        std::fprintf(stderr, "tonefall: cannot start the game's thread: %s\n", std::strerror(failed));
        return 1;
    }
    pthread_join(thread, nullptr);
    // The Java VM, the song and its output stream live for the whole process: leave
    // without tearing them down, as a phone's process ends.
    std::fflush(nullptr);
    std::_Exit(game.status);
}
