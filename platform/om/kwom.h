// The measurement library (KWom_*): pegs of operational measurements, among
// them the admin journal's records (peg 136, 882 bytes). Each peg becomes one
// spooled call for the service "om" (run/spool/om/,
// docs/formats/service_spool.md) carrying the record's bytes unchanged.
// Tests install a RecordingSink with KWom_SetSink.
//
// Thread-safety: may be called from any thread at once.
#pragma once

#include <cstddef>

#include "platform/spool/spool.h"

// Named limit: a peg's record is small; larger ones are refused.
inline constexpr std::size_t KWom_kMaxPegBytes = 64 * 1024;
inline constexpr unsigned long KWom_kErrorInvalidParameter = 87;

// The call id under which this thread's pegs are filed (the thread's kernel id).
unsigned long KWom_GetCallID();

// Pegs "size" bytes at "data" under "peg". Returns 0; KWom_kErrorInvalidParameter
// for a null record or one above KWom_kMaxPegBytes; else the sink's failure code.
unsigned long KWom_Peg(unsigned long peg, unsigned long call_id, std::size_t size, const void* data);

void KWom_SetSink(qx::spool::CallSink* sink);
