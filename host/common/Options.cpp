/*
 * Turns the command line into an Options value, or into one line that says what is wrong with it.
 * The table kOptions drives both parseOptions, which finds an argument's row and calls its
 * function, and usage, which prints the rows, so a new row is accepted and shown in the help
 * together. A row's function checks its value as it is read. Rules that join several options wait
 * until the loop over the arguments has ended, because options may come in any order.
 */
#include "host/common/Options.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace host {

namespace {

bool parseLongLong(const std::string& text, long long min, long long max, long long& value) {
    // strtoll itself would skip a leading space and accept a plus sign, so both are refused before
    // it runs.
    if (text.empty() || text[0] == '+' || text[0] == ' ')
        return false;
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(text.c_str(), &end, 10);
    // errno catches a number too large for long long, and *end catches text after the digits, as
    // in 12x, or no digits at all, where end stays at the start. value is written only on success,
    // so a failed parse leaves the caller's number alone.
    if (errno != 0 || *end != '\0' || v < min || v > max)
        return false;
    value = v;
    return true;
}

bool parseLong(const std::string& text, long min, long max, long& value) {
    long long v = 0;
    if (!parseLongLong(text, min, max, v))
        return false;
    // min and max are longs and v lies between them, so the cast loses nothing, also where long
    // has 32 bits.
    value = static_cast<long>(v);
    return true;
}

bool isReadableFile(const std::string& path) {
    struct stat st;
    // stat follows links, so a link to a regular file passes. A folder or a pipe does not, even
    // when it could be opened for reading.
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), R_OK) == 0;
}

// An output file must be creatable: its folder exists and takes files, and the
// path itself is not a folder or a file we may not write.
bool checkOutputPath(const std::string& option, const std::string& path, std::string& error) {
    const auto slash = path.rfind('/');
    // The folder of out.wav is the current one, that of /out.wav is the root, and that of a/b.wav
    // is a. The root needs its own case because the text before its slash is empty.
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    struct stat st;
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        error = option + ": no such folder: " + folder;
        return false;
    }
    // Making a file in a folder takes both write and search permission on it.
    if (access(folder.c_str(), W_OK | X_OK) != 0) {
        error = option + ": cannot write in the folder " + folder;
        return false;
    }
    // A path that does not exist yet fails stat and passes here, since the folder has been checked
    // already. Nothing is created or cut short by the check, so a command line refused later
    // leaves existing files as they were.
    if (stat(path.c_str(), &st) == 0 && (S_ISDIR(st.st_mode) || access(path.c_str(), W_OK) != 0)) {
        error = option + ": cannot write " + path;
        return false;
    }
    return true;
}

