// The volume configuration of libkwhal.so from etc/kwhal.conf.
#include "platform/kwhal/kwhal_cfg.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>

namespace {

// Hands out configuration handles and, for a live handle, fills the caller's block with volume
// weights. A read starts from default weights, lets the parser overwrite those the file names, and
// copies them out only once the whole file has parsed. The mutex guards just the handle set and
// its counter.
constexpr std::size_t kMaxConfigLine = 256;

std::mutex g_mu;
std::set<KWhal_Iface> g_handles;   // guarded by g_mu
KWhal_Iface g_next = 0x4B570001u;  // guarded by g_mu

bool ParseWeights(std::istream& in, std::uint32_t weights[kKWhal_MaxVolumes]) {
    for (std::string line; std::getline(in, line);) {
        if (line.size() > kMaxConfigLine) return false;
        if (auto hash = line.find('#'); hash != std::string::npos) line.resize(hash);
        std::istringstream words(line);
        std::string kind;
        // The same file also lists spans and channels, so other kinds are skipped here, not
        // rejected.
        if (!(words >> kind) || kind != "volume") continue;
        std::string position, weight, extra;
        if (!(words >> position >> weight) || (words >> extra)) return false;
        auto number = [](const std::string& text, unsigned long long limit, unsigned long long* out) {
            // At most ten digits keeps std::stoull from overflowing; 4294967296 passes this test
            // and then fails the limit.
            if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos)
                return false;
            *out = std::stoull(text);
            return *out <= limit;
        };
        unsigned long long p = 0, w = 0;
        if (!number(position, kKWhal_MaxVolumes - 1, &p) || !number(weight, 0xFFFFFFFFull, &w)) return false;
        // A repeated position keeps its last weight.
        weights[p] = static_cast<std::uint32_t>(w);
    }
    return true;
}

}  // namespace

extern "C" {

KWhal_Iface KWhal_cfgAcquireInterface(int, int) {
    std::lock_guard<std::mutex> lock(g_mu);
    KWhal_Iface h = g_next++;
    // Zero stands for no interface, so a wrapped counter skips it.
    if (g_next == 0) g_next = 1;
    g_handles.insert(h);
    return h;
}

int KWhal_cfgReleaseInterface(KWhal_Iface h) {
    std::lock_guard<std::mutex> lock(g_mu);
    return g_handles.erase(h) ? 0 : kKWhal_ErrBadDevice;
}

int KWhal_cfgPlatformGetVolConfig(KWhal_Iface h, std::uint32_t id, void* block, std::uint32_t bytes) {
    {
        // The lock ends with this block, so file reading does not hold up other callers.
        std::lock_guard<std::mutex> lock(g_mu);
        if (!g_handles.count(h)) return kKWhal_ErrBadDevice;
    }
    if (id != kKWhal_VolConfigId || block == nullptr || bytes < kKWhal_VolConfigBytes)
        return kKWhal_ErrBadArg;
    std::uint32_t weights[kKWhal_MaxVolumes];
    for (auto& w : weights) w = kKWhal_DefaultVolumeWeight;
    if (const char* root = std::getenv("QX_ROOT")) {
        std::ifstream f(std::string(root) + "/etc/kwhal.conf");
        if (f && !ParseWeights(f, weights)) return kKWhal_ErrBadConfig;
    }
    auto* out = static_cast<unsigned char*>(block);
    std::memset(out, 0, kKWhal_VolConfigBytes);
    // Position 2 lands at byte 20 + 96 * 2 = 212; the last, 14, ends at byte 1368 of 1448.
    for (std::size_t i = 0; i < kKWhal_MaxVolumes; ++i)
        std::memcpy(out + kKWhal_VolWeightOffset + kKWhal_VolEntryBytes * i, &weights[i], sizeof weights[i]);
    return 0;
}

}  // extern "C"
