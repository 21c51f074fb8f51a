// The tonefall command, run headless as a user runs it, on songs the tests make.
#include "game_test_songs.h"
#include "xdnd_source.h"

#include "engine/Image.h"

#include <sndfile.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

const std::string kTonefall = TONEFALL_BINARY_DIR "/bin/tonefall";

// The words that start a program built here. In a cross build that program is
// the target's and starts through the emulator (the build host's program; there
// may be no binfmt_misc to do it).
std::vector<std::string> targetCommand(const std::string& path) {
    std::vector<std::string> words;
    std::istringstream in(TONEFALL_TEST_EMULATOR);
    for (std::string w; in >> w;)
        words.push_back(w);
    words.push_back(path);
    return words;
}

struct Outcome {
    bool exited = false;
    int status = -1; // exit status, or the signal
    std::string out, err;
};

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Starts `program` with `args` in `dir`, its output going to files there. Each entry
// of `envChanges` is NAME (taken out of its environment) or NAME=VALUE (set).
// A limit on the size of every file the next programs started write (0: none); a
// write beyond it fails as on a full disk.
rlim_t g_fileSizeLimit = 0;

pid_t startProgram(const std::string& dir, const std::string& program, const std::vector<std::string>& args,
                   const std::vector<std::string>& envChanges = {}) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        bool drop = name == "ASAN_OPTIONS";
        for (const std::string& change : envChanges)
            drop = drop || name == change.substr(0, change.find('='));
        if (!drop)
            env.push_back(entry);
    }
    for (const std::string& change : envChanges)
        if (change.find('=') != std::string::npos)
            env.push_back(change);
    // The Java VM uses SIGSEGV itself; the launcher leaves the process without tearing down.
    bool asanGiven = false;
    for (const std::string& change : envChanges)
        asanGiven = asanGiven || change.rfind("ASAN_OPTIONS=", 0) == 0;
    if (!asanGiven)
        env.push_back("ASAN_OPTIONS=handle_segv=0:allow_user_segv_handler=1:detect_leaks=0");
    std::vector<char*> envp, argv;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    for (std::string& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    const std::string outPath = dir + "/stdout.txt", errPath = dir + "/stderr.txt";
    const pid_t child = fork();
    if (child == 0) {
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(err, 2);
        if (chdir(dir.c_str()) != 0)
            _exit(127);
        // As a terminal starts it: the stop signals at their defaults, none blocked.
        for (int sig : {SIGINT, SIGTERM, SIGHUP})
            signal(sig, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (g_fileSizeLimit > 0) {
            const rlimit limit{g_fileSizeLimit, g_fileSizeLimit};
            setrlimit(RLIMIT_FSIZE, &limit);
            signal(SIGXFSZ, SIG_IGN); // the write fails instead
        }
        execvpe(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    return child;
}

// Waits for a command that start() began.
Outcome finish(const std::string& dir, pid_t child) {
    const std::string outPath = dir + "/stdout.txt", errPath = dir + "/stderr.txt";
    Outcome r;
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child)
        return r;
    r.exited = WIFEXITED(status);
    r.status = r.exited ? WEXITSTATUS(status) : WTERMSIG(status);
    r.out = readFile(outPath);
    r.err = readFile(errPath);
    return r;
}

Outcome runProgram(const std::string& dir, const std::string& program, const std::vector<std::string>& args,
                   const std::vector<std::string>& envChanges = {}) {
    return finish(dir, startProgram(dir, program, args, envChanges));
}

// The tonefall command itself.
pid_t start(const std::string& dir, const std::vector<std::string>& args,
            const std::vector<std::string>& envChanges = {}) {
    std::vector<std::string> words = targetCommand(kTonefall);
    const std::string program = words.front();
    words.erase(words.begin());
    words.insert(words.end(), args.begin(), args.end());
    return startProgram(dir, program, words, envChanges);
}

Outcome run(const std::string& dir, const std::vector<std::string>& args,
            const std::vector<std::string>& envChanges = {}) {
    return finish(dir, start(dir, args, envChanges));
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// A flat JSON object of the trace: each key's value as written.
using Record = std::map<std::string, std::string>;

Record parseRecord(const std::string& line) {
    Record r;
    size_t i = 1;
    while (i < line.size() && line[i] == '"') {
        const size_t keyEnd = line.find('"', i + 1);
        const std::string key = line.substr(i + 1, keyEnd - i - 1);
        size_t v = keyEnd + 2, end = v;
        if (line[v] == '"') {
            end = v + 1;
            while (line[end] != '"')
                end += line[end] == '\\' ? 2 : 1;
            r[key] = line.substr(v + 1, end - v - 1);
            ++end;
        } else {
            end = line.find_first_of(",}", v);
            r[key] = line.substr(v, end - v);
        }
        i = end + 1;
    }
    return r;
}

struct Trace {
    std::vector<Record> frames; // frame N at index N - 1
    std::vector<std::pair<long, std::string>> events;
    int number(long frame, const char* key) const { return std::stoi(frames.at(frame - 1).at(key)); }
    std::string text(long frame, const char* key) const { return frames.at(frame - 1).at(key); }
    long firstEvent(const std::string& e, long from = 0) const {
        for (const auto& ev : events)
            if (ev.second == e && ev.first >= from)
                return ev.first;
        return -1;
    }
    int total(const char* key) const {
        int sum = 0;
        for (const Record& r : frames)
            sum += std::stoi(r.at(key));
        return sum;
    }
};

Trace readTrace(const std::string& path) {
    Trace t;
    // A running game may be half-way through writing its last line: read whole lines only.
    std::string text = readFile(path);
    text.erase(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
    for (const std::string& line : linesOf(text)) {
        Record r = parseRecord(line);
        if (r.count("event"))
            t.events.push_back({std::stol(r["frame"]), r["event"]});
        else
            t.frames.push_back(r);
    }
    return t;
}

// Pixels of a screenshot whose brightest channel passes `level`, in a box (pixels, top left).
struct Shot {
    engine::Image image;
    bool load(const std::string& path) {
        std::string error;
        return engine::Image::loadPng(path, image, error);
    }
    const uint8_t* at(int x, int y) const {
        return &image.pixels[(static_cast<size_t>(y) * image.width + x) * 4];
    }
    int count(int x0, int y0, int x1, int y1, bool (*test)(const uint8_t*)) const {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                n += test(at(x, y));
        return n;
    }
};

bool bright(const uint8_t* p) {
    return p[0] > 200 && p[1] > 200 && p[2] > 200;
}
bool lit(const uint8_t* p) {
    return p[0] > 40 || p[1] > 40 || p[2] > 40;
}
bool pink(const uint8_t* p) {
    return p[0] > 180 && p[1] < 140 && p[2] > 60;
}
// Which of six hue sextants a saturated pixel falls in; -1 for greys.
int sextant(const uint8_t* p) {
    const int mx = std::max({p[0], p[1], p[2]}), mn = std::min({p[0], p[1], p[2]});
    if (mx < 80 || mx - mn < 80)
        return -1;
    if (mx == p[0])
        return p[1] >= p[2] ? 0 : 5;
    if (mx == p[1])
        return p[2] >= p[0] ? 2 : 1;
    return p[0] >= p[1] ? 4 : 3;
}

// A frame of the play screen shows the whole 9:16 field, scaled to fit and centred:
// black beyond it, the title a quarter down, the Play button in its middle at the
// field's scale. A field laid out on another shape (the screen's landscape) puts
// its title and button elsewhere or at another size.
void expectWholePortraitField(const Shot& s) {
    const int w = s.image.width, h = s.image.height;
    const int fieldW = std::min(w, h * 9 / 16), fieldH = std::min(h, w * 16 / 9);
    const int left = (w - fieldW) / 2, top = (h - fieldH) / 2;
    // A pixel or two of the scaled edge may blend into the bars.
    int outside = s.count(0, 0, w, top - 2, lit) + s.count(0, top + fieldH + 2, w, h, lit);
    outside += s.count(0, 0, left - 2, h, lit) + s.count(left + fieldW + 2, 0, w, h, lit);
    EXPECT_EQ(outside, 0) << "lit beyond the " << fieldW << "x" << fieldH << " field";
    // The button is 360 of the field's 1080 units wide: its pink row through the middle.
    int first = -1, last = -1;
    for (int x = 0; x < w; ++x)
        if (pink(s.at(x, h / 2))) {
            first = first < 0 ? x : first;
            last = x;
        }
    const int expected = fieldW * 360 / 1080;
    EXPECT_NEAR(last - first + 1, expected, expected / 6 + 2) << "the Play button's width";
    EXPECT_GT(s.count(w / 2 - fieldW / 4, top + fieldH * 18 / 100, w / 2 + fieldW / 4, top + fieldH * 32 / 100,
                      bright),
              fieldW * fieldH / 2000)
        << "the title a quarter down the field";
}

// An X server of the test's own (Xvfb): a window test needs no display around it,
// and may take its server away.
class XServer {
public:
    XServer() = default;
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;
    ~XServer() { stop(); }

    // False when Xvfb does not start or names no display within ten seconds.
    bool start(const std::string& screen = "1280x1024x24") {
        int fds[2];
        if (pipe(fds) != 0)
            return false;
        m_pid = fork();
        if (m_pid == 0) {
            close(fds[0]);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            const std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten",
                   "tcp", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        for (int i = 0; i < 1000 && m_pid > 0; ++i) {
            char c = 0;
            pollfd p{fds[0], POLLIN, 0};
            if (poll(&p, 1, 10) == 1 && read(fds[0], &c, 1) == 1) {
                if (c == '\n')
                    break;
                number += c;
            } else if (p.revents & POLLHUP) {
                break;
            }
        }
        close(fds[0]);
        if (number.empty()) {
            stop();
            return false;
        }
        m_display = ":" + number;
        return true;
    }
    void stop() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
        m_pid = -1;
    }
    const std::string& display() const { return m_display; }
    // The environment changes that point a command at this server.
    std::vector<std::string> env() const { return {"DISPLAY=" + m_display, "WAYLAND_DISPLAY", "XAUTHORITY"}; }

private:
    pid_t m_pid = -1;
    std::string m_display;
};

class TonefallCommand : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = gametest::scratchDir(std::string("tonefall/") +
                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    }
    std::string song(const std::string& name, double seconds, float level) {
        std::vector<float> samples;
        gametest::appendFrames(samples, static_cast<int>(seconds * 44100), level, -level);
        const std::string path = m_dir + "/" + name;
        EXPECT_TRUE(gametest::writeSong(path, samples));
        return path;
    }
    std::string script(const std::string& text) {
        const std::string path = m_dir + "/script.txt";
        std::ofstream(path) << text;
        return path;
    }
    std::string m_dir;
};

TEST_F(TonefallCommand, PlayTheEndOfTheSongAndPlayAgain) {
    // Quiet enough to launch no notes (loudness about 20).
    const std::string quiet = song("quiet.wav", 1.0, 0.01f);
    const Outcome r =
        run(m_dir, {"--headless", "--size", "270x480", "--song", quiet, "--frames", "160", "--script",
                    script("5 tap 135 240\n110 tap 135 240\n"), "--trace", "trace.jsonl", "--screenshot",
                    "1:first.png", "--screenshot", "100:ended.png", "--audio-out", "out.wav"});
    ASSERT_TRUE(r.exited) << "signal " << r.status << "\n" << r.err;
    ASSERT_EQ(r.status, 0) << r.err;
    const Trace t = readTrace(m_dir + "/trace.jsonl");
    ASSERT_EQ(t.frames.size(), 160u);
    ASSERT_FALSE(t.events.empty());
    EXPECT_EQ(t.events[0], std::make_pair(0L, std::string("load")));

    EXPECT_EQ(t.number(1, "state"), 0);
    EXPECT_EQ(t.text(1, "title"), "true");
    EXPECT_EQ(t.text(1, "play"), "true");
    EXPECT_EQ(t.text(1, "angle"), "0");
    EXPECT_EQ(t.text(1, "sum"), "0");

    EXPECT_EQ(t.firstEvent("play"), 5);
    EXPECT_EQ(t.number(4, "state"), 0);
    EXPECT_EQ(t.number(5, "state"), 1);
    EXPECT_EQ(t.text(5, "title"), "false");
    EXPECT_EQ(t.text(5, "play"), "false");
    EXPECT_EQ(t.text(10, "scoreText"), "Score: 0");
    EXPECT_EQ(t.text(10, "multiplierText"), "x1");
    EXPECT_GT(std::stof(t.text(10, "sum")), 0.0f);
    EXPECT_LT(std::stof(t.text(10, "sum")), 70.0f);

    // One second of song from frame 5: it ends near frame 65.
    const long eof = t.firstEvent("eof");
    EXPECT_GE(eof, 60);
    EXPECT_LE(eof, 75);
    EXPECT_EQ(t.number(eof - 1, "state"), 1);
    EXPECT_EQ(t.number(eof, "state"), 2);
    EXPECT_EQ(t.text(eof, "play"), "true");
    EXPECT_EQ(t.text(eof, "title"), "false");
    EXPECT_EQ(t.text(eof + 5, "sum"), "0");

    EXPECT_EQ(t.firstEvent("play", 6), 110);
    EXPECT_EQ(t.number(110, "state"), 1);
    EXPECT_EQ(t.text(110, "play"), "false");
    EXPECT_EQ(t.text(110, "scoreText"), "Score: 0");
    EXPECT_EQ(t.text(110, "multiplierText"), "x1");
    EXPECT_EQ(t.total("spawned"), 0);

    // The first screen: the title a quarter down, the pink Play button at the centre, nothing below.
    Shot first, ended;
    ASSERT_TRUE(first.load(m_dir + "/first.png"));
    ASSERT_EQ(first.image.width, 270);
    ASSERT_EQ(first.image.height, 480);
    EXPECT_GT(first.count(40, 100, 230, 140, bright), 300);
    EXPECT_GT(first.count(95, 220, 175, 260, pink), 1000);
    EXPECT_EQ(first.count(0, 300, 270, 480, lit), 0);
    // After the end: the button again, over the multiplier label; the score where the title was.
    ASSERT_TRUE(ended.load(m_dir + "/ended.png"));
    EXPECT_GT(ended.count(95, 220, 175, 260, pink), 1000);
    EXPECT_GT(ended.count(40, 100, 230, 140, bright), 150);

    // The sound in step with the frames: 735 frames of audio a frame, in whole
    // 512-frame buffers; silence until Play, the song, then silence after its end.
    SF_INFO info{};
    SNDFILE* wav = sf_open((m_dir + "/out.wav").c_str(), SFM_READ, &info);
    ASSERT_NE(wav, nullptr);
    std::vector<short> sound(static_cast<size_t>(info.frames) * 2);
    EXPECT_EQ(sf_readf_short(wav, sound.data(), info.frames), info.frames);
    sf_close(wav);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.samplerate, 44100);
    EXPECT_EQ(info.frames, 160 * 735 / 512 * 512);
    auto firstSound = [&](size_t from) {
        for (size_t i = from; i < sound.size() / 2; ++i)
            if (sound[2 * i] != 0)
                return i;
        return sound.size() / 2;
    };
    // Play at frame 5 starts with the first buffer that frame pulls.
    const size_t start = firstSound(0);
    EXPECT_EQ(start, 4u * 735 / 512 * 512);
    EXPECT_EQ(sound[2 * (start + 1000)], 327);
    EXPECT_EQ(sound[2 * (start + 1000) + 1], -327);
    // Silent from just after the end until the second Play.
    EXPECT_EQ(firstSound(static_cast<size_t>(eof + 3) * 735), 109u * 735 / 512 * 512);
}

TEST_F(TonefallCommand, LoudSongWithDragsCatchesNotes) {
    const std::string loud = song("loud.wav", 2.0, 0.5f);
    const Outcome r =
        run(m_dir, {"--headless", "--size", "270x480", "--song", loud, "--frames", "170", "--script",
                    script("3 tap 135 240\n"
                           "20 drag 5 420 265 300 30\n"
                           "55 drag 265 440 5 330 30\n"
                           "90 drag 5 400 265 420 30\n"
                           "150 tap 135 240\n"),
                    "--trace", "trace.jsonl", "--screenshot", "80:notes.png"});
    ASSERT_TRUE(r.exited) << "signal " << r.status << "\n" << r.err;
    ASSERT_EQ(r.status, 0) << r.err;
    const Trace t = readTrace(m_dir + "/trace.jsonl");
    ASSERT_EQ(t.frames.size(), 170u);
    // Loud from Play on: one note a frame while the song lasts.
    EXPECT_EQ(t.number(2, "spawned"), 0);
    EXPECT_EQ(t.number(30, "spawned"), 1);
    EXPECT_GT(t.total("spawned"), 100);
    EXPECT_GT(t.number(80, "notes"), 30);
    const long eof = t.firstEvent("eof");
    ASSERT_GT(eof, 100);
    ASSERT_LT(eof, 150);
    // The drags caught some; the label shows the score.
    EXPECT_GT(t.total("caught"), 3);
    const int score = t.number(eof, "score");
    EXPECT_GT(score, 0);
    EXPECT_EQ(t.text(eof, "scoreText"), "Score: " + std::to_string(score));
    EXPECT_EQ(t.text(eof, "multiplierText"), "x" + t.text(eof, "multiplier"));
    for (long f = 2; f <= 170; ++f)
        ASSERT_LE(t.number(f, "notes"), t.number(f - 1, "notes") + t.number(f, "spawned")) << f;
    // Play again starts from nothing.
    EXPECT_EQ(t.number(150, "state"), 1);
    EXPECT_EQ(t.text(150, "scoreText"), "Score: 0");
    EXPECT_EQ(t.number(150, "score"), 0);

    // Notes in their colours across the field.
    Shot shot;
    ASSERT_TRUE(shot.load(m_dir + "/notes.png"));
    int sextants[6] = {};
    for (int y = 280; y < 480; ++y)
        for (int x = 0; x < 270; ++x) {
            const int s = sextant(shot.at(x, y));
            if (s >= 0)
                ++sextants[s];
        }
    int colours = 0, coloured = 0;
    for (int n : sextants) {
        colours += n > 100;
        coloured += n;
    }
    EXPECT_GT(coloured, 3000);
    EXPECT_GE(colours, 4);
}

TEST_F(TonefallCommand, AutoplayEndsWithTheSongAndPrintsTheFinalScore) {
    const std::string loud = song("loud.wav", 2.0, 0.5f);
    const Outcome r = run(
        m_dir, {"--headless", "--size", "270x480", "--song", loud, "--autoplay", "--trace", "trace.jsonl"});
    ASSERT_TRUE(r.exited) << "signal " << r.status << "\n" << r.err;
    ASSERT_EQ(r.status, 0) << r.err;
    const Trace t = readTrace(m_dir + "/trace.jsonl");
    ASSERT_FALSE(t.frames.empty());
    const long eof = t.firstEvent("eof");
    EXPECT_EQ(eof, static_cast<long>(t.frames.size())); // ends in the frame the song ends
    const int score = std::stoi(t.frames.back().at("score"));
    EXPECT_GT(score, 0);
    EXPECT_GT(t.total("caught"), 0);
    const std::vector<std::string> out = linesOf(r.out);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back(), "final score: " + std::to_string(score));
    EXPECT_EQ(r.err.find("tonefall:"), std::string::npos) << r.err;
}

// The user's locale changes nothing either: the Java VM takes it on as it starts,
// and a decimal comma would be no JSON (the locales are made here, beside the test).
TEST_F(TonefallCommand, SameOptionsGiveTheSameTraceAndPictures) {
    const std::string loud = song("loud.wav", 2.0, 0.5f);
    const std::string locales = m_dir + "/locales";
    ASSERT_EQ(std::system(("mkdir -p '" + locales + "'").c_str()), 0);
    for (const char* name : {"de_DE", "tr_TR"})
        ASSERT_EQ(std::system(("localedef -i " + std::string(name) + " -f UTF-8 '" + locales + "/" + name +
                               ".UTF-8' >/dev/null 2>&1")
                                  .c_str()),
                  0)
            << "localedef (Debian's locales) makes " << name;
    const std::vector<std::vector<std::string>> envs{
        {"LANG", "LC_ALL", "LC_NUMERIC"},
        {"LANG", "LC_ALL", "LC_NUMERIC"},
        {"LANG=de_DE.UTF-8", "LC_ALL", "LC_NUMERIC", "LOCPATH=" + locales},
        {"LANG=tr_TR.UTF-8", "LC_ALL", "LC_NUMERIC", "LOCPATH=" + locales},
        {"LANG", "LC_ALL", "LC_NUMERIC=de_DE.UTF-8", "LOCPATH=" + locales},
    };
    std::vector<std::string> traces, shots;
    for (size_t i = 0; i < envs.size(); ++i) {
        SCOPED_TRACE(envs[i].front() + " " + envs[i][2]);
        const std::string n = std::to_string(i);
        const Outcome r = run(m_dir,
                              {"--headless", "--size", "270x480", "--song", loud, "--autoplay", "--frames", "200",
                               "--trace", "trace" + n + ".jsonl", "--screenshot", "90:shot" + n + ".png",
                               "--verbose"},
                              envs[i]);
        ASSERT_TRUE(r.exited && r.status == 0) << r.err;
        traces.push_back(readFile(m_dir + "/trace" + n + ".jsonl"));
        shots.push_back(readFile(m_dir + "/shot" + n + ".png"));
        const size_t at = r.err.find("first frame presented ");
        ASSERT_NE(at, std::string::npos) << r.err;
        const std::string ms = r.err.substr(at + 22, r.err.find(' ', at + 22) - at - 22);
        EXPECT_NE(ms.find('.'), std::string::npos) << ms;
        if (i > 0) {
            EXPECT_TRUE(traces[i] == traces[0]) << "the traces differ";
            EXPECT_TRUE(shots[i] == shots[0]) << "the screenshots differ";
        }
    }
    EXPECT_GT(readTrace(m_dir + "/trace0.jsonl").total("caught"), 0);
    EXPECT_FALSE(traces[0].empty());
    EXPECT_NE(traces[0].find("\"angle\":0.05"), std::string::npos);
    EXPECT_FALSE(shots[0].empty());
}

// Writes a little of the tone in a format libsndfile writes; false where it cannot.
bool writeWith(const std::string& path, int format, int rate, int frames) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = rate == 8000 ? 1 : 2;
    info.format = format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f)
        return false;
    std::vector<float> samples(static_cast<size_t>(frames * info.channels));
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.4f * static_cast<float>(std::sin(0.05 * static_cast<double>(i)));
    sf_writef_float(f, samples.data(), frames);
    return sf_close(f) == 0;
}

