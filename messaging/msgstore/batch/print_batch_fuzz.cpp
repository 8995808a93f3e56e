// Fuzz target: the input is the content of a message's batch part.
// QXbch_MessageToBatch must read it back or refuse it with 59901, give at most
// one item per stored item size, and never read past the part.
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "messaging/msgstore/batch/print_batch.h"
#include "messaging/msgstore/core/folder.h"
#include "messaging/msgstore/core/message.h"
#include "messaging/msgstore/core/parts.h"
#include "messaging/msgstore/msg_callbacks.h"
#include "platform/mmfs/mmfs_admin.h"

namespace {

// The static initialiser runs once, so the inputs share one volume and folder. A failed set-up
// aborts, as no result after it would mean anything.
QXmsg_tFolderHandle* Folder() {
    static QXmsg_tFolderHandle* folder = [] {
        std::string tmpl = (std::filesystem::temp_directory_path() / "qxbchfuzz.XXXXXX").string();
        char* dir = ::mkdtemp(tmpl.data());
        if (!dir) std::abort();
        std::filesystem::create_directories(std::filesystem::path(dir) / "log");
        ::setenv("QX_ROOT", dir, 1);
        // The exit handler is a lambda without captures and can reach the path only through a
        // static. It closes the volumes before it deletes their directory.
        static std::string root = dir;
        std::atexit([] {
            qx::mmfs::CloseAllVolumes();
            std::error_code ec;
            std::filesystem::remove_all(root, ec);
        });
        if (!qx::mmfs::CreateVolume(1).ok() || !qx::msgstore::RunLoadStep()) std::abort();
        char16_t name[QXmsg_kFolderPathChars] = u"fuzz";
        QXmsg_tFolderHandle* f = nullptr;
        if (QXmsg_CreateFolder(u"1", 4, name, &f) != 0) std::abort();
        return f;
    }();
    return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Inputs are capped at 65536 bytes, which still leaves room for the header and 208 items of
    // 272 bytes.
    if (size > 1 << 16) return 0;
    QXmsg_tFolderHandle* folder = Folder();
    char16_t name[QXmsg_kNameChars] = {};
    QXmsg_tMessageHandle* m = nullptr;
    if (QXmsg_CreateMessage(folder, name, 1, 0, &m) != 0) std::abort();
    QXmsg_tPartDesc d{};
    QXmsg_tPartHandle* p = nullptr;
    if (QXmsg_CreatePart(m, -1, QXmsg_ctExtra, 1, &d, &p) != 0) std::abort();
    // An empty input leaves the part empty, which the reader must refuse for lack of a header.
    if (size && QXmsg_WritePart(p, static_cast<std::uint32_t>(size), data, 0) != 0) std::abort();
    QXmsg_ClosePart(&p);
    // Not initialised here: QXbch_MessageToBatch clears it before anything can fail, so "first"
    // may be read after an error too.
    QXbch_tPrintBatch batch;
    std::uint32_t rc = QXbch_MessageToBatch(m, &batch);
    if (rc == 0) {
        if (size < QXbch_kHeaderBytes) std::abort();
        std::size_t items = 0;
        for (QXbch_tPrintItem* it = batch.first; it; it = it->next) ++items;
        // The bound uses the smaller item size, so it holds for kind 2 as well: 9472 bytes allow
        // (9472 - 8928) / 272 = 2 items.
        if (items > (size - QXbch_kHeaderBytes) / QXbch_kItemBytes) std::abort();
    } else if (rc != QXbch_eFAILED || batch.first) {
        // A refusal must carry QXbch_eFAILED and leave no items behind; anything else stops the
        // run.
        std::abort();
    }
    QXbch_DeletePrintBatch(&batch, 0);
    QXmsg_CloseMessage(&m, 1);
    return 0;
}
