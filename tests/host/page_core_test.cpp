// The page host's plain parts, natively: the package reader on zip files the test
// writes, the page's JNI as the library's JNI code uses it, and the activity handing
// the song over.
#include "host/web/PackageFile.h"
#include "host/web/PageActivity.h"
#include "host/web/PageJni.h"
#include "host/web/PageThread.h"

#include "game_test_songs.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Set during static initialisation, on the thread that goes on to run main, so onPageThread() is
// true in the test bodies and false on the std::thread that the JNI test starts.
std::thread::id g_pageThread = std::this_thread::get_id();

// What the library's native load was handed.
struct Loaded {
    // Tells "not called" from "called with empty values": the run without a song expects 0 here.
    int calls = 0;
    std::string path;
    std::vector<jlong> range;
} g_loaded;

} // namespace

// The test's main thread is the page's.
bool pagehost::onPageThread() {
    return std::this_thread::get_id() == g_pageThread;
}

// The library's native method, as the activity calls it.
extern "C" JNIEXPORT void JNICALL Java_org_tonefall_AppActivity_load(JNIEnv* env, jobject, jstring path,
                                                                     jlongArray params) {
    ++g_loaded.calls;
    // The characters belong to the JNI environment until they are released, so they are copied
    // into a std::string first.
    const char* text = env->GetStringUTFChars(path, nullptr);
    g_loaded.path = text;
    env->ReleaseStringUTFChars(path, text);
    jlong* values = env->GetLongArrayElements(params, nullptr);
    // Takes as many values as the array has, so an array of the wrong length shows up when the
    // test compares the whole vector.
    g_loaded.range.assign(values, values + env->GetArrayLength(params));
    // JNI_ABORT frees the buffer without copying it back, which is enough because the values were
    // only read.
    env->ReleaseLongArrayElements(params, values, JNI_ABORT);
}