std::string cut(const std::string& path, size_t bytes, const std::string& to) {
    std::string all = readFile(path);
    std::ofstream(to, std::ios::binary) << all.substr(0, bytes);
    return to;
}

// A song that cannot play is told before the game starts, in one line, in a window too.
TEST_F(TonefallCommand, SongThatCannotPlayIsToldInOneLine) {
    const std::string good = song("good.wav", 0.2, 0.5f);
    const std::string mp3 = m_dir + "/full.mp3";
    const bool haveMp3 = writeWith(mp3, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 44100, 44100);
    std::string zeroHz = readFile(good);
    zeroHz.replace(24, 4, std::string(4, '\0')); // the format chunk's sample rate
    std::ofstream(m_dir + "/zero-hz.wav", std::ios::binary) << zeroHz;
    // Rates no song has, which would keep the resampler busy for minutes.
    for (const uint32_t rate : {1000000000u, 2147483647u}) {
        std::string fast = readFile(good);
        for (int i = 0; i < 4; ++i)
            fast[24 + i] = static_cast<char>(rate >> (8 * i));
        std::ofstream(m_dir + "/" + std::to_string(rate) + "-hz.wav", std::ios::binary) << fast;
    }
    std::ofstream(m_dir + "/empty.wav");
    std::ofstream(m_dir + "/words.ogg") << "these are words, not a song";
    std::ofstream(m_dir + "/song.m4a", std::ios::binary) << std::string("\0\0\0\x20"
                                                                        "ftypM4A \0\0\0\0M4A mp42isom",
                                                                        28)
                                                         << std::string(200, '\0');
    ASSERT_TRUE(writeWith(m_dir + "/silent.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 0));
    struct Case {
        std::string file;
        const char* reason;
    } cases[] = {
        {m_dir + "/words.ogg", "not an audio file"},
        {m_dir + "/empty.wav", "the file is empty"},
        {m_dir + "/silent.wav", "holds no audio"},
        {cut(good, 30, m_dir + "/cut.wav"), "truncated"},
        {m_dir + "/zero-hz.wav", "damaged: its sample rate is 0 Hz"},
        {m_dir + "/1000000000-hz.wav", "not supported: a sample rate of 1000000000 Hz (768000 Hz at most)"},
        {m_dir + "/2147483647-hz.wav", "not supported: a sample rate of 2147483647 Hz (768000 Hz at most)"},
        {m_dir + "/song.m4a", "not supported: AAC/M4A"},
        {haveMp3 ? cut(mp3, 300, m_dir + "/cut.mp3") : "", "truncated"},
    };
    for (const Case& c : cases) {
        if (c.file.empty())
            continue;
        for (bool headless : {true, false}) {
            SCOPED_TRACE(c.file + (headless ? " headless" : " in a window"));
            std::vector<std::string> args{"--song", c.file, "--frames", "5"};
            if (headless)
                args.insert(args.begin(), "--headless");
            const Outcome r = run(m_dir, args);
            ASSERT_TRUE(r.exited) << "signal " << r.status << "\n" << r.err;
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, "tonefall: cannot play " + c.file + ": " + c.reason + "\n");
        }
    }
}

// A damaged MP3 still plays; the decoder's own complaints, hundreds of lines for a
// long song, are for --verbose only.
TEST_F(TonefallCommand, ADamagedSongPlaysWithoutTheDecodersOwnLines) {
    const std::string clean = m_dir + "/clean.mp3";
    if (!writeWith(clean, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 44100, 5 * 44100))
        GTEST_SKIP() << "this libsndfile writes no MP3";
    std::string bytes = readFile(clean);
    for (size_t i = 2000; i < bytes.size(); i += 97)
        bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
    const std::string damaged = m_dir + "/damaged.mp3";
    std::ofstream(damaged, std::ios::binary) << bytes;
    for (bool verbose : {false, true}) {
        SCOPED_TRACE(verbose ? "--verbose" : "quiet");
        std::vector<std::string> args{"--headless", "--size", "90x160", "--autoplay", "--frames", "400", damaged};
        if (verbose)
            args.push_back("--verbose");
        const Outcome r = run(m_dir, args);
        ASSERT_TRUE(r.exited && r.status == 0) << r.err;
        if (verbose)
            EXPECT_NE(r.err.find("libmpg123"), std::string::npos) << r.err;
        else
            EXPECT_EQ(r.err, "");
    }
}

// A song of one frame, and of one frame less than a buffer, plays and ends once per Play.
TEST_F(TonefallCommand, TinySongsRunAndEndAtEachPlay) {
    for (int frames : {1, 15, 511}) {
        SCOPED_TRACE(frames);
        std::vector<float> samples;
        gametest::appendFrames(samples, frames, 0.5f, -0.5f);
        const std::string path = m_dir + "/tiny" + std::to_string(frames) + ".wav";
        ASSERT_TRUE(gametest::writeSong(path, samples));
        const Outcome r =
            run(m_dir, {"--headless", "--size", "90x160", "--song", path, "--frames", "60", "--script",
                        script("2 tap 45 80\n20 tap 45 80\n40 tap 45 80\n"), "--trace", "tiny.jsonl"});
        ASSERT_TRUE(r.exited && r.status == 0) << r.err;
        const Trace t = readTrace(m_dir + "/tiny.jsonl");
        std::vector<long> ends;
        for (const auto& e : t.events)
            if (e.second == "eof")
                ends.push_back(e.first);
        EXPECT_EQ(ends, (std::vector<long>{2, 20, 40}));
        EXPECT_EQ(t.number(2, "state"), 2);
        EXPECT_EQ(t.number(21, "state"), 2);
    }
}

// A song whose file name holds a character beyond U+FFFF, or bytes that are no UTF-8
// at all (Linux names are bytes), in a UTF-8 locale and in the C locale.
TEST_F(TonefallCommand, AnyFileName) {
    for (const char* name :
         {"s\xF0\x9F\x8E\xB5ng \xC3\xA9t\xC3\xA9.wav", "bad\xFF\xFEutf8 \xED\xA0\x80.wav"}) {
        const std::string path = song(name, 0.3, 0.5f);
        for (const char* lang : {"C.UTF-8", ""}) {
            SCOPED_TRACE(path + " LANG=" + lang);
            if (*lang)
                setenv("LANG", lang, 1);
            const Outcome r = run(m_dir, {"--headless", "--song", path, "--autoplay", "--trace", "n.jsonl"},
                                  {"LC_ALL", "LC_CTYPE", *lang ? "" : "LANG"});
            unsetenv("LANG");
            ASSERT_TRUE(r.exited && r.status == 0) << r.err;
            const Trace t = readTrace(m_dir + "/n.jsonl");
            EXPECT_EQ(t.firstEvent("load"), 0) << r.err;
            EXPECT_GT(t.firstEvent("eof"), 0);
            EXPECT_EQ(r.err.find("audiokit"), std::string::npos) << r.err;
        }
    }
}

// A bad command line, or an input or output that will not do, is one line and 2
// (a song that cannot play: 1), and nothing the run would read is touched: an
// output that names an input, by any path or link, is refused before it is opened.
TEST_F(TonefallCommand, BadOptionsAndFilesGiveOneErrorLine) {
    const std::string good = song("good.wav", 0.2, 0.5f);
    const std::string notSong = m_dir + "/words.ogg";
    std::ofstream(notSong) << "these are words, not a song";
    const std::string input = m_dir + "/input.txt";
    std::ofstream(input) << "1 tap 1 2\n";
    ASSERT_EQ(symlink(good.c_str(), (m_dir + "/link.wav").c_str()), 0);
    ASSERT_EQ(link(good.c_str(), (m_dir + "/hard.png").c_str()), 0);
    ASSERT_EQ(symlink(input.c_str(), (m_dir + "/input-link").c_str()), 0);
    const std::string goodBytes = readFile(good), inputBytes = readFile(input);
    // A name that would retitle and clear the terminal, and C1 controls in and out of UTF-8.
    const std::string controls = m_dir + "/\x1b]0;owned\x07\x1b[2J \xC2\x9B\x9B.ogg";
    std::ofstream(controls) << "these are words, not a song";
    const std::string controlsShown = m_dir + "/\\x1b]0;owned\\x07\\x1b[2J \\xc2\\x9b\\x9b.ogg";
    const std::vector<std::string> run5{"--headless", "--frames", "5"};
    auto with = [&](std::vector<std::string> more) {
        more.insert(more.begin(), run5.begin(), run5.end());
        return more;
    };
    struct Case {
        std::vector<std::string> args;
        std::string says;
        int status;
    } cases[] = {
        {{"--bogus"}, "unknown option --bogus", 2},
        {with({"--song", m_dir + "/none.ogg"}), "--song: cannot read", 2},
        {with({"--size", "0x0"}), "--size: expected WxH", 2},
        {{"--headless", "--frames", "0"}, "--frames: expected a positive whole number", 2},
        {{"--headless"}, "a headless run needs --frames N", 2},
        {with({"--script", m_dir + "/none.txt"}), "--script: cannot read", 2},
        {with({"--song", good, "--script", script("1 tap 1 2\n2 wiggle\n")}),
         "script line 2: unknown event 'wiggle'", 2},
        {with({"--screenshot", "2:shot.jpg"}), "--screenshot: expected FRAME:FILE.png", 2},
        {with({"--trace", m_dir + "/no/such/t.jsonl"}), "--trace: no such folder", 2},
        {with({"--seed", "x"}), "--seed: expected a whole number", 2},
        {with({"--resources", m_dir + "/none"}), "--resources: not a folder", 2},
        {{"--headless", "--autoplay", "--song", notSong}, "cannot play", 1},
        {{"--headless", "--autoplay", controls}, "cannot play " + controlsShown + ": not an audio file", 1},
        {with({"--song", controls + "x"}), "--song: cannot read " + controlsShown + "x", 2},
        {{"--bogus\x1b[2J"}, "unknown option --bogus\\x1b[2J", 2},
        {with({"--audio-out", good, good}), "--audio-out: " + good + " would overwrite the song " + good, 2},
        {with({"--trace", "good.wav", good}), "--trace: good.wav would overwrite the song " + good, 2},
        {with({"--song", good, "--trace", "link.wav"}), "--trace: link.wav would overwrite the song", 2},
        {with({"--screenshot", "2:hard.png", "link.wav"}),
         "--screenshot: hard.png would overwrite the song link.wav", 2},
        {with({"--script", input, "--trace", "input-link"}),
         "--trace: input-link would overwrite the script " + input, 2},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& a : c.args)
            line += a + " ";
        SCOPED_TRACE(line);
        const Outcome r = run(m_dir, c.args);
        ASSERT_TRUE(r.exited) << "signal " << r.status << "\n" << r.err;
        EXPECT_EQ(r.status, c.status);
        std::vector<std::string> errors;
        for (const std::string& l : linesOf(r.err))
            if (l.rfind("tonefall:", 0) == 0)
                errors.push_back(l);
        ASSERT_EQ(errors.size(), 1u) << r.err;
        EXPECT_EQ(errors[0].find("tonefall: " + c.says), 0u) << errors[0];
        EXPECT_EQ(r.err.find_first_of("\x1b\x07\x9b"), std::string::npos) << r.err;
        EXPECT_EQ(readFile(good), goodBytes);
        EXPECT_EQ(readFile(input), inputBytes);
    }
    const Outcome help = run(m_dir, {"--help"});
    EXPECT_TRUE(help.exited && help.status == 0);
    EXPECT_EQ(help.out.find("usage: tonefall"), 0u);
}

