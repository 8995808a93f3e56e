// The library's one fault reporter, its trace switch and the trace line of the
// exports.
//
// ReportFault formats "Message Module:<function> - <step> rc=<status><location>\n",
// reports it as event 55300 of facility 16300 through the platform's fault
// reporter, and prints it on standard output while the trace switch is set.
// The location names the handle's folder or file; a message handle is demoted
// first: read mode, not new, current record unknown, so nothing is written
// through it after a fault.
//
// Thread-safety: the trace switch is one process-wide word (relaxed atomic);
// ReportFault may run on any thread for the handle that thread owns.
#pragma once

#include <cstdint>
#include <string>

namespace qx::msgstore {

inline constexpr std::uint32_t kFaultFacility = 16300;
inline constexpr std::uint32_t kFaultEvent = 55300;
inline constexpr std::size_t kMaxLocationBytes = 600;  // longer locations are cut

// "handle" may be null or any handle record (the kind word decides).
void ReportFault(const char* function, const char* step, std::int32_t status, const void* handle);
// The location text of "handle" (demoting a message handle), as ReportFault builds it.
std::string FaultLocation(const void* handle);

std::uint32_t TraceSwitch();
// Prints "qxmsgstore:<name>\n" on standard output when the switch is set.
void TraceEntry(const char* name);
// The name an export traces on entry: its own, another (a renamed export), or
// null (a silent one).
const char* TraceNameOf(const char* export_name);

}  // namespace qx::msgstore

extern "C" {
// Stores the trace switch and returns its previous value; when the switch was
// already set it first traces its own name.
__attribute__((visibility("default"))) std::uint32_t QXmsg_Debug(std::uint32_t value);
}
