#pragma once

#include <cstdint>
#include <random>

namespace engine {

// The engine-wide random generator, seeded once from std::random_device on first use.
std::mt19937& sharedRandomEngine();
// Reseeds the shared generator (tests and reproducible runs).
void seedSharedRandomEngine(uint32_t seed);

} // namespace engine
