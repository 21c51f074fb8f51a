/*
 * Starts a Java VM inside this process and hands control to the host class's static onCreate. The
 * configuration becomes VM options first and then three string arguments. The VM pointer is kept
 * for the whole process, so that other code can get it through javaVM() once the start has worked.
 * Each failure returns false with a message, which carries the Java exception's own text where
 * there is one.
 */
#include "host/runner/JavaHost.h"

#include <vector>

namespace host {

namespace {
JavaVM* g_vm = nullptr;

// An empty string reaches Java as null, so onCreate can tell an option that was not given.
jstring newStringOrNull(JNIEnv* env, const std::string& s) {
    return s.empty() ? nullptr : env->NewStringUTF(s.c_str());
}

// Takes the exception and clears it before anything else, because JNI allows hardly any call,
// FindClass included, while one is pending. If its toString cannot be had, the plain "Java
// exception" remains.
std::string describePendingException(JNIEnv* env) {
    jthrowable thrown = env->ExceptionOccurred();
    env->ExceptionClear();
    if (!thrown)
        return "unknown error";
    std::string text = "Java exception";
    jclass throwable = env->FindClass("java/lang/Throwable");
    jmethodID toString =
        throwable ? env->GetMethodID(throwable, "toString", "()Ljava/lang/String;") : nullptr;
    if (toString) {
        auto s = static_cast<jstring>(env->CallObjectMethod(thrown, toString));
        if (s && !env->ExceptionCheck()) {
            const char* chars = env->GetStringUTFChars(s, nullptr);
            if (chars) {
                text = chars;
                env->ReleaseStringUTFChars(s, chars);
            }
        }
    }
    // The lookups or toString may have thrown in their turn; nothing may stay pending for the
    // caller.
    env->ExceptionClear();
    return text;
}
} // namespace

JavaVM* javaVM() {
    return g_vm;
}

bool startJavaHost(const JavaHostConfig& config, std::string& error) {
    // g_vm also stays set when a step after the VM's creation fails, so a second call is refused
    // then too.
    if (g_vm) {
        error = "the Java host is already running";
        return false;
    }
    // The options below hold bare pointers into these strings, so the strings must live until
    // JNI_CreateJavaVM has returned.
    std::string classPathOption = "-Djava.class.path=" + config.classPath;
    std::string libraryPathOption = "-Djava.library.path=" + config.libraryPath;
    std::string verboseOption = std::string("-Dtonefall.verbose=") + (config.verbose ? "true" : "false");
    // -Xrs: the VM leaves SIGINT, SIGTERM and SIGHUP to us. Its own handlers would run
    // the process's exit handlers on a VM thread while the engine thread still draws.
    std::string reduceSignals = "-Xrs";
    std::vector<JavaVMOption> options(4);
    options[0].optionString = const_cast<char*>(classPathOption.c_str());
    options[1].optionString = const_cast<char*>(libraryPathOption.c_str());
    options[2].optionString = const_cast<char*>(verboseOption.c_str());
    options[3].optionString = const_cast<char*>(reduceSignals.c_str());
    JavaVMInitArgs args{};
    args.version = JNI_VERSION_1_8;
    args.nOptions = static_cast<jint>(options.size());
    args.options = options.data();
    // An option the VM does not know makes the start fail instead of being dropped silently.
    args.ignoreUnrecognized = JNI_FALSE;
    JNIEnv* env = nullptr;
    if (JNI_CreateJavaVM(&g_vm, reinterpret_cast<void**>(&env), &args) != JNI_OK) {
        g_vm = nullptr;
        error = "cannot start the Java VM";
        return false;
    }
    jclass activity = env->FindClass("org/tonefall/AppActivity");
    if (!activity) {
        error = "host class org.tonefall.AppActivity not found in " + config.classPath + ": " +
                describePendingException(env);
        return false;
    }
    // The lookup also initializes the class, so an exception from its static initializer surfaces
    // here.
    jmethodID onCreate = env->GetStaticMethodID(activity, "onCreate",
                                                "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;)V");
    if (!onCreate) {
        error = "host class has no onCreate: " + describePendingException(env);
        return false;
    }
    jstring song = newStringOrNull(env, config.songPath);
    jstring package = newStringOrNull(env, config.packagePath);
    jstring entry = newStringOrNull(env, config.packageEntry);
    env->CallStaticVoidMethod(activity, onCreate, song, package, entry);
    if (env->ExceptionCheck()) {
        error = "the host could not start: " + describePendingException(env);
        return false;
    }
    // This thread was not called from Java, so no return to Java would release these local
    // references.
    env->DeleteLocalRef(activity);
    if (song)
        env->DeleteLocalRef(song);
    if (package)
        env->DeleteLocalRef(package);
    if (entry)
        env->DeleteLocalRef(entry);
    return true;
}

} // namespace host