// The bundled song shows the game working at once: notes fly within a second of Play,
// and never more than three seconds go by without one until the song ends.
TEST_F(TonefallCommand, TheBundledSongLaunchesNotesAtOnceAndKeepsThemComing) {
    const Outcome r = run(m_dir, {"--headless", "--size", "270x480", "--autoplay", "--trace", "trace.jsonl"});
    ASSERT_TRUE(r.exited) << "signal " << r.status << "\n" << r.err;
    ASSERT_EQ(r.status, 0) << r.err;
    const Trace t = readTrace(m_dir + "/trace.jsonl");
    const long play = t.firstEvent("play"), eof = t.firstEvent("eof");
    ASSERT_GT(play, 0);
    ASSERT_GT(eof, play + 60 * 60) << "a song of over a minute";
    long last = play;
    std::vector<long> gaps;
    for (long f = play; f < eof; ++f)
        if (t.number(f, "spawned") > 0) {
            gaps.push_back(f - last);
            last = f;
        }
    ASSERT_FALSE(gaps.empty()) << "no note at all";
    EXPECT_LE(gaps.front(), 60) << "the first note comes " << gaps.front() << " frames after Play";
    EXPECT_LE(*std::max_element(gaps.begin(), gaps.end()), 180);
    EXPECT_LE(eof - last, 180) << "the last note comes " << eof - last << " frames before the end";
    EXPECT_EQ(linesOf(r.out).back(), "final score: " + t.frames.back().at("score"));
}

