// The fault report of the GR code, exported for the conversion library's GR
// message handling too: the details of "format" are folded into the step text
// as "step(details)" before the report goes to QXmta_vFault (qxmta_report.h),
// so a report reads "function, rc=STATUS, step(details)". A null function or
// step reads "unknown"; without a format the step stands alone. The details
// are cut at 4159 UTF-16 units, the step text at 4095.
//
// Thread-safety: may be called from any thread; never throws.
#pragma once

#include "messaging/transfer/qxmta_report.h"

// Named limits: UTF-16 units of the details and of the step text handed on,
// with their terminators.
inline constexpr unsigned kQXmtaGRDetailUnits = 4160;
inline constexpr unsigned kQXmtaGRStepUnits = 4096;

extern "C" {

QXMTA_EXPORT void QXmta_vFaultSendGR(unsigned long module, unsigned long event, unsigned long severity,
                                     unsigned long status, const char16_t* function, const char16_t* step,
                                     const char* format, ...) QXMTA_PRINTF(7, 8);
}
