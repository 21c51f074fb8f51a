#pragma once

// What the tests of the tonefall command share: the command started as a user
// starts it, a scratch folder and songs for each test, screenshots, and the
// helpers of more than one kind of run.

#include "Process.h"
#include "Songs.h"
#include "TraceFile.h"
#include "XServer.h"
#include "game_test_songs.h"

#include "engine/Image.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace commandtest {

using support::finish;
using support::framesTraced;
using support::linesOf;
using support::Outcome;
using support::readFile;
using support::readTrace;
using support::Record;
using support::runProgram;
using support::startProgram;
using support::Trace;
using support::XServer;

extern const std::string kTonefall;

// What the next commands started may use (support::Limits): a full disk, few files.
extern support::Limits g_limits;

// The words that start `path`, a program built here (support::targetCommand).
std::vector<std::string> targetCommand(const std::string& path);

// The tonefall command itself, in `dir`, as support::startProgram starts a program.
pid_t start(const std::string& dir, const std::vector<std::string>& args,
            const std::vector<std::string>& envChanges = {});
Outcome run(const std::string& dir, const std::vector<std::string>& args,
            const std::vector<std::string>& envChanges = {});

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

bool bright(const uint8_t* p);
bool lit(const uint8_t* p);
bool pink(const uint8_t* p);
// Which of six hue sextants a saturated pixel falls in; -1 for greys.
int sextant(const uint8_t* p);

// A frame of the play screen shows the whole 9:16 field, scaled to fit and centred:
// black beyond it, the title a quarter down, the Play button in its middle at the
// field's scale. A field laid out on another shape (the screen's landscape) puts
// its title and button elsewhere or at another size.
void expectWholePortraitField(const Shot& s);

// The first `bytes` of `path`, written to `to`.
std::string cut(const std::string& path, size_t bytes, const std::string& to);
// A Java VM's crash report or a core file in `dir`.
bool hasCrashReport(const std::string& dir);
bool isFile(const std::string& path);
// What a program prints, and how it ended (its exit status, or -1).
int capture(const std::string& command, std::string& out);
bool onPath(const std::string& program);
bool waitForFile(const std::string& path, int tenthsOfSeconds);
// A capture whose header counts exactly the whole frames in the file.
void expectWavMatchesItsFile(const std::string& path);
// Lines of a trace that are not whole JSON objects.
int brokenLines(const std::string& path);
// xdotool on `x`, its output in a folder of its own; the words it printed.
std::vector<std::string> xdotool(const std::string& dir, const XServer& x,
                                 const std::vector<std::string>& args);
// The window of the tonefall command `child` on `x`, once it has drawn `frames` frames.
std::string windowOf(const std::string& dir, const XServer& x, pid_t child, const std::string& trace,
                     int frames);

template <class Condition> bool waitFor(Condition condition, int seconds = 30) {
    for (int i = 0; i < seconds * 50; ++i) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// The separator of a title bar's parts.
inline const std::string kDash = " \xE2\x80\x94 ";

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
        EXPECT_TRUE(support::writeSamples(path, samples));
        return path;
    }
    std::string script(const std::string& text) {
        const std::string path = m_dir + "/script.txt";
        std::ofstream(path) << text;
        return path;
    }
    std::string m_dir;
};

} // namespace commandtest
