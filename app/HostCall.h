#pragma once

#include <jni.h>

// Calls a static "()V" method of the host activity on the calling thread. False
// when the method cannot be reached (the lookup has logged why).
bool callHostVoid(const char* methodName);

// A host method that throws would leave its exception pending on this thread and
// break the next JNI call: clear it with one log line. True when there was one.
bool clearHostException(JNIEnv* env, const char* methodName);