// Without a display, or with one that cannot be reached, the command says so in one
// line, before anything starts, and ends with 2; a display without a GL library to
// draw with is a game that cannot run, 1.
TEST_F(TonefallCommand, AWindowThatCannotOpenIsOneErrorLine) {
    XServer x;
    ASSERT_TRUE(x.start());
    std::vector<std::string> noGL = x.env();
    // Neither GLX's library nor EGL's.
    noGL.push_back("SDL_OPENGL_LIBRARY=/nonexistent/libGL.so.1");
    noGL.push_back("SDL_VIDEO_EGL_DRIVER=/nonexistent/libEGL.so.1");
    struct Case {
        std::vector<std::string> env;
        int status;
        std::string err;
    } cases[] = {
        {{"DISPLAY", "WAYLAND_DISPLAY"},
         2,
         "tonefall: cannot open a window: no display (neither DISPLAY nor WAYLAND_DISPLAY is set); run with "
         "--headless or under xvfb-run\n"},
        {{"DISPLAY=:7391", "WAYLAND_DISPLAY"},
         2,
         "tonefall: cannot open a window: DISPLAY \":7391\" cannot be reached\n"},
        {noGL, 1, "tonefall: no GL ES library: Could not load EGL library\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.err);
        const Outcome r = run(m_dir, {"--frames", "30", "--trace", "t.jsonl"}, c.env);
        ASSERT_TRUE(r.exited) << "signal " << r.status;
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
}

// On a small screen (1366 x 768) the window is as tall as fits, at 9:16; --size still
// fixes it. The screenshot is the window's drawable, with the game drawn in it.
TEST_F(TonefallCommand, TheWindowFitsASmallScreen) {
    struct Case {
        std::vector<std::string> size;
        int width, height;
    } cases[] = {{{}, 389, 691}, {{"--size", "540x960"}, 540, 960}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        std::vector<std::string> args{"-a", "-s", "-screen 0 1366x768x24"};
        for (const std::string& w : targetCommand(kTonefall))
            args.push_back(w);
        for (const char* w : {"--frames", "20", "--audio-out", "out.wav", "--screenshot", "20:window.png"})
            args.emplace_back(w);
        args.insert(args.end(), c.size.begin(), c.size.end());
        const Outcome r = runProgram(m_dir, "xvfb-run", args, {"DISPLAY", "WAYLAND_DISPLAY"});
        ASSERT_TRUE(r.exited) << "signal " << r.status << "\n" << r.err;
        ASSERT_EQ(r.status, 0) << r.err;
        Shot shot;
        ASSERT_TRUE(shot.load(m_dir + "/window.png"));
        EXPECT_EQ(shot.image.width, c.width);
        EXPECT_EQ(shot.image.height, c.height);
        // The pink Play button in the middle: the game fills the window.
        const int w = c.width, h = c.height;
        EXPECT_GT(shot.count(w * 35 / 100, h * 46 / 100, w * 65 / 100, h * 54 / 100, pink), w * h / 200);
    }
}

// GLX where it can make the context, else EGL, decided once and logged once; the
// picture is the same either way.
TEST_F(TonefallCommand, TheWindowPresentsThroughGlxOrElseEgl) {
    struct Case {
        const char* name;
        const char* server;
        std::vector<std::string> env;
        const char* says;
    } cases[] = {
        {"glx", "-screen 0 800x1000x24", {}, "I/WindowSurface: presenting through GLX"},
        {"egl asked for",
         "-screen 0 800x1000x24",
         {"SDL_VIDEO_X11_FORCE_EGL=1"},
         "I/WindowSurface: presenting through EGL\n"},
        // Indirect GLX makes no GL ES context (GLXBadFBConfig).
        {"no glx context",
         "-screen 0 800x1000x24 +iglx",
         {"LIBGL_ALWAYS_INDIRECT=1"},
         "I/WindowSurface: presenting through EGL: GLX could not make the context"},
        {"no glx", "-screen 0 800x1000x24 -extension GLX", {}, "I/WindowSurface: presenting through EGL\n"},
    };
    std::string firstPicture;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args{"-a", "-s", c.server};
        for (const std::string& w : targetCommand(kTonefall))
            args.push_back(w);
        for (const char* w : {"--verbose", "--size", "360x640", "--frames", "20", "--audio-out", "out.wav",
                              "--screenshot", "20:window.png"})
            args.emplace_back(w);
        std::vector<std::string> env{"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEO_X11_FORCE_EGL",
                                     "LIBGL_ALWAYS_INDIRECT"};
        env.insert(env.end(), c.env.begin(), c.env.end());
        if (std::string(c.name) == "no glx context") {
            // Mesa's indirect GLX hands strtol a reply buffer without its terminator, which
            // AddressSanitizer reports inside that library: only its string interceptors
            // called from there are let through, nothing of ours.
            const std::string supp = m_dir + "/mesa-glx.supp";
            std::ofstream(supp) << "interceptor_via_lib:libGLX_mesa.so\n";
            env.push_back(
                "ASAN_OPTIONS=handle_segv=0:allow_user_segv_handler=1:detect_leaks=0:suppressions=" + supp);
        }
        const Outcome r = runProgram(m_dir, "xvfb-run", args, env);
        ASSERT_TRUE(r.exited) << "signal " << r.status << "\n" << r.err;
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        int lines = 0, firstFrames = 0;
        for (const std::string& line : linesOf(r.err)) {
            lines += line.find("presenting through") != std::string::npos;
            // Where the start-up went, once.
            firstFrames += line.rfind("D/tonefall: first frame presented ", 0) == 0 &&
                           line.find(" ms after start: ") != std::string::npos;
        }
        EXPECT_EQ(lines, 1) << r.err;
        EXPECT_EQ(firstFrames, 1) << r.err;
        const std::string picture = readFile(m_dir + "/window.png");
        ASSERT_FALSE(picture.empty());
        if (firstPicture.empty())
            firstPicture = picture;
        EXPECT_TRUE(picture == firstPicture) << "the picture differs from the GLX window's";
        std::remove((m_dir + "/window.png").c_str());
    }
}

} // namespace

