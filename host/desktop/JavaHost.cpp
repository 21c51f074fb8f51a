#include "host/desktop/JavaHost.h"

#include "engine/Log.h"
#include "host/common/Utf8.h"
#include "host/desktop/JavaRuntime.h"

#include <algorithm>
#include <atomic>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <langinfo.h>
#include <mutex>
#include <unistd.h>
#include <vector>

namespace host {

namespace {
JavaVM* g_vm = nullptr;

// UTF-8 as UTF-16 code units. NewStringUTF expects the JVM's modified UTF-8, in
// which a character beyond U+FFFF is not a four-byte sequence. A byte that is
// not part of valid UTF-8 becomes U+FFFD.
std::vector<jchar> utf16(const std::string& s) {
    std::vector<jchar> out;
    for (size_t i = 0; i < s.size();) {
        uint32_t c = 0;
        size_t len = 1;
        if (!host::decodeUtf8(s, i, c, len)) {
            c = 0xFFFD;
            len = 1;
        }
        if (c >= 0x10000) {
            c -= 0x10000;
            out.push_back(static_cast<jchar>(0xD800 + (c >> 10)));
            out.push_back(static_cast<jchar>(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(static_cast<jchar>(c));
        }
        i += len;
    }
    return out;
}

jstring newStringOrNull(JNIEnv* env, const std::string& s) {
    if (s.empty())
        return nullptr;
    const std::vector<jchar> units = utf16(s);
    return env->NewString(units.data(), static_cast<jsize>(units.size()));
}

// The JVM names files in the encoding of the locale it starts in; in the C locale
// that is ASCII and a song whose name holds any other character cannot be found.
// File names here are UTF-8: start the JVM in a UTF-8 locale.
void useUtf8FileNames() {
    const char* previous = std::setlocale(LC_CTYPE, nullptr);
    const std::string saved = previous ? previous : "C";
    const char* codeset = std::setlocale(LC_CTYPE, "") ? nl_langinfo(CODESET) : nullptr;
    const bool utf8 = codeset && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
    std::setlocale(LC_CTYPE, saved.c_str());
    if (utf8)
        return;
    // LC_ALL outranks LC_CTYPE; replace whichever decides.
    setenv(std::getenv("LC_ALL") && *std::getenv("LC_ALL") ? "LC_ALL" : "LC_CTYPE", "C.UTF-8", 1);
}

// The VM holds file names as text, and a name whose bytes are not UTF-8 (Linux
// names are bytes) cannot make the trip. Such a file or folder is opened here and
// named to the VM through its descriptor, which stays open for the process.
std::string nameForJava(const std::string& path) {
    if (path.empty() || isUtf8(path))
        return path;
    const int fd = open(path.c_str(), O_PATH | O_CLOEXEC);
    return fd < 0 ? path : "/proc/self/fd/" + std::to_string(fd);
}

std::string describePendingException(JNIEnv* env) {
    jthrowable thrown = env->ExceptionOccurred();
    env->ExceptionClear();
    if (!thrown)
        return "unknown error";
    std::string text = "Java exception";
    jclass throwable = env->FindClass("java/lang/Throwable");
    jmethodID toString =
        throwable ? env->GetMethodID(throwable, "toString", "()Ljava/lang/String;") : nullptr;
    if (toString) {
        auto s = static_cast<jstring>(env->CallObjectMethod(thrown, toString));
        if (s && !env->ExceptionCheck()) {
            const char* chars = env->GetStringUTFChars(s, nullptr);
            if (chars) {
                text = chars;
                env->ReleaseStringUTFChars(s, chars);
            }
        }
    }
    env->ExceptionClear();
    return text;
}

// What the VM says of itself (HotSpot's own lines, not the host's System.err) comes
// through our vfprintf hook instead of going raw to stdout. While the VM starts, the
// lines are kept to name why it could not; later ones are warnings in the log.
std::mutex g_vmLinesMutex;
std::string g_vmPartialLine;
std::vector<std::string> g_vmStartLines;
std::atomic<bool> g_vmStarted{false};
// The line for a fatal error once the VM runs: made ahead, as the VM's abort hook
// then runs in its crash handler, where only write() is safe.
char g_vmFatalLine[256] = "tonefall: the Java VM stopped on a fatal error\n";

void vmLine(const std::string& line) {
    if (g_vmStarted) {
        engine::platformLog(engine::LOG_WARN, "java", "%s", line.c_str());
        return;
    }
    g_vmStartLines.push_back(line);
    engine::platformLog(engine::LOG_INFO, "java", "%s", line.c_str());
}

jint JNICALL vmVfprintf(FILE*, const char* format, va_list args) {
    char text[2048];
    const int n = std::vsnprintf(text, sizeof text, format, args);
    if (n <= 0)
        return n;
    std::lock_guard<std::mutex> lock(g_vmLinesMutex);
    g_vmPartialLine.append(text, std::min(static_cast<size_t>(n), sizeof text - 1));
    for (size_t end; (end = g_vmPartialLine.find('\n')) != std::string::npos;) {
        std::string line = g_vmPartialLine.substr(0, end);
        g_vmPartialLine.erase(0, end + 1);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            vmLine(line);
    }
    return n;
}

// The line of the VM's start-up output that says why it did not start: not its
// heading, its echo of JAVA_TOOL_OPTIONS or a stack frame.
std::string vmStartFailure() {
    std::lock_guard<std::mutex> lock(g_vmLinesMutex);
    if (!g_vmPartialLine.empty()) {
        g_vmStartLines.push_back(g_vmPartialLine);
        g_vmPartialLine.clear();
    }
    for (const std::string& raw : g_vmStartLines) {
        std::string line = raw;
        while (!line.empty() && (line.front() == '#' || line.front() == ' '))
            line.erase(0, 1);
        if (line.empty() || line.rfind("Error occurred during initialization of VM", 0) == 0 ||
            line.rfind("Picked up ", 0) == 0 || line.rfind("\tat ", 0) == 0 || line.rfind("Error: ", 0) == 0)
            continue;
        // "java.lang.Error: Properties init: ..." says no more than its message.
        if (line.rfind("java.", 0) == 0 && line.find(": ") != std::string::npos)
            line.erase(0, line.find(": ") + 2);
        return line;
    }
    return "";
}

// The VM's end on a fatal error (it could not start, ran out of memory, or a crash
// in native code): one line and 1, instead of its report, a core file or a report
// file in the working folder.
void JNICALL vmAbort() {
    if (!g_vmStarted) {
        const std::string why = vmStartFailure();
        std::fprintf(stderr, "tonefall: cannot start the Java VM%s%s\n", why.empty() ? "" : ": ",
                     why.c_str());
        std::fflush(stderr);
        _exit(1);
    }
    const ssize_t written = write(STDERR_FILENO, g_vmFatalLine, std::strlen(g_vmFatalLine));
    (void)written;
    _exit(1);
}

// The options that route the VM's own output and its fatal errors through the hooks
// above. With --verbose the report of a fatal error goes to stderr whole; without,
// the VM keeps it to itself.
void addVmReportOptions(std::vector<JavaVMOption>& options, bool verbose) {
    std::snprintf(g_vmFatalLine, sizeof g_vmFatalLine, "tonefall: the Java VM stopped on a fatal error%s\n",
                  verbose ? " (its report is above)" : " (--verbose shows its report)");
    static char vfprintfName[] = "vfprintf", abortName[] = "abort";
    static char noCore[] = "-XX:-CreateCoredumpOnCrash";
    static char quietReport[] = "-XX:+SuppressFatalErrorMessage";
    static char reportToStderr[] = "-XX:+ErrorFileToStderr";
    JavaVMOption hook{};
    hook.optionString = vfprintfName;
    hook.extraInfo = reinterpret_cast<void*>(&vmVfprintf);
    options.push_back(hook);
    hook.optionString = abortName;
    hook.extraInfo = reinterpret_cast<void*>(&vmAbort);
    options.push_back(hook);
    options.push_back(JavaVMOption{noCore, nullptr});
    options.push_back(JavaVMOption{verbose ? reportToStderr : quietReport, nullptr});
}
} // namespace

JavaVM* javaVM() {
    return g_vm;
}

void prepareJavaHostEnvironment() {
    useUtf8FileNames();
}

bool startJavaHost(const JavaHostConfig& config, std::string& error) {
    if (g_vm) {
        error = "the Java host is already running";
        return false;
    }
    const std::string optionTexts[] = {
        "-Djava.class.path=" + nameForJava(config.classPath),
        "-Djava.library.path=" + nameForJava(config.libraryPath),
        std::string("-Dtonefall.verbose=") + (config.verbose ? "true" : "false"),
        // The VM leaves SIGINT, SIGTERM and SIGHUP to us. Its own handlers would run
        // the process's exit handlers on a VM thread while the engine thread still draws.
        "-Xrs",
        // The process leaves without destroying the VM, so nothing would remove the VM's
        // files in the temporary folder: keep it from making them (the performance data
        // file and the attach socket).
        "-XX:-UsePerfData",
        "-XX:+DisableAttachMechanism",
        // The host class loads our library: newer VMs warn about that unless told it may.
        "--enable-native-access=ALL-UNNAMED",
        // The host runs little Java: one collector thread instead of a set sized for the
        // machine, and the quick compiler only, on one thread. Less to start, less memory.
        "-XX:+UseSerialGC",
        "-XX:TieredStopAtLevel=1",
        "-XX:CICompilerCount=1",
    };
    std::vector<JavaVMOption> options;
    for (const std::string& text : optionTexts)
        options.push_back(JavaVMOption{const_cast<char*>(text.c_str()), nullptr});
    addVmReportOptions(options, config.verbose);
    JavaVMInitArgs args{};
    args.version = JNI_VERSION_1_8;
    args.nOptions = static_cast<jint>(options.size());
    args.options = options.data();
    args.ignoreUnrecognized = JNI_FALSE;
    const CreateJavaVMFunction createJavaVM = loadJavaVM(error);
    if (!createJavaVM)
        return false;
    engine::platformLog(engine::LOG_DEBUG, "tonefall", "Java VM: %s", loadedJavaVMPath().c_str());
    useUtf8FileNames();
    JNIEnv* env = nullptr;
    if (createJavaVM(&g_vm, reinterpret_cast<void**>(&env), &args) != JNI_OK) {
        g_vm = nullptr;
        const std::string why = vmStartFailure();
        error = "cannot start the Java VM" + (why.empty() ? "" : ": " + why);
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(g_vmLinesMutex);
        g_vmStarted.store(true);
    }
    // The VM sets the C library's locale from the environment as it starts; numbers
    // that we write (the trace, the log) are the C locale's, whatever the user's
    // language: a decimal comma is no JSON. The game's threads do not run yet.
    std::setlocale(LC_NUMERIC, "C");
    jclass activity = env->FindClass("org/tonefall/AppActivity");
    if (!activity) {
        error = "host class org.tonefall.AppActivity not found in " + config.classPath + ": " +
                describePendingException(env);
        return false;
    }
    jmethodID onCreate = env->GetStaticMethodID(activity, "onCreate",
                                                "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;)V");
    if (!onCreate) {
        error = "host class has no onCreate: " + describePendingException(env);
        return false;
    }
    jstring song = newStringOrNull(env, nameForJava(config.songPath));
    jstring package = newStringOrNull(env, nameForJava(config.packagePath));
    jstring entry = newStringOrNull(env, config.packageEntry);
    env->CallStaticVoidMethod(activity, onCreate, song, package, entry);
    if (env->ExceptionCheck()) {
        error = "the host could not start: " + describePendingException(env);
        return false;
    }
    env->DeleteLocalRef(activity);
    if (song)
        env->DeleteLocalRef(song);
    if (package)
        env->DeleteLocalRef(package);
    if (entry)
        env->DeleteLocalRef(entry);
    return true;
}

} // namespace host
