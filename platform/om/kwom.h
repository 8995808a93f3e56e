// The measurement library (KWom_*): pegs of operational measurements, among
// them the admin journal's records (peg 136, 882 bytes). Each peg becomes one
// spooled call for the service "om" (run/spool/om/,
// docs/formats/service_spool.md) carrying the record's bytes unchanged.
// A process that pegs for a long time (the directory's back end) sets the
// measurement environment at its start and clears it at its close: the service
// then learns which process its pegs come from ("KWom_SetEnv" and
// "KWom_ClearEnv" calls with the process id) and when that process has left.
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

// Sets this process's measurement environment. Returns 0 (also when it is set
// already: a second set sends nothing); else the sink's failure code, and the
// environment stays clear. Pegs do not need it.
unsigned long KWom_SetEnv();

// Clears the environment that KWom_SetEnv set. Returns 0; safe to repeat, and
// a no-op when it is not set. Else the sink's failure code (the environment
// counts as cleared all the same: the process is leaving).
unsigned long KWom_ClearEnv();

// True while this process's environment is set.
bool KWom_IsEnvSet();

void KWom_SetSink(qx::spool::CallSink* sink);
