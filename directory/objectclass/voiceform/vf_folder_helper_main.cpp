// A helper of the voice-form end-to-end test: makes a user folder with kept
// messages through the directory's message library, and counts a folder's
// messages, on the volumes of the root QX_ROOT names.
//   vf_folder_helper make NAME COUNT   prints the folder's path
//   vf_folder_helper count PATH        prints the number of messages
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "directory/objectclass/msglib/msg_library.h"
#include "platform/text/text.h"

namespace {

constexpr int kMaxMessages = 100;

int Make(const char* name, int count) {
    CQXMsgLibrary& lib = MsgLibrary();
    char16_t path[QXmsg_kFolderPathChars] = {};
    qx::text::CopyBounded(path, QXmsg_kFolderPathChars, qx::text::FromUtf8(name));
    QXmsg_tFolderHandle* folder = nullptr;
    if (lib.CreateFolder(u"_F1", QXmsg_fkUser, path, &folder) != 0) return 1;
    for (int i = 0; i < count; ++i) {
        char16_t msg_name[QXmsg_kNameChars] = {};
        QXmsg_tMessageHandle* msg = nullptr;
        if (lib.CreateMessage(folder, msg_name, 1, 1, &msg) != 0 || lib.CloseMessage(&msg, 0) != 0) return 1;
    }
    if (lib.CloseFolder(&folder) != 0) return 1;
    std::printf("%s\n", qx::text::ToUtf8(std::u16string(path, qx::text::Length(path))).c_str());
    return 0;
}

int Count(const char* path) {
    CQXMsgLibrary& lib = MsgLibrary();
    QXmsg_tFolderHandle* folder = nullptr;
    if (lib.OpenFolder(qx::text::FromUtf8(path).c_str(), nullptr, &folder) != 0) return 1;
    QXmsg_tMsgFilter filter{};
    lib.ReadyMessageFilter(&filter);
    QXmsg_tMsgData data{};
    std::uint16_t position = 0, view_size = 0;
    int n = 0;
    while (n < kMaxMessages && lib.GetNextMessage(folder, &filter, 0, &position, &view_size, &data) == 0) ++n;
    lib.EndMessageSearch(&filter);
    lib.CloseFolder(&folder);
    std::printf("%d\n", n);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "make") == 0) {
        const int count = std::atoi(argv[3]);
        if (count < 0 || count > kMaxMessages) return 2;
        return Make(argv[2], count);
    }
    if (argc == 3 && std::strcmp(argv[1], "count") == 0) return Count(argv[2]);
    std::fprintf(stderr, "usage: vf_folder_helper make NAME COUNT | count PATH\n");
    return 2;
}