namespace {

// Frame lines in a trace written so far.
int framesTraced(const std::string& path) {
    int n = 0;
    for (const std::string& line : linesOf(readFile(path)))
        n += line.find("\"state\"") != std::string::npos;
    return n;
}

bool hasCrashReport(const std::string& dir) {
    DIR* d = opendir(dir.c_str());
    bool found = false;
    for (dirent* e = d ? readdir(d) : nullptr; e; e = readdir(d))
        found = found || std::strncmp(e->d_name, "hs_err", 6) == 0 || std::strncmp(e->d_name, "core", 4) == 0;
    if (d)
        closedir(d);
    return found;
}

// SIGINT, SIGTERM and SIGHUP, in the middle of a song, end the run as the back key
// does: the last frame is traced, then the signal and the end; the capture and the
// screenshots already due are whole files; the status is 128 + the signal.
TEST_F(TonefallCommand, StopSignalsEndTheRunCleanly) {
    const std::string loud = song("long.wav", 30.0, 0.5f);
    const std::string play = script("2 tap 135 240\n");
    XServer x;
    ASSERT_TRUE(x.start());
    struct Kind {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> env;
    } kinds[] = {
        {"headless", {"--headless", "--frames", "100000"}, {"DISPLAY", "WAYLAND_DISPLAY"}},
        {"window", {}, x.env()},
    };
    int round = 0;
    for (const Kind& kind : kinds) {
        for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
            for (int repeat = 0; repeat < 3; ++repeat, ++round) {
                SCOPED_TRACE(std::string(kind.name) + " signal " + std::to_string(sig) + " run " +
                             std::to_string(repeat));
                const std::string n = std::to_string(round);
                std::vector<std::string> args = kind.args;
                for (const std::string& a :
                     {std::string("--size"), std::string("270x480"), std::string("--song"), loud,
                      std::string("--script"), play, std::string("--trace"), "t" + n + ".jsonl",
                      std::string("--audio-out"), "a" + n + ".wav", std::string("--screenshot"),
                      "10:s" + n + ".png"})
                    args.push_back(a);
                const pid_t child = start(m_dir, args, kind.env);
                ASSERT_GT(child, 0);
                // Stop it at a different point of the run each time, once frames flow.
                const int after = 20 + 7 * repeat;
                for (int i = 0; i < 3000 && framesTraced(m_dir + "/t" + n + ".jsonl") < after; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                kill(child, sig);
                const Outcome r = finish(m_dir, child);
                ASSERT_TRUE(r.exited) << "killed by signal " << r.status << "\n" << r.err;
                EXPECT_EQ(r.status, 128 + sig) << r.err;
                EXPECT_EQ(r.out.find("fatal error"), std::string::npos) << r.out;
                EXPECT_EQ(r.err.find("fatal error"), std::string::npos) << r.err;
                EXPECT_FALSE(hasCrashReport(m_dir));

                // Every line of the trace is whole; it ends with the signal and the end.
                const Trace t = readTrace(m_dir + "/t" + n + ".jsonl");
                ASSERT_GE(t.frames.size(), static_cast<size_t>(after));
                ASSERT_GE(t.events.size(), 2u);
                EXPECT_EQ(t.events[t.events.size() - 2].second, "signal");
                EXPECT_EQ(t.events.back().second, "end");
                EXPECT_EQ(t.events.back().first, static_cast<long>(t.frames.size()) + 1);
                for (const Record& f : t.frames)
                    ASSERT_EQ(f.size(), 13u);

                // The capture's header counts exactly the sound that is in the file.
                SF_INFO info{};
                SNDFILE* wav = sf_open((m_dir + "/a" + n + ".wav").c_str(), SFM_READ, &info);
                ASSERT_NE(wav, nullptr) << sf_strerror(nullptr);
                sf_close(wav);
                EXPECT_GT(info.frames, 0);
                EXPECT_EQ(readFile(m_dir + "/a" + n + ".wav").size(), 44u + 4u * info.frames);

                Shot shot;
                EXPECT_TRUE(shot.load(m_dir + "/s" + n + ".png"));
                EXPECT_EQ(shot.image.width, 270);
            }
        }
    }
}

} // namespace

namespace {

// The autoplayer presses Play again in the frame after each end of the song; the
// trace records every one of those Plays, not only the first.
TEST_F(TonefallCommand, TraceRecordsEveryPlay) {
    const std::string shortSong = song("short.wav", 0.5, 0.01f);
    const Outcome r = run(m_dir, {"--headless", "--size", "270x480", "--song", shortSong, "--autoplay",
                                  "--frames", "200", "--trace", "t.jsonl"});
    ASSERT_TRUE(r.exited && r.status == 0) << r.err;
    const Trace t = readTrace(m_dir + "/t.jsonl");
    std::vector<long> plays, ends;
    for (const auto& e : t.events) {
        if (e.second == "play")
            plays.push_back(e.first);
        if (e.second == "eof")
            ends.push_back(e.first);
    }
    ASSERT_GE(ends.size(), 2u);
    ASSERT_GE(plays.size(), ends.size());
    for (size_t i = 0; i < ends.size(); ++i) {
        EXPECT_LT(plays[i], ends[i]);
        if (i + 1 < plays.size()) {
            EXPECT_GT(plays[i + 1], ends[i]);
        }
        ASSERT_GT(plays[i], 0);
        EXPECT_EQ(t.number(plays[i], "state"), 1) << plays[i];
    }
}

} // namespace

namespace {

bool isFile(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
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

} // namespace

namespace {

// A loud tone of `seconds` in `format`, tagged with `title`.
bool writeTitled(const std::string& path, int format, const char* title, double seconds) {
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 2;
    info.format = format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f)
        return false;
    sf_set_string(f, SF_STR_TITLE, title);
    std::vector<float> samples(static_cast<size_t>(seconds * 44100) * 2);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.5f * static_cast<float>(std::sin(0.05 * static_cast<double>(i)));
    sf_writef_float(f, samples.data(), static_cast<sf_count_t>(samples.size() / 2));
    return sf_close(f) == 0;
}

template <class Condition> bool waitFor(Condition condition, int seconds = 30) {
    for (int i = 0; i < seconds * 50; ++i) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

const std::string kDash = " \xE2\x80\x94 ";

// A song dropped on the window, as a file manager drops it, ends the run and starts
// the command again with it, in a window of the same size and state, and the title
// bar names the song. A file that does not play is told in the terminal and the
// title bar, and the song goes on. The trace and the sound file hold both runs.
TEST_F(TonefallCommand, ASongDroppedOnTheWindowStartsTheGameAgainWithIt) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display)
        GTEST_SKIP() << "no DISPLAY: window tests run under xvfb-run";
    if (*TONEFALL_TEST_EMULATOR)
        GTEST_SKIP() << "an emulated program cannot start itself again without binfmt_misc";
    droptest::XdndSource x;
    ASSERT_TRUE(x.isOpen());
    int screenW = 0, screenH = 0;
    x.screenSize(screenW, screenH);
    const std::string first = m_dir + "/first.wav", second = m_dir + "/second song.flac";
    ASSERT_TRUE(writeTitled(first, SF_FORMAT_WAV | SF_FORMAT_PCM_16, "First Light", 30.0));
    ASSERT_TRUE(writeTitled(second, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, "Caf\xC3\xA9 Second", 30.0));
    const std::string words = m_dir + "/words.ogg";
    std::ofstream(words) << "these are words, not a song";
    // The title bar shows control characters as spaces, the terminal as \xNN.
    const std::string controls = m_dir + "/\x1b]0;owned\x07\x1b[2J.ogg";
    std::ofstream(controls) << "these are words, not a song";
    const std::string wav0 = m_dir + "/a0.wav";
    struct Bad {
        std::string file, why, told;
    } bads[] = {{words, "cannot play " + words + ": not an audio file", ""},
                {m_dir, "cannot read the song " + m_dir, ""},
                {controls, "cannot play " + m_dir + "/ ]0;owned  [2J.ogg: not an audio file",
                 "cannot play " + m_dir + "/\\x1b]0;owned\\x07\\x1b[2J.ogg: not an audio file"},
                // The sound file this run writes, which the next would write on into.
                {wav0, "cannot play " + wav0 + ": this run writes it (--audio-out)", ""}};

