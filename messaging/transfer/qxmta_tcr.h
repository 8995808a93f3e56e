// The call-router wrappers of the transfer agent: start and stop of the
// call-router client, a session against the default server under the system's
// application profile, and the acquisition of a service for one kind of work.
// Results: 0; 54157 the call router refused (on Linux, where there is none,
// always: every failure is reported); 54156 an exception was caught.
//
// Thread-safety: no state; the caller serialises init and shutdown.
#pragma once

#include <cstdint>

#include "messaging/transfer/qxmta_status.h"

extern "C" {
QXMTA_EXPORT QXmta_tStatus QXmta_ulTcrInit();
QXMTA_EXPORT QXmta_tStatus QXmta_ulTcrShutdown();
QXMTA_EXPORT QXmta_tStatus QXmta_ulTcrCreateSession(std::uint32_t* session);
QXMTA_EXPORT QXmta_tStatus QXmta_ulTcrDestroySession(std::uint32_t* session);
QXMTA_EXPORT QXmta_tStatus QXmta_ulTcrAcquireService(std::uint32_t* session, std::uint32_t work_kind);
}

// The application id the call router is asked for per work kind (0 for others).
std::uint32_t QXmta_TcrApplicationId(std::uint32_t work_kind);
