// The installed message library: the stand-in on the multimedia volumes until
// another is installed.
#include "directory/objectclass/msglib/msg_library.h"

#include <atomic>

#include "directory/objectclass/msglib/mmfs_msg_library.h"

namespace {

std::atomic<CQXMsgLibrary*> g_installed{nullptr};

CQXMsgLibrary& StandIn() {
    static CQXMmfsMsgLibrary* library = new CQXMmfsMsgLibrary();  // lives as long as the process
    return *library;
}

}  // namespace

CQXMsgLibrary& MsgLibrary() {
    CQXMsgLibrary* installed = g_installed.load();
    return installed ? *installed : StandIn();
}

CQXMsgLibrary* SetMsgLibrary(CQXMsgLibrary* library) {
    return g_installed.exchange(library);
}
