/*
 * Runs the JNI method lookup against a real Java VM started inside the test process. A global test
 * environment creates the VM, gives the main thread a context loader that can see classes outside
 * the class path, and then calls the load hook, in that order. The tests share this VM, the main
 * thread's JNIEnv and the state of the Java test classes, so what one test does there is visible
 * to the next. Log lines are caught afresh for each test through a sink.
 */
#include "engine/Jni.h"
#include "engine/Log.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using engine::Jni;
using engine::JniMethodInfo;

namespace {
// Filled in by JvmEnvironment::SetUp and checked for null before each test.
JavaVM* g_vm = nullptr;
JNIEnv* g_mainEnv = nullptr;
// Counted by engineMain below. One load hook call must give one init call, made with the main
// thread's env.
int g_engineMainCalls = 0;
JNIEnv* g_engineMainEnv = nullptr;

// Makes a class loader over `dir` (which is not on the class path) the main
// thread's context loader, the way a host app's loader differs from the system one.
bool installHiddenContextLoader(JNIEnv* env, const std::string& dir) {
    jclass urlClass = env->FindClass("java/net/URL");
    jmethodID urlInit = env->GetMethodID(urlClass, "<init>", "(Ljava/lang/String;)V");
    // The trailing slash matters: URLClassLoader takes a URL that ends in a slash for a directory
    // and any other for a JAR file.
    jstring spec = env->NewStringUTF(("file:" + dir + "/").c_str());
    jobject url = env->NewObject(urlClass, urlInit, spec);
    // The last argument is the initial value of the elements, so the one slot already holds url
    // and needs no separate store.
    jobjectArray urls = env->NewObjectArray(1, urlClass, url);
    jclass loaderClass = env->FindClass("java/net/URLClassLoader");
    jmethodID loaderInit = env->GetMethodID(loaderClass, "<init>", "([Ljava/net/URL;)V");
    jobject loader = env->NewObject(loaderClass, loaderInit, urls);
    jclass threadClass = env->FindClass("java/lang/Thread");
    jmethodID current = env->GetStaticMethodID(threadClass, "currentThread", "()Ljava/lang/Thread;");
    jmethodID setLoader =
        env->GetMethodID(threadClass, "setContextClassLoader", "(Ljava/lang/ClassLoader;)V");
    jobject thread = env->CallStaticObjectMethod(threadClass, current);
    // Checked before the next call because most JNI functions must not be called while an
    // exception is pending.
    if (env->ExceptionCheck())
        return false;
    env->CallVoidMethod(thread, setLoader, loader);
    if (env->ExceptionCheck()) {
        env->ExceptionDescribe();
        return false;
    }
    return loader != nullptr;
}

class JvmEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // Has to live until JNI_CreateJavaVM returns, since the option holds a bare pointer into
        // this string.
        std::string classPath = std::string("-Djava.class.path=") + TONEFALL_JNI_TEST_CLASSES;
        JavaVMOption options[2];
        options[0].optionString = const_cast<char*>(classPath.c_str());
        // Makes the VM check JNI use as it runs. It warns when a call into Java is not followed by
        // an exception check, hence the ExceptionCheck calls in this file whose result is not
        // used.
        options[1].optionString = const_cast<char*>("-Xcheck:jni");
        JavaVMInitArgs args;
        args.version = JNI_VERSION_1_6;
        args.nOptions = 2;
        args.options = options;
        // An option the VM does not know makes its creation fail instead of being skipped.
        args.ignoreUnrecognized = JNI_FALSE;
        ASSERT_EQ(JNI_CreateJavaVM(&g_vm, reinterpret_cast<void**>(&g_mainEnv), &args), JNI_OK);
        // Done before JNI_OnLoad, so the hidden loader is already this thread's context loader
        // when the hook runs.
        ASSERT_TRUE(installHiddenContextLoader(g_mainEnv, TONEFALL_JNI_TEST_HIDDEN_CLASSES));
        // As the host's System.loadLibrary would.
        ASSERT_EQ(JNI_OnLoad(g_vm, nullptr), JNI_VERSION_1_6);
    }
    // The VM stays up until the process ends: a destroyed VM cannot be created again.
};

// Registered during static initialisation, so no main of its own is needed. GoogleTest takes
// ownership of the environment and deletes it.
const ::testing::Environment* const g_jvm = ::testing::AddGlobalTestEnvironment(new JvmEnvironment);

