package tonefall.test;

// Static methods that the native tests look up and call.
public class JniTarget {
    private static int s_calls;

    public static void bump() { s_calls++; }

    public static int calls() { return s_calls; }

    public static float half(float value) { return value / 2.0f; }
}
