package tonefall.gametest;

// A host activity with every method the library calls; each call is counted.
public class FullHost {
    public static int showAdCalls;
    public static int hideAdCalls;
    public static int getAdsHeightCalls;
    public static int loadInterstitialCalls;
    public static int isLoadedInterstitialCalls;
    public static int showInterstitialCalls;
    public static int startIOCalls;

    // Every call from the library, in order, each name followed by a space.
    public static String calls = "";

    public static float adsHeight = 42.5f;
    public static boolean interstitialLoaded;

    // What startIO hands over; no song when null.
    public static String songPath;
    public static long songOffset;
    public static long songLength;

    public static void showAd() {
        showAdCalls++;
        calls += "showAd ";
    }

    public static void hideAd() { hideAdCalls++; }

    public static float GetAdsHeight() {
        getAdsHeightCalls++;
        return adsHeight;
    }

    public static void loadInterstitial() { loadInterstitialCalls++; }

    public static boolean isLoadedInterstitial() {
        isLoadedInterstitialCalls++;
        return interstitialLoaded;
    }

    public static void showInterstitial() { showInterstitialCalls++; }

    public static void startIO() {
        startIOCalls++;
        calls += "startIO ";
        if (songPath != null) {
            new FullHost().load(songPath, new long[] {songOffset, songLength});
        }
    }

    // Bound by the test to the library's load entry; the song goes to it.
    public native void load(String path, long[] offsetAndLength);

    // Calls load from Java with whatever the test passes, null included.
    public static void callLoad(String path, long[] values) { new FullHost().load(path, values); }
}
