// The Debian package that cpack makes of this build: lintian finds nothing, it is
// laid out as Debian's games are, and its manual page and metadata tell the truth.
#include "package_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using packagetest::quote;
using packagetest::readFile;
using packagetest::run;

namespace {

const std::string kPackaging = TONEFALL_SOURCE_DIR "/packaging/";

// Makes the package for each test, in a folder of its own: ctest runs the tests side
// by side.
class DebianPackage : public ::testing::Test {
protected:
    void SetUp() override {
        const fs::path dir = fs::path(TONEFALL_BINARY_DIR) / "package_debian_test" /
                             ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(dir);
        fs::create_directories(dir);
        const auto r = run("cd " + quote(dir.string()) + " && " + quote(TONEFALL_CPACK_COMMAND) +
                           " --config " + quote(TONEFALL_BINARY_DIR "/CPackConfig.cmake") + " -G DEB -B " +
                           quote(dir.string()) + " 2>&1");
        m_log = r.out;
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().extension() == ".deb")
                m_deb = e.path().string();
        ASSERT_FALSE(m_deb.empty()) << "cpack made no package:\n" << m_log;
    }
    std::string m_deb, m_log;
};

// Debian 12's lintian with its default profile: no error, no warning. A tag that is
// wrong for this package is overridden inside the package, with the reason.
TEST_F(DebianPackage, LintianFindsNothing) {
    if (run("command -v lintian >/dev/null").status != 0)
        FAIL() << "lintian is not installed (scripts/install-deps.sh installs it)";
    // stderr only says that lintian runs as root.
    const auto r = run("lintian --no-tag-display-limit " + quote(m_deb) + " 2>/dev/null");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 0) << r.out;
}

// Built with Debian's hardening: lintian's informational tags name no missing
// fortified functions, no missing immediate binding and no missing read-only relocations.
TEST_F(DebianPackage, IsBuiltWithDebiansHardening) {
    if (run("command -v lintian >/dev/null").status != 0)
        FAIL() << "lintian is not installed (scripts/install-deps.sh installs it)";
    const auto r = run("lintian -I --no-tag-display-limit " + quote(m_deb) + " 2>/dev/null");
    EXPECT_EQ(r.out.find("hardening-no-"), std::string::npos) << r.out;
}

// The same sources give the same package, byte for byte: made again a second later,
// from files whose times have changed, it is the one made before.
TEST_F(DebianPackage, IsTheSameWhenMadeAgain) {
    const fs::path again = fs::path(m_deb).parent_path() / "again";
    fs::create_directories(again);
    ASSERT_EQ(run("sleep 1.1 && touch " + quote(TONEFALL_BINARY_DIR "/packaging/tonefall.6.gz") + " " +
                  quote(TONEFALL_BINARY_DIR "/bin/tonefall"))
                  .status,
              0);
    const auto r = run("cd " + quote(again.string()) + " && " + quote(TONEFALL_CPACK_COMMAND) + " --config " +
                       quote(TONEFALL_BINARY_DIR "/CPackConfig.cmake") + " -G DEB -B " +
                       quote(again.string()) + " 2>&1");
    const fs::path second = again / fs::path(m_deb).filename();
    ASSERT_TRUE(fs::exists(second)) << r.out;
    EXPECT_EQ(readFile(second.string()), readFile(m_deb))
        << run("cmp -l " + quote(m_deb) + " " + quote(second.string()) + " | head").out;
    // Its times are the changelog's date, not the clock's.
    const auto list = run("dpkg-deb --fsys-tarfile " + quote(m_deb) + " | tar -tv --full-time | head -3");
    const auto date = run("dpkg-parsechangelog -l " + quote(kPackaging + "debian/changelog") +
                          " -SDate | xargs -0 date -u +%F -d");
    ASSERT_FALSE(date.out.empty());
    EXPECT_NE(list.out.find(date.out.substr(0, date.out.find('\n'))), std::string::npos)
        << list.out << date.out;
}

