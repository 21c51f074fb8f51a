// The launcher's command line, input scripts and trace lines.
#include "game_test_songs.h"

#include "audiokit/KitLog.h"
#include "engine/Log.h"
#include "host/common/LogFilter.h"
#include "host/common/Options.h"
#include "host/common/Script.h"
#include "host/common/SongTitle.h"
#include "host/common/Trace.h"
#include "host/desktop/Restart.h"
#include "host/desktop/Runner.h"

#include <gtest/gtest.h>

#include <sstream>

#include <malloc.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

using host::Options;
using host::ScriptEvent;

// Runs the parser as main would, with a program name in front. argv points into the local copy of
// `args`, which lives until the call returns. `options` is not reset here, so a test that parses
// several lines starts each from a fresh Options.
bool parse(std::vector<std::string> args, Options& options, std::string& error) {
    args.insert(args.begin(), "tonefall");
    std::vector<const char*> argv;
    for (const std::string& a : args)
        argv.push_back(a.c_str());
    return host::parseOptions(static_cast<int>(argv.size()), argv.data(), options, error);
}

class OptionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A folder of each test's own: ctest runs the cases side by side.
        m_dir = gametest::scratchDir(std::string("options/") +
                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
        m_file = m_dir + "/song.wav";
        // One byte is enough: the tests pass this file both as a song and as a script, and parsing
        // the command line needs it to be readable, not valid.
        std::ofstream(m_file) << "x";
    }
    std::string m_dir, m_file;
};

TEST_F(OptionsTest, GoodCommandLines) {
    Options o;
    std::string error;
    ASSERT_TRUE(parse({}, o, error)) << error;
    EXPECT_FALSE(o.headless);
    EXPECT_EQ(o.width, 0); // fitted to the screen when the window opens
    EXPECT_EQ(o.height, 0);
    EXPECT_EQ(o.frames, 0);

    o = Options();
    ASSERT_TRUE(parse({"--headless", "--frames", "10"}, o, error)) << error;
    // A headless run has no screen to fit the window to, so the size is fixed at once instead of
    // staying 0.
    EXPECT_EQ(o.width, 1080);
    EXPECT_EQ(o.height, 1920);
    EXPECT_EQ(o.frames, 10);

    o = Options();
    ASSERT_TRUE(parse({"--headless",   "--autoplay", "--size",       "270x480",
                       "--song",       m_file,       "--script",     m_file,
                       "--screenshot", "1:a.png",    "--screenshot", "20:" + m_dir + "/b.png",
                       "--audio-out",  "o.wav",      "--trace",      "t.jsonl",
                       "--seed",       "4294967295", "--resources",  m_dir},
                      o, error))
        << error;
    EXPECT_TRUE(o.autoplay);
    EXPECT_EQ(o.frames, 0); // --autoplay ends with the song
    EXPECT_EQ(o.width, 270);
    EXPECT_EQ(o.height, 480);
    EXPECT_EQ(o.songPath, m_file);
    EXPECT_EQ(o.scriptPath, m_file);
    // An ASSERT, because the lines below index both elements.
    ASSERT_EQ(o.screenshots.size(), 2u);
    // Repeated --screenshot options add up, in the order given.
    EXPECT_EQ(o.screenshots[0].frame, 1);
    EXPECT_EQ(o.screenshots[0].path, "a.png");
    EXPECT_EQ(o.screenshots[1].frame, 20);
    EXPECT_EQ(o.audioOutPath, "o.wav");
    EXPECT_EQ(o.tracePath, "t.jsonl");
    EXPECT_TRUE(o.seedGiven);
    // The largest seed taken, 2^32 - 1; one more is refused in BadCommandLinesSayWhy.
    EXPECT_EQ(o.seed, 4294967295u);
    EXPECT_EQ(o.resourcesDir, m_dir);

    // A script may press Play itself: the run then ends with the song too.
    o = Options();
    ASSERT_TRUE(parse({"--headless", "--script", m_file}, o, error)) << error;
    EXPECT_EQ(o.frames, 0);

    // A bare argument is the song; --version and --verbose stand alone.
    o = Options();
    ASSERT_TRUE(parse({m_file, "--verbose"}, o, error)) << error;
    EXPECT_EQ(o.songPath, m_file);
    EXPECT_TRUE(o.verbose);
    o = Options();
    ASSERT_TRUE(parse({"--version"}, o, error)) << error;
    EXPECT_TRUE(o.version);
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(host::versionText().rfind("tonefall ", 0), 0u);

    o = Options();
    ASSERT_TRUE(parse({"--help"}, o, error));
    EXPECT_TRUE(o.help);
    EXPECT_NE(host::usage().find("--screenshot FRAME:FILE"), std::string::npos);
    EXPECT_NE(host::usage().find("exit status:"), std::string::npos);
    EXPECT_NE(host::usage().find("128+N"), std::string::npos);
}

