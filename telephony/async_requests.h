// The pending asynchronous TAPI requests of the provider: every request id
// is recorded before its TSPI call hands it on (a handler may answer it before
// the call returns) and forgotten when the call refuses it at once; its
// completion goes through Complete, which answers each id at most once. So a
// request that a handler answered and the event subsystem then discarded is
// never answered twice, and an id that TAPI does not wait for is never sent.
//
// Thread-safety: every call may be made from any thread.
#pragma once

#include <functional>
#include <mutex>
#include <unordered_set>

#include "platform/win/win_types.h"

class KWtl_AsyncRequests {
  public:
    using Completion = std::function<void(DWORD request_id, LONG result)>;
    // "complete" delivers a reply to TAPI (the ASYNC_COMPLETION callback).
    explicit KWtl_AsyncRequests(Completion complete) : complete_(std::move(complete)) {}

    // Records "request_id" as pending. Returns false when it is pending already.
    bool Begin(DWORD request_id);
    // Delivers "result" for "request_id" when it is pending and forgets it.
    // Returns false (and delivers nothing) otherwise.
    bool Complete(DWORD request_id, LONG result);
    bool IsPending(DWORD request_id);
    // Forgets "request_id" without delivering anything (the TSPI call refused it).
    void Cancel(DWORD request_id);

  private:
    Completion complete_;
    std::mutex mu_;
    std::unordered_set<DWORD> pending_;  // guarded by mu_
};
