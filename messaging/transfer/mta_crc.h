// The CRC-32 (reflected, polynomial 0xEDB88320, initial 0xFFFFFFFF, final
// complement) that the generic list hashes its keys with; the table is made
// by the compiler.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace qx::transfer {

constexpr std::array<std::uint32_t, 256> MakeCrcTable() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        table[n] = c;
    }
    return table;
}

inline constexpr std::array<std::uint32_t, 256> kCrcTable = MakeCrcTable();
static_assert(kCrcTable[1] == 0x77073096u && kCrcTable[255] == 0x2D02EF8Du);

// The CRC of "units" UTF-16 units taken as UTF-16LE bytes.
constexpr std::uint32_t KeyHash(const char16_t* key, std::size_t units) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < units; ++i) {
        for (unsigned byte : {static_cast<unsigned>(key[i] & 0xFF), static_cast<unsigned>(key[i] >> 8)})
            crc = kCrcTable[(crc ^ byte) & 0xFF] ^ (crc >> 8);
    }
    return ~crc;
}

}  // namespace qx::transfer
