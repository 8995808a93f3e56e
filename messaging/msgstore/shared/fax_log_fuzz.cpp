// The fax event log as outside fax processes leave it: the fuzzer's bytes
// become record 3 of a folder's "faxlog", then the folder is opened with flag
// 0x80, which applies the events. Nothing may crash; a log that was applied
// is cut by exactly the bytes read (a shorter piece at its end included).
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "messaging/msgstore/core/folder.h"
#include "messaging/msgstore/core/message.h"
#include "messaging/msgstore/msg_callbacks.h"
#include "messaging/msgstore/qxmsg_records.h"
#include "messaging/msgstore/shared/user_files.h"
#include "platform/mmfs/kwosa_file.h"
#include "platform/mmfs/mmfs_admin.h"
#include "platform/ns/qxns.h"
#include "platform/spool/spool.h"

namespace {

char16_t g_path[QXmsg_kFolderPathChars] = u"fuzzbox";
std::u16string g_log;

bool Setup() {
    static bool done = [] {
        char dir[] = "/tmp/qxfaxlog_fuzz.XXXXXX";
        if (!::mkdtemp(dir)) return false;
        ::setenv("QX_ROOT", dir, 1);
        std::filesystem::create_directories(std::filesystem::path(dir) / "log");
        if (!qx::mmfs::CreateVolume(1).ok() || !qx::msgstore::RunLoadStep()) return false;
        static qx::spool::RecordingSink sink;
        QXns_SetSink(&sink);
        QXmsg_tFolderHandle* f = nullptr;
        if (QXmsg_CreateFolder(u"1", 4, g_path, &f) != 0) return false;
        // Fax messages numbered 1000.. for the events to find.
        for (int i = 0; i < 8; ++i) {
            char16_t name[QXmsg_kNameChars] = {};
            QXmsg_tMessageHandle* m = nullptr;
            if (QXmsg_CreateMessage(f, name, 1, 0, &m) != 0) return false;
            m->data.systemTags = QXmsg_FaxSysTag;
            QXmsg_CloseMessage(&m, 0);
        }
        char16_t log[32] = {};
        if (QXmsg_CreateUserFile(f, 1, log) != 0) return false;
        g_log = log;
        QXmsg_CloseFolder(&f);
        return true;
    }();
    return done;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (!Setup() || size > 64 * 1024) return 0;
    KWosa_tFileHandle file = KWosa_NilFileHandle;
    if (KWosa_FileOpen(g_log.c_str(), KWosa_kAccessWrite, 4, &file) != 0) return 0;
    KWosa_tRecInfo ri{};
    if (KWosa_FileRecordFind(file, 0, 3, 1, KWosa_kFromFirst) == 0 &&
        KWosa_FileRecordGetInfo(file, 0, &ri) == 0)
        KWosa_FileSeekWrite(file, 0, data, static_cast<std::uint32_t>(size),
                            -static_cast<std::int32_t>(ri.length));
    KWosa_FileClose(file, 0);
    QXmsg_tFolderEnv env{};
    env.flags = 0x80 | 0x4;
    QXmsg_tFolderHandle* f = nullptr;
    if (QXmsg_OpenFolder(g_path, &env, &f) == 0) QXmsg_CloseFolder(&f);
    return 0;
}
