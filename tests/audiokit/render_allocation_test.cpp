// Counts every allocation made on the render thread while render() runs.
#include "Sanitizers.h"
#include "player_harness.h"
#include "test_songs.h"

#include <atomic>
#include <cstddef>
#include <gtest/gtest.h>
#include <sndfile.h>

namespace {
thread_local bool t_counting = false;
std::atomic<long> g_allocations{0};
void count() {
    if (t_counting) {
        g_allocations.fetch_add(1, std::memory_order_relaxed);
    }
}
} // namespace

#if TONEFALL_TEST_SANITIZED
// The sanitizers own malloc; they offer hooks instead.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*));
namespace {
void mallocHook(const volatile void*, size_t) {
    count();
}
void freeHook(const volatile void*) {}
const int g_hooks = __sanitizer_install_malloc_and_free_hooks(mallocHook, freeHook);
} // namespace
#else
// Replacing the allocator of the whole program with counting forwarders.
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);

void* malloc(size_t n) {
    count();
    return __libc_malloc(n);
}
void* calloc(size_t n, size_t size) {
    count();
    return __libc_calloc(n, size);
}
void* realloc(void* p, size_t n) {
    count();
    return __libc_realloc(p, n);
}
void* memalign(size_t alignment, size_t n) {
    count();
    return __libc_memalign(alignment, n);
}
void* aligned_alloc(size_t alignment, size_t n) {
    count();
    return __libc_memalign(alignment, n);
}
int posix_memalign(void** out, size_t alignment, size_t n) {
    count();
    *out = __libc_memalign(alignment, n);
    return *out ? 0 : 12;
}
void free(void* p) {
    __libc_free(p);
}
}
#endif

using audiokit::AudioFilePlayer;
using namespace audiokit_test;

// Every path of render(): requests, playing, the end of the song with the
// handler's pause, the fade, stopped, and the observer.
TEST(RenderAllocation, RenderAllocatesNothing) {
    // The counter itself must see an allocation, or the test proves nothing.
    static int* volatile sink;
    t_counting = true;
    sink = new int(1);
    t_counting = false;
    delete sink;
    ASSERT_EQ(g_allocations.exchange(0), 1);

    const std::string path = scratchDir("alloc") + "/song.ogg";
    ASSERT_TRUE(
        support::writeSong(path, {SF_FORMAT_OGG | SF_FORMAT_VORBIS, 48000, 2}, 6000, support::sweeps));
    PlayerEvents events;
    AudioFilePlayer player(&events, PlayerEvents::handler, 44100, 0);
    events.player = &player;
    events.pauseOnEnd = true;
    events.renderThread = std::this_thread::get_id();
    std::atomic<int> observed{0};
    audiokit::setPlayerEventObserver([](void* user, int, void*) { ++*static_cast<std::atomic<int>*>(user); },
                                     &observed);
    player.open(path.c_str(), 0, static_cast<int>(fileSize(path)));
    ASSERT_EQ(events.waitForLoad(), AudioFilePlayer::EVENT_LOADED);

    std::vector<float> out(2 * 512);
    int wrote = 0;
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 20; ++i) {
            ASSERT_TRUE(waitBuffered(player, 512));
            t_counting = true;
            if (i == 0) {
                player.play(true);
                player.syncMode = 2;
            }
            wrote += player.render(out.data(), false, 512, 1.0f);
            t_counting = false;
        }
    }
    audiokit::setPlayerEventObserver(nullptr, nullptr);
    EXPECT_EQ(g_allocations.load(), 0);
    EXPECT_EQ(events.ends.load(), 3);
    EXPECT_GE(observed.load(), 4); // the load and the ends
    EXPECT_GT(wrote, 3 * 10);
    EXPECT_LT(wrote, 3 * 20);
}
