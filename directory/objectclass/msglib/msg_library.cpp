// The installed message library: the real message object library until
// another is installed.
#include "directory/objectclass/msglib/msg_library.h"

#include <atomic>

#include "directory/objectclass/msglib/store_msg_library.h"

namespace {

std::atomic<CQXMsgLibrary*> g_installed{nullptr};

CQXMsgLibrary& RealLibrary() {
    static CQXStoreMsgLibrary library;  // stateless: safe to use until the process ends
    return library;
}

}  // namespace

CQXMsgLibrary& MsgLibrary() {
    CQXMsgLibrary* installed = g_installed.load();
    return installed ? *installed : RealLibrary();
}

CQXMsgLibrary* SetMsgLibrary(CQXMsgLibrary* library) {
    return g_installed.exchange(library);
}
