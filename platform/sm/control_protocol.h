// The control socket protocol between a service and its senders (qxsvcctl,
// broadcasts): one request and one answer, each a single SOCK_SEQPACKET message
// of ASCII lines, at most KWsm_kMaxControlMessageBytes. The format is in
// docs/service_control.md; keep the two in step.
//
// Thread-safety: pure functions, plus blocking socket calls bounded by their
// timeouts. Ownership: values.
#pragma once

#include <string>
#include <string_view>

#include "platform/base/status.h"

namespace qx::sm {

inline constexpr std::string_view kProtocolTag = "KWSM/1";

struct ControlRequest {
    enum class Kind { kControl, kBroadcast };
    Kind kind = Kind::kControl;
    unsigned long code = 0;
    unsigned long flag = 0;  // broadcasts only
    std::string sender;      // broadcasts only, UTF-8, one line
    std::string text;        // broadcasts only, UTF-8, the rest of the message
};

struct ControlAnswer {
    bool ok = false;
    unsigned long result = 0;  // the handler's result (ok)
    unsigned long state = 0;   // the state reported last (ok)
    int error = 0;             // why the code was not handled (!ok)
    std::string message;       // (!ok), one line
};

std::string EncodeRequest(const ControlRequest& request);
// Returns InvalidArgument for anything but a well-formed request.
Result<ControlRequest> ParseRequest(std::string_view message);
std::string EncodeAnswer(const ControlAnswer& answer);
Result<ControlAnswer> ParseAnswer(std::string_view message);

// True for 1 to 39 characters of letters, digits, "_", "-" and "." that do not
// start with "." (the name becomes a file name in run/).
bool IsValidServiceName(std::string_view name);

// Returns the path of "file" in run/ of the root. On error: InvalidArgument
// when it does not fit a socket address (108 bytes).
Result<std::string> RunSocketPath(std::string_view file);
// Returns run/<service>.ctl. On error: InvalidArgument for a bad name or path.
Result<std::string> ControlSocketPath(std::string_view service);

// Sends "request" to the control socket at "path" and waits up to "timeout_ms"
// for the answer. On error: NotFound when nobody listens, Busy on timeout,
// IoError otherwise.
Result<ControlAnswer> SendControl(const std::string& path, const ControlRequest& request, int timeout_ms);
// Sends "request" without waiting for the answer (broadcasts). Same errors.
Status PostControl(const std::string& path, const ControlRequest& request);

// Parses a decimal code of at most 10 digits that fits 32 bits.
bool ParseCode(std::string_view text, unsigned long* code);

}  // namespace qx::sm
