// qxmsgtool: set-up steps of the message store on a root's volumes.
//   qxmsgtool boxes N   creates the server box folders "MTABox" and "ARCBox"
//                       on volume N (an existing one is kept).
// Exit status: 0 done, 1 a failure (its code on standard error), 2 usage.
#include <cstdio>
#include <cstring>
#include <string>

#include "messaging/msgstore/core/folder.h"
#include "messaging/msgstore/msg_callbacks.h"
#include "messaging/msgstore/qxmsg_status.h"
#include "platform/text/text.h"

namespace {

int Usage() {
    std::fprintf(stderr, "usage: qxmsgtool boxes VOLUME\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::printf("qxmsgtool boxes VOLUME: creates the MTABox and ARCBox server folders on VOLUME\n");
        return 0;
    }
    if (argc != 3 || std::strcmp(argv[1], "boxes") != 0) return Usage();
    std::string volume = argv[2];
    if (volume.empty() || volume.size() > 5 || volume.find_first_not_of("0123456789") != std::string::npos ||
        std::stoul(volume) == 0 || std::stoul(volume) > 65535)
        return Usage();
    if (!qx::msgstore::RunLoadStep()) {
        std::fprintf(stderr, "qxmsgtool: the message library could not be set up\n");
        return 1;
    }
    std::u16string vol = qx::text::FromUtf8(volume);
    for (const char16_t* box : {u"MTABox", u"ARCBox"}) {
        char16_t name[QXmsg_kFolderPathChars] = {};
        std::memcpy(name, box, 14);
        QXmsg_tFolderHandle* f = nullptr;
        std::int32_t rc = QXmsg_CreateFolder(vol.c_str(), 9, name, &f);
        if (f) QXmsg_CloseFolder(&f);
        if (rc == QXmsg_eALREADY_EXISTS) {
            std::printf("%s kept\n", qx::text::ToUtf8(name).c_str());
        } else if (rc == 0) {
            std::printf("%s\n", qx::text::ToUtf8(name).c_str());
        } else {
            std::fprintf(stderr, "qxmsgtool: %s on volume %s: %d\n", qx::text::ToUtf8(box).c_str(),
                         volume.c_str(), rc);
            return 1;
        }
    }
    return 0;
}
