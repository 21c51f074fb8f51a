// How the launcher finds the Java VM: the search order on a made-up /usr/lib/jvm,
// and the real command with each Java installed here, and with none.
#include "host/desktop/JavaRuntime.h"
#include "package_support.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using packagetest::quote;
using packagetest::run;

namespace {

const std::string kArch = TONEFALL_JVM_ARCH;
// The VM uses SIGSEGV itself: a sanitized launcher must leave that signal to it.
const std::string kAsanForJvm = "handle_segv=0:allow_user_segv_handler=1:detect_leaks=0";

// A Java home with a VM library (an empty file: finding it does not load it) and
// a release file naming `version`, or none when it is empty.
void makeHome(const fs::path& home, const std::string& version, bool withLibrary = true) {
    fs::create_directories(home / "lib/server");
    if (withLibrary)
        std::ofstream(home / "lib/server/libjvm.so") << "";
    if (!version.empty())
        std::ofstream(home / "release")
            << "IMPLEMENTOR=\"Test\"\nJAVA_VERSION=\"" << version << "\"\nOS_NAME=\"Linux\"\n";
}

class JavaSearch : public ::testing::Test {
protected:
    void SetUp() override {
        m_root = fs::path(TONEFALL_BINARY_DIR) / "package_java_runtime_test" /
                 ::testing::UnitTest::GetInstance()->current_test_info()->name() / "jvm";
        fs::remove_all(m_root);
        makeHome(m_root / ("java-17-openjdk-" + kArch), "17.0.9");
        makeHome(m_root / ("java-21-openjdk-" + kArch), "21.0.2");
        makeHome(m_root / ("java-11-openjdk-" + kArch), "11.0.21");
        makeHome(m_root / "java-21-openjdk-otherarch", "21.0.2");
        makeHome(m_root / ("java-x-openjdk-" + kArch), "17");
        fs::create_directory_symlink("java-17-openjdk-" + kArch, m_root / "default-java");
    }
    std::string home(const std::string& name) const { return (m_root / name).string(); }
    fs::path m_root;
};

// JAVA_HOME first, the default Java, then Debian's OpenJDKs from 17 up for this
// architecture only; nothing older, nothing of another machine.
TEST_F(JavaSearch, LooksWhereJavasOwnLaunchersLook) {
    const std::string root = m_root.string();
    EXPECT_EQ(host::javaHomeCandidates("", root),
              (std::vector<std::string>{root + "/default-java", home("java-17-openjdk-" + kArch),
                                        home("java-21-openjdk-" + kArch)}));
    EXPECT_EQ(host::javaHomeCandidates("/opt/jdk", root).front(), "/opt/jdk");
    EXPECT_EQ(host::javaHomeCandidates("", root + "/missing"),
              std::vector<std::string>{root + "/missing/default-java"});
}

TEST_F(JavaSearch, ReadsTheFeatureVersionOfARelease) {
    const struct {
        const char* release;
        int version;
    } cases[] = {{"17.0.9", 17}, {"21", 21}, {"25-ea", 25}, {"1.8.0_392", 8}, {"", 0}};
    for (const auto& c : cases) {
        const fs::path h = m_root / ("case-" + std::string(c.release));
        makeHome(h, c.release);
        EXPECT_EQ(host::javaFeatureVersion(h.string()), c.version) << c.release;
    }
}

// The first home with a VM library of Java 17 or newer wins; a JAVA_HOME that does
// not qualify is passed over, and with nothing left the error names where it looked.
TEST_F(JavaSearch, PicksTheFirstJava17OrNewer) {
    makeHome(m_root / "no-library", "21", false);
    makeHome(m_root / "no-release", "");
    const struct {
        std::vector<std::string> homes;
        std::string picked; // empty: none
    } cases[] = {
        {{home("java-11-openjdk-" + kArch), home("default-java")}, home("default-java")},
        {{home("no-library"), home("java-21-openjdk-" + kArch)}, home("java-21-openjdk-" + kArch)},
        {{home("java-21-openjdk-" + kArch), home("default-java")}, home("java-21-openjdk-" + kArch)},
        {{home("no-release")}, home("no-release")},
        {{home("java-11-openjdk-" + kArch), home("no-library"), home("absent")}, ""},
        {{}, ""},
    };
    for (const auto& c : cases) {
        std::string library, error;
        const bool found = host::findJavaVM(c.homes, library, error);
        ASSERT_EQ(found, !c.picked.empty()) << (c.homes.empty() ? "" : c.homes.front()) << ": " << error;
        if (found) {
            EXPECT_EQ(library, c.picked + "/lib/server/libjvm.so");
            continue;
        }
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        EXPECT_NE(error.find("no Java 17 or newer"), std::string::npos) << error;
        for (const std::string& h : c.homes)
            EXPECT_NE(error.find(h), std::string::npos) << error;
        if (!c.homes.empty()) {
            EXPECT_NE(error.find("is Java 11"), std::string::npos) << error;
        }
    }
}

// The ELF machine of a file (0 if it is none): a cross build's launcher can load
// only a VM built for its own processor.
int elfMachine(const fs::path& path) {
    unsigned char header[20] = {};
    std::ifstream in(path, std::ios::binary);
    if (!in.read(reinterpret_cast<char*>(header), sizeof header) || header[1] != 'E' || header[2] != 'L')
        return 0;
    return header[18] | header[19] << 8;
}

// Every Java 17 or newer installed here for the launcher's processor, each a folder
// of its own (the default-java link and Debian's versioned aliases point into one).
std::vector<std::string> installedJavas() {
    const int machine = elfMachine(TONEFALL_BINARY_DIR "/bin/tonefall");
    std::set<std::string> seen;
    std::vector<std::string> homes;
    for (const auto& e : fs::directory_iterator("/usr/lib/jvm")) {
        std::error_code ec;
        const fs::path real = fs::canonical(e.path(), ec);
        if (ec || elfMachine(real / "lib/server/libjvm.so") != machine || !seen.insert(real.string()).second)
            continue;
        const int version = host::javaFeatureVersion(real.string());
        if (version >= host::kMinimumJavaVersion)
            homes.push_back(real.string());
    }
    return homes;
}

// The real command plays with every Java of the supported range that is installed
// (Debian 12's OpenJDK 17, and any newer one), loading the VM of JAVA_HOME.
TEST(JavaRuntime, TheGameRunsWithEveryInstalledJava) {
    const std::vector<std::string> homes = installedJavas();
    ASSERT_FALSE(homes.empty()) << "no Java 17 or newer in /usr/lib/jvm";
    bool has17 = false;
    for (const std::string& home : homes) {
        SCOPED_TRACE(home);
        has17 = has17 || host::javaFeatureVersion(home) == 17;
        const auto r = run("cd " + quote(TONEFALL_BINARY_DIR) + " && env ASAN_OPTIONS=" + kAsanForJvm +
                           " JAVA_HOME=" + quote(home) + " " + packagetest::tonefallCommand() +
                           " --headless --verbose --frames 20 --size 90x160 2>&1");
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_NE(r.out.find("Java VM: " + home + "/lib/server/libjvm.so"), std::string::npos) << r.out;
        // Nothing from the VM itself, such as newer VMs' warnings about native access.
        EXPECT_EQ(r.out.find("WARNING"), std::string::npos) << r.out;
    }
    EXPECT_TRUE(has17) << "OpenJDK 17, which the package depends on, is not installed";
}

// With no Java anywhere (an empty /usr/lib/jvm in a mount namespace of its own) the
// command says so in one line and exits 1.
TEST(JavaRuntime, WithoutJavaTheCommandSaysSoAndExits1) {
    if (run("unshare -rm true 2>/dev/null").status != 0)
        GTEST_SKIP() << "no user namespaces here to hide /usr/lib/jvm in";
    const auto r = run("env -u JAVA_HOME ASAN_OPTIONS=" + kAsanForJvm + " unshare -rm sh -c " +
                       quote("mount -t tmpfs none /usr/lib/jvm && exec " + packagetest::tonefallCommand() +
                             " --headless --frames 5 2>&1"));
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.out.rfind("tonefall: no Java 17 or newer found", 0), 0u) << r.out;
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << r.out;
}

