// Host calls give back their JNI local references. A native thread attached to the VM
// keeps every local reference it makes until it detaches, so a call that forgets one
// grows that thread's table with every call. The test VM checks JNI (-Xcheck:jni),
// which prints a warning once a thread holds more local references than it planned
// for (a few dozen): many calls on one fresh thread show any that are kept.
#include "JvmSupport.h"

#include "app/Admob.h"
#include "engine/Jni.h"
#include "music/Music.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

// What the VM writes to standard output while it is alive.
class StdoutCapture {
public:
    StdoutCapture() {
        std::fflush(stdout);
        m_file = std::tmpfile();
        m_saved = dup(1);
        dup2(fileno(m_file), 1);
    }
    ~StdoutCapture() { restore(); }
    std::string text() {
        restore();
        std::string out;
        std::rewind(m_file);
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, m_file)) > 0)
            out.append(buffer, n);
        return out;
    }

private:
    void restore() {
        if (m_saved < 0)
            return;
        std::fflush(stdout);
        dup2(m_saved, 1);
        close(m_saved);
        m_saved = -1;
    }
    std::FILE* m_file = nullptr;
    int m_saved = -1;
};

TEST(HostCallRefs, EveryHostCallGivesBackItsLocalReferences) {
    ASSERT_NE(gametest::testVm(), nullptr);
    constexpr int kCalls = 200;
    struct Case {
        const char* what;
        const char* host;
        std::function<void()> call;
        bool keepsReferences;
    } cases[] = {
        {"show", gametest::kFullHost, [] { Admob::show(); }, false},
        {"hide", gametest::kFullHost, [] { Admob::hide(); }, false},
        {"getHeight", gametest::kFullHost, [] { Admob::getHeight(); }, false},
        {"loadInterstitial", gametest::kFullHost, [] { Admob::loadInterstitial(); }, false},
        {"isLoadedInterstitial", gametest::kFullHost, [] { Admob::isLoadedInterstitial(); }, false},
        {"showInterstitial", gametest::kFullHost, [] { Admob::showInterstitial(); }, false},
        {"startIO", gametest::kFullHost, [] { startIO(); }, false},
        {"methods missing", gametest::kBareHost,
         [] {
             Admob::show();
             Admob::getHeight();
             Admob::isLoadedInterstitial();
         },
         false},
        {"class missing", "tonefall/gametest/NoSuchHost",
         [] {
             Admob::show();
             Admob::getHeight();
         },
         false},
        {"methods that throw", gametest::kThrowingHost,
         [] {
             Admob::show();
             Admob::getHeight();
             Admob::isLoadedInterstitial();
             startIO();
         },
         false},
        // The check itself: a call that keeps one reference each time is seen.
        {"a call that keeps a string", gametest::kFullHost,
         [] {
             JNIEnv* env = engine::Jni::getEnv();
             env->NewStringUTF("kept");
             Admob::show();
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AppActivityClassName = c.host;
        std::string output;
        {
            StdoutCapture capture;
            // A fresh native thread, attached by the first call and detached at its end.
            std::thread([&c] {
                for (int i = 0; i < kCalls; ++i)
                    c.call();
            }).join();
            output = capture.text();
        }
        EXPECT_EQ(output.find("JNI local refs") != std::string::npos, c.keepsReferences) << output;
    }
    AppActivityClassName = gametest::kFullHost;
    EXPECT_FALSE(gametest::exceptionPending());
}

} // namespace
