// UUID text: the one place where a UUID turns into its text and back, in the
// RPC runtime's form "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" (lower-case hex).
// A UUID is held in the Windows GUID layout: Data1, Data2 and Data3 are
// numbers, stored little-endian in the 16 bytes of a database column or a
// file; Data4 is 8 plain bytes. So the text of stored bytes
// 33 22 11 00 55 44 77 66 88 99 .. is "00112233-4455-6677-8899-...".
//
// Thread-safety: every function is pure. Ownership: callers own every buffer.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// Status codes of the RPC runtime. DO NOT RENUMBER: they are Windows' numbers.
inline constexpr long RPC_S_OK = 0;
inline constexpr long RPC_S_INVALID_STRING_UUID = 1705;

struct UUID {
    std::uint32_t Data1 = 0;
    std::uint16_t Data2 = 0;
    std::uint16_t Data3 = 0;
    std::uint8_t Data4[8] = {};
};
static_assert(sizeof(UUID) == 16);

inline constexpr std::size_t kUuidBytes = 16;
inline constexpr std::size_t kUuidTextLength = 36;  // without a terminator

// The UUID of 16 stored bytes (first three fields little-endian), on any host.
UUID UuidFromBytes(std::span<const std::uint8_t, kUuidBytes> bytes);
// The 16 stored bytes of "uuid". OUT: "bytes".
void UuidToBytes(const UUID& uuid, std::span<std::uint8_t, kUuidBytes> bytes);

// OUT: "text" gets the 36-character lower-case form of "uuid". Returns RPC_S_OK.
long UuidToStringW(const UUID& uuid, std::u16string& text);
// The text of 16 stored bytes; "bytes" of another length give an empty text.
std::u16string UuidTextOfBytes(std::span<const std::uint8_t> bytes);

// Reads the 36-character form (hex digits of either case, '-' at 8, 13, 18
// and 23; no braces, no blanks). Returns RPC_S_OK with *uuid set, or
// RPC_S_INVALID_STRING_UUID with *uuid unchanged. A null "text", as the RPC
// runtime has it, gives the nil UUID.
long UuidFromStringW(const char16_t* text, UUID* uuid);
long UuidFromStringW(std::u16string_view text, UUID* uuid);

// OUT *uuid: a new random UUID (version 4, variant 10) from the kernel's random
// source. Returns RPC_S_OK, or RPC_S_UUID_NO_ADDRESS with the nil UUID when the
// random source cannot be read.
inline constexpr long RPC_S_UUID_NO_ADDRESS = 1739;
long UuidCreate(UUID* uuid);
