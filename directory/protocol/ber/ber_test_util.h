// Helpers shared by the codec's tests: hex conversion, elements over bytes, and
// a capture of the codec's trace lines.
//
// Thread-safety: tests only; the capture is process-wide and not locked.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "directory/protocol/ber/ber.h"
#include "directory/protocol/ber/ber_internal.h"
#include "tests/support/hex.h"

namespace qx::ber::test {

using Bytes = std::vector<std::uint8_t>;

// "30 03 02 01 05" (spaces optional) to octets.
inline Bytes FromHex(const std::string& hex) {
    const std::string bytes = qx::testing::HexToBytes(hex);
    return Bytes(bytes.begin(), bytes.end());
}

inline std::string ToHex(const std::uint8_t* p, std::size_t n) {
    return qx::testing::BytesToHex(std::string_view(reinterpret_cast<const char*>(p), n), ' ');
}

inline std::string ToHex(const Bytes& b) {
    return ToHex(b.data(), b.size());
}

// Octets written to "ber" so far (buf..ptr).
inline Bytes Written(const BerElement* ber) {
    if (ber->ber_buf == nullptr) return {};
    return Bytes(reinterpret_cast<const std::uint8_t*>(ber->ber_buf),
                 reinterpret_cast<const std::uint8_t*>(ber->ber_ptr));
}

// A readable element over a copy of "bytes"; free with ber_free(ber, 1).
inline BerElement* Reader(const Bytes& bytes) {
    berval bv{static_cast<ber_len_t>(bytes.size()),
              const_cast<char*>(reinterpret_cast<const char*>(bytes.data()))};
    return ber_init_v3(&bv);
}

// Collects the codec's trace lines while alive.
class TraceCapture {
  public:
    TraceCapture() {
        Lines().clear();
        internal::SetTraceSinkForTest(&Sink);
    }
    ~TraceCapture() { internal::SetTraceSinkForTest(nullptr); }
    const std::vector<std::string>& lines() const { return Lines(); }
    std::string Joined() const {
        std::string all;
        for (const auto& l : Lines()) all += l;
        return all;
    }

  private:
    static std::vector<std::string>& Lines() {
        static std::vector<std::string> lines;
        return lines;
    }
    static void Sink(unsigned long, const char* text) { Lines().emplace_back(text); }
};

}  // namespace qx::ber::test
