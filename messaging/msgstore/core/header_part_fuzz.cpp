// Fuzz target: the input is the record of a header part. LoadHeaderPart must
// give 0 or a code, keep every text terminated and every list inside the
// record, and never read past it. Every list it loads is handed out as
// QXmsg_GetAddressList does and walked forward and backward with the address
// module's calls, whose positions must stay within the list.
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "address/qxadd_address.h"
#include "address/qxadd_list.h"
#include "messaging/msgstore/core/header_part.h"
#include "messaging/msgstore/qxmsg_status.h"
#include "platform/mmfs/mmfs_admin.h"

namespace {

KWosa_tFileHandle File() {
    static KWosa_tFileHandle file = [] {
        std::string tmpl = (std::filesystem::temp_directory_path() / "qxhdrfuzz.XXXXXX").string();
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

// Walks list "s" handed out to a caller from both ends.
void Walk(const QXmsg_tListSlot& s) {
    QXadd_tAddressList l{};
    std::int32_t rc = qx::msgstore::CopyListOut(s, &l);
    if (rc == 0) {
        if (l.end < l.buffer || (l.end - l.buffer) * sizeof(char16_t) != s.size) std::abort();
        for (bool forward : {true, false}) {
            QXadd_tAddressFilter f{};
            if (QXadd_ReadyAddressFilter(&f) != QXadd_eOK) std::abort();
            if (!forward) f.start_position = kQXadd_LastPosition + 1;  // from the last entry
            char16_t address[kQXadd_AddressChars + 1];
            std::uint16_t position = 0;
            // One step per entry, and one more to see the end.
            for (std::uint32_t step = 0; step <= l.count; ++step) {
                QXadd_tStatus got = forward ? QXadd_GetNextAddress(&l, &f, address, &position)
                                            : QXadd_GetPreviousAddress(&l, &f, address, &position);
                if (got != QXadd_eOK) break;
                if (position == 0 || position > l.count || l.current < l.buffer || l.current > l.end)
                    std::abort();
            }
        }
    } else if (rc != QXmsg_eLIST_EMPTY) {
        std::abort();
    }
    std::free(l.buffer);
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
    for (bool header_only : {false, true}) {
        QXmsg_tHeader h{};
        QXmsg_tListSlot slots[QXmsg_kListKinds] = {};
        std::int32_t rc = LoadHeaderPart(f, header_only, reinterpret_cast<std::uint8_t*>(&h), slots);
        if (rc != 0 && rc != QXmsg_eFAILED) std::abort();
        if (rc == 0) {
            if (h.subject[256] != 0 || h.narrowText[255] != 0) std::abort();
            std::uint64_t listed = 0;
            for (const QXmsg_tListSlot& s : slots) {
                if ((s.bytes == nullptr) != (s.size == 0)) std::abort();
                if (header_only && s.bytes) std::abort();
                listed += s.size;
                if (s.bytes) Walk(s);
            }
            if (listed > size) std::abort();
        }
        for (QXmsg_tListSlot& s : slots) std::free(s.bytes);
    }
    return 0;
}