TEST_F(DebianPackage, IsLaidOutAsAGame) {
    const auto list = run("dpkg-deb --contents " + quote(m_deb));
    ASSERT_EQ(list.status, 0) << list.out;
    std::set<std::string> files;
    std::regex entry(R"(^(\S+)\s+\S+\s+\d+\s+\S+\s+\S+\s+\./(\S*?)(?: -> .*)?$)");
    std::istringstream lines(list.out);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_match(line, m, entry) && m[1].str()[0] != 'd')
            files.insert(m[2]);
    }
    for (const char* path :
         {"usr/games/tonefall", "usr/lib/tonefall/libtonefall.so", "usr/share/java/tonefall-host.jar",
          "usr/share/java/tonefall-host-" TONEFALL_VERSION_TEXT ".jar", "usr/share/tonefall/tonefall.pkg",
          "usr/share/tonefall/resources/fonts/Oduda-Bold.otf", "usr/share/man/man6/tonefall.6.gz",
          "usr/share/doc/tonefall/copyright", "usr/share/doc/tonefall/changelog.Debian.gz",
          "usr/share/applications/org.tonefall.Tonefall.desktop",
          "usr/share/metainfo/org.tonefall.Tonefall.metainfo.xml",
          "usr/share/icons/hicolor/16x16/apps/tonefall.png",
          "usr/share/icons/hicolor/32x32/apps/tonefall.png",
          "usr/share/icons/hicolor/48x48/apps/tonefall.png",
          "usr/share/icons/hicolor/64x64/apps/tonefall.png",
          "usr/share/icons/hicolor/128x128/apps/tonefall.png",
          "usr/share/icons/hicolor/256x256/apps/tonefall.png",
          "usr/share/icons/hicolor/scalable/apps/tonefall.svg"})
        EXPECT_EQ(files.count(path), 1u) << path << " is not in the package:\n" << list.out;
    // Nothing of the prefix layout.
    for (const std::string& f : files)
        EXPECT_TRUE(f.rfind("usr/bin/", 0) != 0 && f != "usr/lib/tonefall/tonefall-host.jar" &&
                    f != "usr/share/doc/tonefall/LICENSE")
            << f;

    // The menu starts the command by its full path: /usr/games is on a login shell's
    // PATH, not on every session's.
    const auto desktop = run("dpkg-deb --fsys-tarfile " + quote(m_deb) +
                             " | tar -xOf - ./usr/share/applications/org.tonefall.Tonefall.desktop");
    EXPECT_NE(desktop.out.find("\nExec=/usr/games/tonefall %f\n"), std::string::npos) << desktop.out;
    // The running game's window class: docks group it with this entry.
    EXPECT_NE(desktop.out.find("\nStartupWMClass=org.tonefall.Tonefall\n"), std::string::npos) << desktop.out;

    const auto control =
        run("dpkg-deb --field " + quote(m_deb) + " Package Version Architecture Section Depends");
    ASSERT_EQ(control.status, 0);
    EXPECT_NE(control.out.find("Architecture: " TONEFALL_DEB_ARCH "\n"), std::string::npos) << control.out;
    EXPECT_NE(control.out.find("Section: games\n"), std::string::npos) << control.out;
    // The first changelog entry names the package's version.
    const std::string changelog = readFile(kPackaging + "debian/changelog");
    const std::string version = control.out.substr(control.out.find("Version: ") + 9);
    EXPECT_EQ(changelog.rfind("tonefall (" + version.substr(0, version.find('\n')) + ") ", 0), 0u)
        << changelog;
    // What a window needs that nothing else pulls in: SDL2 opens GL ES through libGL's GLX.
    for (const char* dependency : {"default-jre-headless", "java17-runtime-headless", "libsdl2-2.0-0",
                                   "libgl1", "libglx-mesa0", "libegl1", "libgles2", "libgl1-mesa-dri"})
        EXPECT_NE(control.out.find(dependency), std::string::npos) << dependency << "\n" << control.out;
    // What the binaries link, with the versions they need, as dpkg-shlibdeps finds them.
    for (const char* dependency :
         {"libc6 (>= ", "libstdc++6 (>= ", "libgcc-s1 (>= ", "libsdl2-2.0-0 (>= ", "libsndfile1 (>= ",
          "libsoxr0 (>= ", "libfreetype6 (>= ", "libpng16-16 (>= "})
        EXPECT_NE(control.out.find(dependency), std::string::npos) << dependency << "\n" << control.out;
}

// The option words and exit statuses that a text lists: long options from lines
// that start an option (any layout, any wrapping), statuses from the lines of its
// exit status part.
struct Listed {
    std::set<std::string> options, statuses;
};

