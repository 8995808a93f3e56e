// qxsvcctl: sends one service control code to a running service of this root,
// as the service manager's control codes do on Windows.
//
// SECURITY: talks only to the control socket run/<NAME>.ctl of the root
// (QX_ROOT or --root), which the service opened with mode 0600; the service
// checks that the sender runs as its own user. Needs no privilege of its own.
// LIMITS: one request and one answer of at most 2048 bytes; waits at most
// --timeout seconds (default 30) for the answer.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/sm/control_protocol.h"
#include "platform/sm/kwsm.h"

namespace {

inline constexpr int kDefaultTimeoutSeconds = 30;  // a stop may take the 20 s of the server's stop wait
// Bounds --timeout so that the later conversion to milliseconds fits an int: 3600 s becomes
// 3600000 ms.
inline constexpr int kMaxTimeoutSeconds = 3600;

// One row of the table that both LookUpCode and Usage walk, so a new row is accepted on the
// command line and listed by --help with no other change.
struct NamedCode {
    const char* name;
    unsigned long code;
    const char* what;
};

const NamedCode kNamedCodes[] = {
    {"stop", 1, "stop the service"},
    {"pause", 2, "report the service paused"},
    {"continue", 3, "report the service running again"},
    {"interrogate", 4, "report the current state"},
    {"shutdown", 5, "system shutdown"},
    {"poll", 128, "poll the service"},
    {"debug-off", 129, "tracing off"},
    {"debug0", 130, "trace level 0"},
    {"debug1", 131, "trace level 1"},
    {"debug2", 132, "trace level 2"},
    {"debug3", 133, "trace level 3"},
    {"show", 135, "print the debug level, priority class and state"},
    {"fatal-stop", 160, "stop after a fault"},
    {"drivefull-set", 167, "logical drive full: refuse adds and modifications"},
    {"drivefull-clr", 168, "logical drive no longer full"},
    {"mmfsfull-set", 169, "multimedia volume full: refuse adds and modifications"},
    {"mmfsfull-clr", 170, "multimedia volume no longer full"},
    {"dbfull-set", 171, "database full: refuse adds and modifications"},
    {"dbfull-clr", 172, "database no longer full"},
    {"reload", 173, "reload the configuration flags and reconfigure the listeners"},
    {"ssl-refresh", 174, "refresh the SSL credentials"},
    {"fail-next-poll", 240, "make the next poll fail (test code)"},
    {"priority-idle", 250, "process priority idle"},
    {"priority-normal", 251, "process priority normal"},
    {"priority-high", 252, "process priority high"},
    {"priority-realtime", 253, "process priority real time"},
};

void Usage(std::FILE* out) {
    std::fprintf(out,
                 "usage: qxsvcctl [--root DIR] [--timeout SECONDS] [--verbose] NAME CODE\n"
                 "Sends control CODE to the running service NAME of the runtime root\n"
                 "(QX_ROOT, or DIR). CODE is a number (0 to 4294967295) or one of:\n");
    // The name column is 18 wide and the longest name, "priority-realtime", takes 17; a longer one
    // would push its row out of line.
    for (const auto& c : kNamedCodes) std::fprintf(out, "  %-18s %3lu  %s\n", c.name, c.code, c.what);
    std::fprintf(out,
                 "Exit status: 0 the service handled the code with result 0; 1 it answered\n"
                 "another result or refused the code; 2 usage; 3 the service cannot be reached.\n");
}

// Tries "text" as a number first, then compares it with the table's names, exactly and with case:
// "reload" gives 173, "Reload" is no name. A number needs no row in the table, so codes without a
// name can be sent too.
bool LookUpCode(std::string_view text, unsigned long* code) {
    if (qx::sm::ParseCode(text, code)) return true;
    for (const auto& c : kNamedCodes) {
        if (text == c.name) {
            *code = c.code;
            return true;
        }
    }
    return false;
}

}  // namespace

// Checks the whole command line, the code and the socket path before it contacts the service, so
// exit status 2 means that nothing was sent.
int main(int argc, char** argv) {
    int timeout_seconds = kDefaultTimeoutSeconds;
    bool verbose = false;
    const char* positional[2] = {nullptr, nullptr};
    int n = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            Usage(stdout);
            return 0;
        } else if (arg == "--verbose" || arg == "-v") {
            verbose = true;
        } else if ((arg == "--root" || arg == "--timeout") && i + 1 < argc) {
            // Takes the next argument whatever it looks like, so "--root --verbose" names a
            // directory. With no argument left, the i + 1 < argc test fails and the option ends in
            // the usage branch below.
            const char* value = argv[++i];
            // The socket path is worked out only after this loop, so --root counts even when it
            // follows NAME and CODE; a repeated --root replaces the earlier one.
            if (arg == "--root") {
                ::setenv("QX_ROOT", value, 1);
            } else {
                unsigned long t = 0;
                // The range is tested while t is still an unsigned long, since ParseCode also
                // takes numbers too large for an int; the cast below relies on it.
                if (!qx::sm::ParseCode(value, &t) || t == 0 || t > kMaxTimeoutSeconds) {
                    std::fprintf(stderr, "qxsvcctl: bad timeout \"%s\" (1 to %d seconds)\n", value,
                                 kMaxTimeoutSeconds);
                    return 2;
                }
                timeout_seconds = static_cast<int>(t);
            }
        } else if (n < 2 && !arg.starts_with("--")) {
            // Only arguments starting with two dashes are refused as unknown options; a
            // single-dash word other than -h and -v lands here as NAME or CODE. A third positional
            // argument goes to the usage branch.
            positional[n++] = argv[i];
        } else {
            Usage(stderr);
            return 2;
        }
    }
    if (n != 2) {
        Usage(stderr);
        return 2;
    }
    qx::sm::ControlRequest request;
    if (!LookUpCode(positional[1], &request.code)) {
        std::fprintf(stderr, "qxsvcctl: unknown control code \"%s\" (see --help)\n", positional[1]);
        return 2;
    }
    auto path = qx::sm::ControlSocketPath(positional[0]);
    if (!path.ok()) {
        std::fprintf(stderr, "qxsvcctl: %s: %s\n", positional[0], path.status().message().c_str());
        return 2;
    }
    auto answer = qx::sm::SendControl(*path, request, timeout_seconds * 1000);
    if (!answer.ok()) {
        std::fprintf(stderr, "qxsvcctl: %s: %s\n", positional[0], answer.status().message().c_str());
        return 3;
    }
    // Three outcomes are kept apart: answer.ok() says that an answer came back, answer->ok that
    // the service accepted the code, and answer->result what handling it gave.
    if (!answer->ok) {
        std::fprintf(stderr, "qxsvcctl: %s refused code %lu: error %d: %s\n", positional[0], request.code,
                     answer->error, answer->message.c_str());
        return 1;
    }
    // Printed before the result is tested, so --verbose shows the state for a nonzero result too.
    // It goes to stdout, the complaints to stderr.
    if (verbose)
        std::printf("code %lu: result %lu, state %lu\n", request.code, answer->result, answer->state);
    // Shares exit status 1 with a refused code; only the message on stderr tells the two apart.
    if (answer->result != 0) {
        std::fprintf(stderr, "qxsvcctl: %s answered code %lu with %lu\n", positional[0], request.code,
                     answer->result);
        return 1;
    }
    return 0;
}
