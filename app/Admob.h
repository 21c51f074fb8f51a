#pragma once

// The host activity's Java class path, slash-separated.
extern const char* AppActivityClassName;

// Calls the host activity's advertising methods. Static members only.
class Admob {
public:
    // The last request that reached the host: true after show, false after hide.
    static bool visible;

    static void show();
    static void hide();
    static bool isVisible();
    // The banner height the host reports; 0.0 when the host cannot be reached.
    static float getHeight();
    static void loadInterstitial();
    static bool isLoadedInterstitial();
    static void showInterstitial();

    Admob() = delete;
};
