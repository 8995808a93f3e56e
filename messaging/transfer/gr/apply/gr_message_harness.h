// Test harness: reads a GR message (docs/formats/gr_message.md), as the
// partner's directory writes it, into the change record the GR exports take,
// in place of the conversion library that does so in production. The header
// lines fill the record's fields, the master-key lines of the data its key
// fields, every other data line becomes an attribute line with its value and
// the end mark. For tests and the fuzz target only.
//
// Thread-safety: pure functions.
#pragma once

#include <string>
#include <string_view>

#include "messaging/transfer/gr/core/qxmta_gr_record.h"

namespace qx::transfer::gr::testing {

// Named limits of what the harness reads.
inline constexpr std::size_t kMaxMessageUnits = 1u << 20;  // a GR message, refused above
inline constexpr std::size_t kMaxLines = 20000;            // lines of one message

// Fills "record" from "message"; "msglocation" is the location the message
// arrived under. Returns true, or false with *error set for a text that does
// not follow the layout: sections missing or out of order, a line without
// "=", a number that is not one, counts that do not match the lines, a text
// longer than its field. "record" is untouched on failure.
bool ParseGRMessage(std::u16string_view message, std::u16string_view msglocation,
                    _QXmta_GRObjectRecord* record, std::string* error);

}  // namespace qx::transfer::gr::testing