namespace {

// A zip archive as an app package stores its media, written byte by byte.
class Zip {
public:
    // `method` 0 stores the entry; any other value names a compression.
    void add(const std::string& name, const std::string& data, uint16_t method = 0) {
        // The offset is noted before anything is appended, so it is where this entry's local
        // header starts. The directory record written by bytes() points back to it.
        Entry e{name, data, method, static_cast<uint32_t>(m_bytes.size())};
        u32(m_bytes, 0x04034b50u);
        u16(m_bytes, 20), u16(m_bytes, 0), u16(m_bytes, method), u32(m_bytes, 0), u32(m_bytes, 0);
        u32(m_bytes, static_cast<uint32_t>(data.size())), u32(m_bytes, static_cast<uint32_t>(data.size()));
        // The directory record gives an extra length of 0 for the same entry. A reader that works
        // out the data's start from the directory's lengths instead of the local header's lands 3
        // bytes early.
        u16(m_bytes, static_cast<uint16_t>(name.size())), u16(m_bytes, 3); // 3 bytes of extra field
        // The data goes in as given whatever `method` says: a "compressed" entry is only labelled
        // so, which is enough for a reader that must refuse it.
        m_bytes += name + "xyz" + data;
        m_entries.push_back(e);
    }
    // Leaves the entries as they are, so one Zip can be written out several times with different
    // comments.
    std::string bytes(const std::string& comment = "") const {
        std::string out = m_bytes, dir;
        for (const Entry& e : m_entries) {
            u32(dir, 0x02014b50u);
            u16(dir, 20), u16(dir, 20), u16(dir, 0), u16(dir, e.method), u32(dir, 0), u32(dir, 0);
            u32(dir, static_cast<uint32_t>(e.data.size())), u32(dir, static_cast<uint32_t>(e.data.size()));
            u16(dir, static_cast<uint16_t>(e.name.size())), u16(dir, 0), u16(dir, 0), u16(dir, 0),
                u16(dir, 0);
            u32(dir, 0), u32(dir, e.offset);
            dir += e.name;
        }
        // Taken before the directory is appended, because the end record needs the place where the
        // directory begins.
        const uint32_t dirOffset = static_cast<uint32_t>(out.size());
        out += dir;
        u32(out, 0x06054b50u);
        u16(out, 0), u16(out, 0), u16(out, static_cast<uint16_t>(m_entries.size()));
        u16(out, static_cast<uint16_t>(m_entries.size()));
        u32(out, static_cast<uint32_t>(dir.size())), u32(out, dirOffset);
        // The length field has 16 bits, so a comment must stay below 65536 bytes.
        u16(out, static_cast<uint16_t>(comment.size()));
        return out + comment;
    }
    // Where the data of entry `i` starts.
    int64_t dataOffset(size_t i) const { return m_entries[i].offset + 30 + m_entries[i].name.size() + 3; }

private:
    struct Entry {
        std::string name, data;
        uint16_t method;
        uint32_t offset;
    };
    // Zip numbers are little-endian, low byte first: 0x4b50 becomes 'P', 'K'.
    static void u16(std::string& s, uint16_t v) {
        s += {static_cast<char>(v & 0xff), static_cast<char>(v >> 8)};
    }
    // Low half first, so 0x04034b50 comes out as the bytes 50 4b 03 04.
    static void u32(std::string& s, uint32_t v) {
        u16(s, static_cast<uint16_t>(v & 0xffff));
        u16(s, static_cast<uint16_t>(v >> 16));
    }
    std::string m_bytes;
    std::vector<Entry> m_entries;
};

// The stream is a temporary that ends with its statement, so the file is flushed and closed before
// the path is returned. The folder must exist already.
std::string write(const std::string& dir, const std::string& name, const std::string& bytes) {
    const std::string path = dir + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

TEST(PackageFile, FindsAStoredEntryOrSaysWhyNot) {
    const std::string dir = gametest::scratchDir("page/package");
    Zip zip;
    // An empty first entry moves the song away from offset 0 and makes its directory record the
    // second one.
    zip.add("songs/", "");
    zip.add("songs/tonefall-theme.ogg", "OggS and the rest of a song");
    zip.add("songs/packed.ogg", "deflated bytes", 8);
    const std::string good = write(dir, "good.pkg", zip.bytes());
    // A comment after the end record, which itself looks like one.
    const std::string commented =
        write(dir, "commented.pkg", zip.bytes(std::string("PK\x05\x06", 4) + " note"));
    const std::string whole = zip.bytes();
    std::string dirPastEnd = whole;
    // Without a comment the end record is the last 22 bytes, and the directory's offset takes its
    // bytes 16 to 19. The third byte from the end is therefore the offset's highest.
    dirPastEnd[whole.size() - 3] = '\x7f'; // the directory's offset, far beyond the file
    // The song's directory record claims more bytes than the file holds.
    std::string entryPastEnd = whole;
    // The first match is the record of "songs/"; searching on from 4 bytes after it finds the
    // song's.
    const size_t record =
        whole.find(std::string("PK\x01\x02", 4), whole.find(std::string("PK\x01\x02", 4)) + 4);
    // The compressed size takes bytes 20 to 23 of the record, low byte first, so this sets its
    // highest byte and 27 becomes 268435483.
    entryPastEnd[record + 23] = '\x10';
    // The comment comes after everything else, so both archives must give the same range.
    for (const std::string& path : {good, commented}) {
        SCOPED_TRACE(path);
        int64_t offset = -1, length = -1;
        std::string error;
        ASSERT_TRUE(pagehost::storedEntryRange(path, "songs/tonefall-theme.ogg", offset, length, error))
            << error;
        // By hand: the first entry takes 30 + 6 + 3 = 39 bytes, then come the song's 30 header
        // bytes, 24 of name and 3 of extra field, so its data starts at 96.
        EXPECT_EQ(offset, zip.dataOffset(1));
        EXPECT_EQ(length, 27);
    }
    // The archives are written while the table is built. The damaged directory is reported even
    // though entry "a" does not exist, so the directory is checked before a missing name is.
    struct Case {
        std::string path, entry, error;
    } cases[] = {
        {dir + "/none.pkg", "songs/tonefall-theme.ogg", "cannot open " + dir + "/none.pkg"},
        {write(dir, "short.pkg", "PK"), "a", dir + "/short.pkg is not a zip archive"},
        {write(dir, "words.pkg", std::string(100, 'w')), "a", dir + "/words.pkg is not a zip archive"},
        {good, "songs/other.ogg", "songs/other.ogg not found in " + good},
        {good, "songs/packed.ogg", "songs/packed.ogg is compressed in " + good},
        {write(dir, "dir.pkg", dirPastEnd), "a", dir + "/dir.pkg: damaged central directory"},
        {write(dir, "long.pkg", entryPastEnd), "songs/tonefall-theme.ogg",
         dir + "/long.pkg: entry songs/tonefall-theme.ogg runs past the end"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " " + c.entry);
        int64_t offset = -1, length = -1;
        std::string error;
        EXPECT_FALSE(pagehost::storedEntryRange(c.path, c.entry, offset, length, error));
        EXPECT_EQ(error, c.error);
        // A failed lookup must leave the caller's offset as it was.
        EXPECT_EQ(offset, -1);
    }
}

jvalue twice(JNIEnv*, jobject, const jvalue* args) {
    jvalue v{};
    v.i = args[0].i * 2;
    return v;
}

TEST(PageJni, ClassesMethodsReferencesAndExceptionsAsAVmHasThem) {
    pagehost::defineClass("test/Doubler", {{"twice", "(I)I", true, twice}});
    JNIEnv* env = pagehost::env();
    JavaVM* vm = pagehost::javaVM();
    void* got = nullptr;
    ASSERT_EQ(vm->GetEnv(&got, JNI_VERSION_1_6), JNI_OK);
    EXPECT_EQ(got, env);
    // Counts from here on are compared with these, since earlier code may have left references of
    // its own.
    const size_t locals = pagehost::localReferences(), globals = pagehost::globalReferences();

    jclass doubler = env->FindClass("test/Doubler");
    ASSERT_NE(doubler, nullptr);
    jmethodID m = env->GetStaticMethodID(doubler, "twice", "(I)I");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(env->CallStaticIntMethod(doubler, m, 21), 42);
    EXPECT_FALSE(env->ExceptionCheck());
    jobject global = env->NewGlobalRef(doubler);
    EXPECT_EQ(env->GetObjectRefType(global), JNIGlobalRefType);
    EXPECT_TRUE(env->IsSameObject(global, doubler));
    jstring text = env->NewStringUTF("caf\xC3\xA9");
    // The length is in bytes, not characters: the accented letter takes two, so four letters give
    // 5.
    EXPECT_EQ(env->GetStringUTFLength(text), 5);
    // The class and the string; the method ID is not a reference, and the global one is counted
    // apart.
    EXPECT_EQ(pagehost::localReferences(), locals + 2);
    EXPECT_EQ(pagehost::globalReferences(), globals + 1);
    env->DeleteLocalRef(text);
    env->DeleteLocalRef(doubler);
    env->DeleteGlobalRef(global);
    EXPECT_EQ(pagehost::localReferences(), locals);
    EXPECT_EQ(pagehost::globalReferences(), globals);

    // What is not there leaves a pending exception, as in a VM.
    EXPECT_EQ(env->FindClass("test/Missing"), nullptr);
    EXPECT_TRUE(env->ExceptionCheck());
    EXPECT_NE(pagehost::pendingException().find("NoClassDefFoundError"), std::string::npos)
        << pagehost::pendingException();
    // Most JNI calls must not be made while an exception is pending, so it is cleared before the
    // next lookup.
    env->ExceptionClear();
    EXPECT_EQ(pagehost::pendingException(), "");
    jclass again = env->FindClass("test/Doubler");
    EXPECT_EQ(env->GetStaticMethodID(again, "thrice", "(I)I"), nullptr);
    EXPECT_NE(pagehost::pendingException().find("NoSuchMethodError"), std::string::npos)
        << pagehost::pendingException();
    env->ExceptionClear();
    env->DeleteLocalRef(again);

    // Other threads get no environment.
    jint attached = JNI_OK;
    // Starts from JNI_OK, so the check passes only if GetEnv really refused; join() makes the
    // result ready to read.
    std::thread([&] { attached = vm->GetEnv(&got, JNI_VERSION_1_6); }).join();
    EXPECT_EQ(attached, JNI_EDETACHED);
}

// The activity's startIO hands the song over through the library's native load, on
// the calling thread; without a song it hands nothing over.
TEST(PageActivity, StartIoHandsTheSongOverOnce) {
    JNIEnv* env = pagehost::env();
    for (bool withSong : {true, false}) {
        SCOPED_TRACE(withSong ? "a song" : "no song");
        // The record outlives a pass, so without this the second would still show the first one's
        // call.
        g_loaded = {};
        pagehost::defineActivity(withSong ? pagehost::SongRange{"/tonefall.pkg", 123, 4567}
                                          : pagehost::SongRange{});
        const int before = pagehost::activityCalls("startIO");
        const size_t locals = pagehost::localReferences();
        jclass activity = env->FindClass("org/tonefall/AppActivity");
        ASSERT_NE(activity, nullptr);
        jmethodID startIO = env->GetStaticMethodID(activity, "startIO", "()V");
        ASSERT_NE(startIO, nullptr) << pagehost::pendingException();
        env->CallStaticVoidMethod(activity, startIO);
        EXPECT_FALSE(env->ExceptionCheck()) << pagehost::pendingException();
        env->DeleteLocalRef(activity);
        EXPECT_EQ(pagehost::activityCalls("startIO"), before + 1);
        // The string and array made for the native load must have been released by the time
        // startIO returns.
        EXPECT_EQ(pagehost::localReferences(), locals);
        EXPECT_EQ(g_loaded.calls, withSong ? 1 : 0);
        if (withSong) {
            EXPECT_EQ(g_loaded.path, "/tonefall.pkg");
            EXPECT_EQ(g_loaded.range, (std::vector<jlong>{123, 4567}));
        }
    }
}

} // namespace