class JniLookup : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so no test goes on with a
        // null VM.
        ASSERT_NE(g_vm, nullptr);
        engine::setLogSink(&JniLookup::capture, this);
    }
    // The sink was given this fixture as a bare pointer, so it is taken out before the fixture is
    // destroyed.
    void TearDown() override { engine::setLogSink(nullptr, nullptr); }
    static void capture(int priority, const char*, const char* text, void* user) {
        auto* self = static_cast<JniLookup*>(user);
        // Both vectors grow together, so index i in one matches index i in the other.
        self->m_priorities.push_back(priority);
        self->m_lines.push_back(text);
    }
    // A static int method of the test class, called through the lookup.
    static int callInt(const char* classPath, const char* name) {
        JniMethodInfo info;
        // A failed lookup gives -1, which callers can tell from a real count of 0 or more.
        if (!Jni::getStaticMethodInfo(info, classPath, name, "()I"))
            return -1;
        const jint value = info.env->CallStaticIntMethod(info.classID, info.methodID);
        EXPECT_FALSE(info.env->ExceptionCheck());
        // The caller owns this local reference. The main thread was not entered from Java, so no
        // return to Java would free it.
        info.env->DeleteLocalRef(info.classID);
        return value;
    }
    std::vector<int> m_priorities;
    std::vector<std::string> m_lines;
};
} // namespace

// The game's init entry; the load hook calls it when it is linked in.
void engineMain(JNIEnv* env) {
    ++g_engineMainCalls;
    g_engineMainEnv = env;
}

TEST_F(JniLookup, TheLoadHookRecordsTheVmAndCallsTheInitEntry) {
    EXPECT_EQ(Jni::getJavaVM(), g_vm);
    EXPECT_EQ(g_engineMainCalls, 1);
    EXPECT_EQ(g_engineMainEnv, g_mainEnv);
    EXPECT_EQ(Jni::getEnv(), g_mainEnv);
}

TEST_F(JniLookup, AFoundMethodCanBeCalled) {
    // The Java count lasts as long as the VM, so the test measures a difference: two bumps must
    // give before + 2.
    const int before = callInt("tonefall/test/JniTarget", "calls");
    ASSERT_GE(before, 0);
    JniMethodInfo info;
    ASSERT_TRUE(Jni::getStaticMethodInfo(info, "tonefall/test/JniTarget", "bump", "()V"));
    EXPECT_EQ(info.env, g_mainEnv);
    ASSERT_NE(info.classID, nullptr);
    ASSERT_NE(info.methodID, nullptr);
    info.env->CallStaticVoidMethod(info.classID, info.methodID);
    EXPECT_FALSE(info.env->ExceptionCheck());
    info.env->CallStaticVoidMethod(info.classID, info.methodID);
    EXPECT_FALSE(info.env->ExceptionCheck());
    info.env->DeleteLocalRef(info.classID);
    EXPECT_EQ(callInt("tonefall/test/JniTarget", "calls"), before + 2);

    JniMethodInfo half;
    ASSERT_TRUE(Jni::getStaticMethodInfo(half, "tonefall/test/JniTarget", "half", "(F)F"));
    // The float travels through C varargs as a double, and JNI turns it back into a float as (F)F
    // says.
    EXPECT_FLOAT_EQ(half.env->CallStaticFloatMethod(half.classID, half.methodID, 3.0f), 1.5f);
    EXPECT_FALSE(half.env->ExceptionCheck());
    half.env->DeleteLocalRef(half.classID);
    EXPECT_TRUE(m_lines.empty());
}

TEST_F(JniLookup, MissingArgumentsFailAtOnceWithoutALogLine) {
    struct Case {
        const char* classPath;
        const char* name;
        const char* signature;
    };
    // Each row spoils one argument, three with null and three with an empty string, and keeps the
    // other two valid, so no check can hide behind another.
    const Case cases[] = {{nullptr, "bump", "()V"},
                          {"tonefall/test/JniTarget", nullptr, "()V"},
                          {"tonefall/test/JniTarget", "bump", nullptr},
                          {"", "bump", "()V"},
                          {"tonefall/test/JniTarget", "", "()V"},
                          {"tonefall/test/JniTarget", "bump", ""}};
    for (const Case& c : cases) {
        JniMethodInfo info;
        EXPECT_FALSE(Jni::getStaticMethodInfo(info, c.classPath, c.name, c.signature));
        // The env stays null although the VM is up, so a refused lookup leaves nothing that looks
        // usable.
        EXPECT_EQ(info.env, nullptr);
        EXPECT_EQ(info.classID, nullptr);
    }
    EXPECT_TRUE(m_lines.empty());
}

TEST_F(JniLookup, AMissingMethodOrClassWritesOneErrorLineAndLeavesNoException) {
    struct Case {
        const char* classPath;
        const char* name;
        const char* signature;
        // Text the error line must contain: the method name when the class exists, the class path
        // when it does not.
        const char* inLine;
    };
    const Case cases[] = {
        {"tonefall/test/JniTarget", "showAd", "()V", "showAd"},
        {"tonefall/test/JniTarget", "bump", "()I", "bump"}, // right name, wrong signature
        {"tonefall/test/NoSuchClass", "bump", "()V", "tonefall/test/NoSuchClass"},
        {"no/such/package/Host", "startIO", "()V", "no/such/package/Host"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.classPath) + "." + c.name);
        // Cleared for each case, so the expected single line belongs to this lookup.
        m_lines.clear();
        m_priorities.clear();
        JniMethodInfo info;
        EXPECT_FALSE(Jni::getStaticMethodInfo(info, c.classPath, c.name, c.signature));
        EXPECT_EQ(info.classID, nullptr);
        // A failed FindClass or GetStaticMethodID leaves a Java exception pending. The lookup has
        // to clear it, or the next JNI call on this thread would run into it.
        EXPECT_FALSE(g_mainEnv->ExceptionCheck());
        ASSERT_EQ(m_lines.size(), 1u);
        EXPECT_EQ(m_priorities[0], engine::LOG_ERROR);
        EXPECT_NE(m_lines[0].find(c.inLine), std::string::npos) << m_lines[0];
    }
}

