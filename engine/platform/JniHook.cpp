#include "engine/Allocator.h"
#include "engine/Jni.h"
#include "engine/Log.h"

#include <jni.h>

// The game's native init entry. Weak, so that programs without the game (the
// engine's tests) link; it is called only when present.
void engineMain(JNIEnv* env) __attribute__((weak));

extern "C" JNIEXPORT jint JNI_OnLoad(JavaVM* vm, void* /*reserved*/) {
    // Any host that loads the library gets a heap that does not churn per frame.
    engine::tuneAllocator();
    engine::Jni::setJavaVM(vm);
    JNIEnv* env = engine::Jni::getEnv();
    if (!env)
        return JNI_VERSION_1_6; // getEnv logged why; the library still loads
    if (engineMain)
        engineMain(env);
    return JNI_VERSION_1_6;
}
