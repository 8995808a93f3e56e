// The server state record: which kinds of LDAP access are enabled, filled from
// the configuration library at start-up and on reload, and read by the daemon,
// the connection handler and the bind decoder. One process-wide instance.
//
// Thread-safety: written on the server thread at start-up and on the control
// thread by a reload (control code 173) while workers read it: every word is
// an atomic (seq_cst, the default; each word stands on its own), and either
// value of a word that a reload is changing is acceptable to its readers.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

// 13 32-bit words; the order is fixed: the changed flags follow the flags.
struct SdServerState {
    std::atomic<std::int32_t> plain_ldap_enabled;      // 0: initial 1
    std::atomic<std::int32_t> ssl_ldap_enabled;        // 1: initial 0
    std::atomic<std::int32_t> third_flag;              // 2: initial 1; read by nothing in this program
    std::atomic<std::int32_t> simple_bind_allowed;     // 3: initial 1
    std::atomic<std::int32_t> anonymous_bind_allowed;  // 4: initial 1
    std::atomic<std::int32_t> server_disabled;         // 5: initial 0
    std::atomic<std::int32_t> changed[6];              // 6-11: word i changed by the last load
    std::atomic<std::int32_t> further_changed;         // 12: only ever cleared
};
static_assert(sizeof(SdServerState) == 13 * 4);
static_assert(std::atomic<std::int32_t>::is_always_lock_free);

inline constexpr int kSdStateFlagCount = 6;

// Returns the address of flag word "i" (0 to 5) of "state".
// REQUIRES: 0 <= i < kSdStateFlagCount.
std::atomic<std::int32_t>* srv_state_flag(SdServerState* state, int i);

// Writes the initial values into "state".
void srv_state_init(SdServerState* state);

// Returns the process-wide record.
SdServerState* srv_state();

// Sizes of the record that the configuration library fills. On the wire of
// that interface: DO NOT CHANGE.
inline constexpr std::size_t kSdInternetDataBytes = 1068;
inline constexpr std::size_t kSdInternetSuffixChars = 262;  // UTF-16 units, terminator included

// The configuration library's record, little-endian as the machine is.
struct SdInternetData {
    std::uint32_t flags[6];                   // bytes 0-23: words 0 to 5 of the state record
    std::uint8_t unused[520];                 // bytes 24-543: filled by the library, not read here
    char16_t suffix[kSdInternetSuffixChars];  // bytes 544-1067: the directory suffix, terminated
};
static_assert(sizeof(SdInternetData) == kSdInternetDataBytes);
static_assert(offsetof(SdInternetData, suffix) == 544);
