/*
 * Starts a Java VM inside the test process and lets C++ tests set up, call and inspect the Java
 * host. A gtest global environment creates the VM, runs the library's load hook while its log is
 * captured, and binds the native load to the host class. The other functions reach that class
 * through the shared g_env and g_fullHost. They check neither pointer, so they need a finished
 * set-up, and since a JNIEnv belongs to one thread, they must run on the thread that did the
 * set-up.
 */
#include "jvm_support.h"

#include "app/Admob.h"
#include "engine/Jni.h"
#include "engine/Log.h"
#include "music/Music.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace gametest {

namespace {
JavaVM* g_vm = nullptr;
JNIEnv* g_env = nullptr;
jclass g_fullHost = nullptr;
std::vector<std::string> g_loadHookLog;

// Priority 3, tag main and text engineMain become "3/main: engineMain", the form the load hook
// test counts.
void recordLine(int priority, const char* tag, const char* text, void*) {
    g_loadHookLog.push_back(std::to_string(priority) + "/" + tag + ": " + text);
}

class JvmEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        std::string classPath = std::string("-Djava.class.path=") + TONEFALL_GAME_TEST_CLASSES;
        JavaVMOption options[2];
        // The option points into classPath, so that string has to live until the VM is created.
        options[0].optionString = const_cast<char*>(classPath.c_str());
        options[1].optionString = const_cast<char*>("-Xcheck:jni");
        JavaVMInitArgs args{};
        args.version = JNI_VERSION_1_8;
        args.nOptions = 2;
        args.options = options;
        args.ignoreUnrecognized = JNI_FALSE;
        ASSERT_EQ(JNI_CreateJavaVM(&g_vm, reinterpret_cast<void**>(&g_env), &args), JNI_OK);

        // As System.loadLibrary would: the load hook records the VM and runs the init entry.
        engine::setLogSink(&recordLine, nullptr);
        const jint version = JNI_OnLoad(g_vm, nullptr);
        // The sink is taken out before the version is checked, because a failed ASSERT returns at
        // once and would leave it installed.
        engine::setLogSink(nullptr, nullptr);
        ASSERT_EQ(version, JNI_VERSION_1_6);

        jclass local = g_env->FindClass(kFullHost);
        ASSERT_NE(local, nullptr);
        // The class is used long after this set-up, so it is held by a global reference, which
        // stays valid until deleted.
        g_fullHost = static_cast<jclass>(g_env->NewGlobalRef(local));
        g_env->DeleteLocalRef(local);
        // The VM looks natives up by a symbol name built from the class name. The exported
        // function carries AppActivity's name, so FullHost's load has to be registered explicitly.
        JNINativeMethod load{const_cast<char*>("load"), const_cast<char*>("(Ljava/lang/String;[J)V"),
                             reinterpret_cast<void*>(&Java_org_tonefall_AppActivity_load)};
        ASSERT_EQ(g_env->RegisterNatives(g_fullHost, &load, 1), JNI_OK);
        AppActivityClassName = kFullHost;
    }
    // The VM stays up until the process ends: a destroyed VM cannot be made again.
};

// Initialised before main; gtest takes ownership and calls SetUp before the first test.
const ::testing::Environment* const g_environment = ::testing::AddGlobalTestEnvironment(new JvmEnvironment);

jfieldID field(const char* name, const char* signature) {
    jfieldID id = g_env->GetStaticFieldID(g_fullHost, name, signature);
    EXPECT_NE(id, nullptr) << name;
    return id;
}
} // namespace

JavaVM* testVm() {
    return g_vm;
}

JNIEnv* testEnv() {
    return g_env;
}

const std::vector<std::string>& loadHookLog() {
    return g_loadHookLog;
}

int hostInt(const char* name) {
    return g_env->GetStaticIntField(g_fullHost, field(name, "I"));
}

void setHostInt(const char* name, int value) {
    g_env->SetStaticIntField(g_fullHost, field(name, "I"), value);
}

void setHostFloat(const char* name, float value) {
    g_env->SetStaticFloatField(g_fullHost, field(name, "F"), value);
}

void setHostBool(const char* name, bool value) {
    g_env->SetStaticBooleanField(g_fullHost, field(name, "Z"), value ? JNI_TRUE : JNI_FALSE);
}

std::string hostCalls() {
    auto* s =
        static_cast<jstring>(g_env->GetStaticObjectField(g_fullHost, field("calls", "Ljava/lang/String;")));
    const char* chars = g_env->GetStringUTFChars(s, nullptr);
    // Copied before the release, after which the characters are no longer valid.
    std::string out = chars;
    g_env->ReleaseStringUTFChars(s, chars);
    g_env->DeleteLocalRef(s);
    return out;
}

void resetHostCounts() {
    jstring empty = g_env->NewStringUTF("");
    g_env->SetStaticObjectField(g_fullHost, field("calls", "Ljava/lang/String;"), empty);
    g_env->DeleteLocalRef(empty);
    for (const char* name : {"showAdCalls", "hideAdCalls", "getAdsHeightCalls", "loadInterstitialCalls",
                             "isLoadedInterstitialCalls", "showInterstitialCalls", "startIOCalls"})
        setHostInt(name, 0);
}

void setHostSong(const std::string& path) {
    struct stat st {};
    // When stat fails the length is 0, so a missing file is handed over as an empty range.
    const long long length = stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : 0;
    jstring s = g_env->NewStringUTF(path.c_str());
    g_env->SetStaticObjectField(g_fullHost, field("songPath", "Ljava/lang/String;"), s);
    g_env->DeleteLocalRef(s);
    g_env->SetStaticLongField(g_fullHost, field("songOffset", "J"), 0);
    g_env->SetStaticLongField(g_fullHost, field("songLength", "J"), length);
}

void callLoadFromJava(const char* path, const std::vector<jlong>* values) {
    jstring s = path ? g_env->NewStringUTF(path) : nullptr;
    jlongArray array = nullptr;
    if (values) {
        array = g_env->NewLongArray(static_cast<jsize>(values->size()));
        // An empty vector still makes a Java array of length 0, which is distinct from null; there
        // is nothing to copy into it.
        if (!values->empty())
            g_env->SetLongArrayRegion(array, 0, static_cast<jsize>(values->size()), values->data());
    }
    jmethodID call = g_env->GetStaticMethodID(g_fullHost, "callLoad", "(Ljava/lang/String;[J)V");
    g_env->CallStaticVoidMethod(g_fullHost, call, s, array);
    if (s)
        g_env->DeleteLocalRef(s);
    if (array)
        g_env->DeleteLocalRef(array);
}

bool exceptionPending() {
    return g_env->ExceptionCheck() == JNI_TRUE;
}

} // namespace gametest
