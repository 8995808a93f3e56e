// One question and its one-line answer on a query socket of the root's run/
// folder (a Unix stream socket a service listens on): connect, send the
// request, read until a newline, "max_bytes" or the time-out, which bounds
// every step together.
//
// Thread-safety: any thread; nothing is shared between calls.
#pragma once

#include <cstddef>
#include <string>

namespace qx {

enum class QueryResult {
    kAnswered,  // "answer" holds what came back (not checked here)
    kNobody,    // no socket, or nobody listens on it: the service does not run
    kFailed,    // anything else (path too long, socket, send)
};

// Asks "request" on run/"socket_file" of the root. OUT *answer: at most
// "max_bytes" bytes, cut at the first newline's end or what came before the
// time-out of "timeout_ms".
QueryResult AskQuerySocket(const char* socket_file, const std::string& request, int timeout_ms,
                           std::size_t max_bytes, std::string* answer);

}  // namespace qx
