// Internal outputs of the trace library: the operator's event log and the
// helpers that shape a line. Private to platform/trace.
//
// Thread-safety: every function may be called from any thread.
#pragma once

#include <string>
#include <string_view>

namespace qx::trace {

// "text" with control characters (tab excepted) shown as "?" and one trailing
// line end dropped: one record per line in a log file.
std::string Printable(std::string_view text);

// Local time as "YYYY-MM-DD HH:MM:SS.mmm".
std::string TimeStamp();

// Writes one event to the operator's event log (log/events.log under the root,
// and syslog: an error when "failure", else a notice). Failures are ignored:
// no caller tests an event's result.
void WriteEvent(unsigned long component, unsigned long event, bool failure, const std::string& text);

}  // namespace qx::trace
