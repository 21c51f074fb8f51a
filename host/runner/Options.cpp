/*
 * Turns the command line into an Options value and refuses what the run could not use, before any
 * window or VM exists. parseOptions walks the words once, checking each value as it reads it with
 * the helpers above: numbers by range, input files by readability, output files by whether their
 * folder takes them. Rules that join several options wait until the walk is over, since options
 * may come in any order. The first problem ends the parse with one message in `error`. Along the
 * way most options are also copied word for word into passOn.
 */
#include "host/runner/Options.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace host {

namespace {

bool parseLongLong(const std::string& text, long long min, long long max, long long& value) {
    // strtoll would take a leading plus or space, and would read an empty text as 0 with `end` on
    // the terminator, so these are refused first.
    if (text.empty() || text[0] == '+' || text[0] == ' ')
        return false;
    // strtoll sets errno on overflow but does not clear it on success, so an old value would look
    // like a failure. The test of `end` refuses trailing characters: "12a" stops at the "a".
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < min || v > max)
        return false;
    value = v;
    return true;
}

// The limits are longs, so a value that passes the range check fits the cast even where long is
// narrower than long long.
bool parseLong(const std::string& text, long min, long max, long& value) {
    long long v = 0;
    if (!parseLongLong(text, min, max, v))
        return false;
    value = static_cast<long>(v);
    return true;
}

// The check for a regular file keeps folders out, which access alone would accept as readable.
bool isReadableFile(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), R_OK) == 0;
}

// An output file must be creatable: its folder exists and takes files, and the
// path itself is not a folder or a file we may not write.
bool checkOutputPath(const std::string& option, const std::string& path, std::string& error) {
    // "out.wav" gives the folder ".", "/out.wav" gives "/", and "a/b.wav" gives "a". Without the
    // middle case a file in the root would give an empty folder name.
    const auto slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    struct stat st;
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        error = option + ": no such folder: " + folder;
        return false;
    }
    // Creating a file in a folder takes both the write and the search permission on it.
    if (access(folder.c_str(), W_OK | X_OK) != 0) {
        error = option + ": cannot write in the folder " + folder;
        return false;
    }
    // A stat that fails here is no error: the file usually does not exist yet. The check creates
    // nothing, so an existing file keeps its content even if a later option is refused.
    if (stat(path.c_str(), &st) == 0 && (S_ISDIR(st.st_mode) || access(path.c_str(), W_OK) != 0)) {
        error = option + ": cannot write " + path;
        return false;
    }
    return true;
}

// The size comparison must come first, or the subtraction would wrap around for a string shorter
// than the suffix.
bool endsWith(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

} // namespace

std::string versionText() {
    return "tonefall " TONEFALL_VERSION "\n";
}

std::string usage() {
    return "usage: tonefall [options] [SONG]\n"
           "\n"
           "Plays Tonefall: catch the notes that burst from the music by sliding over them.\n"
           "In a window the mouse is the finger (hold the button and slide); Escape is the\n"
           "back key and quits; F11 or Alt+Enter toggles fullscreen; the window can be resized.\n"
           "\n"
           "options:\n"
           "  SONG, --song PATH        play this audio file (WAV, FLAC, Ogg Vorbis, Opus, MP3)\n"
           "                           instead of the bundled song\n"
           "  --headless               run without a window or sound device: frames are drawn\n"
           "                           off-screen and the audio runs in step with them\n"
           "  --size WxH               surface size in pixels (default: a 9:16 window as tall as\n"
           "                           fits the screen; 1080x1920 headless)\n"
           "  --fullscreen             open the window fullscreen (F11 or Alt+Enter leaves it)\n"
           "  --frames N               stop after N frames; without it a headless run ends when\n"
           "                           the song has ended once and prints the final score, and\n"
           "                           needs --autoplay or --script to press Play\n"
           "  --script FILE            scripted input, one event a line: FRAME tap X Y, FRAME down X Y,\n"
           "                           FRAME move X Y, FRAME up X Y, FRAME drag X1 Y1 X2 Y2 STEPS,\n"
           "                           FRAME back, FRAME background, FRAME foreground\n"
           "                           (X and Y in surface pixels from the top left; # comments)\n"
           "  --screenshot FRAME:FILE  write the frame FRAME as a PNG file (repeatable)\n"
           "  --audio-out FILE.wav     write the sound played to a WAV file\n"
           "  --trace FILE             write the game's state after every frame, and its events,\n"
           "                           as JSON lines\n"
           "  --seed N                 seed of the game's random generator (headless runs use 1\n"
           "                           unless given, so that they repeat exactly)\n"
           "  --autoplay               let the computer play: it taps Play and chases the notes\n"
           "  --resources DIR          the folder the images and the font are loaded from\n"
           "  --verbose                show the whole log, not only warnings and errors\n"
           "  --continue-from N        go on from frame N of the run this one replaces: frames\n"
           "                           count on from N + 1, the trace and the sound file grow\n"
           "                           (a song dropped on the window restarts the game so)\n"
           "  --version                show the version and exit\n"
           "  --help                   show this text and exit\n"
           "\n"
           "exit status:\n"
           "  0        the run ended: the back key, the window closed, --frames reached, or\n"
           "           the song ended in a headless run without --frames\n"
           "  1        the game could not run: a song it cannot play, no GL, no Java VM\n"
           "  2        a bad command line, an input or output path that will not do (also\n"
           "           a trace, sound file or screenshot that could not be written: a full\n"
           "           disk), or a display that cannot be reached\n"
           "  128+N    stopped by signal N (130 Ctrl-C, 143 SIGTERM, 129 SIGHUP), after\n"
           "           finishing the trace, the sound file and the screenshots\n";
}

