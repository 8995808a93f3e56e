// The provider's event-log writer: one report per call under the event source
// "PLV_VX300_TSP_CRITICAL" (type 1, error) or "PLV_VX300_TSP" (every other
// type), through the system's event log (log/events.log and syslog, see
// platform/flt). Meant for rare events; per-call traffic goes to the trace.
//
// Thread-safety: no state; any thread, any number at once.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/kwtrc/kwtrc.h"

// Event-log types.
inline constexpr std::uint16_t kKWtl_EvError = 1;
inline constexpr std::uint16_t kKWtl_EvWarning = 2;
inline constexpr std::uint16_t kKWtl_EvInformation = 4;

// Named limits: the formatted message, in UTF-16 units (a longer one is cut),
// and the insertion strings of EventLogEx.
inline constexpr std::size_t kKWtl_EventMessageChars = 511;
inline constexpr std::size_t kKWtl_EventLogExMaxStrings = 32;
inline constexpr std::size_t kKWtl_EventLogExStringChars = 4096;

// Reports event "event_id" of "category" and "type" with the message "format"
// (printf, UTF-8; the system's "%S" insertions of narrow texts are "%s" here)
// and, when "raw_data" is not null, "data_size" bytes of it (size 0 otherwise).
void EventLog(std::uint16_t category, std::uint16_t type, std::uint32_t event_id, std::uint32_t data_size,
              const void* raw_data, const char* format, ...) KWTRC_PRINTF(6, 7);

// The same report with caller-built insertion strings (the first
// kKWtl_EventLogExMaxStrings of "string_count", joined by " | "), always under
// "PLV_VX300_TSP"; "raw_data", a wide string, is reported as its UTF-16 bytes
// (twice its length; none when null).
void EventLogEx(std::uint16_t category, std::uint16_t type, std::uint32_t event_id,
                std::uint16_t string_count, const char16_t* const* strings, const char16_t* raw_data);
