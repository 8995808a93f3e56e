// UUID text in the RPC runtime's form over the Windows GUID layout.
#include "platform/uuid/uuid.h"

#include <sys/random.h>

#include <array>
#include <cerrno>

namespace {

constexpr char16_t kHex[] = u"0123456789abcdef";
// Where each of the 16 bytes of the UUID, in text order, sits among the stored bytes.
constexpr std::array<int, 16> kTextOrder = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};

// Positions count characters of the finished text, dashes included, so the reader and the writer
// can share this test.
bool IsDash(std::size_t i) {
    return i == 8 || i == 13 || i == 18 || i == 23;
}

// Takes either case. The -1 must be tested before the value is shifted or combined.
int HexValue(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

}  // namespace

UUID UuidFromBytes(std::span<const std::uint8_t, kUuidBytes> b) {
    UUID u;
    // Shifting values instead of copying memory gives the same number on any host: 33 22 11 00
    // becomes 0x00112233. The casts come first because a byte promotes to int, where a shift by 24
    // could reach the sign bit.
    u.Data1 = static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
              static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
    u.Data2 = static_cast<std::uint16_t>(b[4] | b[5] << 8);
    u.Data3 = static_cast<std::uint16_t>(b[6] | b[7] << 8);
    for (int i = 0; i < 8; ++i) u.Data4[i] = b[8 + i];
    return u;
}

void UuidToBytes(const UUID& u, std::span<std::uint8_t, kUuidBytes> b) {
    for (int i = 0; i < 4; ++i) b[i] = static_cast<std::uint8_t>(u.Data1 >> (8 * i));
    for (int i = 0; i < 2; ++i) b[4 + i] = static_cast<std::uint8_t>(u.Data2 >> (8 * i));
    for (int i = 0; i < 2; ++i) b[6 + i] = static_cast<std::uint8_t>(u.Data3 >> (8 * i));
    for (int i = 0; i < 8; ++i) b[8 + i] = u.Data4[i];
}

long UuidToStringW(const UUID& uuid, std::u16string& text) {
    std::array<std::uint8_t, kUuidBytes> b{};
    UuidToBytes(uuid, b);
    text.clear();
    text.reserve(kUuidTextLength);
    for (int i = 0; i < 16; ++i) {
        // The text's own length tells where a dash is due. After four bytes it is 8 long, so the
        // dash goes in before the fifth byte; the next ones fall at 13, 18 and 23.
        if (IsDash(text.size())) text.push_back(u'-');
        // For i = 0 this reads b[3], the high byte of Data1, since text shows numbers from the
        // high end while storage is little-endian.
        std::uint8_t v = b[kTextOrder[i]];
        text.push_back(kHex[v >> 4]);
        text.push_back(kHex[v & 0xF]);
    }
    return RPC_S_OK;
}

std::u16string UuidTextOfBytes(std::span<const std::uint8_t> bytes) {
    std::u16string text;
    // The length must be checked before first<kUuidBytes>(), which requires at least that many
    // bytes.
    if (bytes.size() != kUuidBytes) return text;
    UuidToStringW(UuidFromBytes(bytes.first<kUuidBytes>()), text);
    return text;
}

long UuidFromStringW(std::u16string_view text, UUID* uuid) {
    // With exactly 36 characters, 32 digits and 4 dashes, no index in the loop below can run past
    // the end.
    if (uuid == nullptr || text.size() != kUuidTextLength) return RPC_S_INVALID_STRING_UUID;
    // Digits are gathered here and *uuid is assigned after the loop, so a text refused halfway
    // leaves the caller's value alone.
    std::array<std::uint8_t, kUuidBytes> b{};
    std::size_t pos = 0;
    for (int i = 0; i < 16; ++i) {
        // The position moves past the dash only where one is due; elsewhere the short circuit
        // leaves pos on the next digit pair.
        if (IsDash(pos) && text[pos++] != u'-') return RPC_S_INVALID_STRING_UUID;
        int hi = HexValue(text[pos]), lo = HexValue(text[pos + 1]);
        if (hi < 0 || lo < 0) return RPC_S_INVALID_STRING_UUID;
        b[kTextOrder[i]] = static_cast<std::uint8_t>(hi << 4 | lo);
        pos += 2;
    }
    *uuid = UuidFromBytes(b);
    return RPC_S_OK;
}

long UuidFromStringW(const char16_t* text, UUID* uuid) {
    if (uuid == nullptr) return RPC_S_INVALID_STRING_UUID;
    if (text == nullptr) {
        *uuid = UUID{};
        return RPC_S_OK;
    }
    // A 36-character text stops at its terminator with n = 36. A longer one stops at 37, which the
    // length check in the other overload refuses.
    std::size_t n = 0;
    while (n <= kUuidTextLength && text[n] != 0) ++n;  // bounded: a longer text is refused
    return UuidFromStringW(std::u16string_view(text, n), uuid);
}

long UuidCreate(UUID* uuid) {
    std::uint8_t bytes[kUuidBytes];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
        // asks for the remainder until all 16 are there.
        ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            *uuid = UUID{};
            return RPC_S_UUID_NO_ADDRESS;
        }
        got += static_cast<std::size_t>(n);
    }
    UUID made = UuidFromBytes(bytes);
    // Replaces the top four bits with the version and keeps the 12 random ones: 0xABCD becomes
    // 0x4BCD. Working on the number, not on a stored byte, puts the 4 first in the third group of
    // the text.
    made.Data3 = static_cast<std::uint16_t>((made.Data3 & 0x0FFF) | 0x4000);
    // Sets the top two bits to 10 and keeps six: 0xFF becomes 0xBF. The fourth group therefore
    // starts with 8, 9, a or b.
    made.Data4[0] = static_cast<std::uint8_t>((made.Data4[0] & 0x3F) | 0x80);
    *uuid = made;
    return RPC_S_OK;
}