    for (bool fullscreen : {false, true}) {
        SCOPED_TRACE(fullscreen ? "fullscreen" : "in a window");
        const std::string n = fullscreen ? "1" : "0";
        const std::string trace = m_dir + "/t" + n + ".jsonl", wav = m_dir + "/a" + n + ".wav";
        const std::string shot = m_dir + "/s" + n + ".png";
        // Play is in the middle of the window, or of the screen.
        const int playX = fullscreen ? screenW / 2 : 135, playY = fullscreen ? screenH / 2 : 240;
        std::vector<std::string> args{
            "--verbose",
            "--size",
            "270x480",
            "--song",
            first,
            "--trace",
            trace,
            "--audio-out",
            wav,
            "--frames",
            "600",
            "--screenshot",
            "590:" + shot,
            "--script",
            script("2 tap " + std::to_string(playX) + " " + std::to_string(playY) + "\n")};
        if (fullscreen)
            args.emplace_back("--fullscreen");
        const pid_t child = start(m_dir, args);
        ASSERT_GT(child, 0);
        unsigned long window = 0;
        ASSERT_TRUE(waitFor([&] { return (window = x.windowOf(child)) != 0 && framesTraced(trace) >= 20; }))
            << readFile(m_dir + "/stderr.txt");
        EXPECT_EQ(x.title(window), "Tonefall" + kDash + "First Light");
        int w = 0, h = 0;
        ASSERT_TRUE(x.size(window, w, h));
        if (!fullscreen) {
            EXPECT_EQ(w, 270);
            EXPECT_EQ(h, 480);
        }

        std::string error;
        if (!fullscreen) {
            for (const Bad& bad : bads) {
                SCOPED_TRACE(bad.file);
                ASSERT_TRUE(x.drop(window, bad.file, error)) << error;
                EXPECT_TRUE(waitFor([&] { return x.title(window) == "Tonefall" + kDash + bad.why; }, 5))
                    << x.title(window);
                EXPECT_NE(readFile(m_dir + "/stderr.txt")
                              .find("\ntonefall: " + (bad.told.empty() ? bad.why : bad.told) + "\n"),
                          std::string::npos)
                    << readFile(m_dir + "/stderr.txt");
            }
            // The same run goes on, and names its song again after a while.
            EXPECT_EQ(x.windowOf(child), window);
            EXPECT_TRUE(waitFor([&] { return x.title(window) == "Tonefall" + kDash + "First Light"; }, 10));
            EXPECT_EQ(readTrace(trace).firstEvent("end"), -1);
        }

        SF_INFO info{};
        SNDFILE* captured = sf_open(wav.c_str(), SFM_READ, &info);
        ASSERT_NE(captured, nullptr);
        sf_close(captured);
        const sf_count_t soundBefore = info.frames;
        ASSERT_TRUE(x.drop(window, second, error)) << error;
        unsigned long again = 0;
        // The window system may give the new window the old one's id.
        ASSERT_TRUE(waitFor([&] {
            return (again = x.windowOf(child)) != 0 &&
                   x.title(again) == "Tonefall" + kDash + "Caf\xC3\xA9 Second";
        })) << readFile(m_dir + "/stderr.txt");
        ASSERT_TRUE(x.size(again, w, h));
        if (!fullscreen) {
            EXPECT_EQ(w, 270);
            EXPECT_EQ(h, 480);
        }

        const Outcome r = finish(m_dir, child);
        ASSERT_TRUE(r.exited) << "signal " << r.status << "\n" << r.err;
        EXPECT_EQ(r.status, 0) << r.err;
        // The trace goes on from the frame the drop came in: its frames are those of one
        // run of 600, the first song playing before the drop, the play screen after it.
        const Trace t = readTrace(trace);
        ASSERT_EQ(t.frames.size(), 600u);
        for (size_t i = 0; i < t.frames.size(); ++i)
            ASSERT_EQ(t.frames[i].at("frame"), std::to_string(i + 1));
        const long dropped = t.firstEvent("drop");
        ASSERT_GT(dropped, 20);
        EXPECT_EQ(t.number(dropped - 1, "state"), 1);
        EXPECT_EQ(t.number(dropped, "state"), 0);
        std::vector<std::string> after;
        for (const auto& e : t.events)
            if (e.first >= dropped - 1)
                after.push_back(std::to_string(e.first - dropped) + " " + e.second);
        EXPECT_EQ(after, (std::vector<std::string>{"0 drop", "0 end", "-1 load"}));
        const std::string restart = "I/tonefall: starting again with " + second + ": --verbose --trace " +
                                    trace + " --audio-out " + wav + " --frames 600 --screenshot 590:" + shot +
                                    " --script " + m_dir + "/script.txt --size 270x480" +
                                    (fullscreen ? " --fullscreen" : "") + " --continue-from " +
                                    std::to_string(dropped - 1) + " --song " + second + "\n";
        EXPECT_NE(r.err.find(restart), std::string::npos) << r.err;
        // The new run draws into a window of the same size and state as the old one.
        Shot picture;
        ASSERT_TRUE(picture.load(shot));
        EXPECT_EQ(picture.image.width, fullscreen ? screenW : 270);
        EXPECT_EQ(picture.image.height, fullscreen ? screenH : 480);
        expectWholePortraitField(picture);
        // The sound file holds both runs, and its header counts them.
        captured = sf_open(wav.c_str(), SFM_READ, &info);
        ASSERT_NE(captured, nullptr);
        sf_close(captured);
        EXPECT_GT(info.frames, soundBefore + 44100);
        EXPECT_EQ(readFile(wav).size(), 44u + 4u * static_cast<size_t>(info.frames));
    }
}

} // namespace

namespace {

// What a program prints, and how it ended (its exit status, or -1).
int capture(const std::string& command, std::string& out) {
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return -1;
    char chunk[4096];
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, pipe)) > 0;)
        out.append(chunk, n);
    const int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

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
        ASSERT_TRUE(writeWith(song, k.format, k.rate, k.rate / 2)) << sf_strerror(nullptr);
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
    ASSERT_TRUE(writeTitled(song, SF_FORMAT_WAV | SF_FORMAT_PCM_16, "Opened From The Menu", 30.0));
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

} // namespace

