package org.tonefall;

import java.io.File;
import java.io.IOException;
import java.io.RandomAccessFile;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.charset.StandardCharsets;

/**
 * The host activity of the desktop build. It stands where a phone's activity
 * stands: it loads the native library, answers the library's calls for
 * advertisements (a desktop has none: it logs what a phone would show), and hands
 * the song over when the library asks for audio.
 */
public class AppActivity {
    /** Banner height in pixels that a phone's banner would take. */
    static final float BANNER_HEIGHT = 150.0f;

    private static final AppActivity instance = new AppActivity();
    private static String songPath;
    private static long songOffset;
    private static long songLength;
    private static boolean interstitialLoaded;

    /**
     * Starts the host. With a song file, the whole file is the song; otherwise the
     * song is the stored entry {@code entry} of the package file, handed over as a
     * byte range of that file, as a phone hands over an asset.
     */
    public static void onCreate(String songFile, String packageFile, String entry) {
        if (songFile != null) {
            File file = new File(songFile);
            songPath = file.getPath();
            songOffset = 0;
            songLength = file.length();
        } else if (packageFile != null && entry != null) {
            try {
                long[] range = PackageFile.storedEntryRange(packageFile, entry);
                songPath = packageFile;
                songOffset = range[0];
                songLength = range[1];
            } catch (IOException e) {
                log('E', "no song: " + e.getMessage());
            }
        }
        System.loadLibrary("tonefall");
    }

    /** Lines below warnings show only when the launcher asks for the whole log. */
    private static final boolean VERBOSE = !"false".equals(System.getProperty("tonefall.verbose"));

    static void log(char priority, String text) {
        if (!VERBOSE && priority != 'W' && priority != 'E') {
            return;
        }
        System.err.println(priority + "/AppActivity: " + text);
        System.err.flush();
    }

    public static void showAd() {
        log('I', "showAd: a banner advertisement would show at the bottom of the screen");
    }

    public static void hideAd() {
        log('I', "hideAd: the banner advertisement would hide");
    }

    public static float GetAdsHeight() {
        return BANNER_HEIGHT;
    }

    public static void loadInterstitial() {
        log('I', "loadInterstitial: a full-screen advertisement would load");
        interstitialLoaded = true;
    }

    public static boolean isLoadedInterstitial() {
        return interstitialLoaded;
    }

    public static void showInterstitial() {
        log('I', "showInterstitial: a full-screen advertisement would show");
        interstitialLoaded = false;
    }

    /** The library asks for audio: hand the song over, on the calling thread. */
    public static void startIO() {
        if (songPath == null) {
            log('W', "startIO: no song to hand over");
            return;
        }
        instance.load(songPath, new long[] {songOffset, songLength});
    }

    public native void load(String path, long[] offsetAndLength);

    /** Finds where a stored (uncompressed) entry's bytes lie in a zip file. */
    static final class PackageFile {
        private PackageFile() {}

        static long[] storedEntryRange(String zipPath, String entryName) throws IOException {
            try (RandomAccessFile file = new RandomAccessFile(zipPath, "r")) {
                long size = file.length();
                int tail = (int) Math.min(size, 65535 + 22);
                byte[] end = new byte[tail];
                file.seek(size - tail);
                file.readFully(end);
                ByteBuffer b = ByteBuffer.wrap(end).order(ByteOrder.LITTLE_ENDIAN);
                int eocd = -1;
                for (int i = tail - 22; i >= 0; i--) {
                    if (b.getInt(i) == 0x06054b50) {
                        eocd = i;
                        break;
                    }
                }
                if (eocd < 0) {
                    throw new IOException(zipPath + " is not a zip archive");
                }
                int entries = b.getShort(eocd + 10) & 0xffff;
                long dirSize = b.getInt(eocd + 12) & 0xffffffffL;
                long dirOffset = b.getInt(eocd + 16) & 0xffffffffL;
                if (dirOffset + dirSize > size) {
                    throw new IOException(zipPath + ": damaged central directory");
                }
                byte[] dir = new byte[(int) dirSize];
                file.seek(dirOffset);
                file.readFully(dir);
                ByteBuffer d = ByteBuffer.wrap(dir).order(ByteOrder.LITTLE_ENDIAN);
                int p = 0;
                for (int n = 0; n < entries && p + 46 <= dir.length; n++) {
                    if (d.getInt(p) != 0x02014b50) {
                        break;
                    }
                    int method = d.getShort(p + 10) & 0xffff;
                    long compressed = d.getInt(p + 20) & 0xffffffffL;
                    int nameLength = d.getShort(p + 28) & 0xffff;
                    int extraLength = d.getShort(p + 30) & 0xffff;
                    int commentLength = d.getShort(p + 32) & 0xffff;
                    long localOffset = d.getInt(p + 42) & 0xffffffffL;
                    String name = new String(dir, p + 46, nameLength, StandardCharsets.UTF_8);
                    if (name.equals(entryName)) {
                        if (method != 0) {
                            throw new IOException(entryName + " is compressed in " + zipPath);
                        }
                        byte[] local = new byte[30];
                        file.seek(localOffset);
                        file.readFully(local);
                        ByteBuffer l = ByteBuffer.wrap(local).order(ByteOrder.LITTLE_ENDIAN);
                        if (l.getInt(0) != 0x04034b50) {
                            throw new IOException(zipPath + ": damaged entry " + entryName);
                        }
                        long data = localOffset + 30 + (l.getShort(26) & 0xffff) + (l.getShort(28) & 0xffff);
                        if (data + compressed > size) {
                            throw new IOException(zipPath + ": entry " + entryName + " runs past the end");
                        }
                        return new long[] {data, compressed};
                    }
                    p += 46 + nameLength + extraLength + commentLength;
                }
                throw new IOException(entryName + " not found in " + zipPath);
            }
        }
    }
}
