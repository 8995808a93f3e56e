// The call-router client API (CT_*, CTses_*, CTkvs_*) and the platform's
// service call KWtcr_AcquireService. There is no call router on Linux: the
// production form answers every call with kCTUnavailable (a status other than
// 1, the API's success), so callers fail loudly instead of pretending. Tests
// install a recording form (callrouter_recording.h) that logs every call and
// answers as told.
//
// Thread-safety: the production form keeps no state. Installing a form is for
// tests, before the calls they make. Ownership: handles are plain numbers.
#pragma once

#include <cstddef>
#include <cstdint>

// The API's success; any other status is a failure.
inline constexpr unsigned long kCTSuccess = 1;
// What the production form answers: no call router is reachable.
inline constexpr unsigned long kCTUnavailable = 2;
// The error number the production form puts into an error record.
inline constexpr std::uint32_t kCTErrorNoRouter = 1001;

using CTkvs_tHandle = std::uint32_t;
using CTses_tHandle = std::uint32_t;

// The error record: word 0 its size (kCTErrorRecordBytes), word 1 a key-value
// set of the caller's; the API fills the rest, the error number at byte 36.
inline constexpr std::uint32_t kCTErrorRecordBytes = 52;
struct CT_tError {
    std::uint32_t size;
    std::uint32_t kvs;
    std::uint32_t words[7];
    std::uint32_t error;
    std::uint32_t more[3];
};
static_assert(sizeof(CT_tError) == 52);
static_assert(offsetof(CT_tError, error) == 36);

extern "C" {
unsigned long CT_Initialize(CT_tError* error);
unsigned long CT_Shutdown(CT_tError* error);
unsigned long CTkvs_Create(CTkvs_tHandle* kvs, CT_tError* error);
unsigned long CTkvs_Destroy(CTkvs_tHandle kvs, CT_tError* error);
unsigned long CTkvs_PutString(CTkvs_tHandle kvs, std::uint32_t key, const char* value, CT_tError* error);
unsigned long CTkvs_PutUInt(CTkvs_tHandle kvs, std::uint32_t key, std::uint32_t value, CT_tError* error);
unsigned long CTkvs_PutUIntArray(CTkvs_tHandle kvs, std::uint32_t key, const std::uint32_t* values,
                                 std::uint32_t count, CT_tError* error);
unsigned long CTses_Create(CTses_tHandle* session, const char* app_profile, std::uint32_t flags,
                           CTkvs_tHandle kvs, CT_tError* error, void* reserved);
unsigned long CTses_Destroy(CTses_tHandle session, CTkvs_tHandle kvs, CT_tError* error, void* reserved);
unsigned long KWtcr_AcquireService(CTses_tHandle session, std::uint32_t flags, CTkvs_tHandle kvs,
                                   CT_tError* error, void* reserved);
}
