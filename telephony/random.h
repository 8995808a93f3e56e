// The provider's random delays.
//
// Thread-safety: any thread; draws are serialised on one generator.
#pragma once

#include <cstdint>

// Returns low + k * step for a uniformly drawn k in 0..(high - low) / step;
// "high" when high is not above low, when low + step passes high, or when
// "step" is 0. The generator (std::mt19937) is seeded from the time in seconds
// on the first draw of the process.
std::uint32_t KWtl_RandomInRange(std::uint32_t low, std::uint32_t high, std::uint32_t step);

// Tests only: reseeds the generator with "seed" (and counts it as seeded).
void KWtl_SeedRandomForTesting(std::uint32_t seed);
