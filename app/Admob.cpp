/*
 * Turns the game's advertising requests into calls of static Java methods on the host activity.
 * Requests without a result go through callHostVoid; the two queries do their own lookup because
 * they need the returned value.
 */
#include "app/Admob.h"

#include "app/HostCall.h"
#include "engine/Jni.h"

const char* AppActivityClassName = "org/tonefall/AppActivity";

bool Admob::visible = false;

void Admob::show() {
    // A host method that throws still counts as reached, so the flag changes then too.
    if (callHostVoid("showAd"))
        visible = true;
}

void Admob::hide() {
    if (callHostVoid("hideAd"))
        visible = false;
}

bool Admob::isVisible() {
    return visible;
}

float Admob::getHeight() {
    engine::JniMethodInfo t;
    if (!engine::Jni::getStaticMethodInfo(t, AppActivityClassName, "GetAdsHeight", "()F"))
        return 0.0f;
    jfloat height = t.env->CallStaticFloatMethod(t.classID, t.methodID);
    // After a throw the returned value means nothing, so the caller gets 0.0 instead.
    bool threw = clearHostException(t.env, "GetAdsHeight");
    t.env->DeleteLocalRef(t.classID);
    return threw ? 0.0f : height;
}

void Admob::loadInterstitial() {
    callHostVoid("loadInterstitial");
}

bool Admob::isLoadedInterstitial() {
    engine::JniMethodInfo t;
    if (!engine::Jni::getStaticMethodInfo(t, AppActivityClassName, "isLoadedInterstitial", "()Z"))
        return false;
    jboolean loaded = t.env->CallStaticBooleanMethod(t.classID, t.methodID);
    bool threw = clearHostException(t.env, "isLoadedInterstitial");
    t.env->DeleteLocalRef(t.classID);
    return !threw && loaded != JNI_FALSE;
}

void Admob::showInterstitial() {
    callHostVoid("showInterstitial");
}