// On failure `options` may be partly filled, so it is of use only after a true return. When an
// option such as --size or --seed is repeated, the last one counts; screenshots add up, and a
// second song is an error.
bool parseOptions(int argc, const char* const* argv, Options& options, std::string& error) {
    // Moves the loop's own index on to the value, so that the loop does not read it again as an
    // option. The next word is taken whatever it looks like: "--trace --verbose" names a trace
    // file "--verbose".
    auto needValue = [&](int& i, const std::string& name, std::string& value) {
        if (i + 1 >= argc) {
            error = name + " needs a value";
            return false;
        }
        value = argv[++i];
        return true;
    };
    bool sizeGiven = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string value;
        // Remembers where the option's word stands, because needValue may move `i` on to its
        // value.
        const int first = i;
        // The song, --size, --fullscreen and --continue-from clear this, which keeps them out of
        // options.passOn; the other options go in as they were typed.
        bool passOn = true;
        if (arg == "--help" || arg == "-h") {
            options.help = true;
        } else if (arg == "--version") {
            options.version = true;
        } else if (arg == "--verbose" || arg == "-v") {
            options.verbose = true;
        } else if (!arg.empty() && arg[0] != '-') {
            // Both ways to name a song fill the same field, so this also catches a bare SONG after
            // --song. A lone "-" or an empty argument does not come here but ends as an unknown
            // option.
            if (!options.songPath.empty()) {
                error = "one song at a time: " + options.songPath + " and " + arg;
                return false;
            }
            if (!isReadableFile(arg)) {
                error = "cannot read the song " + arg;
                return false;
            }
            options.songPath = arg;
            passOn = false;
        } else if (arg == "--headless") {
            options.headless = true;
        } else if (arg == "--autoplay") {
            options.autoplay = true;
        } else if (arg == "--song") {
            if (!needValue(i, arg, value))
                return false;
            if (!options.songPath.empty()) {
                error = "one song at a time: " + options.songPath + " and " + value;
                return false;
            }
            if (!isReadableFile(value)) {
                error = "--song: cannot read " + value;
                return false;
            }
            options.songPath = value;
            passOn = false;
        } else if (arg == "--size") {
            if (!needValue(i, arg, value))
                return false;
            // Splits at the first "x": "1080x1920" gives 1080 and 1920. In "10x20x30" the second
            // part is "20x30", which is no number, so it is refused.
            auto x = value.find('x');
            long w = 0, h = 0;
            if (x == std::string::npos || !parseLong(value.substr(0, x), 1, 8192, w) ||
                !parseLong(value.substr(x + 1), 1, 8192, h)) {
                error = "--size: expected WxH in pixels (1 to 8192 each), got " + value;
                return false;
            }
            options.width = static_cast<int>(w);
            options.height = static_cast<int>(h);
            sizeGiven = true;
            passOn = false;
        } else if (arg == "--fullscreen") {
            options.fullscreen = true;
            passOn = false;
        } else if (arg == "--continue-from") {
            if (!needValue(i, arg, value))
                return false;
            // The upper limit is one below LONG_MAX, so that the following frame, N + 1, still
            // fits a long.
            if (!parseLong(value, 0, LONG_MAX - 1, options.continueFrom)) {
                error = "--continue-from: expected a whole number of frames, got " + value;
                return false;
            }
            passOn = false;
        } else if (arg == "--frames") {
            if (!needValue(i, arg, value))
                return false;
            // Zero is refused here, which leaves 0 free to mean "no limit given" in the checks
            // after the loop.
            if (!parseLong(value, 1, LONG_MAX, options.frames)) {
                error = "--frames: expected a positive whole number, got " + value;
                return false;
            }
        } else if (arg == "--script") {
            if (!needValue(i, arg, value))
                return false;
            if (!isReadableFile(value)) {
                error = "--script: cannot read " + value;
                return false;
            }
            options.scriptPath = value;
        } else if (arg == "--screenshot") {
            if (!needValue(i, arg, value))
                return false;
            // The first colon ends the frame number, so the file name may hold more of them:
            // "12:a:b.png" is frame 12 and the file "a:b.png".
            auto colon = value.find(':');
            Screenshot shot;
            // The last test asks for a name before the suffix. For "5:.png" the size is 6 and the
            // colon is at 1, which leaves 4 characters, just the suffix, so it is refused.
            if (colon == std::string::npos || !parseLong(value.substr(0, colon), 1, LONG_MAX, shot.frame) ||
                !endsWith(value.substr(colon + 1), ".png") || value.size() - colon - 1 <= 4) {
                error = "--screenshot: expected FRAME:FILE.png, got " + value;
                return false;
            }
            shot.path = value.substr(colon + 1);
            if (!checkOutputPath("--screenshot", shot.path, error))
                return false;
            options.screenshots.push_back(shot);
        } else if (arg == "--audio-out") {
            if (!needValue(i, arg, value))
                return false;
            // A bare ".wav" has the right ending but no name, hence the length test.
            if (!endsWith(value, ".wav") || value.size() <= 4) {
                error = "--audio-out: expected a FILE.wav, got " + value;
                return false;
            }
            if (!checkOutputPath("--audio-out", value, error))
                return false;
            options.audioOutPath = value;
        } else if (arg == "--trace") {
            if (!needValue(i, arg, value))
                return false;
            if (!checkOutputPath("--trace", value, error))
                return false;
            options.tracePath = value;
        } else if (arg == "--seed") {
            if (!needValue(i, arg, value))
                return false;
            // A whole 32-bit range, also where long has 32 bits (wasm32).
            long long seed = 0;
            if (!parseLongLong(value, 0, 4294967295LL, seed)) {
                error = "--seed: expected a whole number from 0 to 4294967295, got " + value;
                return false;
            }
            options.seed = static_cast<uint32_t>(seed);
            // 0 is a valid seed, so a flag of its own has to tell whether one was given.
            options.seedGiven = true;
        } else if (arg == "--resources") {
            if (!needValue(i, arg, value))
                return false;
            struct stat st;
            if (stat(value.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
                error = "--resources: not a folder: " + value;
                return false;
            }
            options.resourcesDir = value;
        } else {
            error = "unknown option " + arg + " (see --help)";
            return false;
        }
        // For "--frames 60" `first` is at the option and `i` at the 60; the range ends one past
        // `i`, so both words are copied. A flag has `first` equal to `i` and copies one word.
        if (passOn)
            options.passOn.insert(options.passOn.end(), argv + first, argv + i + 1);
    }
    // A request for help or the version skips the checks below, so "--help --headless" is not
    // refused for lacking --frames. Errors met during the walk have already ended the parse.
    if (options.help || options.version)
        return true;
    // This waits for the end of the loop because --frames may follow --screenshot. With --frames
    // 100 a screenshot of frame 100 is accepted and one of frame 101 is refused.
    for (const Screenshot& shot : options.screenshots) {
        if (options.frames > 0 && shot.frame > options.frames) {
            error = "--screenshot: frame " + std::to_string(shot.frame) +
                    " comes after the last frame (--frames " + std::to_string(options.frames) + ")";
            return false;
        }
    }
    // --headless may be the last word, so the default size can be chosen only now. The zeros stand
    // for a size not settled yet; --size itself cannot give them, since it starts at 1.
    if (!sizeGiven) {
        // A window without a size is fitted to the screen it opens on.
        options.width = options.headless ? 1080 : 0;
        options.height = options.headless ? 1920 : 0;
    }
    if (options.headless && options.fullscreen) {
        error = "--fullscreen is for a window, not --headless";
        return false;
    }
    // --frames gives the run an end, and the computer or a script can press Play. With none of the
    // three, a headless run would wait for input that cannot come.
    if (options.headless && options.frames == 0 && !options.autoplay && options.scriptPath.empty()) {
        error = "a headless run needs --frames N, or --autoplay or --script to play the song to its end";
        return false;
    }
    return true;
}

} // namespace host
