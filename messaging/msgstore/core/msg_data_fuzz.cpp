// Fuzz target: the input is a message data record (LoadMD must refuse it or
// give at most one part per field, never reading past the record), and its
// first bytes are also a cabinet file information record and an identifier
// text (the conversions must stay inside their records).
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "messaging/msgstore/core/item_list.h"
#include "messaging/msgstore/core/msg_data.h"
#include "messaging/msgstore/core/msg_file.h"
#include "messaging/msgstore/qxmsg_status.h"
#include "platform/mmfs/mmfs_admin.h"

namespace {

KWosa_tFileHandle File() {
    static KWosa_tFileHandle file = [] {
        std::string tmpl = (std::filesystem::temp_directory_path() / "qxmsgfuzz.XXXXXX").string();
        char* dir = ::mkdtemp(tmpl.data());
        if (!dir) std::abort();
        std::filesystem::create_directories(std::filesystem::path(dir) / "log");
        ::setenv("QX_ROOT", dir, 1);
        static std::string root = dir;
        std::atexit([] {
            qx::mmfs::CloseAllVolumes();
            std::error_code ec;
            std::filesystem::remove_all(root, ec);
        });
        if (!qx::mmfs::CreateVolume(1).ok()) std::abort();
        KWosa_tFileHandle f = 0;
        KWosa_tRecInfo ri{};
        if (KWosa_FileCreate(u"_F1", 0, &f) != 0 || KWosa_FileRecordCreate(f, 5, 2, 0, &ri, 0) != 0)
            std::abort();
        return f;
    }();
    return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qx::msgstore;
    if (size > 1 << 16) return 0;
    KWosa_tFileHandle f = File();
    if (KWosa_FileRecordFind(f, 0, -1, 2, 1) != 0) std::abort();
    KWosa_tRecInfo ri{};
    KWosa_FileRecordGetInfo(f, 0, &ri);
    if (KWosa_FileSeekWrite(f, 0, data, static_cast<std::uint32_t>(size),
                            -static_cast<std::int32_t>(ri.length)) != 0)
        std::abort();
    std::uint16_t current = 0;
    QXmsg_tItemList* parts = nullptr;
    std::int32_t rc = LoadMD(f, &current, &parts);
    if (rc == 0) {
        if (!parts || parts->count > size / 8) std::abort();
        for (QXmsg_tItem* it = parts->first; it; it = it->next)
            if (DescOf(it).path[0] != 0) std::abort();
        FreeList(&parts);
    } else if (parts || (rc != QXmsg_eNOT_MSG && rc != QXmsg_eFAILED)) {
        std::abort();
    }

    KWosa_tFileInfo info{};
    std::memcpy(&info, data, std::min(size, sizeof info));
    QXmsg_tMsgData md;
    InfoToMsgData(info, &md);
    if (md.name[QXmsg_kNameChars - 1] != 0) std::abort();
    KWosa_tFileInfo back{};
    MsgDataToInfo(md, &back);
    // Sizes up to 4 GiB (the header's 32-bit total) survive the round trip.
    if (info.blocks < (1u << 19) && back.blocks != info.blocks) std::abort();
    ViewEntry entry{};
    std::memcpy(&entry, data, std::min(size, sizeof entry));
    ItemTomsgData(entry, &md);
    if (md.name[QXmsg_kNameChars - 1] != 0) std::abort();

    std::u16string text(size / 2, u'\0');
    std::memcpy(text.data(), data, text.size() * 2);
    QXmsg_tMsgId id{};
    QXmsg_HexStrToMsgId(text.c_str(), &id);
    return 0;
}
