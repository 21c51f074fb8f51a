#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

// The leak check at exit must survive a dynamic TLS block that starts 16 bytes
// into a page: the leak checker once took the 16 bytes before such a block for
// its bounds, read a heap chunk's header instead and crashed its tracer. Here the
// heap is walked until the next block of that size lands there; the check itself
// runs when the program exits, so ctest sees the crash as this test's failure.
TEST(LeakCheck, SurvivesADynamicTlsBlockThatStartsSixteenBytesIntoAPage) {
    void* library = dlopen(TONEFALL_TLS_BLOCK, RTLD_NOW);
    ASSERT_NE(library, nullptr) << dlerror();
    auto touch = reinterpret_cast<char* (*)()>(dlsym(library, "touchTlsBlock"));
    ASSERT_NE(touch, nullptr);

    // Blocks of the library's TLS size come one after another from the same run
    // of the heap; step through them until the next one sits where the fault was.
    std::vector<void*> steps;
    steps.reserve(100000);
    steps.push_back(std::malloc(24));
    steps.push_back(std::malloc(24));
    const intptr_t stride = reinterpret_cast<intptr_t>(steps[1]) - reinterpret_cast<intptr_t>(steps[0]);
    while (steps.size() < steps.capacity() &&
           (reinterpret_cast<uintptr_t>(steps.back()) + stride) % 4096 != 16)
        steps.push_back(std::malloc(24));
    const uintptr_t block = reinterpret_cast<uintptr_t>(touch());
    for (void* p : steps)
        std::free(p);
    ASSERT_EQ(block % 4096, 16u) << "the heap did not give the layout this test needs";
}
