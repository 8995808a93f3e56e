/*
 * Closes a real handle, then holds null, making repeat calls harmless.
 */
#include "backup/kit/bk_handle.h"

#include "platform/win/named_event.h"

void BKHandle::Close() {
    if (!handle_ || handle_ == INVALID_HANDLE_VALUE) return;
    CloseHandle(handle_);
    handle_ = nullptr;
}
