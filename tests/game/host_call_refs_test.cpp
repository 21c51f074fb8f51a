// Host calls give back their JNI local references. A native thread attached to the VM
// keeps every local reference it makes until it detaches, so a call that forgets one
// grows that thread's table with every call. The VM's tool interface reports every
// JNI local reference as a heap root with the thread that holds it, so after many
// calls on one fresh thread the test counts what that thread still holds. (The
// warning -Xcheck:jni once printed past a few dozen is gone from newer JDK 17s.)
#include "jvm_support.h"

#include "app/Admob.h"
#include "engine/Jni.h"
#include "music/Music.h"

#include <gtest/gtest.h>
#include <jvmti.h>

#include <functional>
#include <thread>

namespace {

struct HeldCount {
    jlong threadTag;
    int count;
};

jint JNICALL countLocalRoot(jvmtiHeapReferenceKind kind, const jvmtiHeapReferenceInfo* info, jlong, jlong,
                            jlong, jlong*, jlong*, jint, void* user) {
    auto* held = static_cast<HeldCount*>(user);
    if (kind == JVMTI_HEAP_REFERENCE_JNI_LOCAL && info->jni_local.thread_tag == held->threadTag)
        ++held->count;
    return 0; // roots only: nothing below them matters here
}

// The VM's tool interface, able to tag objects (which its heap walk needs); null
// with a test failure when the VM has none.
jvmtiEnv* toolInterface() {
    static jvmtiEnv* s_jvmti = [] {
        jvmtiEnv* jvmti = nullptr;
        if (gametest::testVm()->GetEnv(reinterpret_cast<void**>(&jvmti), JVMTI_VERSION_1_2) != JNI_OK) {
            ADD_FAILURE() << "the VM offers no tool interface";
            return static_cast<jvmtiEnv*>(nullptr);
        }
        jvmtiCapabilities capabilities{};
        capabilities.can_tag_objects = 1;
        const jvmtiError error = jvmti->AddCapabilities(&capabilities);
        if (error != JVMTI_ERROR_NONE) {
            ADD_FAILURE() << "the VM cannot tag objects: error " << error;
            return static_cast<jvmtiEnv*>(nullptr);
        }
        return jvmti;
    }();
    return s_jvmti;
}

// How many JNI local references the calling (attached) thread holds; -1 with a
// test failure when the VM cannot tell.
int localRefsHeldByThisThread() {
    jvmtiEnv* jvmti = toolInterface();
    if (!jvmti)
        return -1;
    // The walk names a reference's thread by the thread object's tag; the local
    // reference that names this thread for tagging is gone before the walk.
    static jlong s_lastTag = 0;
    HeldCount held{++s_lastTag, 0};
    jthread self = nullptr;
    jvmtiError error = jvmti->GetCurrentThread(&self);
    if (error == JVMTI_ERROR_NONE) {
        error = jvmti->SetTag(self, held.threadTag);
        engine::Jni::getEnv()->DeleteLocalRef(self);
    }
    jvmtiHeapCallbacks callbacks{};
    callbacks.heap_reference_callback = &countLocalRoot;
    if (error == JVMTI_ERROR_NONE)
        error = jvmti->FollowReferences(0, nullptr, nullptr, &callbacks, &held);
    if (error != JVMTI_ERROR_NONE) {
        ADD_FAILURE() << "the VM's heap walk failed: error " << error;
        return -1;
    }
    return held.count;
}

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
        int held = -1;
        // A fresh native thread, attached by the first call and detached at its end.
        std::thread([&c, &held] {
            for (int i = 0; i < kCalls; ++i)
                c.call();
            held = localRefsHeldByThisThread();
        }).join();
        EXPECT_EQ(held, c.keepsReferences ? kCalls : 0);
    }
    AppActivityClassName = gametest::kFullHost;
    EXPECT_FALSE(gametest::exceptionPending());
}

} // namespace
