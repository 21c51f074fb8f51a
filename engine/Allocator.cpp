#include "engine/Allocator.h"

#include <malloc.h>

namespace engine {

#if defined(__GLIBC__)
namespace {
// Memory freed at the top of the heap stays there up to this much.
constexpr int kTrimThreshold = 256 * 1024 * 1024;
// Blocks up to this size come from the heap, not from a mapping of their own. Setting
// the trim threshold ends glibc's own growing of the mapping threshold, so it is set too;
// 32 MiB is the largest it takes on 64-bit systems.
constexpr int kMmapThreshold = 32 * 1024 * 1024;
} // namespace
#endif

void tuneAllocator() {
#if defined(__GLIBC__)
    mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
    mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
#endif
}

} // namespace engine
