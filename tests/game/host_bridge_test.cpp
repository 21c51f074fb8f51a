// The host bridge against real host classes in a real JVM.
#include "game_test_support.h"
#include "jvm_support.h"

#include "app/Admob.h"
#include "engine/Log.h"
#include "music/Music.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace {

// Drives the ad and music calls through JNI and compares what they return, log and count with what
// the Java host saw. The host is chosen by the global AppActivityClassName: full, without methods,
// throwing, or not found at all. SetUp zeroes the host's counters and Admob::visible, and TearDown
// puts the full host back, since a class name left behind would redirect the tests that follow.
class BridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(gametest::testVm(), nullptr);
        gametest::resetHostCounts();
        Admob::visible = false;
    }
    void TearDown() override {
        AppActivityClassName = gametest::kFullHost;
        EXPECT_FALSE(gametest::exceptionPending());
    }
};

TEST_F(BridgeTest, EachOperationCallsItsHostMethodOnce) {
    gametest::setHostFloat("adsHeight", 42.5f);
    struct Case {
        const char* what;
        std::function<void()> call;
        const char* counter; // null: no host call
    } cases[] = {
        {"show", [] { Admob::show(); }, "showAdCalls"},
        {"hide", [] { Admob::hide(); }, "hideAdCalls"},
        {"getHeight", [] { EXPECT_EQ(Admob::getHeight(), 42.5f); }, "getAdsHeightCalls"},
        {"loadInterstitial", [] { Admob::loadInterstitial(); }, "loadInterstitialCalls"},
        {"isLoadedInterstitial (false)", [] { EXPECT_FALSE(Admob::isLoadedInterstitial()); },
         "isLoadedInterstitialCalls"},
        {"isLoadedInterstitial (true)",
         [] {
             // Set inside the call, so the case above has already seen the host answer false.
             gametest::setHostBool("interstitialLoaded", true);
             EXPECT_TRUE(Admob::isLoadedInterstitial());
         },
         "isLoadedInterstitialCalls"},
        {"showInterstitial", [] { Admob::showInterstitial(); }, "showInterstitialCalls"},
        {"isVisible", [] { Admob::isVisible(); }, nullptr},
        {"show from another thread", [] { std::thread([] { Admob::show(); }).join(); }, "showAdCalls"},
    };
    const char* counters[] = {"showAdCalls",
                              "hideAdCalls",
                              "getAdsHeightCalls",
                              "loadInterstitialCalls",
                              "isLoadedInterstitialCalls",
                              "showInterstitialCalls"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        gametest::resetHostCounts();
        gametest::LogCapture log;
        c.call();
        // Checking all six counters also catches a call that lands on the wrong method: for
        // "show", showAdCalls must be 1 and the other five 0, and for "isVisible" all six stay 0.
        for (const char* counter : counters)
            EXPECT_EQ(gametest::hostInt(counter), c.counter && std::string(c.counter) == counter ? 1 : 0)
                << counter;
        EXPECT_TRUE(log.lines(engine::LOG_WARN).empty()) << log.dump();
        EXPECT_FALSE(gametest::exceptionPending());
    }
}

TEST_F(BridgeTest, VisibleRecordsTheLastRequestThatReachedTheHost) {
    // A hide is passed on even when nothing is shown, and a repeated show below is passed on
    // twice: the flag does not filter calls.
    Admob::hide(); // before any show
    EXPECT_EQ(gametest::hostInt("hideAdCalls"), 1);
    EXPECT_FALSE(Admob::isVisible());
    Admob::show();
    Admob::show();
    EXPECT_EQ(gametest::hostInt("showAdCalls"), 2);
    EXPECT_TRUE(Admob::isVisible());
    Admob::hide();
    EXPECT_FALSE(Admob::isVisible());
}

TEST_F(BridgeTest, UnreachableHostGivesNeutralResults) {
    struct Case {
        const char* what;
        const char* classPath;
        // Error lines expected from each call; -1 means only an upper limit of one per call is
        // checked.
        int linesPerCall;
    } cases[] = {{"methods missing", gametest::kBareHost, 1},
                 {"class missing", "tonefall/gametest/NoSuchHost", 1},
                 {"no class path", nullptr, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AppActivityClassName = c.classPath;
        gametest::LogCapture log;
        // Both starting values are needed. If show and hide wrongly wrote the flag, it would end
        // false, which looks right from false and is caught only from true.
        for (bool before : {false, true}) {
            Admob::visible = before;
            Admob::show();
            Admob::hide();
            EXPECT_EQ(Admob::isVisible(), before);
        }
        EXPECT_EQ(Admob::getHeight(), 0.0f);
        EXPECT_FALSE(Admob::isLoadedInterstitial());
        Admob::loadInterstitial();
        Admob::showInterstitial();
        startIO(); // no song comes
        EXPECT_EQ(m_pPlayer, nullptr);
        EXPECT_FALSE(gametest::exceptionPending());
        // Two passes of show and hide make 4, and the five single calls from getHeight to startIO
        // make 9; isVisible makes no host call.
        const int calls = 9;
        if (c.linesPerCall >= 0)
            EXPECT_EQ(log.count(engine::LOG_ERROR), calls * c.linesPerCall) << log.dump();
        else
            EXPECT_LE(log.count(engine::LOG_ERROR), calls) << log.dump();
    }
    // Still without a class path or a player, so these must do nothing and leave the music state
    // at rest.
    play();
    pauseMusic();
    EXPECT_FALSE(pausing);
    EXPECT_EQ(getSum(), 0.0f);
}

TEST_F(BridgeTest, HostMethodsThatThrowLeaveNoPendingException) {
    AppActivityClassName = gametest::kThrowingHost;
    gametest::LogCapture log;
    Admob::show();
    // Checked straight after the first throw, because a pending exception would spoil the JNI
    // calls that follow.
    EXPECT_FALSE(gametest::exceptionPending());
    Admob::hide();
    EXPECT_EQ(Admob::getHeight(), 0.0f);
    EXPECT_FALSE(Admob::isLoadedInterstitial());
    Admob::loadInterstitial();
    Admob::showInterstitial();
    startIO();
    EXPECT_FALSE(gametest::exceptionPending());
    // One error line for each of the seven calls above.
    EXPECT_EQ(log.count(engine::LOG_ERROR), 7) << log.dump();
    // The VM is fine afterwards.
    AppActivityClassName = gametest::kFullHost;
    Admob::show();
    EXPECT_EQ(gametest::hostInt("showAdCalls"), 1);
}

} // namespace
