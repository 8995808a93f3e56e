// BKNetShare: one connection of the backup engine to a network share, with the
// user's message for a failure (the library's code, the system's text of the
// extended error and a hint). The user name and password are handed to the
// share library and kept nowhere in this object.
//
// Thread-safety: one job or one method call owns a connection.
#pragma once

#include <cstdint>

#include "backup/kit/bk_string.h"
#include "platform/win/win_types.h"

inline constexpr DWORD kBkNetTapeDevice = 1019;  // a tape device has no share

class BKNetShare {
  public:
    BKNetShare() = default;
    BKNetShare(const BKString& path, const BKString& user, const BKString& password);
    ~BKNetShare() { Disconnect(); }
    BKNetShare(const BKNetShare&) = delete;
    BKNetShare& operator=(const BKNetShare&) = delete;

    // A tape device (type 1) connects nothing and reports 1019. Returns the
    // connected flag.
    bool Connect(const BKString& path, const BKString& user, const BKString& password,
                 std::uint32_t device_type);
    // Returns true when the connection closed; false with the error text built.
    bool Disconnect();
    bool IsConnected() const { return connected_; }

    DWORD GetErrorCode() const { return code_; }
    DWORD GetExtendedError() const { return extended_; }
    const BKString& GetErrorText() const { return text_; }

  private:
    void ClearError();
    void BuildErrorText();

    void* resource_ = nullptr;
    void* token_ = nullptr;
    BKString path_;
    BKString text_;
    DWORD extended_ = 0;
    DWORD code_ = 0;
    bool connected_ = false;
};