// The VM's own failures, at its start (its heap too small, the working folder gone,
// too little address space) and while the game runs (a crash in native code), are
// one line of ours on stderr and 1; nothing on stdout, no report or core file left
// in the working folder.
TEST(JavaRuntime, TheVMsOwnFailuresAreOneLineAndExit1) {
    const fs::path root = fs::path(TONEFALL_BINARY_DIR) / "package_java_runtime_test" / "vm-failures";
    fs::remove_all(root);
    struct Case {
        std::string name;
        std::string before; // shell words run first, in the working folder
        std::string env;
        std::string line;      // stderr's last line starts with it
        std::string echo;      // a line of the VM's own before it (its echo of JAVA_TOOL_OPTIONS)
        bool sanitized = true; // runs in a sanitizer build too
        std::string args;
    } cases[] = {
        {"heap", "", "JAVA_TOOL_OPTIONS=-Xmx1m", "tonefall: cannot start the Java VM: Too small maximum heap",
         "Picked up JAVA_TOOL_OPTIONS: -Xmx1m", true, ""},
        {"no folder", "mkdir gone && cd gone && rmdir ../gone &&", "",
         "tonefall: cannot start the Java VM: Properties init: Could not determine current working "
         "directory",
         "", true, ""},
        // The sanitizers' shadow memory does not fit in so little.
        {"address space", "ulimit -v 2000000 &&", "", "tonefall: cannot start the Java VM: Could not ", "",
         false, ""},
        {"crash", "",
         "CRASH_WHEN=t.jsonl " + packagetest::launcherEnv("LD_PRELOAD=" + quote(TONEFALL_CRASH_PRELOAD)),
         "tonefall: the Java VM stopped on a fatal error (--verbose shows its report)", "", true,
         "--trace t.jsonl"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (TONEFALL_SANITIZED && !c.sanitized)
            continue;
        const fs::path dir = root / c.name;
        fs::create_directories(dir);
        // Preloaded ahead of the sanitizer's runtime in a sanitizer build.
        const auto r = run("cd " + quote(dir.string()) + " && " + c.before +
                           " env -u JAVA_HOME ASAN_OPTIONS=" + kAsanForJvm + ":verify_asan_link_order=0 " +
                           c.env + " " + packagetest::tonefallCommand() + " --headless --frames 100000 " +
                           c.args + " 2>" + quote((root / (c.name + ".err")).string()));
        const std::string err = packagetest::readFile((root / (c.name + ".err")).string());
        EXPECT_EQ(r.status, 1) << err;
        EXPECT_EQ(r.out, "");
        std::vector<std::string> lines;
        std::istringstream in(err);
        for (std::string l; std::getline(in, l);)
            lines.push_back(l);
        ASSERT_EQ(lines.size(), c.echo.empty() ? 1u : 2u) << err;
        EXPECT_EQ(lines.back().rfind(c.line, 0), 0u) << err;
        if (!c.echo.empty()) {
            EXPECT_EQ(lines.front(), c.echo);
        }
        std::vector<std::string> left;
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().filename() != "t.jsonl")
                left.push_back(e.path().filename().string());
        EXPECT_EQ(left, std::vector<std::string>{});
    }
}

// The launcher needs no VM to start and names no VM folder to the loader.
TEST(JavaRuntime, TheLauncherIsNotLinkedToAJavaVM) {
    const auto r = run("readelf -d " + quote(TONEFALL_BINARY_DIR "/bin/tonefall"));
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("libjvm"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("/jvm"), std::string::npos) << r.out;
}

} // namespace
