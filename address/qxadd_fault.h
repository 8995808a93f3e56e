// The address module's fault reports and its debug switch. Every allocation,
// directory, lock and unexpected failure of the module goes to the platform's
// fault reporter under component 16500 as "Address Module: NAME - TEXT, rc=N".
//
// Thread-safety: any thread (the reporter writes one line per call).
// Ownership: the texts stay the caller's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "address/qxadd_status.h"

// Named limits of a report: the name and text together may hold this many
// characters before both are cut, the name to kFaultNameChars and the text to
// kFaultTextChars; the formatted message is at most kFaultMessageChars - 1.
inline constexpr std::size_t kQXadd_FaultJoinedChars = 220;
inline constexpr std::size_t kQXadd_FaultNameChars = 100;
inline constexpr std::size_t kQXadd_FaultTextChars = 120;
inline constexpr std::size_t kQXadd_FaultMessageChars = 256;
// Component of the module's reports.
inline constexpr unsigned long kQXadd_FaultComponent = 16500;

// Reports one fault ("function" and "text" may be null: empty) with "event"
// (55500 at every call site) and "status". Returns "status".
QXadd_tStatus QXadd_FaultReport(const char* function, const char* text, QXadd_tStatus event,
                                QXadd_tStatus status);

// The message QXadd_FaultReport formats for these arguments (for its tests).
std::string QXadd_FaultMessage(const char* function, const char* text, QXadd_tStatus status);

// The lock primitives' report: "TEXT rc=CODE" with the text cut to 100 characters,
// under "component" and "event". Returns "code".
QXadd_tStatus QXadd_ReportLockError(unsigned long component, unsigned long event, QXadd_tStatus code,
                                    const char* text);

// Sets the module's debug flag and returns its previous value; a previous value
// other than 0 first prints "ObjectModule:QXadd_Debug" on the standard output.
extern "C" __attribute__((visibility("default"))) std::uint32_t QXadd_Debug(std::uint32_t flag);
