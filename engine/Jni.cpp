/*
 * Gives native code a Java environment on whatever thread it runs, and finds host classes and
 * static methods from there. setJavaVM comes first: it records the VM and keeps a class loader
 * taken from the calling thread. getStaticMethodInfo then chains getEnv, findClass and the method
 * lookup. The VM pointer is atomic, while the loader and its method id change together under one
 * mutex. Java exceptions raised by the lookups are cleared here, because most JNI calls are not
 * allowed while one is pending.
 */
#include "engine/Jni.h"

#include "engine/Log.h"

#include <atomic>
#include <mutex>
#include <pthread.h>
#include <string>

namespace engine {

namespace {
std::atomic<JavaVM*> s_vm{nullptr};
// Global reference to the class loader of the thread that loaded the library, and its loadClass.
std::mutex s_loaderMutex;
jobject s_classLoader = nullptr;
jmethodID s_loadClass = nullptr;

pthread_key_t s_detachKey;
pthread_once_t s_detachKeyOnce = PTHREAD_ONCE_INIT;

// Runs only on threads where getEnv stored a value under the key, which are the ones it attached
// itself; threads that Java started are left alone. After reset there is no VM recorded and
// nothing to detach from.
void detachAtThreadExit(void*) {
    if (JavaVM* vm = s_vm.load())
        vm->DetachCurrentThread();
}

void makeDetachKey() {
    pthread_key_create(&s_detachKey, detachAtThreadExit);
}

// The loader that finds the host's classes: the thread's context class loader,
// else the system class loader. Null (and no exception left) when there is none.
jobject findHostClassLoader(JNIEnv* env) {
    jobject loader = nullptr;
    jclass threadClass = env->FindClass("java/lang/Thread");
    if (threadClass) {
        jmethodID currentThread =
            env->GetStaticMethodID(threadClass, "currentThread", "()Ljava/lang/Thread;");
        jmethodID getLoader =
            env->GetMethodID(threadClass, "getContextClassLoader", "()Ljava/lang/ClassLoader;");
        if (currentThread && getLoader) {
            jobject thread = env->CallStaticObjectMethod(threadClass, currentThread);
            if (thread && !env->ExceptionCheck())
                loader = env->CallObjectMethod(thread, getLoader);
            if (thread)
                env->DeleteLocalRef(thread);
        }
        env->DeleteLocalRef(threadClass);
    }
    // A failed lookup or call above leaves an exception pending; it has to go before FindClass is
    // used again below.
    if (env->ExceptionCheck()) {
        env->ExceptionClear();
        loader = nullptr;
    }
    if (!loader) {
        jclass loaderClass = env->FindClass("java/lang/ClassLoader");
        if (loaderClass) {
            jmethodID getSystem =
                env->GetStaticMethodID(loaderClass, "getSystemClassLoader", "()Ljava/lang/ClassLoader;");
            if (getSystem)
                loader = env->CallStaticObjectMethod(loaderClass, getSystem);
            env->DeleteLocalRef(loaderClass);
        }
        if (env->ExceptionCheck()) {
            env->ExceptionClear();
            loader = nullptr;
        }
    }
    // A local reference: the caller deletes it, or makes a global one to use it on other threads.
    return loader;
}

// Takes the mutex itself, so it must not be called with the mutex held. Without an environment the
// global reference cannot be deleted and only the pointers are cleared.
void dropClassLoader(JNIEnv* env) {
    std::lock_guard<std::mutex> lock(s_loaderMutex);
    if (s_classLoader && env)
        env->DeleteGlobalRef(s_classLoader);
    s_classLoader = nullptr;
    s_loadClass = nullptr;
}

void keepClassLoader(JNIEnv* env) {
    jobject loader = findHostClassLoader(env);
    jmethodID loadClass = nullptr;
    if (loader) {
        jclass loaderClass = env->FindClass("java/lang/ClassLoader");
        if (loaderClass) {
            loadClass = env->GetMethodID(loaderClass, "loadClass", "(Ljava/lang/String;)Ljava/lang/Class;");
            env->DeleteLocalRef(loaderClass);
        }
        if (env->ExceptionCheck()) {
            env->ExceptionClear();
            loadClass = nullptr;
        }
    }
    // The old loader goes even when no new one was found, so a loader from an earlier VM is not
    // used with this one.
    dropClassLoader(env);
    if (!loader || !loadClass) {
        if (loader)
            env->DeleteLocalRef(loader);
        platformLog(LOG_WARN, "engine", "Jni: no class loader; native threads see system classes only");
        return;
    }
    std::lock_guard<std::mutex> lock(s_loaderMutex);
    // A local reference would be valid only on this thread and until its native call returns;
    // other threads need the global one. The method id needs no reference, as it lives as long as
    // its class.
    s_classLoader = env->NewGlobalRef(loader);
    s_loadClass = loadClass;
    env->DeleteLocalRef(loader);
}
} // namespace

void Jni::setJavaVM(JavaVM* vm) {
    s_vm.store(vm);
    // A null VM is only recorded; dropping the kept loader is left to reset.
    if (!vm)
        return;
    JNIEnv* env = nullptr;
    if (vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_6) != JNI_OK || !env) {
        platformLog(LOG_WARN, "engine", "Jni: the loading thread has no environment; no class loader kept");
        return;
    }
    keepClassLoader(env);
}

