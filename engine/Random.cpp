/*
 * Returns the same function-local generator on every call, so a reseed restarts the sequence for
 * all its users.
 */
#include "engine/Random.h"

namespace engine {

namespace {
std::mt19937 makeSeeded() {
    std::random_device device;
    return std::mt19937(device());
}
} // namespace

std::mt19937& sharedRandomEngine() {
    static std::mt19937 engine = makeSeeded();
    return engine;
}

void seedSharedRandomEngine(uint32_t seed) {
    sharedRandomEngine().seed(seed);
}

} // namespace engine