namespace {

// A run leaves nothing in the temporary folder: the Java VM makes neither its
// performance data file nor its attach socket.
TEST_F(TonefallCommand, ARunLeavesNothingBehind) {
    // Only files made by this run count: an older run's leftovers may share its pid.
    const time_t started = time(nullptr);
    const pid_t child = start(m_dir, {"--headless", "--size", "90x160", "--frames", "5"});
    ASSERT_GT(child, 0);
    const Outcome r = finish(m_dir, child);
    ASSERT_TRUE(r.exited && r.status == 0) << r.err;
    const passwd* user = getpwuid(geteuid());
    ASSERT_NE(user, nullptr);
    const std::string pid = std::to_string(child);
    for (const std::string& left :
         {"/tmp/.java_pid" + pid, "/tmp/hsperfdata_" + std::string(user->pw_name) + "/" + pid}) {
        struct stat st;
        EXPECT_FALSE(lstat(left.c_str(), &st) == 0 && st.st_mtime >= started) << left;
    }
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

} // namespace

namespace {

bool onPath(const std::string& program) {
    return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

bool waitForFile(const std::string& path, int tenthsOfSeconds) {
    struct stat st;
    for (int i = 0; i < tenthsOfSeconds; ++i) {
        if (stat(path.c_str(), &st) == 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// A minute of a known song played in a window through a real PulseAudio server (a
// null sink, recorded from its monitor) while every core is kept busy: the recording
// holds every frame of the song once, in order, with no silence inside it. Each
// frame of the song carries its own number: the left channel counts frames within
// a block of 7000, the right one counts the blocks, both in steps of 4 and never 0.
TEST_F(TonefallCommand, SoundThroughASoundServerHasNoGapsOnABusyMachine) {
    if (!onPath("pulseaudio") || !onPath("parec"))
        GTEST_SKIP() << "needs pulseaudio and parec (scripts/install-deps.sh installs them)";
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a test of real-time sound: the normal build runs it";
#endif
    constexpr int kBlock = 7000;
    constexpr int kFrames = 60 * 44100;
    std::vector<short> frames(2 * static_cast<size_t>(kFrames));
    for (int i = 0; i < kFrames; ++i) {
        frames[2 * i] = static_cast<short>(1000 + 4 * (i % kBlock));
        frames[2 * i + 1] = static_cast<short>(1000 + 4 * (i / kBlock));
    }
    const std::string songPath = m_dir + "/numbered.wav";
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* wav = sf_open(songPath.c_str(), SFM_WRITE, &info);
    ASSERT_NE(wav, nullptr);
    ASSERT_EQ(sf_writef_short(wav, frames.data(), kFrames), kFrames);
    sf_close(wav);

    // The server keeps its files in a folder of the test's own, under /tmp: the path
    // of a socket holds at most 107 bytes, less than a build folder may take.
    char pulseDir[] = "/tmp/tonefall-pulse-XXXXXX";
    ASSERT_NE(mkdtemp(pulseDir), nullptr);
    const std::string pulse = pulseDir, rec = m_dir + "/rec";
    struct RemoveDir {
        std::string dir;
        ~RemoveDir() { std::system(("rm -rf '" + dir + "'").c_str()); }
    } removePulse{pulse};
    ASSERT_EQ(std::system(("rm -rf '" + rec + "' && mkdir -p '" + rec + "'").c_str()), 0);
    // No session bus: the server would try to start one.
    const std::vector<std::string> serverEnv{"HOME=" + pulse,
                                             "XDG_RUNTIME_DIR=" + pulse,
                                             "XDG_CONFIG_HOME=" + pulse,
                                             "PULSE_RUNTIME_PATH=" + pulse,
                                             "PULSE_STATE_PATH=" + pulse,
                                             "PULSE_COOKIE=" + pulse + "/cookie",
                                             "DBUS_SESSION_BUS_ADDRESS=unix:path=" + pulse + "/no-bus",
                                             "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + pulse + "/no-bus"};
    const pid_t server =
        startProgram(pulse, "pulseaudio",
                     {"-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no", "-L",
                      "module-null-sink sink_name=recorded rate=44100 format=s16le channels=2", "-L",
                      "module-native-protocol-unix socket=" + pulse + "/native auth-anonymous=1"},
                     serverEnv);
    ASSERT_GT(server, 0);
    struct Stop {
        pid_t pid;
        ~Stop() {
            if (pid > 0) {
                kill(pid, SIGTERM);
                waitpid(pid, nullptr, 0);
            }
        }
    } stopServer{server};
    ASSERT_TRUE(waitForFile(pulse + "/native", 100)) << readFile(pulse + "/stderr.txt");
    std::vector<std::string> clientEnv = serverEnv;
    clientEnv.push_back("PULSE_SERVER=unix:" + pulse + "/native");
    const pid_t recorder = startProgram(rec, "parec",
                                        {"-d", "recorded.monitor", "--format=s16le", "--rate=44100",
                                         "--channels=2", "--raw", rec + "/sound.raw"},
                                        clientEnv);
    ASSERT_GT(recorder, 0);
    Stop stopRecorder{recorder};

    XServer x;
    ASSERT_TRUE(x.start());
    std::vector<std::string> gameEnv = x.env();
    gameEnv.insert(gameEnv.end(), clientEnv.begin(), clientEnv.end());
    gameEnv.push_back("PULSE_LATENCY_MSEC"); // the game's own choice, not the caller's
    gameEnv.push_back("SDL_AUDIODRIVER=pulseaudio");

    std::atomic<bool> busy{true};
    std::vector<std::thread> spinners;
    for (unsigned i = 0; i < std::max(2u, std::thread::hardware_concurrency()); ++i)
        spinners.emplace_back([&busy] {
            // Below the other tests that run beside this one, whose timing this load would upset.
            setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);
            volatile unsigned long n = 0;
            while (busy.load(std::memory_order_relaxed))
                n = n + 1;
        });
    // Play at frame 2; two seconds more than the song.
    const Outcome r = run(m_dir,
                          {"--size", "270x480", "--song", songPath, "--script", script("2 tap 135 240\n"),
                           "--frames", std::to_string(62 * 60)},
                          gameEnv);
    busy = false;
    for (std::thread& t : spinners)
        t.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kill(recorder, SIGINT);
    waitpid(recorder, nullptr, 0);
    stopRecorder.pid = -1;
    ASSERT_TRUE(r.exited && r.status == 0) << r.err;
    EXPECT_EQ(r.err.find("no sound device"), std::string::npos) << r.err;

    const std::string raw = readFile(rec + "/sound.raw");
    const size_t recorded = raw.size() / 4;
    std::vector<short> sound(2 * recorded);
    std::memcpy(sound.data(), raw.data(), recorded * 4);
    // The number each recorded frame carries; -1 for silence. The path from the file
    // to the sink may change a sample by one (16 bits to float and back).
    auto number = [&](size_t i) -> long {
        const short l = sound[2 * i], rr = sound[2 * i + 1];
        if (l == 0 && rr == 0)
            return -1;
        return std::lround((rr - 1000) / 4.0) * kBlock + std::lround((l - 1000) / 4.0);
    };
    size_t first = 0;
    while (first < recorded && number(first) < 0)
        ++first;
    ASSERT_LT(first, recorded) << "nothing was recorded: " << readFile(rec + "/stderr.txt");
    size_t last = recorded - 1;
    while (number(last) < 0)
        --last;
    EXPECT_EQ(number(first), 0);
    EXPECT_EQ(number(last), kFrames - 1);
    std::vector<std::string> faults;
    for (size_t i = first + 1; i <= last && faults.size() < 10; ++i) {
        const long n = number(i), before = number(i - 1);
        if (n == before + 1)
            continue;
        if (n < 0) {
            size_t end = i;
            while (number(end) < 0)
                ++end;
            faults.push_back(std::to_string(end - i) + " frames of silence after frame " +
                             std::to_string(before));
            i = end;
            if (number(end) != before + 1)
                faults.push_back("then frame " + std::to_string(number(end)));
        } else {
            faults.push_back("frame " + std::to_string(n) + " after frame " + std::to_string(before));
        }
    }
    EXPECT_TRUE(faults.empty()) << [&] {
        std::string all;
        for (const std::string& f : faults)
            all += f + "\n";
        return all;
    }();
}

} // namespace

namespace {

// A capture whose header counts exactly the whole frames in the file.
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
    EXPECT_EQ(le32(4) + 8u, bytes.size()) << path;
    EXPECT_EQ(le32(40) + 44u, bytes.size()) << path;
    EXPECT_EQ((bytes.size() - 44) % 4, 0u) << path;
}

// Lines of a trace that are not whole JSON objects.
int brokenLines(const std::string& path) {
    int broken = 0;
    for (const std::string& line : linesOf(readFile(path)))
        broken += line.empty() || line.front() != '{' || line.back() != '}';
    const std::string text = readFile(path);
    return broken + (!text.empty() && text.back() != '\n');
}

// A stop signal at any moment of the start-up, before the song has loaded, ends the
// run with 128 + the signal and finished files; the trace says so. Only a signal
// that comes before the program itself runs (while its libraries load) ends it the
// signal's own way, and then it has written nothing.
TEST_F(TonefallCommand, StopSignalsDuringStartUpEndCleanly) {
    int round = 0;
    for (int delayMs : {1, 5, 10, 20, 40, 60, 80, 120, 200}) {
        SCOPED_TRACE(std::to_string(delayMs) + " ms");
        const std::string n = std::to_string(round++);
        const std::string trace = m_dir + "/t" + n + ".jsonl", wav = m_dir + "/a" + n + ".wav";
        const pid_t child = start(m_dir, {"--headless", "--size", "90x160", "--frames", "100000", "--trace",
                                          trace, "--audio-out", wav});
        ASSERT_GT(child, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        kill(child, SIGTERM);
        const Outcome r = finish(m_dir, child);
        EXPECT_EQ(r.err, "");
        if (!r.exited) {
            EXPECT_EQ(r.status, SIGTERM);
            EXPECT_FALSE(isFile(trace));
            EXPECT_FALSE(isFile(wav));
            continue;
        }
        EXPECT_EQ(r.status, 128 + SIGTERM);
        const Trace t = readTrace(trace);
        EXPECT_EQ(brokenLines(trace), 0);
        ASSERT_GE(t.events.size(), 2u);
        EXPECT_EQ(t.events[t.events.size() - 2].second, "signal");
        EXPECT_EQ(t.events.back().second, "end");
        expectWavMatchesItsFile(wav);
    }
}

// The back key, or a stop signal, in a headless run without --frames ends it at
// once: the final score is the one of the last frame, the status 0 for the back
// key and 128 + the signal for a signal.
TEST_F(TonefallCommand, BackKeyOrSignalEndsARunWithoutFramesWithItsScore) {
    const std::string loud = song("loud.wav", 20.0, 0.5f);
    for (bool signalled : {false, true}) {
        SCOPED_TRACE(signalled ? "SIGTERM" : "back key");
        const std::string trace = m_dir + (signalled ? "/signal.jsonl" : "/back.jsonl");
        const pid_t child =
            start(m_dir, {"--headless", "--size", "270x480", "--song", loud, "--autoplay", "--script",
                          script(signalled ? "" : "300 back\n"), "--trace", trace});
        ASSERT_GT(child, 0);
        if (signalled) {
            for (int i = 0; i < 3000 && framesTraced(trace) < 300; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            kill(child, SIGTERM);
        }
        const Outcome r = finish(m_dir, child);
        ASSERT_TRUE(r.exited) << "signal " << r.status << "\n" << r.err;
        EXPECT_EQ(r.status, signalled ? 128 + SIGTERM : 0);
        EXPECT_EQ(r.err, "");
        const Trace t = readTrace(trace);
        ASSERT_FALSE(t.frames.empty());
        if (!signalled) {
            EXPECT_EQ(t.frames.size(), 299u);
        }
        EXPECT_GT(t.number(static_cast<long>(t.frames.size()), "score"), 0);
        EXPECT_EQ(r.out, "final score: " + t.frames.back().at("score") + "\n");
    }
}

// Every output write is checked: the first that fails is one line naming the file
// and why, the run ends with 2, and what is on disk is whole: a trace of whole lines,
// a capture whose header counts the frames in it. Files that a limit on file size
// stops stand for a full disk; /dev/full is one.
TEST_F(TonefallCommand, AnOutputThatCannotBeWrittenEndsTheRun) {
    const std::string loud = song("loud.wav", 10.0, 0.5f);
    ASSERT_EQ(symlink("/dev/full", (m_dir + "/full.wav").c_str()), 0);
    ASSERT_EQ(symlink("/dev/full", (m_dir + "/full.png").c_str()), 0);
    struct Case {
        std::vector<std::string> args;
        rlim_t limit;
        std::string err;
    } cases[] = {
        {{"--trace", "/dev/full"}, 0, "cannot write /dev/full: No space left on device"},
        {{"--audio-out", "full.wav", "--trace", "t1.jsonl"},
         0,
         "cannot write full.wav: No space left on device"},
        {{"--screenshot", "20:full.png", "--trace", "t2.jsonl"},
         0,
         "cannot write full.png: No space left on device"},
        {{"--audio-out", "cut.wav", "--trace", "t3.jsonl"}, 65536, "cannot write cut.wav: File too large"},
        {{"--trace", "cut.jsonl"}, 65536, "cannot write cut.jsonl: File too large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.err);
        std::vector<std::string> args{
            "--headless", "--size", "270x480", "--song", loud, "--script", script("2 tap 135 240\n"),
            "--frames",   "600"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        g_fileSizeLimit = c.limit;
        const Outcome r = run(m_dir, args);
        g_fileSizeLimit = 0;
        ASSERT_TRUE(r.exited) << "signal " << r.status << "\n" << r.err;
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "tonefall: " + c.err + "\n");
        for (size_t i = 0; i + 1 < c.args.size(); i += 2) {
            const std::string path = m_dir + "/" + c.args[i + 1];
            if (c.args[i + 1][0] == '/' || !isFile(path))
                continue;
            const size_t size = readFile(path).size();
            EXPECT_GT(size, 0u) << path;
            if (c.limit > 0) {
                EXPECT_LE(size, c.limit) << path;
            }
            if (c.args[i] == "--audio-out")
                expectWavMatchesItsFile(path);
            if (c.args[i] == "--trace") {
                EXPECT_EQ(brokenLines(path), 0) << path;
                // Short of the 600 frames: the run ended at the failure.
                EXPECT_LT(framesTraced(path), 600) << path;
            }
        }
    }
}

} // namespace

namespace {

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
    } cases[] = {
        {"share/tonefall/resources/sprites/play.png", {}, "share/tonefall/resources/sprites/play.png"},
        {"share/tonefall/resources/fonts/Oduda-Bold.otf",
         {},
         "share/tonefall/resources/fonts/Oduda-Bold.otf"},
        {"share/tonefall/resources/sprites/4.png", {}, "share/tonefall/resources/sprites/4.png"},
        {"share/tonefall/tonefall.pkg", {}, "share/tonefall/tonefall.pkg"},
        {"", {"--resources", empty}, empty + "/sprites/1.png"},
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
        const Outcome r = runProgram(m_dir, program, words, {"DISPLAY", "WAYLAND_DISPLAY"});
        ASSERT_TRUE(r.exited) << "signal " << r.status << "\n" << r.err;
        EXPECT_EQ(r.status, 1);
        std::vector<std::string> errors;
        for (const std::string& l : linesOf(r.err))
            if (l.rfind("tonefall:", 0) == 0)
                errors.push_back(l);
        EXPECT_EQ(errors, (std::vector<std::string>{"tonefall: cannot read " + missing +
                                                    ": No such file or directory"}))
            << r.err;
        if (!c.remove.empty()) {
            EXPECT_EQ(r.err.find("build-tree game"), std::string::npos) << r.err;
        }
    }
}

} // namespace

namespace {

// xdotool on `x`, its output in a folder of its own; the words it printed.
std::vector<std::string> xdotool(const std::string& dir, const XServer& x,
                                 const std::vector<std::string>& args) {
    std::system(("mkdir -p '" + dir + "'").c_str());
    const Outcome r = runProgram(dir, "xdotool", args, x.env());
    std::vector<std::string> words;
    std::istringstream in(r.out);
    for (std::string w; in >> w;)
        words.push_back(w);
    return words;
}

// The window of the tonefall command `child` on `x`, once it has drawn `frames` frames.
std::string windowOf(const std::string& dir, const XServer& x, pid_t child, const std::string& trace,
                     int frames) {
    for (int i = 0; i < 3000 && framesTraced(trace) < frames; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::vector<std::string> ids = xdotool(dir, x, {"search", "--pid", std::to_string(child)});
    return ids.empty() ? "" : ids.front();
}

// Fullscreen, at the start (also with --size, also as a dropped song starts again),
// with F11 or Alt+Enter, and back, shows the whole portrait field on the screen or
// in the window: on a bare X server, where no window manager is asked and the window
// covers the screen itself, and under a window manager.
TEST_F(TonefallCommand, FullscreenShowsTheWholeField) {
    if (!onPath("xdotool"))
        GTEST_SKIP() << "needs xdotool (scripts/install-deps.sh installs it)";
    struct Case {
        bool fullscreenAtStart;
        std::vector<std::string> keys;
        int width, height;
        bool sized = true; // --size 270x480
    } cases[] = {
        {true, {}, 1280, 1024},
        {true, {}, 1280, 1024, false},
        {false, {"F11"}, 1280, 1024},
        {false, {"alt+Return"}, 1280, 1024},
        {true, {"F11"}, 270, 480},
    };
    for (bool manager : {false, true}) {
        SCOPED_TRACE(manager ? "under a window manager" : "on a bare X server");
        if (manager && !onPath("openbox")) {
            ADD_FAILURE() << "needs openbox (scripts/install-deps.sh installs it)";
            continue;
        }
        XServer x;
        ASSERT_TRUE(x.start());
        pid_t wm = -1;
        if (manager) {
            std::system(("mkdir -p '" + m_dir + "/wm'").c_str());
            wm = startProgram(m_dir + "/wm", "openbox", {"--sm-disable"}, x.env());
            ASSERT_GT(wm, 0);
            for (int i = 0; i < 1000 && !droptest::windowManagerRuns(x.display()); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            ASSERT_TRUE(droptest::windowManagerRuns(x.display())) << readFile(m_dir + "/wm/stderr.txt");
        }
        int round = 0;
        for (const Case& c : cases) {
            const std::string n = std::string(manager ? "m" : "b") + std::to_string(round++);
            SCOPED_TRACE(n);
            const std::string trace = m_dir + "/t" + n + ".jsonl", shot = m_dir + "/s" + n + ".png";
            std::vector<std::string> args{"--frames", "200",          "--trace",   trace,
                                          "--audio-out", "a.wav", "--screenshot", "190:" + shot};
            if (c.sized)
                args.insert(args.end(), {"--size", "270x480"});
            if (c.fullscreenAtStart)
                args.push_back("--fullscreen");
            const pid_t child = start(m_dir, args, x.env());
            ASSERT_GT(child, 0);
            if (!c.keys.empty()) {
                const std::string window = windowOf(m_dir + "/xdo", x, child, trace, 30);
                ASSERT_FALSE(window.empty());
                xdotool(m_dir + "/xdo", x, {"windowactivate", "--sync", window});
                xdotool(m_dir + "/xdo", x, {"windowfocus", "--sync", window});
                for (const std::string& key : c.keys)
                    xdotool(m_dir + "/xdo", x, {"key", key});
            }
            const Outcome r = finish(m_dir, child);
            ASSERT_TRUE(r.exited && r.status == 0) << r.err;
            Shot s;
            ASSERT_TRUE(s.load(shot));
            EXPECT_EQ(s.image.width, c.width);
            EXPECT_EQ(s.image.height, c.height);
            expectWholePortraitField(s);
        }
        if (wm > 0) {
            kill(wm, SIGTERM);
            waitpid(wm, nullptr, 0);
        }
    }
}

// A window destroyed by another client ends the run as a closed window does: 0, not a
// word from Xlib. An X server that goes away is one line of ours and 2; the trace and
// the capture are whole in both.
TEST_F(TonefallCommand, AWindowEndedFromOutsideEndsTheRunCleanly) {
    if (!onPath("xdotool"))
        GTEST_SKIP() << "needs xdotool (scripts/install-deps.sh installs it)";
    for (bool serverGone : {false, true}) {
        SCOPED_TRACE(serverGone ? "the X server goes" : "the window is destroyed");
        XServer x;
        ASSERT_TRUE(x.start());
        const std::string n = serverGone ? "1" : "0";
        const std::string trace = m_dir + "/t" + n + ".jsonl", wav = m_dir + "/a" + n + ".wav";
        const pid_t child =
            start(m_dir, {"--size", "270x480", "--frames", "100000", "--trace", trace, "--audio-out", wav},
                  x.env());
        ASSERT_GT(child, 0);
        const std::string window = windowOf(m_dir + "/xdo", x, child, trace, 30);
        ASSERT_FALSE(window.empty());
        if (serverGone)
            x.stop();
        else
            xdotool(m_dir + "/xdo", x, {"windowclose", window});
        const Outcome r = finish(m_dir, child);
        ASSERT_TRUE(r.exited) << "signal " << r.status << "\n" << r.err;
        EXPECT_EQ(r.status, serverGone ? 2 : 0);
        EXPECT_EQ(r.err, serverGone ? "tonefall: lost the display \"" + x.display() + "\"\n" : "");
        EXPECT_EQ(brokenLines(trace), 0);
        EXPECT_GE(framesTraced(trace), 30);
        expectWavMatchesItsFile(wav);
    }
}

} // namespace

namespace {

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