JavaVM* Jni::getJavaVM() {
    return s_vm.load();
}

JNIEnv* Jni::getEnv() {
    JavaVM* vm = s_vm.load();
    if (!vm) {
        platformLog(LOG_ERROR, "engine", "Jni: no Java VM");
        return nullptr;
    }
    JNIEnv* env = nullptr;
    const jint status = vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_6);
    if (status == JNI_OK)
        return env;
    // Only a detached thread can be helped by attaching. Any other status, such as an unsupported
    // JNI version, is final.
    if (status != JNI_EDETACHED) {
        platformLog(LOG_ERROR, "engine", "Jni: GetEnv failed (%d)", static_cast<int>(status));
        return nullptr;
    }
    if (vm->AttachCurrentThread(reinterpret_cast<void**>(&env), nullptr) != JNI_OK || !env) {
        platformLog(LOG_ERROR, "engine", "Jni: cannot attach the thread to the Java VM");
        return nullptr;
    }
    // Detach when the thread ends: the VM cannot shut down while it holds attached threads.
    pthread_once(&s_detachKeyOnce, makeDetachKey);
    // A thread-exit hook runs only for a value that is not null; the environment serves as that
    // mark and is not read back.
    pthread_setspecific(s_detachKey, env);
    return env;
}

jclass Jni::findClass(JNIEnv* env, const char* classPath) {
    if (!env || !classPath || !*classPath)
        return nullptr;
    jobject loader = nullptr;
    jmethodID loadClass = nullptr;
    {
        std::lock_guard<std::mutex> lock(s_loaderMutex);
        if (s_classLoader) {
            // The local reference, taken under the lock, keeps the loader alive if another thread
            // drops the global one meanwhile. The lock ends before loadClass runs, since that is
            // Java code of unknown length which may call back into native code.
            loader = env->NewLocalRef(s_classLoader);
            loadClass = s_loadClass;
        }
    }
    if (loader) {
        // loadClass wants dots where FindClass wants slashes: org/example/Host becomes
        // org.example.Host. FindClass below still gets the original path.
        std::string dotted(classPath);
        for (char& c : dotted)
            if (c == '/')
                c = '.';
        jclass found = nullptr;
        jstring name = env->NewStringUTF(dotted.c_str());
        if (name) {
            found = static_cast<jclass>(env->CallObjectMethod(loader, loadClass, name));
            env->DeleteLocalRef(name);
        }
        env->DeleteLocalRef(loader);
        // loadClass reports a missing class by throwing. Clearing that allows the second attempt
        // with FindClass.
        if (env->ExceptionCheck()) {
            env->ExceptionClear();
            found = nullptr;
        }
        if (found)
            return found;
    }
    // Threads that Java started (and the load hook) see the host's classes here too.
    jclass found = env->FindClass(classPath);
    if (env->ExceptionCheck()) {
        env->ExceptionClear();
        found = nullptr;
    }
    if (!found)
        platformLog(LOG_ERROR, "engine", "Jni: class %s not found", classPath);
    return found;
}

bool Jni::getStaticMethodInfo(JniMethodInfo& info, const char* classPath, const char* methodName,
                              const char* signature) {
    // Missing arguments fail without a log line.
    if (!classPath || !*classPath || !methodName || !*methodName || !signature || !*signature)
        return false;
    JNIEnv* env = getEnv(); // logs its own failure
    if (!env)
        return false;
    jclass cls = findClass(env, classPath); // logs and clears its own failure
    if (!cls)
        return false;
    jmethodID method = env->GetStaticMethodID(cls, methodName, signature);
    if (env->ExceptionCheck()) {
        env->ExceptionClear();
        method = nullptr;
    }
    if (!method) {
        platformLog(LOG_ERROR, "engine", "Jni: static method %s.%s%s not found", classPath, methodName,
                    signature);
        env->DeleteLocalRef(cls);
        return false;
    }
    // info is filled only on success, so after false it holds what the caller put there. On
    // success the class reference passes to the caller.
    info.env = env;
    info.classID = cls;
    info.methodID = method;
    return true;
}

// Asks for the environment without attaching the thread, unlike getEnv. The loader is dropped
// first, while the VM its reference belongs to is still recorded.
void Jni::reset() {
    JNIEnv* env = nullptr;
    if (JavaVM* vm = s_vm.load())
        if (vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_6) != JNI_OK)
            env = nullptr;
    dropClassLoader(env);
    s_vm.store(nullptr);
}

} // namespace engine