TEST_F(JniLookup, ANativeThreadIsAttachedFindsHostClassesAndIsDetachedAtItsEnd) {
    // No other test here calls touch, so the count is 0 now and must be 1 after the thread has
    // run.
    const int before = callInt("tonefall/test/Hidden", "calls");
    ASSERT_EQ(before, 0) << "the main thread finds the hidden class through the kept loader";
    // The baseline for the attach check. An attached thread joins the main thread group by
    // default, so with n threads now, the count should read n + 1 inside the native thread and n
    // again after it ends.
    const int threadsBefore = [] {
        jclass thread = g_mainEnv->FindClass("java/lang/Thread");
        jmethodID count = g_mainEnv->GetStaticMethodID(thread, "activeCount", "()I");
        const int n = g_mainEnv->CallStaticIntMethod(thread, count);
        EXPECT_FALSE(g_mainEnv->ExceptionCheck());
        g_mainEnv->DeleteLocalRef(thread);
        return n;
    }();

    bool found = false;
    // Starts as true, so the check after the join passes just when the thread really tried the
    // direct lookup and failed.
    bool systemLoaderFinds = true;
    JNIEnv* threadEnv = nullptr;
    int threadsInside = 0;
    // A std::thread starts out unknown to the VM, so the lookup itself has to attach it. Results
    // go into captured locals, which the main thread reads after join().
    std::thread native([&] {
        JniMethodInfo info;
        found = Jni::getStaticMethodInfo(info, "tonefall/test/Hidden", "touch", "()V");
        if (!found)
            return;
        threadEnv = info.env;
        info.env->CallStaticVoidMethod(info.classID, info.methodID);
        info.env->ExceptionCheck();
        info.env->DeleteLocalRef(info.classID);
        // Plain FindClass on this thread sees only the system loader.
        jclass direct = info.env->FindClass("tonefall/test/Hidden");
        systemLoaderFinds = direct != nullptr;
        // The failed FindClass left an exception pending, which must be gone before the next
        // FindClass.
        info.env->ExceptionClear();
        if (direct)
            info.env->DeleteLocalRef(direct);
        jclass thread = info.env->FindClass("java/lang/Thread");
        jmethodID count = info.env->GetStaticMethodID(thread, "activeCount", "()I");
        threadsInside = info.env->CallStaticIntMethod(thread, count);
        info.env->ExceptionCheck();
        info.env->DeleteLocalRef(thread);
    });
    // Waits for the thread's exit clean-up as well, so a detach made at thread exit has happened
    // before the last count.
    native.join();
    ASSERT_TRUE(found);
    EXPECT_FALSE(systemLoaderFinds) << "the test would not show that the kept loader is used";
    EXPECT_NE(threadEnv, nullptr);
    // A JNIEnv belongs to one thread, so getting the main thread's here would be an error.
    EXPECT_NE(threadEnv, g_mainEnv);
    EXPECT_EQ(threadsInside, threadsBefore + 1) << "attached while it ran";
    EXPECT_EQ(callInt("tonefall/test/Hidden", "calls"), 1);
    jclass thread = g_mainEnv->FindClass("java/lang/Thread");
    jmethodID count = g_mainEnv->GetStaticMethodID(thread, "activeCount", "()I");
    EXPECT_EQ(g_mainEnv->CallStaticIntMethod(thread, count), threadsBefore) << "detached when it ended";
    EXPECT_FALSE(g_mainEnv->ExceptionCheck());
    g_mainEnv->DeleteLocalRef(thread);
    EXPECT_TRUE(m_lines.empty());
}

TEST_F(JniLookup, WithoutAVmTheLookupFailsWithOneLine) {
    // The lookup forgets the VM, but the VM itself keeps running. It is handed back below before
    // the first ASSERT, because a fatal failure ends the test at once and would leave later tests
    // without a VM.
    Jni::reset();
    JniMethodInfo info;
    EXPECT_FALSE(Jni::getStaticMethodInfo(info, "tonefall/test/JniTarget", "bump", "()V"));
    EXPECT_EQ(Jni::getEnv(), nullptr);
    Jni::setJavaVM(g_vm);
    ASSERT_EQ(m_lines.size(), 2u); // one for each call
    EXPECT_EQ(m_priorities[0], engine::LOG_ERROR);
    // Handing the VM back is enough for this class to be found again; the load hook does not run a
    // second time.
    EXPECT_TRUE(Jni::getStaticMethodInfo(info, "tonefall/test/JniTarget", "bump", "()V"));
    info.env->DeleteLocalRef(info.classID);
}
