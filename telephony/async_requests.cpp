#include "telephony/async_requests.h"

bool KWtl_AsyncRequests::Begin(DWORD request_id) {
    std::lock_guard lk(mu_);
    return pending_.insert(request_id).second;
}

bool KWtl_AsyncRequests::Complete(DWORD request_id, LONG result) {
    {
        std::lock_guard lk(mu_);
        if (pending_.erase(request_id) == 0) return false;
    }
    complete_(request_id, result);  // outside the lock: TAPI may call back in
    return true;
}

bool KWtl_AsyncRequests::IsPending(DWORD request_id) {
    std::lock_guard lk(mu_);
    return pending_.count(request_id) != 0;
}

void KWtl_AsyncRequests::Cancel(DWORD request_id) {
    std::lock_guard lk(mu_);
    pending_.erase(request_id);
}
