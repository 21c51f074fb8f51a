// Preloaded into the tonefall command: a thread of native code that crashes once the
// file that CRASH_WHEN names has something in it (the trace's first line: the game
// runs), as a fault in a driver would while the game runs.
#include <cstdlib>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void* crashWhenAsked(void* path) {
    struct stat st {};
    while (stat(static_cast<const char*>(path), &st) != 0 || st.st_size == 0)
        usleep(10000);
    *static_cast<volatile int*>(nullptr) = 1;
    return nullptr;
}

__attribute__((constructor)) void startCrashThread() {
    const char* path = std::getenv("CRASH_WHEN");
    pthread_t thread;
    if (path && *path && pthread_create(&thread, nullptr, crashWhenAsked, const_cast<char*>(path)) == 0)
        pthread_detach(thread);
}

} // namespace
