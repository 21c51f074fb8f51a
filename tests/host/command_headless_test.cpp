// Headless runs: a song played to its end, scripted and autoplayed runs, their traces
// and pictures, songs and options that will not do.
#include "command_fixture.h"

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
        const Outcome r =
            run(m_dir,
                {"--headless", "--size", "270x480", "--song", loud, "--autoplay", "--frames", "200",
                 "--trace", "trace" + n + ".jsonl", "--screenshot", "90:shot" + n + ".png", "--verbose"},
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

// A song that cannot play is told before the game starts, in one line, in a window too.
TEST_F(TonefallCommand, SongThatCannotPlayIsToldInOneLine) {
    const std::string good = song("good.wav", 0.2, 0.5f);
    const std::string mp3 = m_dir + "/full.mp3";
    const bool haveMp3 = support::writeSong(mp3, {SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 44100, 2}, 44100,
                                            support::sine(0.4f));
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
    ASSERT_TRUE(support::writeSong(m_dir + "/silent.wav", {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2}, 0,
                                   support::sine(0.4f)));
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
    if (!support::writeSong(clean, {SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 44100, 2}, 5 * 44100,
                            support::sine(0.4f)))
        GTEST_SKIP() << "this libsndfile writes no MP3";
    std::string bytes = readFile(clean);
    for (size_t i = 2000; i < bytes.size(); i += 97)
        bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
    const std::string damaged = m_dir + "/damaged.mp3";
    std::ofstream(damaged, std::ios::binary) << bytes;
    for (bool verbose : {false, true}) {
        SCOPED_TRACE(verbose ? "--verbose" : "quiet");
        std::vector<std::string> args{"--headless", "--size", "90x160", "--autoplay",
                                      "--frames",   "400",    damaged};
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

// A small stack limit (ulimit -s 64) is the first thread's only: the game plays as ever.
TEST_F(TonefallCommand, ASmallStackLimitChangesNothing) {
    g_limits.stack = 64 << 10;
    const Outcome r = run(m_dir, {"--headless", "--size", "90x160", "--autoplay", "--frames", "120",
                                  "--trace", "t.jsonl", song("s.wav", 1.0, 0.5f)});
    g_limits.stack = 0;
    ASSERT_TRUE(r.exited) << "signal " << r.status << "\n" << r.err;
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_EQ(readTrace(m_dir + "/t.jsonl").firstEvent("load"), 0);
}

// A song of one frame, and of one frame less than a buffer, plays and ends once per Play.
TEST_F(TonefallCommand, TinySongsRunAndEndAtEachPlay) {
    for (int frames : {1, 15, 511}) {
        SCOPED_TRACE(frames);
        std::vector<float> samples;
        gametest::appendFrames(samples, frames, 0.5f, -0.5f);
        const std::string path = m_dir + "/tiny" + std::to_string(frames) + ".wav";
        ASSERT_TRUE(support::writeSamples(path, samples));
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
        {with({"--trace", ""}), "--trace: expected a FILE, got an empty name", 2},
        {{"--headless", "--frames", "9223372036854775807"},
         "--frames: expected a positive whole number up to 9007199254740991, got",
         2},
        {with({"--continue-from", "9007199254740991"}),
         "--continue-from: expected a whole number of frames up to 9007199254740990, got", 2},
        {{"--headless", "--frames=x"},
         "--frames: expected a positive whole number up to 9007199254740991, got x",
         2},
        {with({"--autoplay=yes"}), "--autoplay takes no value, got --autoplay=yes", 2},
        {with({"--", "--autoplay"}), "cannot read the song --autoplay", 2},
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
    // The last frame there is: the trace counts up to it and ends.
    const Outcome last = run(m_dir, {"--headless", "--size", "90x160", "--frames", "9007199254740991",
                                     "--continue-from", "9007199254740989", "--trace", "last.jsonl"});
    ASSERT_TRUE(last.exited && last.status == 0) << last.err;
    const Trace lastTrace = readTrace(m_dir + "/last.jsonl");
    ASSERT_EQ(lastTrace.frames.size(), 2u);
    EXPECT_EQ(lastTrace.frames[0].at("frame"), "9007199254740990");
    EXPECT_EQ(lastTrace.frames[1].at("frame"), "9007199254740991");
    // A value after '=', and a song named like an option after "--".
    song("-x.wav", 0.2, 0.5f);
    const Outcome r = run(m_dir, {"--headless", "--frames=5", "--trace=eq.jsonl", "--", "-x.wav"});
    ASSERT_TRUE(r.exited && r.status == 0) << r.err;
    EXPECT_EQ(readTrace(m_dir + "/eq.jsonl").frames.size(), 5u);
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

} // namespace
} // namespace commandtest
