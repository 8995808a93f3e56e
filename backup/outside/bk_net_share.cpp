/*
 * Opens and closes one share through the network library and turns its codes into a message for
 * the user. Connect tries the credentials first, which yields token_, and then a plain open, which
 * yields resource_; Disconnect closes whichever is held. BuildErrorText works from code_,
 * extended_ and path_, so these must be set before it runs.
 */
#include "backup/outside/bk_net_share.h"

#include "backup/outside/bk_system.h"
#include "platform/kwsvcnet/kwsvcnet.h"

namespace {
constexpr DWORD kUnexpectedHresult = 0x80040205;
}  // namespace

// The result is dropped here, so the caller has to ask IsConnected(). Type 2 merely avoids the
// tape case, which is type 1.
BKNetShare::BKNetShare(const BKString& path, const BKString& user, const BKString& password) {
    Connect(path, user, password, 2);
}

void BKNetShare::ClearError() {
    text_ = BKString();
    extended_ = 0;
    code_ = 0;
}

bool BKNetShare::Connect(const BKString& path, const BKString& user, const BKString& password,
                         std::uint32_t device_type) {
    if (device_type == 1) {
        code_ = kBkNetTapeDevice;
        return false;
    }
    // Must come before path_ is replaced, because Disconnect closes a token together with the path
    // it was opened for.
    if (connected_) Disconnect();
    ClearError();
    path_ = path;
    try {
        DWORD ext = 0;
        code_ = OpenNetworkResource(path_.c_str(), user.c_str(), password.c_str(), &token_, 5000, &ext);
        extended_ = ext;
        if (code_ == kNetOk) {
            connected_ = true;
            return true;
        }
        KWsvcnet_tResource res{path_.c_str(), nullptr};
        // This result is not stored: if the second try fails too, code_ and extended_ still
        // describe the first, and the message is built from those.
        if (OpenNetworkResource(&res) == kNetOk) {
            resource_ = res.handle;
            // Drops the failure of the first try, so a connected object reports no error.
            ClearError();
            connected_ = true;
            return true;
        }
        BuildErrorText();
    } catch (...) {
        code_ = kNetUnexpected;
        extended_ = kUnexpectedHresult;
        text_ = u"An unexpected exception was raised.";
    }
    return connected_;
}

bool BKNetShare::Disconnect() {
    // With nothing open the call ends as a success with code 0, so the destructor can call it in
    // any state.
    ClearError();
    bool ok = true;
    if (resource_) {
        code_ = CloseNetworkResource(resource_);
        ok = code_ == kNetOk;
    } else if (token_) {
        DWORD ext = 0;
        code_ = CloseNetworkResource(path_.c_str(), token_, &ext);
        extended_ = ext;
        ok = code_ == kNetOk;
    }
    if (!ok) BuildErrorText();
    // The handles are forgotten even when closing failed; a later call, or the destructor, will
    // not try them again.
    resource_ = token_ = nullptr;
    connected_ = false;
    return ok;
}

void BKNetShare::BuildErrorText() {
    const std::string path = path_.ToUtf8();
    BKString first, hint;
    switch (code_) {
        case kNetUnexpected:
            first = u"An unexpected exception was raised.";
            break;
        case kNetConnectFailed:
            first.Format(
                "Can not establish a network connection to (%s) network location (net error = %u, Win32 "
                "error = %u). ",
                path.c_str(), unsigned(code_), unsigned(extended_));
            break;
        case kNetRevertFailed:
            first.Format("Could not revert the thread's context to self. Net error = %u, Win32 error = %u. ",
                         unsigned(code_), unsigned(extended_));
            break;
        case kNetCloseFailed:
            first.Format(
                "Could not close the connection to %s network location. Net error = %u, Win32 error = %u. ",
                path.c_str(), unsigned(code_), unsigned(extended_));
            break;
        // Other codes get no sentence of their own, and the text is then just the system's, if
        // there is an extended error.
        default:
            break;
    }
    if (code_ == kNetConnectFailed) {
        switch (extended_) {
            case 1326:
                hint = u"Please verify that specified user credentials are defined correctly.";
                break;
            case 2202:
                hint = u"Please verify that specified user name is defined correctly.";
                break;
            case 1231:
                hint.Format("Please verify that the network resource (%s) is reachable.", path.c_str());
                break;
            case 5:
                hint.Format(
                    "Please verify that specified user account has appropriate permissions to access the "
                    "network resource (%s). ",
                    path.c_str());
                break;
            case 1203:
                hint.Format("Please verify that specified network resource (%s) is available.", path.c_str());
                break;
            case 1208:
                hint = u"A network-specific error occurred.";
                break;  // no provider text to add here
            default:
                break;
        }
    }
    text_ = first;
    // An extended error of 0 adds no system text. For 1326 the result is the connect sentence, the
    // system's text and the credentials hint, in that order.
    if (extended_) text_ += Win32ErrorText(extended_);
    text_ += hint;
}
