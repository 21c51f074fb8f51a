package tonefall.gametest;

// A host activity without any of the methods the library calls.
public class BareHost {
    public static int unrelated() { return 1; }
}
