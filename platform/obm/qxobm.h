// System files of the object manager: spoken names, greetings and location
// recordings that belong to a customer rather than to a mailbox. Each is a file
// of the file cabinet service with one empty audio record (type 253, subtype
// 2), listed in the customer's system cabinet "_F<volume>\system\cust<customer>"
// of the first volume, and named to callers by its id name ("_F1.57"), which
// never begins with "0".
//
// Thread-safety: both calls may run on any thread and in several processes at
// once (the cabinet's writer lock orders the adds). Results: 0, or the code of
// the failing file cabinet call (KWosa_e*); KWosa_eINVALID_ARG for a bad kind
// or a null buffer.
#pragma once

#include <cstddef>
#include <cstdint>

#ifndef QX_EXPORT
#define QX_EXPORT __attribute__((visibility("default")))
#endif

// Named limits: an identifier holds at most 30 characters and the terminator.
inline constexpr std::size_t kObmIdChars = 31;
inline constexpr std::uint32_t kObmMaxKind = 3;  // 0 broadcast name, 1 greeting, 2 location, 3 spoken name
inline constexpr std::uint16_t kObmAudioRecordType = 253;

extern "C" {
// Makes a system file of "kind" for "customer"; OUT: "id" (kObmIdChars).
QX_EXPORT int QXobm_CreateSystemFile(std::uint32_t customer, std::uint32_t kind, char16_t* id);
// Removes the system file "id" of "customer" (kind as it was made with).
QX_EXPORT int QXobm_DeleteSystemFile(std::uint32_t customer, std::uint32_t kind, const char16_t* id);
}