// --help is answered whatever else the line holds, in lines that fit 80 columns.
TEST_F(OptionsTest, HelpWinsAndFitsEightyColumns) {
    // Apart from the help option these lines hold faults: a stray argument that is no readable
    // song, an unknown option, a bad number, an empty argument. Help must win whether it comes
    // before or after them.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"--help", "extra"},
                                               {"extra", "--help"},
                                               {"--bogus", "-h"},
                                               {"--frames", "x", "--help"},
                                               {"", "--help"}}) {
        SCOPED_TRACE(testing::PrintToString(args));
        Options o;
        std::string error;
        EXPECT_TRUE(parse(args, o, error)) << error;
        EXPECT_TRUE(o.help);
    }
    std::istringstream help(host::usage());
    int lines = 0;
    for (std::string line; std::getline(help, line); ++lines)
        EXPECT_LE(line.size(), 80u) << line;
    // Guards the loop above, which would pass without checking anything if the usage text were
    // empty.
    EXPECT_GT(lines, 30);
}

TEST_F(OptionsTest, BadCommandLinesSayWhy) {
    // `says` is the beginning of the message, so a row may leave out the rest. Several rows sit
    // just past a limit: seed 4294967296 is 2^32, and the frame count of 23 nines does not fit in
    // 64 bits. A screenshot at frame 11 of 10 would never be taken, while --continue-from 10 of 10
    // would leave nothing to run.
    struct Case {
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        {{"--bogus"}, "unknown option --bogus"},
        {{""}, "an empty argument is neither an option nor a song"},
        {{"--song"}, "--song needs a value"},
        {{"--song", "/no/such/song.ogg"}, "--song: cannot read /no/such/song.ogg"},
        {{"--song", "/tmp"}, "--song: cannot read /tmp"},
        {{"--size", "0x480"}, "--size: expected WxH"},
        {{"--size", "270"}, "--size: expected WxH"},
        {{"--size", "270x480x3"}, "--size: expected WxH"},
        {{"--size", "+270x480"}, "--size: expected WxH"},
        {{"--size", "9000x480"}, "--size: expected WxH"},
        {{"--frames", "0"}, "--frames: expected a positive whole number"},
        {{"--frames", "-5"}, "--frames: expected a positive whole number"},
        {{"--frames", "12abc"}, "--frames: expected a positive whole number"},
        {{"--frames", "99999999999999999999999"}, "--frames: expected a positive whole number"},
        {{"--script", "/no/such/script"}, "--script: cannot read"},
        {{"--screenshot", "5"}, "--screenshot: expected FRAME:FILE.png"},
        {{"--screenshot", "x:a.png"}, "--screenshot: expected FRAME:FILE.png"},
        {{"--screenshot", "0:a.png"}, "--screenshot: expected FRAME:FILE.png"},
        {{"--screenshot", "5:a.jpg"}, "--screenshot: expected FRAME:FILE.png"},
        {{"--screenshot", "5:.png"}, "--screenshot: expected FRAME:FILE.png"},
        {{"--audio-out", "a.mp3"}, "--audio-out: expected a FILE.wav"},
        {{"--seed", "-1"}, "--seed: expected a whole number"},
        {{"--seed", "4294967296"}, "--seed: expected a whole number"},
        {{"--resources", "/no/such/folder"}, "--resources: not a folder"},
        {{"--headless"}, "a headless run needs --frames N"},
        {{m_file, m_file}, "one song at a time"},
        {{"--song", m_file, m_file}, "one song at a time"},
        {{"/no/such/song.ogg"}, "cannot read the song /no/such/song.ogg"},
        // Output paths are checked before anything starts.
        {{"--trace", "/no/such/folder/t.jsonl"}, "--trace: no such folder: /no/such/folder"},
        {{"--trace", m_dir}, "--trace: cannot write " + m_dir},
        {{"--audio-out", "/no/such/folder/a.wav"}, "--audio-out: no such folder: /no/such/folder"},
        {{"--audio-out", m_file + "/a.wav"}, "--audio-out: no such folder: " + m_file},
        {{"--screenshot", "5:/no/such/folder/a.png"}, "--screenshot: no such folder: /no/such/folder"},
        {{"--frames", "10", "--screenshot", "11:a.png"},
         "--screenshot: frame 11 comes after the last frame (--frames 10)"},
        {{"--headless", "--frames", "5", "--fullscreen"}, "--fullscreen is for a window, not --headless"},
        {{"--continue-from", "-1"}, "--continue-from: expected a whole number of frames"},
        {{"--continue-from"}, "--continue-from needs a value"},
        {{"--frames", "10", "--continue-from", "10"},
         "--continue-from: frame 10 is not before the last frame (--frames 10)"},
    };
    for (const Case& c : cases) {
        std::string line;
        // Only for the failure message, which then shows the command line at fault.
        for (const std::string& a : c.args)
            line += a + " ";
        SCOPED_TRACE(line);
        Options o;
        std::string error;
        EXPECT_FALSE(parse(c.args, o, error));
        // Position 0, not merely found: the message must open with the option or the reason.
        EXPECT_EQ(error.find(c.says), 0u) << error;
        // Each message has to fit on one line.
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
}

// A run that starts itself again with a dropped song passes on every other option,
// values included, and puts its window's size and state and the frame reached
// in place of its own.
TEST_F(OptionsTest, ARestartKeepsTheOptionsAndChangesSongWindowAndFrame) {
    const std::string dropped = m_dir + "/-dropped song.wav"; // not to be read as an option
    // The file has to exist, because the restart's arguments are parsed again below and --song
    // refuses a path it cannot read.
    std::ofstream(dropped) << "x";
    Options first;
    std::string error;
    ASSERT_TRUE(parse({"--verbose", "--size", "270x480", m_file, "--trace", "t.jsonl", "--fullscreen",
                       "--continue-from", "40", "--script", m_file, "--frames", "900", "--seed", "7"},
                      first, error))
        << error;
    EXPECT_TRUE(first.fullscreen);
    EXPECT_EQ(first.continueFrom, 40);
    // Missing here are --size, the song, --fullscreen and --continue-from: the restart supplies
    // its own, and passing on the old ones as well would give them twice. The rest keep their
    // order.
    EXPECT_EQ(first.passOn, (std::vector<std::string>{"--verbose", "--trace", "t.jsonl", "--script", m_file,
                                                      "--frames", "900", "--seed", "7"}));

    // `tail` is what the restart adds between the options passed on and the song. A size of 0x0
    // adds no --size and frame 0 adds no --continue-from, so the third row adds nothing. A width
    // of 10000 is cut to 8192, since the new run would refuse a larger --size than it allows.
    struct Case {
        host::WindowState window;
        long frame;
        std::vector<std::string> tail;
    } cases[] = {
        {{360, 640, false}, 125, {"--size", "360x640", "--continue-from", "125"}},
        {{270, 480, true}, 1, {"--size", "270x480", "--fullscreen", "--continue-from", "1"}},
        {{0, 0, false}, 0, {}}, // the default window, from the start
        {{10000, 480, false}, 9, {"--size", "8192x480", "--continue-from", "9"}}, // as far as --size goes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frame);
        std::vector<std::string> args = host::restartArguments(first, dropped, c.window, c.frame);
        std::vector<std::string> expected = first.passOn;
        expected.insert(expected.end(), c.tail.begin(), c.tail.end());
        expected.insert(expected.end(), {"--song", dropped});
        EXPECT_EQ(args, expected);
        // The arguments must also survive the parser. passOn comes out unchanged, so a second song
        // dropped on the restarted run passes on the same options again, without piling up sizes
        // or frames.
        Options again;
        ASSERT_TRUE(parse(args, again, error)) << error;
        EXPECT_EQ(again.songPath, dropped);
        EXPECT_EQ(again.fullscreen, c.window.fullscreen);
        EXPECT_EQ(again.continueFrom, c.frame);
        EXPECT_EQ(again.passOn, first.passOn);
        EXPECT_EQ(again.frames, 900);
        EXPECT_EQ(again.tracePath, "t.jsonl");
    }
}

TEST(SongTitle, TagTitleOrFileNameInOneLineOfUtf8) {
    // The bytes E2 80 94 are the dash between the program's name and the title. Text that is not
    // valid UTF-8 is converted byte by byte from Latin-1, so E9 becomes C3 A9. Control characters
    // turn into spaces and one at the end disappears: CR LF gives the two spaces after "First",
    // and the final 85 leaves nothing. In the overlong row the last byte, 80, is a control
    // character in Latin-1 and goes the same way.
    struct Case {
        const char* path;
        std::string tag;
        const char* title;
    } cases[] = {
        {"/music/01 intro.flac", "Morning Light", "Tonefall \xE2\x80\x94 Morning Light"},
        {"/music/01 intro.flac", "", "Tonefall \xE2\x80\x94 01 intro.flac"},
        {"/music/01 intro.flac", " \t ", "Tonefall \xE2\x80\x94 01 intro.flac"}, // a blank tag is none
        {"song.ogg", "", "Tonefall \xE2\x80\x94 song.ogg"},
        {"", "", "Tonefall"},
        // Tags and names in UTF-8 stay; other bytes are Latin-1.
        {"a.wav", "Caf\xC3\xA9 \xF0\x9F\x8E\xB5", "Tonefall \xE2\x80\x94 Caf\xC3\xA9 \xF0\x9F\x8E\xB5"},
        {"a.wav", "Caf\xE9", "Tonefall \xE2\x80\x94 Caf\xC3\xA9"},
        {"/m/\xE9t\xE9.wav", "", "Tonefall \xE2\x80\x94 \xC3\xA9t\xC3\xA9.wav"},
        // Overlong forms and encoded surrogates are not UTF-8.
        {"a.wav", "\xC0\xAF\xED\xA0\x80", "Tonefall \xE2\x80\x94 \xC3\x80\xC2\xAF\xC3\xAD\xC2\xA0"},
        // A tag of several lines or with control characters is one line.
        {"a.wav", "First\r\nSecond\x1b[31m\x85", "Tonefall \xE2\x80\x94 First  Second [31m"},
    };
    for (const Case& c : cases) {
        // Some rows hold control characters and bytes that are not UTF-8, so they are escaped
        // before they go into a failure message.
        SCOPED_TRACE(testing::PrintToString(c.tag + " " + c.path));
        EXPECT_EQ(host::songWindowTitle(c.path, c.tag), c.title);
    }
}

TEST(Script, EventsInFrameOrder) {
    // The lines are out of frame order on purpose, and the drag from frame 7 overlaps the events
    // at 8 and 9.
    const std::string text = "# a comment\n"
                             "\n"
                             "12 up 5 6   # trailing comment\n"
                             "3 tap 135 240\n"
                             "7 drag 0 0 30 -60 3\n"
                             "8 down 1.5 2.25\n"
                             "9 move 3 4\n"
                             "20 back\n"
                             "4 background\n"
                             "4 foreground\n";
    host::Script script;
    std::string error;
    ASSERT_TRUE(host::parseScript(text, script, error)) << error;
    // Taken a few frames at a time, as the runner takes them.
    std::vector<ScriptEvent> events;
    // take() hands out what is due up to the given frame and adds it to `events`. The first call
    // finds nothing, and the later ones cut the drag into pieces, so a drag must remember its
    // progress between calls.
    for (long frame : {2L, 3L, 7L, 8L, 10L, 100L})
        script.take(frame, events);
    using K = ScriptEvent::Kind;
    // A tap is a down and an up in one frame. The drag goes down at 7, moves by a third of (30,
    // -60) in each of frames 8, 9 and 10, and lifts at 11, one frame after its last move. In
    // frames 8 and 9 its move precedes the other event because its line comes first in the file.
    struct Expected {
        long frame;
        K kind;
        float x, y;
    } expected[] = {{3, K::Down, 135, 240},    {3, K::Up, 135, 240},  {4, K::Background, 0, 0},
                    {4, K::Foreground, 0, 0},  {7, K::Down, 0, 0},    {8, K::Move, 10, -20},
                    {8, K::Down, 1.5f, 2.25f}, {9, K::Move, 20, -40}, {9, K::Move, 3, 4},
                    {10, K::Move, 30, -60},    {11, K::Up, 30, -60},  {12, K::Up, 5, 6},
                    {20, K::Back, 0, 0}};
    // Stops the test on a wrong count, since the loop indexes both lists by the same number.
    ASSERT_EQ(events.size(), std::size(expected));
    for (size_t i = 0; i < events.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(events[i].frame, expected[i].frame);
        EXPECT_EQ(events[i].kind, expected[i].kind);
        EXPECT_FLOAT_EQ(events[i].x, expected[i].x);
        EXPECT_FLOAT_EQ(events[i].y, expected[i].y);
    }
}

TEST(Script, BadLinesNameTheirLineNumber) {
    // Frames count from 1, so 0 is refused like a word. "nan" and "inf" are refused although C's
    // number parsing accepts them, and a drag needs at least one step.
    struct Case {
        const char* line;
        const char* says;
    } cases[] = {{"tap 1 2", "expected a frame number"},
                 {"0 tap 1 2", "expected a frame number"},
                 {"-3 tap 1 2", "expected a frame number"},
                 {"5", "missing the event"},
                 {"5 tap 1", "tap takes X Y"},
                 {"5 tap 1 2 3", "tap takes X Y"},
                 {"5 move x 2", "move takes X Y"},
                 {"5 down nan 2", "down takes X Y"},
                 {"5 up 1 inf", "up takes X Y"},
                 {"5 drag 1 2 3 4", "drag takes X1 Y1 X2 Y2 STEPS"},
                 {"5 drag 1 2 3 4 0", "drag takes X1 Y1 X2 Y2 STEPS"},
                 {"5 back now", "back takes nothing"},
                 {"5 jump 1 2", "unknown event 'jump'"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        host::Script script;
        std::string error;
        EXPECT_FALSE(
            host::parseScript(std::string("1 tap 3 4\n# fine so far\n") + c.line + "\n", script, error));
        EXPECT_EQ(error.find("script line 3: "), 0u) << error;
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
    // A file that is not text (a picture, a song) is refused without echoing its bytes.
    for (const char* line : {"\x89PNG\r\n\x1a", "5 tap 1\x01 2", "5 \x1b[31mtap 1 2",
                             "RIFF\xff\xff\xff\x7fWAVE", "5 tap 1 2 # \xc3(", "\x7f"}) {
        SCOPED_TRACE(testing::PrintToString(std::string(line)));
        host::Script script;
        std::string error;
        EXPECT_FALSE(host::parseScript(std::string("1 tap 3 4\n\n") + line + "\n", script, error));
        // Compares the whole message, so not a byte of the refused line can slip into it.
        EXPECT_EQ(error, "script line 3: not text");
    }
    // UTF-8 in a comment is text.
    host::Script script;
    std::string error;
    // Tab and the carriage return of a CR LF line end are control characters too, but count as
    // text.
    EXPECT_TRUE(host::parseScript("1 tap 3 4 # caf\xc3\xa9 \xf0\x9f\x8e\xb5\t\r\n", script, error)) << error;
}

// A drag's moves are made as their frames come: ten thousand drags of the longest
// kind take the memory of their lines, and overlapping drags interleave frame by
// frame in the file's order.
TEST(Script, LongDragsCostTheirLinesOnly) {
    std::string text;
    // i % 50 spreads the drags over frames 1 to 50, 200 in each, with lines next to each other in
    // the file starting one frame apart.
    for (int i = 0; i < 10000; ++i)
        text += std::to_string(1 + i % 50) + " drag 1 2 300 400 100000\n";
    // glibc's count of bytes in use on the heap. It is read after `text` is built, so the check
    // measures what the parsed script adds.
    const size_t before = mallinfo2().uordblks;
    host::Script script;
    std::string error;
    ASSERT_TRUE(host::parseScript(text, script, error)) << error;
    // Expanded, this would be 10000 x 100000, a billion moves. The limit of 16 MiB leaves about
    // 1600 bytes for each line.
    EXPECT_LT(mallinfo2().uordblks, before + 16u * 1024 * 1024); // expanded, they would take gigabytes

    std::vector<ScriptEvent> events;
    script.take(1, events);
    EXPECT_EQ(events.size(), 200u); // the drags of frame 1 go down
    events.clear();
    script.take(2, events);
    // 200 moves and 200 downs. The events of frame 1 are not handed out a second time.
    EXPECT_EQ(events.size(), 400u); // those move, the drags of frame 2 go down
    // Within a frame, in the file's order: line 0 (frame 1) moves before line 1 goes down.
    EXPECT_EQ(events[0].kind, ScriptEvent::Kind::Move);
    EXPECT_EQ(events[1].kind, ScriptEvent::Kind::Down);
    // From 1 to 300 is 299, covered in 100000 steps, so the first move is at about 1.00299.
    EXPECT_FLOAT_EQ(events[0].x, 1.0f + 299.0f / 100000.0f);

    // Two drags of two steps, one frame apart. The first goes down at 1, moves at 2 and 3 and
    // lifts at 4; the second does the same from 2 to 5. In frame 4 the first one's up must come
    // before the second one's move, as their lines do.
    host::Script two;
    ASSERT_TRUE(host::parseScript("1 drag 0 0 10 0 2\n2 drag 0 5 0 15 2\n", two, error)) << error;
    events.clear();
    // One call past the end takes both drags whole, where the tests above take theirs in pieces.
    two.take(10, events);
    using K = ScriptEvent::Kind;
    const std::vector<std::pair<long, K>> order{{1, K::Down}, {2, K::Move}, {2, K::Down}, {3, K::Move},
                                                {3, K::Move}, {4, K::Up},   {4, K::Move}, {5, K::Up}};
    ASSERT_EQ(events.size(), order.size());
    for (size_t i = 0; i < order.size(); ++i) {
        EXPECT_EQ(events[i].frame, order[i].first) << i;
        EXPECT_EQ(events[i].kind, order[i].second) << i;
    }
}

TEST(Trace, FrameAndEventLines) {
    host::FrameRecord r;
    r.frame = 42;
    r.state = 1;
    r.score = 12;
    r.multiplier = 3;
    r.notes = 7;
    // 2.05 has no exact float. The trace prints nine significant digits, 2.04999995, which is
    // enough to read the same float back, while 512 is exact and stays short.
    r.angle = 2.05f;
    r.sum = 512.0f;
    r.title = false;
    r.play = true;
    r.scoreText = "Score: 12";
    // A quote and a backslash, the two printable characters that JSON must escape within a string.
    r.multiplierText = "x\"3\\";
    r.spawned = 1;
    r.caught = 2;
    EXPECT_EQ(host::TraceWriter::formatFrame(r),
              "{\"frame\":42,\"state\":1,\"score\":12,\"multiplier\":3,\"notes\":7,\"angle\":2.04999995,"
              "\"sum\":512,\"title\":false,\"play\":true,\"scoreText\":\"Score: 12\","
              "\"multiplierText\":\"x\\\"3\\\\\",\"spawned\":1,\"caught\":2}");
    // A loudness that is not a number is still valid JSON.
    r.sum = std::numeric_limits<float>::quiet_NaN();
    EXPECT_NE(host::TraceWriter::formatFrame(r).find("\"sum\":null,"), std::string::npos);
    // The length is given to take in exactly the four characters. A newline is escaped as well,
    // which keeps one record on one line of the file.
    EXPECT_EQ(host::TraceWriter::escape(std::string("a\nb\x01", 4)), "a\\u000ab\\u0001");

    const std::string path = gametest::scratchDir("trace") + "/t.jsonl";
    host::TraceWriter writer;
    std::string error;
    ASSERT_TRUE(writer.open(path, error)) << error;
    writer.writeEvent(0, "load");
    writer.writeFrame(r);
    // Closed before the file is read back, so that nothing is still waiting in a buffer.
    writer.close();
    std::ifstream in(path);
    std::string first, second;
    std::getline(in, first);
    std::getline(in, second);
    EXPECT_EQ(first, "{\"frame\":0,\"event\":\"load\"}");
    // `r` still holds the NaN from above, so this line has the null in it.
    EXPECT_EQ(second, host::TraceWriter::formatFrame(r));

    // The same writer again, after close(). The message opens with the option's name, like those
    // of the command line.
    EXPECT_FALSE(writer.open("/no/such/folder/t.jsonl", error));
    EXPECT_EQ(error.find("--trace: cannot write /no/such/folder/t.jsonl"), 0u) << error;

    // A run that goes on appends after the whole lines: a part of a line that the run
    // before left (killed while it wrote) is cut off; whole lines are kept as they are.
    const std::string whole = "{\"frame\":0,\"event\":\"load\"}\n";
    const std::string line = "{\"frame\":7,\"event\":\"back\"}\n";
    // A cut line after a whole one, a whole one alone, a cut line alone, and 5000 bytes without a
    // line end, both alone and after a whole line. When there is no line end at all, nothing is
    // kept.
    for (const std::string& before : {whole + "{\"frame\":1,\"sta", whole, std::string("{\"fra"),
                                      std::string(5000, 'x'), whole + std::string(5000, 'x')}) {
        SCOPED_TRACE(before.substr(0, 40));
        // Truncates what the pass before left, so the file holds exactly `before`.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << before;
        // The third argument asks to append; the calls above leave it out and start the file anew.
        ASSERT_TRUE(writer.open(path, error, true)) << error;
        writer.writeEvent(7, "back");
        ASSERT_TRUE(writer.close());
        std::ifstream appended(path, std::ios::binary);
        std::stringstream text;
        text << appended.rdbuf();
        // What should remain is everything up to and including the last newline, followed by the
        // new event. For the first row that is the "load" line and then the "back" line.
        EXPECT_EQ(text.str(),
                  (before.rfind('\n') == std::string::npos ? "" : before.substr(0, before.rfind('\n') + 1)) +
                      line);
    }
}

// The engine's lines and the kit's pass one filter: the launcher's.
TEST(LogFilter, OneThresholdForTheEngineAndTheKit) {
    // The filter stays as last set, so the quiet pass goes first and the sink check after the loop
    // runs with the verbose one.
    for (bool verbose : {false, true}) {
        SCOPED_TRACE(verbose);
        host::setLogFilter(verbose);
        // Capturing is ended by GetCapturedStderr() below, and gtest allows one capture of stderr
        // at a time, so nothing may leave the loop body in between.
        testing::internal::CaptureStderr();
        audiokit::kitLog('D', "kit debug");
        audiokit::kitLog('I', "kit info");
        // The text is a printf format; the 1 must turn up in the line shown.
        audiokit::kitLog('W', "kit warning %d", 1);
        audiokit::kitLog('E', "kit error");
        engine::platformLog(engine::LOG_INFO, "engine", "engine info");
        engine::platformLog(engine::LOG_WARN, "engine", "engine warning");
        const std::string shown = testing::internal::GetCapturedStderr();
        // Without --verbose, warnings and errors remain, from the kit and the engine alike.
        const std::string quiet =
            "W/audiokit: kit warning 1\nE/audiokit: kit error\nW/engine: engine warning\n";
        // The lines come out in the order of the calls above, the two sources sharing one form: a
        // letter, the tag, the text.
        EXPECT_EQ(shown, verbose ? "D/audiokit: kit debug\nI/audiokit: kit info\nW/audiokit: kit warning 1\n"
                                   "E/audiokit: kit error\nI/engine: engine info\nW/engine: engine warning\n"
                                 : quiet);
    }
    // A sink of the engine's log sees the kit's lines too, with their priorities.
    struct Seen {
        std::vector<std::string> lines;
    } seen;
    engine::setLogSink(
        [](int priority, const char* tag, const char* text, void* user) {
            static_cast<Seen*>(user)->lines.push_back(std::to_string(priority) + " " + tag + " " + text);
        },
        &seen);
    audiokit::kitLog('D', "d");
    audiokit::kitLog('E', "e");
    // `seen` is a local, so the engine's sink has to go before the test returns, or a later line
    // would write through a dangling pointer. The kit's sink is cleared too, so that neither
    // carries over into other tests.
    engine::setLogSink(nullptr, nullptr);
    audiokit::setKitLogSink(nullptr, nullptr);
    // The kit's letters arrive as Android's priority numbers: 'D' is 3 and 'E' is 6.
    EXPECT_EQ(seen.lines, (std::vector<std::string>{"3 audiokit d", "6 audiokit e"}));
}

} // namespace