bool sameFile(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    // Device and inode together identify a file, so a link or another spelling of the path still
    // matches. Both files must exist: an output that is not there yet matches nothing.
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

bool endsWith(const std::string& s, const std::string& suffix) {
    // The size is compared first, because the subtraction would wrap around for a string shorter
    // than the suffix.
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

} // namespace

std::string versionText() {
    // Neighbouring string literals are joined at compile time, so TONEFALL_VERSION must be defined
    // as a quoted string.
    return "tonefall " TONEFALL_VERSION "\n";
}

namespace {

// What parsing keeps beside the options themselves.
struct Parse {
    // A reference, so the caller's options are filled in while the arguments are read, and a parse
    // that fails halfway leaves the earlier ones set.
    Options& options;
    bool sizeGiven = false;
};

bool takeSong(Parse& p, const std::string& value, const std::string& unreadable, std::string& error) {
    // A songPath that is not empty is the sign that a song was given, whether by --song or as a
    // bare argument, so a second one is refused even if it names the same file. The caller words
    // the message for an unreadable file, because only one of the two forms has an option name to
    // show.
    if (!p.options.songPath.empty()) {
        error = "one song at a time: " + p.options.songPath + " and " + value;
        return false;
    }
    if (!isReadableFile(value)) {
        error = unreadable;
        return false;
    }
    p.options.songPath = value;
    return true;
}

// One row an option: its name, what --help says of it, and what it does. `value`
// names the option's value; null for a flag. Rows are in --help's order.
struct OptionRow {
    const char* name;
    const char* alias; // a short form --help does not show, or null
    const char* value;
    const char* label; // --help's left column when it is not the name and value
    const char* help;  // --help's right column, wrapped to fit
    bool passOn;       // a restart passes it on unchanged
    // Returns false with a line in error. The rows use lambdas without captures, which convert to
    // plain function pointers, so all they change must be reached through p.
    bool (*apply)(Parse& p, const std::string& value, std::string& error);
};

const OptionRow kOptions[] = {
    {"--song", nullptr, "PATH", "SONG, --song PATH",
     "play this audio file (WAV, FLAC, Ogg Vorbis, Opus, MP3)\n"
     "instead of the bundled song",
     false,
     [](Parse& p, const std::string& value, std::string& error) {
         return takeSong(p, value, "--song: cannot read " + value, error);
     }},
    {"--headless", nullptr, nullptr, nullptr,
     "run without a window or sound device: frames are drawn\n"
     "off-screen and the audio runs in step with them",
     true,
     [](Parse& p, const std::string&, std::string&) {
         p.options.headless = true;
         return true;
     }},
    {"--size", nullptr, "WxH", nullptr,
     "surface size in pixels (default: a 9:16 window as tall as\n"
     "fits the screen; 1080x1920 headless)",
     false,
     [](Parse& p, const std::string& value, std::string& error) {
         auto x = value.find('x');
         long w = 0, h = 0;
         // The first x splits the value, so 100x200x3 fails on its second half, 200x3. Both
         // numbers go to locals first, and the options change only when both are good.
         if (x == std::string::npos || !parseLong(value.substr(0, x), 1, 8192, w) ||
             !parseLong(value.substr(x + 1), 1, 8192, h)) {
             error = "--size: expected WxH in pixels (1 to 8192 each), got " + value;
             return false;
         }
         p.options.width = static_cast<int>(w);
         p.options.height = static_cast<int>(h);
         p.sizeGiven = true;
         return true;
     }},
    {"--fullscreen", nullptr, nullptr, nullptr, "open the window fullscreen (F11 leaves it)", false,
     [](Parse& p, const std::string&, std::string&) {
         p.options.fullscreen = true;
         return true;
     }},
    {"--frames", nullptr, "N", nullptr,
     "stop after N frames; without it a headless run ends when\n"
     "the song has ended once and prints the final score, and\n"
     "needs --autoplay or --script to press Play",
     true,
     [](Parse& p, const std::string& value, std::string& error) {
         if (!parseLong(value, 1, kLastFrame, p.options.frames)) {
             error = "--frames: expected a positive whole number up to " + std::to_string(kLastFrame) +
                     ", got " + value;
             return false;
         }
         return true;
     }},
    {"--script", nullptr, "FILE", nullptr,
     "scripted input, one event a line, each a FRAME number and one of: tap X Y, down X Y, move X Y, "
     "up X Y, drag X1 Y1 X2 Y2 STEPS, back, background, foreground (X and Y in surface pixels from "
     "the top left; # comments)",
     true,
     [](Parse& p, const std::string& value, std::string& error) {
         // Only whether the file can be read is checked here; its lines are parsed later, when
         // FrameDriver loads the script.
         if (!isReadableFile(value)) {
             error = "--script: cannot read " + value;
             return false;
         }
         p.options.scriptPath = value;
         return true;
     }},
    {"--screenshot", nullptr, "FRAME:FILE", nullptr, "write the frame FRAME as a PNG file (repeatable)", true,
     [](Parse& p, const std::string& value, std::string& error) {
         auto colon = value.find(':');
         Screenshot shot;
         // The first colon splits the value, so the file name may hold more of them. The last test
         // wants a name before the extension: 5:.png has 4 characters after the colon and is
         // refused, 5:a.png has 5 and passes.
         if (colon == std::string::npos || !parseLong(value.substr(0, colon), 1, kLastFrame, shot.frame) ||
             !endsWith(value.substr(colon + 1), ".png") || value.size() - colon - 1 <= 4) {
             error = "--screenshot: expected FRAME:FILE.png, got " + value;
             return false;
         }
         shot.path = value.substr(colon + 1);
         if (!checkOutputPath("--screenshot", shot.path, error))
             return false;
         p.options.screenshots.push_back(shot);
         return true;
     }},
    {"--audio-out", nullptr, "FILE.wav", nullptr, "write the sound played to a WAV file", true,
     [](Parse& p, const std::string& value, std::string& error) {
         // The comparison is exact, so a name in capitals such as A.WAV is refused, and so is .wav
         // with nothing before it.
         if (!endsWith(value, ".wav") || value.size() <= 4) {
             error = "--audio-out: expected a FILE.wav, got " + value;
             return false;
         }
         if (!checkOutputPath("--audio-out", value, error))
             return false;
         p.options.audioOutPath = value;
         return true;
     }},
    {"--trace", nullptr, "FILE", nullptr,
     "write the game's state after every frame, and its events,\n"
     "as JSON lines",
     true,
     [](Parse& p, const std::string& value, std::string& error) {
         // No extension is asked for here that would rule out an empty name, and checkOutputPath
         // would let one through: its folder becomes the current one, and stat fails on it as on a
         // new file.
         if (value.empty()) {
             error = "--trace: expected a FILE, got an empty name";
             return false;
         }
         if (!checkOutputPath("--trace", value, error))
             return false;
         p.options.tracePath = value;
         return true;
     }},
    {"--seed", nullptr, "N", nullptr,
     "seed of the game's random generator (headless runs use 1\n"
     "unless given, so that they repeat exactly)",
     true,
     [](Parse& p, const std::string& value, std::string& error) {
         // A whole 32-bit range, also where long has 32 bits (wasm32).
         long long seed = 0;
         if (!parseLongLong(value, 0, 4294967295LL, seed)) {
             error = "--seed: expected a whole number from 0 to 4294967295, got " + value;
             return false;
         }
         p.options.seed = static_cast<uint32_t>(seed);
         // 0 is a valid seed, so a flag has to tell a given 0 from no seed at all;
         // FrameDriver::seedRandom looks at the flag first.
         p.options.seedGiven = true;
         return true;
     }},
    {"--autoplay", nullptr, nullptr, nullptr, "let the computer play: it taps Play and chases the notes",
     true,
     [](Parse& p, const std::string&, std::string&) {
         p.options.autoplay = true;
         return true;
     }},
    {"--resources", nullptr, "DIR", nullptr, "the folder the images and the font are loaded from", true,
     [](Parse& p, const std::string& value, std::string& error) {
         struct stat st;
         if (stat(value.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
             error = "--resources: not a folder: " + value;
             return false;
         }
         p.options.resourcesDir = value;
         return true;
     }},
    {"--verbose", "-v", nullptr, nullptr, "show the whole log, not only warnings and errors", true,
     [](Parse& p, const std::string&, std::string&) {
         p.options.verbose = true;
         return true;
     }},
    {"--continue-from", nullptr, "N", nullptr,
     "go on from frame N of the run this one replaces:\n"
     "frames count on from N + 1, the trace and the sound\n"
     "file grow (a song dropped on the window restarts\n"
     "the game so)",
     false,
     [](Parse& p, const std::string& value, std::string& error) {
         // The limit is one below kLastFrame, so that there is still a frame to count on to.
         if (!parseLong(value, 0, kLastFrame - 1, p.options.continueFrom)) {
             error = "--continue-from: expected a whole number of frames up to " +
                     std::to_string(kLastFrame - 1) + ", got " + value;
             return false;
         }
         return true;
     }},
    {"--version", nullptr, nullptr, nullptr, "show the version and exit", true,
     [](Parse& p, const std::string&, std::string&) {
         p.options.version = true;
         return true;
     }},
    {"--help", "-h", nullptr, nullptr, "show this text and exit", true,
     [](Parse& p, const std::string&, std::string&) {
         p.options.help = true;
         return true;
     }},
};

// Only whole names match: --head is not taken for --headless. The null test on alias comes before
// the comparison because most rows have none.
const OptionRow* findOption(const std::string& arg) {
    for (const OptionRow& row : kOptions)
        if (arg == row.name || (row.alias && arg == row.alias))
            return &row;
    return nullptr;
}

} // namespace

std::string usage() {
    // The option column is this wide; the text beside it is wrapped to fit 80 columns.
    constexpr size_t kColumn = 25;
    constexpr size_t kWidth = 80;
    std::string text = "usage: tonefall [options] [--] [SONG]\n"
                       "\n"
                       "Plays Tonefall: catch the notes that burst from the music by sliding over\n"
                       "them. In a window the mouse is the finger (hold the button and slide);\n"
                       "Escape is the back key and quits; F11 or Alt+Enter toggles fullscreen; the\n"
                       "window can be resized.\n"
                       "\n"
                       "An option's value is the next argument or follows '=' (--frames=600);\n"
                       "after -- every argument is a song, also one whose name starts with '-'.\n"
                       "\n"
                       "options:\n";
    for (const OptionRow& row : kOptions) {
        // A row with a label shows it as it stands; the others are built from name and value, such
        // as --size WxH.
        std::string left =
            row.label ? row.label : std::string(row.name) + (row.value ? std::string(" ") + row.value : "");
        // Pads the left column to 25 characters. A longer one keeps a single space after it, and
        // its first line of help then starts further right than the lines below it.
        left.resize(std::max(left.size() + 1, kColumn), ' ');
        // Reading word by word treats the line breaks inside the help texts as plain spaces, so
        // where a row breaks its text has no effect on the output.
        std::istringstream words(row.help);
        std::string line = "  " + left;
        const size_t indent = 2 + kColumn;
        bool empty = true;
        for (std::string word; words >> word;) {
            // A line of 74 characters takes a word of 5, which makes 80 with the space, but not
            // one of 6. The test on empty lets a word too long for any line stand on its own line
            // instead of leaving a blank one before it.
            if (!empty && line.size() + 1 + word.size() > kWidth) {
                text += line + "\n";
                line = std::string(indent, ' ');
                empty = true;
            }
            if (!empty)
                line += ' ';
            line += word;
            empty = false;
        }
        text += line + "\n";
    }
    text += "\n"
            "exit status:\n"
            "  0        the run ended: the back key, the window closed, --frames reached, or\n"
            "           the song ended in a headless run without --frames\n"
            "  1        the game could not run: a song it cannot play, a part of the game\n"
            "           missing, too few files it may open, no GL, no Java VM, a Java VM\n"
            "           that cannot start or stops on a fatal error\n"
            "  2        a bad command line, an input or output that will not do (a script\n"
            "           with a bad line, an output that is an input), a display that cannot\n"
            "           be reached or went away; also a trace, sound file, screenshot or the\n"
            "           standard output that could not be written (a full disk)\n"
            "  128+N    stopped by signal N (130 Ctrl-C, 143 SIGTERM, 129 SIGHUP), after\n"
            "           finishing the trace, the sound file and the screenshots\n";
    return text;
}

namespace {

// The output that writes the file at `path`, by any path or link to it; null if none.
const std::string* outputFile(const Options& options, const std::string& path, const char*& option) {
    // The comma expression sets option and then yields the address of the path. That pointer leads
    // into options, so it holds only while options lives and is not changed; when nothing matches,
    // option is left untouched.
    if (!options.tracePath.empty() && sameFile(options.tracePath, path))
        return option = "--trace", &options.tracePath;
    if (!options.audioOutPath.empty() && sameFile(options.audioOutPath, path))
        return option = "--audio-out", &options.audioOutPath;
    for (const Screenshot& shot : options.screenshots)
        if (sameFile(shot.path, path))
            return option = "--screenshot", &shot.path;
    return nullptr;
}

// An output that names an input would destroy it before it is read.
bool outputsSpareInputs(const Options& options, std::string& error) {
    const std::pair<const char*, const std::string*> inputs[] = {{"the song", &options.songPath},
                                                                 {"the script", &options.scriptPath}};
    for (const auto& input : inputs) {
        const char* option = nullptr;
        // Both inputs are optional, and an empty path means that none was given, so there is
        // nothing to compare.
        const std::string* output =
            input.second->empty() ? nullptr : outputFile(options, *input.second, option);
        if (output) {
            error = std::string(option) + ": " + *output + " would overwrite " + input.first + " " +
                    *input.second;
            return false;
        }
    }
    return true;
}

} // namespace

const char* outputWriting(const Options& options, const std::string& path) {
    const char* option = nullptr;
    // Answers for a path that need not be in the options. The name returned is a string literal,
    // so the caller may keep it.
    return outputFile(options, path, option) ? option : nullptr;
}

bool parseOptions(int argc, const char* const* argv, Options& options, std::string& error) {
    // Asking for the help is answered whatever else the line holds.
    for (int i = 1; i < argc && std::string(argv[i]) != "--"; ++i)
        if (std::string(argv[i]) == "--help" || std::string(argv[i]) == "-h") {
            // Found before the real parsing starts, so a bad option elsewhere on the line cannot
            // hide the help, and the other fields stay as the caller passed them. The search stops
            // at --, after which -h is a file name.
            options.help = true;
            return true;
        }
    Parse p{options};
    bool optionsEnded = false; // after "--" every argument is a song, even one named -x
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Marks where this argument began, since taking a separate value moves i on by one.
        const int first = i;
        bool passOn = false;
        if (arg.empty()) {
            error = "an empty argument is neither an option nor a song (see --help)";
            return false;
        }
        // A second -- does not match here and is taken as a song of that name.
        if (arg == "--" && !optionsEnded) {
            optionsEnded = true;
            continue;
        }
        // --name=value is --name value.
        const size_t equals = arg.rfind("--", 0) == 0 ? arg.find('=') : std::string::npos;
        // The first equals sign splits, so --trace=a=b names the file a=b. An argument with a
        // single dash is not split: -v=1 is looked up whole and is unknown.
        const std::string name = equals == std::string::npos ? arg : arg.substr(0, equals);
        if (arg[0] != '-' || optionsEnded) {
            if (!takeSong(p, arg, "cannot read the song " + arg, error))
                return false;
        } else if (const OptionRow* row = findOption(name)) {
            std::string value;
            if (row->value && equals != std::string::npos) {
                value = arg.substr(equals + 1);
            } else if (row->value) {
                if (i + 1 >= argc) {
                    error = arg + " needs a value";
                    return false;
                }
                // The next argument is taken whatever it looks like, so --trace --headless writes
                // a trace to a file named --headless.
                value = argv[++i];
            } else if (equals != std::string::npos) {
                error = name + " takes no value, got " + arg;
                return false;
            }
            if (!row->apply(p, value, error))
                return false;
            passOn = row->passOn;
        } else {
            error = "unknown option " + arg + " (see --help)";
            return false;
        }
        // Copies the arguments as typed, from the option's name through its value: two for
        // --frames 600, one for --frames=600. It comes after apply, so only options that were
        // accepted are passed on.
        if (passOn)
            options.passOn.insert(options.passOn.end(), argv + first, argv + i + 1);
    }
    // Neither request runs the game, so the rules below do not apply: --headless --version needs
    // no --frames.
    if (options.help || options.version)
        return true;
    // With --frames 600, going on from 599 leaves frame 600 to run, while 600 leaves none. A
    // frames of 0 means no limit was given.
    if (options.frames > 0 && options.continueFrom >= options.frames) {
        error = "--continue-from: frame " + std::to_string(options.continueFrom) +
                " is not before the last frame (--frames " + std::to_string(options.frames) + ")";
        return false;
    }
    for (const Screenshot& shot : options.screenshots) {
        // A shot of the last frame itself is allowed; a later one would never be written.
        if (options.frames > 0 && shot.frame > options.frames) {
            error = "--screenshot: frame " + std::to_string(shot.frame) +
                    " comes after the last frame (--frames " + std::to_string(options.frames) + ")";
            return false;
        }
    }
    if (!outputsSpareInputs(options, error))
        return false;
    // Settled only now, because --headless may stand anywhere on the line. A width and height of 0
    // tell the host to choose the size.
    if (!p.sizeGiven) {
        // A window without a size is fitted to the screen it opens on.
        options.width = options.headless ? 1080 : 0;
        options.height = options.headless ? 1920 : 0;
    }
    if (options.headless && options.fullscreen) {
        error = "--fullscreen is for a window, not --headless";
        return false;
    }
    // Without --frames the run waits for the song to end, and the song does not start until Play
    // is pressed. Whether the script really presses it is not checked here.
    if (options.headless && options.frames == 0 && !options.autoplay && options.scriptPath.empty()) {
        error = "a headless run needs --frames N, or --autoplay or --script to play the song to its end";
        return false;
    }
    return true;
}

} // namespace host
