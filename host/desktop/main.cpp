#include "engine/Allocator.h"
#include "engine/Log.h"
#include "host/common/Options.h"
#include "host/desktop/DecoderDiagnostics.h"
#include "host/desktop/Runner.h"
#include "host/desktop/StopSignals.h"

#include <cstdio>
#include <cstdlib>
#include <string>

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
    int status = host::runTonefall(options);
    // The Java VM, the song and its output stream live for the whole process: leave
    // without tearing them down, as a phone's process ends.
    std::fflush(nullptr);
    std::_Exit(status);
}
