/*
 * Wraps a call into Java: look up the method, call it, clear an exception, release the class
 * reference.
 */
#include "app/HostCall.h"

#include "app/Admob.h"
#include "engine/Jni.h"
#include "engine/Log.h"

bool callHostVoid(const char* methodName) {
    engine::JniMethodInfo t;
    if (!engine::Jni::getStaticMethodInfo(t, AppActivityClassName, methodName, "()V"))
        return false;
    t.env->CallStaticVoidMethod(t.classID, t.methodID);
    clearHostException(t.env, methodName);
    // Local references last until native code returns to Java, so a long-running native thread
    // would pile them up.
    t.env->DeleteLocalRef(t.classID);
    return true;
}

bool clearHostException(JNIEnv* env, const char* methodName) {
    if (!env->ExceptionCheck())
        return false;
    env->ExceptionClear();
    engine::platformLog(engine::LOG_ERROR, "main", "host method %s threw an exception", methodName);
    return true;
}
