/*
 * Plays the Java side of the host for the library: it defines the activity and the class loader
 * classes, answers their methods in C++, and passes the song to the library's native load. The
 * song, whether it is still coming and whether it was asked for are shared state that
 * defineActivity resets. The hand-over happens in startIO when the song is settled, or in
 * songArrived when startIO came first. Call defineActivity before the library looks the classes
 * up.
 */
#include "host/web/PageActivity.h"

#include "host/web/PageJni.h"

#include <cstring>
#include <map>

// The native method of the host activity, bound by its JNI name as a VM binds it.
extern "C" JNIEXPORT void JNICALL Java_org_tonefall_AppActivity_load(JNIEnv* env, jobject receiver,
                                                                     jstring path, jlongArray params);

namespace pagehost {

namespace {

constexpr const char* kActivity = "org/tonefall/AppActivity";

SongRange g_song;
bool g_coming = false;
bool g_asked = false; // startIO was called while the song was coming
std::map<std::string, int> g_calls;

jvalue none() {
    jvalue v{};
    return v;
}

// Counts the call and returns a zeroed value, which is all that the void methods need.
jvalue count(const char* method) {
    ++g_calls[method];
    return none();
}

// Builds the arguments as Java objects and calls load on the current thread. An empty path means
// that there is no song, and load is then not called.
void handOver(JNIEnv* env) {
    if (g_song.path.empty())
        return;
    jobject activity = newObject(env, kActivity);
    jstring path = env->NewStringUTF(g_song.path.c_str());
    jlongArray range = newLongArray(env, {g_song.offset, g_song.length});
    Java_org_tonefall_AppActivity_load(env, activity, path, range);
    // No Java frame ends here to release local references, and the page's JNI keeps each one until
    // it is deleted.
    env->DeleteLocalRef(range);
    env->DeleteLocalRef(path);
    env->DeleteLocalRef(activity);
}

jvalue startIO(JNIEnv* env, jobject, const jvalue*) {
    count("startIO");
    // While the song is coming the request is only remembered, and several requests still lead to
    // one hand-over in songArrived. Once the song is settled, each call hands it over at once.
    if (g_coming)
        g_asked = true; // a phone's host too starts its I/O and calls load when it has the song
    else
        handOver(env);
    return none();
}

// Does the work of ClassLoader.loadClass through FindClass. The name comes with dots and is looked
// up with slashes: "org.tonefall.AppActivity" becomes "org/tonefall/AppActivity".
jvalue loadClass(JNIEnv* env, jobject, const jvalue* args) {
    jvalue v{};
    const char* dotted =
        args[0].l ? env->GetStringUTFChars(static_cast<jstring>(args[0].l), nullptr) : nullptr;
    if (!dotted) {
        // Throwing only marks the exception as pending, so the method must still return, here with
        // a null class.
        throwNew(env, "java/lang/NullPointerException", "loadClass");
        return v;
    }
    std::string path = dotted;
    env->ReleaseStringUTFChars(static_cast<jstring>(args[0].l), dotted);
    for (char& c : path)
        if (c == '.')
            c = '/';
    v.l = env->FindClass(path.c_str());
    if (!v.l) {
        // FindClass leaves a NoClassDefFoundError pending; it is swapped for the exception that
        // Java code expects from loadClass.
        env->ExceptionClear();
        throwNew(env, "java/lang/ClassNotFoundException", path);
    }
    return v;
}

} // namespace

void defineActivity(const SongRange& song, bool coming) {
    g_song = song;
    g_coming = coming;
    g_asked = false;
    g_calls.clear();
    // The flag after each signature says whether the method is static. It must match the kind of
    // lookup, or the method isn't found.
    defineClass(kActivity,
                {
                    {"showAd", "()V", true, [](JNIEnv*, jobject, const jvalue*) { return count("showAd"); }},
                    {"hideAd", "()V", true, [](JNIEnv*, jobject, const jvalue*) { return count("hideAd"); }},
                    {"GetAdsHeight", "()F", true,
                     [](JNIEnv*, jobject, const jvalue*) {
                         count("GetAdsHeight");
                         jvalue v{};
                         v.f = 0.0f; // no banner takes room on the page
                         return v;
                     }},
                    {"loadInterstitial", "()V", true,
                     [](JNIEnv*, jobject, const jvalue*) { return count("loadInterstitial"); }},
                    {"isLoadedInterstitial", "()Z", true,
                     [](JNIEnv*, jobject, const jvalue*) {
                         count("isLoadedInterstitial");
                         jvalue v{};
                         v.z = JNI_FALSE; // none ever loads
                         return v;
                     }},
                    {"showInterstitial", "()V", true,
                     [](JNIEnv*, jobject, const jvalue*) { return count("showInterstitial"); }},
                    {"startIO", "()V", true, startIO},
                });
    // The class lookup keeps the loading thread's class loader, as on a phone.
    defineClass("java/lang/Thread", {
                                        {"currentThread", "()Ljava/lang/Thread;", true,
                                         [](JNIEnv* env, jobject, const jvalue*) {
                                             jvalue v{};
                                             v.l = newObject(env, "java/lang/Thread");
                                             return v;
                                         }},
                                        {"getContextClassLoader", "()Ljava/lang/ClassLoader;", false,
                                         [](JNIEnv* env, jobject, const jvalue*) {
                                             jvalue v{};
                                             // The class is looked up when this runs, so it may be
                                             // defined after Thread.
                                             v.l = newObject(env, "java/lang/ClassLoader");
                                             return v;
                                         }},
                                    });
    defineClass("java/lang/ClassLoader",
                {
                    {"getSystemClassLoader", "()Ljava/lang/ClassLoader;", true,
                     [](JNIEnv* env, jobject, const jvalue*) {
                         jvalue v{};
                         v.l = newObject(env, "java/lang/ClassLoader");
                         return v;
                     }},
                    {"loadClass", "(Ljava/lang/String;)Ljava/lang/Class;", false, loadClass},
                });
}

void songArrived(const SongRange& song) {
    // Only the first arrival counts; later ones, or one when no song was awaited, change nothing.
    if (!g_coming)
        return;
    // Cleared before the hand-over, so that a later startIO goes straight to handOver, even when
    // the song turned out not to come.
    g_coming = false;
    g_song = song;
    if (g_asked) {
        g_asked = false;
        JNIEnv* env = nullptr;
        javaVM()->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_6);
        if (env)
            handOver(env);
    }
}

bool songComing() {
    return g_coming;
}

int activityCalls(const std::string& method) {
    // Looked up with find, so that asking about a method never called adds no entry.
    auto it = g_calls.find(method);
    return it == g_calls.end() ? 0 : it->second;
}

} // namespace pagehost
