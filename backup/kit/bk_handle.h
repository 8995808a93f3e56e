// BKHandle: holds one Windows handle and closes it when replaced or destroyed.
// A held INVALID_HANDLE_VALUE is left alone (nothing to close).
//
// Thread-safety: one thread at a time per holder.
#pragma once

#include "platform/win/win_types.h"

class BKHandle {
  public:
    BKHandle() = default;
    BKHandle(const BKHandle&) = delete;
    BKHandle& operator=(const BKHandle&) = delete;
    virtual ~BKHandle() {
        if (handle_) Close();
    }
    // Closes the held handle first when "h" differs from it.
    void Assign(HANDLE h) {
        if (h != handle_) Close();
        handle_ = h;
    }
    HANDLE Get() const { return handle_; }
    bool operator==(HANDLE h) const { return handle_ == h; }
    // Closes a handle that is neither null nor INVALID_HANDLE_VALUE, then holds null.
    virtual void Close();

  private:
    HANDLE handle_ = nullptr;
};
