// Limits of the directory server that an operator may set in the registry,
// applied once at start-up before the daemon accepts connections.
//
// Thread-safety: call on the server thread before any connection exists.
#pragma once

#include <cstdint>

// Bounds of the "MaxPduBytes" setting: below the floor an ordinary search
// request with its controls no longer fits; above the ceiling one request could
// again pin a large share of the server's memory.
inline constexpr std::uint32_t kSrvMinPduBytes = 64u << 10;
inline constexpr std::uint32_t kSrvMaxPduBytes = 256u << 20;

// Reads "MaxPduBytes" (a decimal string) under the directory server's registry
// key and makes it the BER codec's limit of one incoming PDU. Returns the limit
// in force. An absent value keeps the codec's default; a value that is not a
// number or lies outside [kSrvMinPduBytes, kSrvMaxPduBytes] is traced and
// ignored, so the limit can be set but never switched off.
std::uint32_t srv_ApplyPduLimit();
