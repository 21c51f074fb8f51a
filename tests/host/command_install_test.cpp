// The installed game: a tree installed anywhere, its desktop entry, its parts, the
// build tree's runtime paths and the uninstall.
#include "command_fixture.h"
#include "xdnd_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sndfile.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace commandtest {
namespace {

// The keys of a desktop entry's [Desktop Entry] group.
std::map<std::string, std::string> desktopEntry(const std::string& text) {
    std::map<std::string, std::string> keys;
    bool inGroup = false;
    for (const std::string& line : linesOf(text)) {
        if (!line.empty() && line[0] == '[')
            inGroup = line == "[Desktop Entry]";
        const auto eq = line.find('=');
        if (inGroup && eq != std::string::npos && line[0] != '#')
            keys[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return keys;
}

std::vector<std::string> split(const std::string& text, char by) {
    std::vector<std::string> parts;
    std::istringstream in(text);
    for (std::string part; std::getline(in, part, by);)
        if (!part.empty())
            parts.push_back(part);
    return parts;
}

// cmake --install into a fresh prefix: the installed command runs from another
// folder on its own parts only, as it does from a Debian package.
TEST_F(TonefallCommand, InstalledTreeRunsFromAnyFolder) {
    const std::string prefix = m_dir + "/prefix";
    const std::string elsewhere = m_dir + "/elsewhere";
    ASSERT_EQ(
        std::system(("rm -rf '" + prefix + "' '" + elsewhere + "' && mkdir -p '" + elsewhere + "'").c_str()),
        0);
    const std::string install = std::string("'") + TONEFALL_CMAKE_COMMAND +
                                "' --install '" TONEFALL_BINARY_DIR "' --prefix '" + prefix + "' >'" + m_dir +
                                "/install.log' 2>&1";
    ASSERT_EQ(std::system(install.c_str()), 0) << readFile(m_dir + "/install.log");
    for (const char* part :
         {"bin/tonefall", "lib/tonefall/libtonefall.so", "lib/tonefall/tonefall-host.jar",
          "share/tonefall/tonefall.pkg", "share/tonefall/resources/sprites/play.png",
          "share/tonefall/resources/fonts/Oduda-Bold.otf", "share/applications/org.tonefall.Tonefall.desktop",
          "share/icons/hicolor/256x256/apps/tonefall.png", "share/icons/hicolor/64x64/apps/tonefall.png",
          "share/doc/tonefall/LICENSE"})
        EXPECT_TRUE(isFile(prefix + "/" + part)) << part;
    const std::string desktop = readFile(prefix + "/share/applications/org.tonefall.Tonefall.desktop");
    EXPECT_NE(desktop.find("\nExec=tonefall %f\n"), std::string::npos) << desktop;
    EXPECT_NE(desktop.find("\nIcon=tonefall\n"), std::string::npos) << desktop;

    const std::string installed = prefix + "/bin/tonefall";
    pid_t child = fork();
    if (child == 0) {
        const int out = open((elsewhere + "/out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(out, 2);
        if (chdir(elsewhere.c_str()) != 0)
            _exit(127);
        setenv("ASAN_OPTIONS", "handle_segv=0:allow_user_segv_handler=1:detect_leaks=0", 1);
        std::vector<std::string> words = targetCommand(installed);
        for (const char* w : {"--headless", "--verbose", "--autoplay", "--size", "270x480", "--frames", "240",
                              "--trace", "t.jsonl", "--screenshot", "240:shot.png"})
            words.emplace_back(w);
        std::vector<char*> argv;
        for (std::string& w : words)
            argv.push_back(w.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    const std::string log = readFile(elsewhere + "/out.txt");
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << log;
    // The bundled song, from the installed package file, plays and launches notes.
    const Trace t = readTrace(elsewhere + "/t.jsonl");
    ASSERT_EQ(t.frames.size(), 240u);
    EXPECT_EQ(t.number(240, "state"), 1);
    EXPECT_GT(t.total("spawned"), 0);
    Shot shot;
    EXPECT_TRUE(shot.load(elsewhere + "/shot.png"));
    EXPECT_NE(log.find("installed game: library " + prefix), std::string::npos) << log;
    EXPECT_EQ(log.find("build-tree game"), std::string::npos) << log;
}

// The installed desktop entry passes desktop-file-validate; a file manager offers it for
// every kind of song the kit plays (the type the desktop's own MIME database gives a
// file of that kind); and its Exec line, run as a desktop runs it on a song, plays that
// song: the window's title names it.
TEST_F(TonefallCommand, TheInstalledDesktopEntryOpensTheSongsTheKitPlays) {
    const std::string prefix = m_dir + "/prefix";
    ASSERT_EQ(std::system(("rm -rf '" + prefix + "'").c_str()), 0);
    std::string log;
    ASSERT_EQ(capture(std::string("'") + TONEFALL_CMAKE_COMMAND +
                          "' --install '" TONEFALL_BINARY_DIR "' --prefix '" + prefix + "'",
                      log),
              0)
        << log;
    std::vector<std::string> entries;
    DIR* apps = opendir((prefix + "/share/applications").c_str());
    ASSERT_NE(apps, nullptr);
    for (dirent* e = readdir(apps); e; e = readdir(apps)) {
        const std::string name = e->d_name;
        if (name.size() > 8 && name.compare(name.size() - 8, 8, ".desktop") == 0)
            entries.push_back(prefix + "/share/applications/" + name);
    }
    closedir(apps);
    ASSERT_EQ(entries.size(), 1u);
    const std::string path = entries[0];

    std::string said;
    EXPECT_EQ(capture("desktop-file-validate '" + path + "'", said), 0) << said;
    EXPECT_EQ(said, "");

    const std::map<std::string, std::string> keys = desktopEntry(readFile(path));
    ASSERT_TRUE(keys.count("MimeType") && keys.count("Exec"));
    const std::vector<std::string> types = split(keys.at("MimeType"), ';');
    for (const std::string& type : types)
        EXPECT_EQ(type.rfind("audio/", 0), 0u) << type;
    struct Kind {
        const char* file;
        int format;
        int rate;
    } kinds[] = {
        {"song.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100},
        {"song.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100},
        {"song.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 44100},
        {"song.opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, 48000},
        {"song.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 44100},
    };
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.file);
        const std::string song = m_dir + "/" + k.file;
        ASSERT_TRUE(support::writeSong(song, {k.format, k.rate, 2}, k.rate / 2, support::sine(0.4f)))
            << sf_strerror(nullptr);
        std::string info;
        ASSERT_EQ(capture("gio info -a standard::content-type '" + song + "'", info), 0) << info;
        const auto at = info.find("standard::content-type: ");
        ASSERT_NE(at, std::string::npos) << info;
        const std::string type = info.substr(at + 24, info.find('\n', at) - at - 24);
        EXPECT_NE(std::find(types.begin(), types.end(), type), types.end())
            << type << " is not in MimeType=" << keys.at("MimeType");
    }

    // Exec takes one file (%f or %F; %u and %U would hand over URLs).
    std::vector<std::string> words = split(keys.at("Exec"), ' ');
    ASSERT_FALSE(words.empty());
    const auto field =
        std::find_if(words.begin(), words.end(), [](const std::string& w) { return w == "%f" || w == "%F"; });
    ASSERT_NE(field, words.end()) << keys.at("Exec");
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display || *TONEFALL_TEST_EMULATOR)
        return; // running it needs a window, and the program of this machine
    const std::string song = m_dir + "/Open With Me.wav";
    ASSERT_TRUE(support::writeSong(song, {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2}, 30 * 44100,
                                   support::sine(0.5f), "Opened From The Menu"));
    *field = song;
    std::string program = words.front();
    words.erase(words.begin());
    // A bare command is found on PATH, which holds the installed game's folder.
    for (const char* folder : {"/games/", "/bin/"})
        if (program.find('/') == std::string::npos && isFile(prefix + folder + program))
            program = prefix + folder + program;
    ASSERT_TRUE(isFile(program)) << program;
    const pid_t child = startProgram(m_dir, program, words);
    ASSERT_GT(child, 0);
    droptest::XdndSource x;
    ASSERT_TRUE(x.isOpen());
    unsigned long window = 0;
    EXPECT_TRUE(waitFor([&] {
        return (window = x.windowOf(child)) != 0 &&
               x.title(window) == "Tonefall" + kDash + "Opened From The Menu";
    })) << readFile(m_dir + "/stderr.txt");
    kill(child, SIGTERM);
    const Outcome r = finish(m_dir, child);
    ASSERT_TRUE(r.exited) << "signal " << r.status << "\n" << r.err;
    EXPECT_EQ(r.status, 128 + SIGTERM) << r.err;
}

// The build tree's programs look for libraries only where their runtime path names a
// folder: no empty or relative entry, which the loader takes as the current folder.
TEST(BuildTree, RuntimePathsNameFolders) {
    std::vector<std::string> programs{TONEFALL_BINARY_DIR "/lib/libtonefall.so"};
    DIR* bin = opendir(TONEFALL_BINARY_DIR "/bin");
    ASSERT_NE(bin, nullptr);
    for (dirent* e = readdir(bin); e; e = readdir(bin)) {
        const std::string path = std::string(TONEFALL_BINARY_DIR "/bin/") + e->d_name;
        struct stat st;
        if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR))
            programs.push_back(path);
    }
    closedir(bin);
    int withPath = 0;
    for (const std::string& program : programs) {
        SCOPED_TRACE(program);
        FILE* out = popen(("readelf -d '" + program + "' 2>/dev/null").c_str(), "r");
        ASSERT_NE(out, nullptr);
        std::string text;
        char chunk[4096];
        for (size_t n; (n = fread(chunk, 1, sizeof chunk, out)) > 0;)
            text.append(chunk, n);
        pclose(out);
        for (const std::string& line : linesOf(text)) {
            const auto open = line.find("path: [");
            if (open == std::string::npos)
                continue;
            ++withPath;
            const std::string list = line.substr(open + 7, line.rfind(']') - open - 7);
            std::vector<std::string> entries;
            size_t from = 0;
            for (size_t colon; (colon = list.find(':', from)) != std::string::npos; from = colon + 1)
                entries.push_back(list.substr(from, colon - from));
            entries.push_back(list.substr(from));
            for (const std::string& entry : entries)
                EXPECT_TRUE(entry.rfind('/', 0) == 0 || entry.rfind("$ORIGIN", 0) == 0)
                    << "entry '" << entry << "' of " << list;
        }
    }
    EXPECT_GT(withPath, 0) << "no program has a runtime path at all";
}

// A part of the game that is missing is one line naming it, before any window, and
// exit 1; an installed game never falls back on the build tree's parts.
TEST_F(TonefallCommand, AMissingPartIsOneLineNamingIt) {
    const std::string prefix = m_dir + "/prefix";
    ASSERT_EQ(std::system(("rm -rf '" + prefix + "'").c_str()), 0);
    const std::string install = std::string("'") + TONEFALL_CMAKE_COMMAND +
                                "' --install '" TONEFALL_BINARY_DIR "' --prefix '" + prefix + "' >'" + m_dir +
                                "/install.log' 2>&1";
    ASSERT_EQ(std::system(install.c_str()), 0) << readFile(m_dir + "/install.log");
    const std::string empty = m_dir + "/no-resources";
    ASSERT_EQ(std::system(("mkdir -p '" + empty + "'").c_str()), 0);
    struct Case {
        std::string remove; // in the installed copy; empty: the build tree's command
        std::vector<std::string> args;
        std::string missing;
        rlim_t openFiles = 0; // a limit on open files, soft and hard (ulimit -n)
    } cases[] = {
        {"share/tonefall/resources/sprites/play.png", {}, "share/tonefall/resources/sprites/play.png"},
        {"share/tonefall/resources/fonts/Oduda-Bold.otf",
         {},
         "share/tonefall/resources/fonts/Oduda-Bold.otf"},
        {"share/tonefall/resources/sprites/4.png", {}, "share/tonefall/resources/sprites/4.png"},
        {"share/tonefall/tonefall.pkg", {}, "share/tonefall/tonefall.pkg"},
        {"", {"--resources", empty}, empty + "/sprites/1.png"},
        // Too few files to open the images with as the game goes.
        {"", {}, "", 16},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.missing);
        std::string command = kTonefall;
        std::string missing = c.missing;
        if (!c.remove.empty()) {
            const std::string copy = m_dir + "/copy" + std::to_string(round++);
            ASSERT_EQ(std::system(("rm -rf '" + copy + "' && cp -a '" + prefix + "' '" + copy + "' && rm '" +
                                   copy + "/" + c.remove + "'")
                                      .c_str()),
                      0);
            command = copy + "/bin/tonefall";
            missing = copy + "/" + c.missing;
        }
        // No display at all: the missing part is what is told, before any window.
        std::vector<std::string> words = targetCommand(command);
        const std::string program = words.front();
        words.erase(words.begin());
        words.insert(words.end(), {"--frames", "5", "--verbose"});
        words.insert(words.end(), c.args.begin(), c.args.end());
        support::Limits limits;
        limits.openFiles = c.openFiles;
        const Outcome r = runProgram(m_dir, program, words, {"DISPLAY", "WAYLAND_DISPLAY"}, limits);
        ASSERT_TRUE(r.exited) << "signal " << r.status << "\n" << r.err;
        EXPECT_EQ(r.status, 1);
        std::vector<std::string> errors;
        for (const std::string& l : linesOf(r.err))
            if (l.rfind("tonefall:", 0) == 0)
                errors.push_back(l);
        const std::string told =
            c.openFiles
                ? "tonefall: the game needs to open 64 files at once; this process may open 16 (ulimit -n)"
                : "tonefall: cannot read " + missing + ": No such file or directory";
        EXPECT_EQ(errors, (std::vector<std::string>{told})) << r.err;
        if (!c.remove.empty()) {
            EXPECT_EQ(r.err.find("build-tree game"), std::string::npos) << r.err;
        }
    }
}

// The README's uninstall takes away every installed file and the folders left empty,
// and nothing that is not the game's.
TEST_F(TonefallCommand, UninstallLeavesNoEmptyFolders) {
    const std::string prefix = m_dir + "/prefix", manifest = m_dir + "/manifest.txt";
    ASSERT_EQ(std::system(("rm -rf '" + prefix + "'").c_str()), 0);
    const std::string install = std::string("'") + TONEFALL_CMAKE_COMMAND +
                                "' --install '" TONEFALL_BINARY_DIR "' --prefix '" + prefix + "' >'" + m_dir +
                                "/install.log' 2>&1";
    ASSERT_EQ(std::system(install.c_str()), 0) << readFile(m_dir + "/install.log");
    // The build's own manifest is shared with the other tests that install: list the
    // files as it would, without a newline after the last.
    ASSERT_EQ(
        std::system(
            ("find '" + prefix + "' -type f -o -type l | sort | head -c -1 > '" + manifest + "'").c_str()),
        0);
    ASSERT_GT(linesOf(readFile(manifest)).size(), 10u);
    std::ofstream(prefix + "/share/applications/other.desktop") << "[Desktop Entry]\n";
    const Outcome r = runProgram(m_dir, TONEFALL_SOURCE_DIR "/scripts/uninstall.sh", {manifest});
    ASSERT_TRUE(r.exited && r.status == 0) << r.err;
    ASSERT_EQ(std::system(("find '" + prefix + "' > '" + m_dir + "/left.txt'").c_str()), 0);
    EXPECT_EQ(linesOf(readFile(m_dir + "/left.txt")),
              (std::vector<std::string>{prefix, prefix + "/share", prefix + "/share/applications",
                                        prefix + "/share/applications/other.desktop"}));
}

} // namespace
} // namespace commandtest
