package tonefall.test;

// Compiled outside the class path: only a class loader that knows its folder finds it.
public class Hidden {
    private static int s_calls;

    public static void touch() { s_calls++; }

    public static int calls() { return s_calls; }
}
