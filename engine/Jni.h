#pragma once

#include <jni.h>

namespace engine {

struct JniMethodInfo {
    JNIEnv* env = nullptr;
    jclass classID = nullptr; // a local reference; the caller deletes it
    jmethodID methodID = nullptr;
};

class Jni {
public:
    // Recorded by the load hook; also keeps the loading thread's class loader so that
    // threads the JVM did not start still find the host's classes.
    static void setJavaVM(JavaVM* vm);
    static JavaVM* getJavaVM();
    // The calling thread's environment; attaches the thread if it is not attached
    // (and detaches it when the thread ends). Null on failure.
    static JNIEnv* getEnv();
    // classPath in slash form ("org/example/Host"). False when anything is missing;
    // a thread without environment, a class or method not found write one error line,
    // and for the last two the pending Java exception is cleared.
    static bool getStaticMethodInfo(JniMethodInfo& info, const char* classPath, const char* methodName,
                                    const char* signature);
    // Finds a class through the kept class loader; a local reference or null.
    static jclass findClass(JNIEnv* env, const char* classPath);
    // Drops the recorded VM and class loader (tests that tear their VM down).
    static void reset();
};

} // namespace engine
