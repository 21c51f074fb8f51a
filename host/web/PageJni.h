#pragma once

#include <jni.h>

#include <cstddef>
#include <string>
#include <vector>

namespace pagehost {

// The page has no Java VM. This is the small part of JNI that the library uses, with
// the page's own classes behind it, so that the library's JNI code runs unchanged:
// classes and their static and instance methods, strings, long arrays, local and
// global references, and pending exceptions (a class or method that is not there
// leaves one, as in a VM). It serves the page's main thread, which is the engine
// thread; other threads get no environment.
struct JavaMethod {
    const char* name;
    const char* signature;
    bool isStatic;
    // args hold as many values as the signature names; `self` is null for static methods.
    jvalue (*call)(JNIEnv* env, jobject self, const jvalue* args);
};

// Makes a class known by its slash-separated path; its objects are made with newObject.
void defineClass(const std::string& path, std::vector<JavaMethod> methods);

JavaVM* javaVM();
// The main thread's environment.
JNIEnv* env();

// New local references, as a VM's calls return them.
jobject newObject(JNIEnv* env, const std::string& classPath);
jlongArray newLongArray(JNIEnv* env, const std::vector<jlong>& values);
// Leaves a pending exception of the class (for the page's methods that fail).
void throwNew(JNIEnv* env, const std::string& classPath, const std::string& message);
// The pending exception's class and message, empty when none (tests, the log).
std::string pendingException();

// Live references (a leak shows here).
std::size_t localReferences();
std::size_t globalReferences();

} // namespace pagehost
