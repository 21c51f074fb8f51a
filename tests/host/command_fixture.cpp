/*
 * Starts the tonefall command and judges what it leaves behind: pictures, sound files, traces,
 * crash reports and X windows. A run goes from targetCommand through start, which applies
 * g_limits, to finish, which gives the Outcome. The limits are shared state read at each start, so
 * a test that changes them has to put them back before the next run. The pixel tests are plain
 * functions so that Shot::count can take them as pointers, and expectWholePortraitField builds on
 * them.
 */
#include "command_fixture.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

namespace commandtest {

const std::string kTonefall = TONEFALL_BINARY_DIR "/bin/tonefall";
support::Limits g_limits;

std::vector<std::string> targetCommand(const std::string& path) {
    return support::targetCommand(TONEFALL_TEST_EMULATOR, path);
}

pid_t start(const std::string& dir, const std::vector<std::string>& args,
            const std::vector<std::string>& envChanges) {
    std::vector<std::string> words = targetCommand(kTonefall);
    // The command may be several words: the first is the program to start, the others stay ahead
    // of the caller's arguments.
    const std::string program = words.front();
    words.erase(words.begin());
    words.insert(words.end(), args.begin(), args.end());
    return support::startProgram(dir, program, words, envChanges, g_limits);
}

Outcome run(const std::string& dir, const std::vector<std::string>& args,
            const std::vector<std::string>& envChanges) {
    return finish(dir, start(dir, args, envChanges));
}

bool bright(const uint8_t* p) {
    return p[0] > 200 && p[1] > 200 && p[2] > 200;
}
bool lit(const uint8_t* p) {
    return p[0] > 40 || p[1] > 40 || p[2] > 40;
}
bool pink(const uint8_t* p) {
    return p[0] > 180 && p[1] < 140 && p[2] > 60;
}
int sextant(const uint8_t* p) {
    const int mx = std::max({p[0], p[1], p[2]}), mn = std::min({p[0], p[1], p[2]});
    // Too dark or too grey for its hue to mean anything.
    if (mx < 80 || mx - mn < 80)
        return -1;
    // The largest channel picks a third of the hue circle and the larger of the other two picks
    // the half: (200, 100, 50) gives 0, (200, 50, 100) gives 5.
    if (mx == p[0])
        return p[1] >= p[2] ? 0 : 5;
    if (mx == p[1])
        return p[2] >= p[0] ? 2 : 1;
    return p[0] >= p[1] ? 4 : 3;
}

void expectWholePortraitField(const Shot& s) {
    const int w = s.image.width, h = s.image.height;
    // The shorter fit wins: 1280x720 gives a field of 405x720 with left 437 and top 0.
    const int fieldW = std::min(w, h * 9 / 16), fieldH = std::min(h, w * 16 / 9);
    const int left = (w - fieldW) / 2, top = (h - fieldH) / 2;
    // A pixel or two of the scaled edge may blend into the bars.
    int outside = s.count(0, 0, w, top - 2, lit) + s.count(0, top + fieldH + 2, w, h, lit);
    // Without side bars, left - 2 is negative and the right-hand start lies past w, so count loops
    // over nothing and reads no pixel.
    outside += s.count(0, 0, left - 2, h, lit) + s.count(left + fieldW + 2, 0, w, h, lit);
    EXPECT_EQ(outside, 0) << "lit beyond the " << fieldW << "x" << fieldH << " field";
    // The button is 360 of the field's 1080 units wide: its pink row through the middle.
    int first = -1, last = -1;
    for (int x = 0; x < w; ++x)
        if (pink(s.at(x, h / 2))) {
            first = first < 0 ? x : first;
            last = x;
        }
    // A field 270 wide expects 90 pixels, give or take 17. With no pink at all the measured width
    // is 1, which fails here.
    const int expected = fieldW * 360 / 1080;
    EXPECT_NEAR(last - first + 1, expected, expected / 6 + 2) << "the Play button's width";
    EXPECT_GT(s.count(w / 2 - fieldW / 4, top + fieldH * 18 / 100, w / 2 + fieldW / 4,
                      top + fieldH * 32 / 100, bright),
              fieldW * fieldH / 2000)
        << "the title a quarter down the field";
}

std::string cut(const std::string& path, size_t bytes, const std::string& to) {
    std::string all = readFile(path);
    std::ofstream(to, std::ios::binary) << all.substr(0, bytes);
    return to;
}

bool hasCrashReport(const std::string& dir) {
    DIR* d = opendir(dir.c_str());
    bool found = false;
    // Names are matched by prefix alone, and a folder that cannot be opened counts as having no
    // report.
    for (dirent* e = d ? readdir(d) : nullptr; e; e = readdir(d))
        found = found || std::strncmp(e->d_name, "hs_err", 6) == 0 || std::strncmp(e->d_name, "core", 4) == 0;
    if (d)
        closedir(d);
    return found;
}

bool isFile(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

int capture(const std::string& command, std::string& out) {
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return -1;
    char chunk[4096];
    // Output is appended to what `out` already holds, and read to its end before pclose waits for
    // the program.
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, pipe)) > 0;)
        out.append(chunk, n);
    const int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool onPath(const std::string& program) {
    return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// Tells only that the path exists, perhaps before its content is complete; 50 tenths give up after
// about five seconds.
bool waitForFile(const std::string& path, int tenthsOfSeconds) {
    struct stat st;
    for (int i = 0; i < tenthsOfSeconds; ++i) {
        if (stat(path.c_str(), &st) == 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

void expectWavMatchesItsFile(const std::string& path) {
    const std::string bytes = readFile(path);
    ASSERT_GE(bytes.size(), 44u) << path;
    auto le32 = [&](size_t at) {
        return static_cast<uint32_t>(static_cast<unsigned char>(bytes[at])) |
               static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8 |
               static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 16 |
               static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 3])) << 24;
    };
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    // The RIFF size leaves out its own first 8 bytes and the data size the 44-byte header: 100
    // frames of 4 bytes make a 444-byte file with 436 and 400 in these fields.
    EXPECT_EQ(le32(4) + 8u, bytes.size()) << path;
    EXPECT_EQ(le32(40) + 44u, bytes.size()) << path;
    EXPECT_EQ((bytes.size() - 44) % 4, 0u) << path;
}

int brokenLines(const std::string& path) {
    int broken = 0;
    for (const std::string& line : linesOf(readFile(path)))
        broken += line.empty() || line.front() != '{' || line.back() != '}';
    const std::string text = readFile(path);
    // A last line without its newline adds one, even if its braces are whole.
    return broken + (!text.empty() && text.back() != '\n');
}

std::vector<std::string> xdotool(const std::string& dir, const XServer& x,
                                 const std::vector<std::string>& args) {
    std::filesystem::create_directories(dir);
    // Bounded: its --sync waits for as long as the window manager keeps a window
    // from showing or taking the focus.
    std::vector<std::string> bounded{"-k", "5", "60", "xdotool"};
    bounded.insert(bounded.end(), args.begin(), args.end());
    // After 60 seconds timeout ends xdotool, and kills it 5 seconds later if it is still there.
    // The exit status is dropped, so a failure shows only as missing words.
    const Outcome r = runProgram(dir, "timeout", bounded, x.env());
    std::vector<std::string> words;
    std::istringstream in(r.out);
    for (std::string w; in >> w;)
        words.push_back(w);
    return words;
}

std::string windowOf(const std::string& dir, const XServer& x, pid_t child, const std::string& trace,
                     int frames) {
    // Gives up after about 30 seconds and searches anyway, so too few frames are not reported; an
    // empty result means no window was found.
    for (int i = 0; i < 3000 && framesTraced(trace) < frames; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::vector<std::string> ids = xdotool(dir, x, {"search", "--pid", std::to_string(child)});
    return ids.empty() ? "" : ids.front();
}

} // namespace commandtest
