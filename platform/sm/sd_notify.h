// The systemd notify protocol: newline-separated KEY=VALUE assignments in one
// datagram to the AF_UNIX socket named by NOTIFY_SOCKET (a path, or "@name" for
// the abstract namespace).
//
// Thread-safety: may be called from any thread; each call opens its own socket.
#pragma once

#include <string>
#include <string_view>

#include "platform/base/status.h"

namespace qx::sm {

// Sends "assignments" when NOTIFY_SOCKET is set; Ok and nothing sent when it is
// not. On error: NotFound when nobody listens there; Busy when the reader
// left no room for a second; InvalidArgument for an address that is neither a path
// nor
// "@name" (or too long), else the system error of the send.
Status SdNotify(std::string_view assignments);

// The lines for a service state report (see docs/service_control.md).
std::string NotifyLinesForState(unsigned long state, unsigned long win32_exit_code,
                                unsigned long specific_exit_code, unsigned long checkpoint,
                                unsigned long wait_hint_ms);

}  // namespace qx::sm
