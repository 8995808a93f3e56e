#include "telephony/random.h"

#include <ctime>
#include <mutex>
#include <random>

namespace {

std::mutex g_mu;
std::mt19937 g_gen;  // guarded by g_mu
bool g_seeded;       // guarded by g_mu

}  // namespace

std::uint32_t KWtl_RandomInRange(std::uint32_t low, std::uint32_t high, std::uint32_t step) {
    // A step of 0 has no values to give; unsigned sums are checked without wrapping.
    if (high <= low || step == 0 || step > high - low) return high;
    std::uint32_t n = (high - low) / step;
    std::lock_guard lk(g_mu);
    if (!g_seeded) {
        g_gen.seed(static_cast<std::uint32_t>(std::time(nullptr)));
        g_seeded = true;
    }
    std::uint32_t r = static_cast<std::uint32_t>(g_gen());
    return low + (r % (n + 1)) * step;
}

void KWtl_SeedRandomForTesting(std::uint32_t seed) {
    std::lock_guard lk(g_mu);
    g_gen.seed(seed);
    g_seeded = true;
}