Listed fromHelp(const std::string& help) {
    // Each part ("options:", "exit status:") is its heading's indented lines; an
    // entry starts at the part's smallest indent, its wrapped lines are deeper.
    std::map<std::string, std::vector<std::string>> parts;
    std::string heading;
    std::istringstream in(help);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line[0] != ' ')
            heading = line;
        else if (line.find_first_not_of(' ') != std::string::npos)
            parts[heading].push_back(line);
    }
    auto entries = [&](const std::string& name) {
        std::vector<std::string> heads;
        size_t indent = std::string::npos;
        for (const std::string& line : parts[name])
            indent = std::min(indent, line.find_first_not_of(' '));
        for (const std::string& line : parts[name])
            if (line.find_first_not_of(' ') == indent) {
                const std::string entry = line.substr(indent);
                heads.push_back(entry.substr(0, entry.find("  "))); // the words before the description
            }
        return heads;
    };
    Listed l;
    const std::regex option(R"((?:^|[ ,])(--[a-z][a-z-]*|-[a-z])\b)");
    for (const std::string& head : entries("options:"))
        for (std::sregex_iterator i(head.begin(), head.end(), option), end; i != end; ++i)
            l.options.insert((*i)[1]);
    for (const std::string& head : entries("exit status:"))
        l.statuses.insert(head.substr(0, head.find(' ')));
    return l;
}

Listed fromManual(const std::string& page) {
    Listed l;
    std::istringstream in(page);
    std::string section, previous;
    const std::regex option(R"((?:^|[ ",])(--[a-z][a-z-]*|-[a-z])\b)");
    for (std::string line; std::getline(in, line); previous = line) {
        if (line.rfind(".SH ", 0) == 0) {
            section = line.substr(4);
            continue;
        }
        if (previous != ".TP")
            continue;
        if (section == "OPTIONS") {
            // The words of the entry without roff's font changes and escaped hyphens.
            const std::string words = std::regex_replace(
                std::regex_replace(line, std::regex(R"(\\f[BIRP])"), " "), std::regex(R"(\\-)"), "-");
            for (std::sregex_iterator i(words.begin(), words.end(), option), end; i != end; ++i)
                l.options.insert((*i)[1]);
        } else if (section == "EXIT STATUS") {
            l.statuses.insert(line.substr(line.find(' ') + 1));
        }
    }
    return l;
}

// The manual page lists exactly the options and exit statuses that --help does, so
// neither can change without the other.
TEST(ManualPage, ListsWhatHelpLists) {
    const auto help = run(packagetest::tonefallCommand() + " --help");
    ASSERT_EQ(help.status, 0) << help.out;
    const Listed h = fromHelp(help.out);
    const std::string page = readFile(kPackaging + "tonefall.6");
    const Listed m = fromManual(page);
    EXPECT_NE(page.find("\"tonefall " TONEFALL_VERSION_TEXT "\""), std::string::npos) << "the page's version";
    EXPECT_TRUE(h.options.count("--song") && h.options.count("--headless") && h.options.count("--help"))
        << help.out;
    EXPECT_EQ(m.options, h.options);
    EXPECT_EQ(m.statuses, h.statuses);
    EXPECT_EQ(h.statuses, (std::set<std::string>{"0", "1", "2", "128+N"}));
}

// groff reads the page without a warning, as lintian and man do.
TEST(ManualPage, FormatsWithoutWarnings) {
    const auto r = run("LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l " +
                       quote(kPackaging + "tonefall.6") + " 2>&1 >/dev/null");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
}

// Software centres: appstreamcli accepts the metainfo, whose id is the desktop
// entry's and whose screenshots are the README's pictures.
TEST(AppStream, MetainfoValidatesAndNamesTheDesktopEntry) {
    const std::string metainfo = kPackaging + "org.tonefall.Tonefall.metainfo.xml";
    const auto r = run("appstreamcli validate --no-net --no-color " + quote(metainfo) + " 2>&1");
    EXPECT_EQ(r.status, 0) << r.out;
    const std::string xml = readFile(metainfo);
    EXPECT_NE(xml.find("<id>org.tonefall.Tonefall</id>"), std::string::npos);
    EXPECT_NE(xml.find("<launchable type=\"desktop-id\">org.tonefall.Tonefall.desktop</launchable>"),
              std::string::npos);
    EXPECT_TRUE(fs::exists(kPackaging + "org.tonefall.Tonefall.desktop"));
    for (const char* shot : {"play-screen.png", "notes-in-flight.png"}) {
        EXPECT_NE(xml.find(std::string("/") + shot + "</image>"), std::string::npos) << shot;
        EXPECT_TRUE(fs::exists(std::string(TONEFALL_SOURCE_DIR "/docs/") + shot)) << shot;
    }
    EXPECT_NE(xml.find("<content_rating type=\"oars-1.1\""), std::string::npos);
    EXPECT_NE(xml.find("<release version=\"" + std::string(TONEFALL_VERSION_TEXT) + "\""), std::string::npos);
}

} // namespace
