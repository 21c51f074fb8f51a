package tonefall.gametest;

// A host activity whose methods all throw.
public class ThrowingHost {
    public static void showAd() { throw new IllegalStateException("showAd"); }

    public static void hideAd() { throw new IllegalStateException("hideAd"); }

    public static float GetAdsHeight() { throw new IllegalStateException("GetAdsHeight"); }

    public static void loadInterstitial() { throw new IllegalStateException("loadInterstitial"); }

    public static boolean isLoadedInterstitial() { throw new IllegalStateException("isLoadedInterstitial"); }

    public static void showInterstitial() { throw new IllegalStateException("showInterstitial"); }

    public static void startIO() { throw new IllegalStateException("startIO"); }
}
