/*
 * Keeps print batches as a fixed header with a linked list of items, and moves them between memory
 * and one message part. Callers insert items, QXbch_BatchToMessage writes header and list and then
 * frees the list, and QXbch_MessageToBatch rebuilds it; QXbch_AttachFax reads a stored batch into
 * a local one the same way. The batch kind in the header sets the stored item size and whether fax
 * files are filed in a "print" cabinet. The file id stamped into the header while storing names
 * those entries, and QXbch_DeletePrintBatch needs it to find them again.
 */
#include "messaging/msgstore/batch/print_batch.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "messaging/msgstore/core/folder.h"
#include "messaging/msgstore/core/message.h"
#include "messaging/msgstore/core/msg_data.h"
#include "messaging/msgstore/core/msg_filter.h"
#include "messaging/msgstore/core/parts.h"
#include "messaging/msgstore/delivery/delivery.h"
#include "messaging/msgstore/qxmsg_status.h"
#include "messaging/msgstore/report_fault.h"
#include "platform/flt/kwflt.h"
#include "platform/text/text.h"

namespace qx::msgstore {
namespace {

constexpr unsigned long kBatchFacility = 17800;
constexpr unsigned long kBatchEvent = 59900;

// Reports "text rc=status" and returns QXbch_eFAILED whatever the status was, so callers can write
// "return BatchFault(...)". The original status survives only in the report. Lines over 511
// characters are cut by snprintf.
std::uint32_t BatchFault(const char* text, unsigned long status) {
    char line[512];
    std::snprintf(line, sizeof line, "%s rc=%lu", text, status);
    KWflt_Parm parm{};
    KWflt_DfltParm(&parm);
    text::CopyBounded(parm.message, sizeof parm.message, line);
    (void)KWflt_ReportEvent(kBatchFacility, nullptr, 1, 1, kBatchEvent, 1, static_cast<std::uint32_t>(status),
                            &parm);
    if (TraceSwitch()) {
        std::printf("%s\n", line);
        std::fflush(stdout);
    }
    return QXbch_eFAILED;
}

// Runs "body" so that nothing thrown leaves a batch function.
template <typename Fn>
std::uint32_t Guard(const char* name, Fn&& body) {
    // The callers are extern "C" functions, so an exception, for example std::bad_alloc from a
    // string, is turned into a report and QXbch_eFAILED here.
    try {
        return body();
    } catch (...) {
        return BatchFault((std::string(name) + ":Unexpected exception").c_str(), QXmsg_eFAILED);
    }
}

// Reads the batch's file id from the header, at most 32 characters, which end exactly at the
// header's end (8864 + 64 = 8928). The bound matters because an id read from a stored part may
// lack a terminator. The memcpy avoids reading the byte array through a char16_t pointer.
std::u16string Fid(const QXbch_tPrintBatch& b) {
    std::u16string out;
    for (std::size_t i = 0; i < 32; ++i) {
        char16_t c;
        std::memcpy(&c, b.header + QXbch_kFidOffset + 2 * i, 2);
        if (!c) break;
        out += c;
    }
    return out;
}

// Links a heap copy at the end of the list, so the caller's item need not outlive the call and the
// stored order is the order of insertion. The walk to the tail makes an insert linear in the list
// length. If the allocation fails the batch is unchanged.
std::uint32_t Append(QXbch_tPrintBatch* b, const QXbch_tPrintItem& item) {
    auto* copy = static_cast<QXbch_tPrintItem*>(std::malloc(sizeof(QXbch_tPrintItem)));
    if (!copy) return QXbch_eFAILED;
    std::memcpy(copy, &item, sizeof item);
    // The caller's link is dropped, as it may point into another list; the copy must end this one.
    copy->next = nullptr;
    if (!b->first) {
        b->first = copy;
    } else {
        QXbch_tPrintItem* last = b->first;
        while (last->next) last = last->next;
        last->next = copy;
    }
    return 0;
}

// Frees the list and clears its head, so a second call does nothing. The header is left alone and
// can still be read afterwards.
void FreeItems(QXbch_tPrintBatch* b) {
    QXbch_tPrintItem* it = b->first;
    while (it) {
        QXbch_tPrintItem* next = it->next;
        std::free(it);
        it = next;
    }
    b->first = nullptr;
}

// The "print" cabinet path and file information of a fax file.
bool PrintPlace(const QXbch_tPrintItem& item, const QXbch_tPrintBatch& b, std::u16string* cabinet,
                std::u16string* root, KWosa_tFileInfo* info) {
    // For a file on volume 1 the outputs are root "_F1" and cabinet "_F1\print". They are written
    // only when the name splits, so the callers check the result before using them.
    std::uint16_t volume = 0;
    KWosa_tFID fid{};
    char16_t name[32] = {};
    // The stored name may fill its 31 characters without a terminator; the zeroed 32-character
    // copy supplies one.
    std::memcpy(name, item.fileName, sizeof item.fileName);
    if (KWosa_FileSplitFID(name, &volume, &fid) != 0) return false;
    *root = u"_F" + text::FromUtf8(std::to_string(volume));
    *cabinet = *root + u"\\print";
    *info = KWosa_NilFileInfo;
    // The entry pairs the fax file's id with the batch's id as its name. Filing and removal both
    // get their values here, so they address the same entry.
    info->fid = fid;
    std::u16string n = Fid(b);
    std::memcpy(info->name, n.data(), std::min<std::size_t>(n.size(), KWosa_kNameChars - 1) * 2);
    return true;
}

// Reads up to "chars" characters and stops at a zero, so full arrays without a terminator are
// handled. The characters are copied bytewise because they come from records that may be packed.
std::u16string ItemText(const char16_t* p, std::size_t chars) {
    std::u16string out;
    for (std::size_t i = 0; i < chars; ++i) {
        char16_t c;
        std::memcpy(&c, p + i, 2);
        if (!c) break;
        out += c;
    }
    return out;
}

}  // namespace

// The kind is whatever 4 bytes the caller or the stored part put there and is not range-checked.
// Values other than 1 and 2 behave as a batch that files nothing and has 272-byte items.
std::uint32_t BatchKind(const QXbch_tPrintBatch& b) {
    std::uint32_t kind;
    std::memcpy(&kind, b.header + QXbch_kKindOffset, 4);
    return kind;
}

}  // namespace qx::msgstore

using namespace qx::msgstore;

// A cleared batch has kind 0 and no items. Items still linked are not freed, so a batch in use
// must go through QXbch_DeletePrintBatch first.
extern "C" void QXbch_InitPrintBatch(QXbch_tPrintBatch* batch) {
    if (batch) std::memset(batch, 0, sizeof *batch);
}

// The item is copied and its "next" ignored. A null batch or a failed allocation gives
// QXbch_eFAILED without a report.
extern "C" std::uint32_t QXbch_InsertFaxFileIntoBatch(QXbch_tPrintBatch* batch, QXbch_tPrintItem item) {
    return Guard("QXbch_InsertFaxFileIntoBatch", [&] { return batch ? Append(batch, item) : QXbch_eFAILED; });
}

extern "C" std::uint32_t QXbch_InsertFaxMsgIntoBatch(QXbch_tPrintBatch* batch, QXmsg_tMessageHandle* m) {
    return Guard("QXbch_InsertFaxMsgIntoBatch", [&]() -> std::uint32_t {
        QXmsg_tMsgData data{};
        if (!batch || !m)
            return BatchFault("QXbch_InsertFaxMsgIntoBatch:QXmsg_QueryMessageHandle", QXmsg_eINVALID_HANDLE);
        if (std::int32_t rc = QXmsg_QueryMessageHandle(m, &data); rc != 0)
            return BatchFault("QXbch_InsertFaxMsgIntoBatch:QXmsg_QueryMessageHandle", rc);
        QXbch_tPrintItem item{};
        item.msgNumber = data.msgNumber;
        std::memcpy(item.fileName, m->fileName, sizeof m->fileName);
        // The level count is taken from the message header only when this tag bit is set;
        // otherwise the fax counts as one level.
        item.levels = (data.clientTags & 0x40) ? Hdr(data).highestLevel : 1;
        item.itemKind = 1;
        // The folder field can hold a marker value in place of a folder, which must not be
        // dereferenced; the item's path then stays empty. At most 101 of the 102 characters are
        // filled, so the zeroed item keeps a terminator.
        if (IsRealFolder(m->folder)) {
            std::u16string path = ItemText(m->folder->path, 101);
            std::memcpy(item.folderPath, path.data(), path.size() * 2);
        }
        return Append(batch, item);
    });
}

// Stores the batch as a new part of the message, filing fax files on the way. The list is freed
// only after the last item is written; on an earlier error the items still belong to the caller,
// who must delete the batch.
extern "C" std::uint32_t QXbch_BatchToMessage(QXbch_tPrintBatch* batch, QXmsg_tMessageHandle* m) {
    return Guard("QXbch_BatchToMessage", [&]() -> std::uint32_t {
        if (!batch || !m) return BatchFault("QXbch_BatchToMessage:SetSystemTag", QXmsg_eINVALID_HANDLE);
        if (std::int32_t rc = SetSystemTag(true, QXmsg_ctFax, m->data); rc != 0)
            return BatchFault("QXbch_BatchToMessage:SetSystemTag", rc);
        char fid[32];
        // Makes 14 hex digits from the message's file id: w0 = 1, w1 = 0x2A and w2 = 3 give
        // "010000002a0003".
        std::snprintf(fid, sizeof fid, "%02x%08x%04x", m->fid.w0 & 0xFF, m->fid.w1, m->fid.w2);
        std::u16string wide = qx::text::FromUtf8(fid);
        // The id field is 64 bytes and the digits fill 28, so it is cleared first to end the text
        // and drop any longer old id. This must come before the header is written and before
        // PrintPlace, which names the entries by this id.
        std::memset(batch->header + QXbch_kFidOffset, 0, QXbch_kHeaderBytes - QXbch_kFidOffset);
        std::memcpy(batch->header + QXbch_kFidOffset, wide.data(), wide.size() * 2);
        QXmsg_tPartDesc d{};
        QXmsg_tPartHandle* part = nullptr;
        if (std::int32_t rc = QXmsg_CreatePart(m, -1, QXmsg_ctExtra, 1, &d, &part); rc != 0)
            return BatchFault("QXbch_BatchToMessage:QXmsg_CreatePart", rc);
        auto fail = [&](const char* text, unsigned long rc) {
            QXmsg_ClosePart(&part);
            return BatchFault(text, rc);
        };
        if (std::int32_t rc = QXmsg_WritePart(part, QXbch_kHeaderBytes, batch->header, 0); rc != 0)
            return fail("QXbch_BatchToMessage:QXmsg_WritePart", rc);
        // An item is 276 bytes up to its in-memory link, so the pointer is not stored with either
        // size. The 272-byte form also leaves out the last 4 bytes of the folder path, keeping 100
        // of its 102 characters.
        std::size_t item_bytes = BatchKind(*batch) == 2 ? QXbch_kItemBytesKind2 : QXbch_kItemBytes;
        bool files = BatchKind(*batch) == 1 || BatchKind(*batch) == 2;
        for (QXbch_tPrintItem* it = batch->first; it; it = it->next) {
            if (files && it->itemKind == 2) {
                std::u16string cabinet, root;
                KWosa_tFileInfo info{};
                char16_t name[32] = {};
                std::memcpy(name, it->fileName, sizeof it->fileName);
                KWosa_tFileHandle file = KWosa_NilFileHandle;
                if (int rc = KWosa_FileOpen(name, KWosa_kAccessWrite, 4, &file); rc != 0)
                    return fail("QXbch_BatchToMessage:KWosa_FileOpen", rc);
                // Errors after the open must release the file as well as the part: this discards
                // the file handle, then "fail" closes the part and reports.
                auto fail_file = [&](const char* text, unsigned long rc) {
                    KWosa_FileClose(file, KWosa_kCloseDiscard);
                    return fail(text, rc);
                };
                if (!PrintPlace(*it, *batch, &cabinet, &root, &info))
                    return fail_file("QXbch_BatchToMessage:KWosa_FileSplitFID", QXmsg_eFAILED);
                KWosa_tCabHandle cab = KWosa_NilCabHandle;
                int rc =
                    KWosa_FileCabinetOpen(cabinet.c_str(), KWosa_kAccessWrite, 4, KWosa_NilClientID, &cab);
                // A missing "print" cabinet is not an error: it is created in the volume's root
                // cabinet and opened again. Other open errors end the call in the branch below.
                if (rc != 0 && NoSuchFolder(rc)) {
                    KWosa_tCabHandle root_cab = KWosa_NilCabHandle;
                    if ((rc = KWosa_FileCabinetOpen(root.c_str(), KWosa_kAccessWrite, 4, KWosa_NilClientID,
                                                    &root_cab)) != 0)
                        return fail_file("QXbch_BatchToMessage:KWosa_FileCabinetOpen", rc);
                    KWosa_tFileInfo ci = KWosa_NilFileInfo;
                    // 10 bytes are the five characters of "print" without a terminator; the rest
                    // of the name is as KWosa_NilFileInfo has it.
                    std::memcpy(ci.name, u"print", 10);
                    ci.word0 = 192;
                    ci.attributes = KWosa_kCategoryMask;
                    // The result is kept across the close, so the root cabinet is released whether
                    // or not the creation worked.
                    rc = KWosa_FileCabinetCreate(root_cab, 0, KWosa_NilClientID, &ci);
                    KWosa_FileCabinetClose(root_cab, 0);
                    if (rc != 0) return fail_file("QXbch_BatchToMessage:KWosa_FileCabinetCreate", rc);
                    if ((rc = KWosa_FileCabinetOpen(cabinet.c_str(), KWosa_kAccessWrite, 4, KWosa_NilClientID,
                                                    &cab)) != 0)
                        return fail_file("QXbch_BatchToMessage:KWosa_FileCabinetOpen2", rc);
                } else if (rc != 0) {
                    return fail_file("QXbch_BatchToMessage:KWosa_FileCabinetOpen", rc);
                }
                if ((rc = KWosa_FileAdd(cab, file, &info, 0x20000000)) != 0) {
                    KWosa_FileCabinetClose(cab, 0);
                    return fail_file("QXbch_BatchToMessage:KWosa_FileAdd", rc);
                }
                KWosa_FileCabinetClose(cab, 0);
                KWosa_FileClose(file, 0);
            }
            // The item is written after its file has been filed, so a stored kind 2 item of such a
            // batch has had its entry added. The packed struct is itself the stored layout and
            // goes out from its first byte.
            if (std::int32_t rc = QXmsg_WritePart(part, static_cast<std::uint32_t>(item_bytes), it, 0);
                rc != 0)
                return fail("QXbch_BatchToMessage:QXmsg_WritePart", rc);
        }
        FreeItems(batch);
        QXmsg_ClosePart(&part);
        return 0;
    });
}

// Rebuilds a batch from the message's first part of type QXmsg_ctExtra. The batch is overwritten
// without freeing, so it must hold no items on entry. After an error its list is empty, though the
// header may be filled.
extern "C" std::uint32_t QXbch_MessageToBatch(QXmsg_tMessageHandle* m, QXbch_tPrintBatch* batch) {
    return Guard("QXbch_MessageToBatch", [&]() -> std::uint32_t {
        if (!batch) return QXbch_eFAILED;
        // Clearing comes before the message is checked, so even a null message leaves a batch that
        // can be walked and deleted.
        QXbch_InitPrintBatch(batch);
        const char* none = "QXbch_MessageToBatch:GetNextPart. No Extra type Part exists in this message.";
        if (!m) return BatchFault(none, QXmsg_eINVALID_HANDLE);
        QXmsg_tPartFilter filter{};
        QXmsg_ReadyPartFilter(&filter);
        filter.contentTypes = QXmsg_ctExtra;
        QXmsg_tPartDesc d{};
        std::int32_t rc = QXmsg_GetNextPart(m, &filter, &d);
        // The search is ended before its result is looked at, so it is released on both paths.
        QXmsg_EndPartSearch(&filter);
        if (rc != 0) return BatchFault(none, rc);
        QXmsg_tPartHandle* part = nullptr;
        if ((rc = QXmsg_OpenPart(m, d.number, &part)) != 0)
            return BatchFault("QXbch_MessageToBatch:QXmsg_OpenPart", rc);
        auto fail = [&](const char* text, unsigned long code) {
            QXmsg_ClosePart(&part);
            FreeItems(batch);
            return BatchFault(text, code);
        };
        std::uint32_t got = 0;
        rc = QXmsg_ReadPart(part, QXbch_kHeaderBytes, batch->header, &got, 0);
        // A part too short for the 8928-byte header is refused, since the kind and thus the item
        // size could not be relied on.
        if (rc != 0 || got != QXbch_kHeaderBytes) return fail("QXbch_MessageToBatch:QXmsg_ReadPart", rc);
        std::uint32_t kind = BatchKind(*batch);
        std::uint32_t item_bytes = kind == 2 ? QXbch_kItemBytesKind2 : QXbch_kItemBytes;
        for (;;) {
            // A fresh zeroed item for each read: after a 272-byte record the last two path
            // characters are zero and not left over from the item before.
            QXbch_tPrintItem item{};
            rc = QXmsg_ReadPart(part, item_bytes, &item, &got, 0);
            // End of part is the normal way out. A tail shorter than one item, say 100 bytes,
            // fails the size check below and drops the items already read.
            if (rc == QXmsg_eEND_OF_PART) break;
            if (rc != 0 || got != item_bytes) return fail("QXbch_MessageToBatch:QXmsg_ReadPart2", rc);
            item.next = nullptr;
            // Batch kinds 0 and 1 override the stored item kind: an item stored with 2 in a batch
            // of kind 0 comes back as 1. Other batch kinds keep the stored value.
            if (kind == 0)
                item.itemKind = 1;
            else if (kind == 1)
                item.itemKind = 2;
            if (Append(batch, item) != 0) break;
        }
        QXmsg_ClosePart(&part);
        return 0;
    });
}

// Start with a null "current" and pass the last item for the next one. "current" is taken by
// value, so the same variable may serve as input and output; at the end it becomes null. The batch
// is copied, but the items handed out are the list's own.
extern "C" std::uint32_t QXbch_GetNextPrintItem(QXbch_tPrintBatch batch, QXbch_tPrintItem* current,
                                                QXbch_tPrintItem** next) {
    if (!next) return QXbch_eFAILED;
    *next = current ? current->next : batch.first;
    return *next ? 0 : QXbch_eEND_OF_LIST;
}

// Frees the items but not the batch record, which is the caller's. Trouble with a single file is
// reported and the loop goes on, so the result is still 0 and failed removals show only in the
// reports.
extern "C" std::uint32_t QXbch_DeletePrintBatch(QXbch_tPrintBatch* batch, std::uint32_t remove_files) {
    return Guard("QXbch_DeletePrintBatch", [&]() -> std::uint32_t {
        if (!batch) return 0;
        std::uint32_t kind = BatchKind(*batch);
        // Matches the condition for filing in QXbch_BatchToMessage. The header must still carry
        // the id stamped there, as the entry is looked up by it.
        if (remove_files && (kind == 1 || kind == 2)) {
            for (QXbch_tPrintItem* it = batch->first; it; it = it->next) {
                if (it->itemKind != 2) continue;
                char16_t name[32] = {};
                std::memcpy(name, it->fileName, sizeof it->fileName);
                KWosa_tFileHandle file = KWosa_NilFileHandle;
                if (int rc = KWosa_FileOpen(name, KWosa_kAccessWrite, 4, &file); rc != 0) {
                    BatchFault("QXbch_DeletePrintBatch: KWosa_FileOpen()", rc);
                    continue;
                }
                std::u16string cabinet, root;
                KWosa_tFileInfo info{};
                KWosa_tCabHandle cab = KWosa_NilCabHandle;
                // A file name that does not split is given a path error, so both failures share
                // the report and the discard below.
                int rc = PrintPlace(*it, *batch, &cabinet, &root, &info)
                             ? KWosa_FileCabinetOpen(cabinet.c_str(), KWosa_kAccessWrite, 4,
                                                     KWosa_NilClientID, &cab)
                             : KWosa_eBAD_PATH;
                if (rc != 0) {
                    BatchFault("QXbch_DeletePrintBatch: KWosa_FileCabinetOpen()", rc);
                    KWosa_FileClose(file, KWosa_kCloseDiscard);
                    continue;
                }
                if ((rc = KWosa_FileRemove(cab, file, &info, 0)) != 0) {
                    BatchFault("QXbch_DeletePrintBatch: KWosa_FileRemove()", rc);
                    if (int crc = KWosa_FileClose(file, KWosa_kCloseDiscard); crc != 0)
                        BatchFault("QXbch_DeletePrintBatch: KWosa_FileClose()", crc);
                }
                KWosa_FileCabinetClose(cab, 0);
            }
        }
        FreeItems(batch);
        return 0;
    });
}

// Errors before the loop end the call: a failed open returns the store's own code, an unreadable
// batch QXbch_eFAILED. Inside the loop an item that fails is reported and skipped, so 0 does not
// mean that every fax was attached.
extern "C" std::uint32_t QXbch_AttachFax(QXmsg_tMessageHandle* target, const char16_t* fax_name) {
    return Guard("QXbch_AttachFax", [&]() -> std::uint32_t {
        // The comma expression reports first and then returns QXmsg_eINVALID_HANDLE in place of
        // the QXbch_eFAILED that BatchFault yields.
        if (!target || !fax_name || !IsRealFolder(target->folder))
            return BatchFault("QXbch_AttachFax:QXmsg_OpenFolder", QXmsg_eINVALID_HANDLE),
                   QXmsg_eINVALID_HANDLE;
        QXmsg_tFolderEnv env{};
        env.flags = 0x10;
        QXmsg_tFolderHandle* own = target->folder;
        std::u16string own_path = ItemText(own->path, QXmsg_kFolderPathChars);
        QXmsg_tFolderHandle* folder = nullptr;
        // The batch message is looked up in the target's own folder, through a second handle that
        // can be closed here without touching the one the target uses.
        if (std::int32_t rc = QXmsg_OpenFolder(own_path.c_str(), &env, &folder); rc != 0) {
            BatchFault("QXbch_AttachFax:QXmsg_OpenFolder", rc);
            return static_cast<std::uint32_t>(rc);
        }
        QXmsg_tMessageHandle* fax = nullptr;
        if (std::int32_t rc = QXmsg_OpenMessage(folder, fax_name, 0, &fax); rc != 0) {
            BatchFault("QXbch_AttachFax:QXmsg_OpenMessage", rc);
            QXmsg_CloseFolder(&folder);
            return static_cast<std::uint32_t>(rc);
        }
        QXbch_tPrintBatch local{};
        std::uint32_t brc = QXbch_MessageToBatch(fax, &local);
        // The items are in memory by now, so the message and its folder are closed before the
        // faxes are worked on.
        QXmsg_CloseMessage(&fax, 1);
        QXmsg_CloseFolder(&folder);
        if (brc != 0) {
            BatchFault("QXbch_AttachFax:QXbch_MessageToBatch", brc);
            QXbch_DeletePrintBatch(&local, 0);
            return QXbch_eFAILED;
        }
        for (QXbch_tPrintItem* it = local.first; it; it = it->next) {
            std::u16string path = ItemText(it->folderPath, 102);
            QXmsg_tFolderHandle* f = nullptr;
            if (std::int32_t rc = QXmsg_OpenFolder(path.c_str(), &env, &f); rc != 0) {
                BatchFault("QXbch_AttachFax:QXmsg_OpenFolder", rc);
                continue;
            }
            std::u16string file = ItemText(it->fileName, 31);
            std::size_t dot = file.find(u'.');
            if (dot != std::u16string::npos) {
                // The entry name is the file name from its first dot on: "_Fab.cd" gives ".cd". If
                // no such entry exists, the second attempt looks for "$cd".
                std::u16string name = file.substr(dot);
                bool found = false;
                for (int attempt = 0; attempt < 2 && !found; ++attempt) {
                    if (attempt == 1) name[0] = u'$';
                    // Filter and find handle are new for each attempt, and the handle is closed
                    // even when nothing matched.
                    KWosa_tFileFilter filter = KWosa_NilFileFilter;
                    std::memcpy(filter.name, name.data(),
                                std::min<std::size_t>(name.size(), KWosa_kNameChars - 1) * 2);
                    KWosa_tFindHandle find = KWosa_NilFileFindHandle;
                    KWosa_tFileInfo e{};
                    found = KWosa_FileCabinetFilter(f->cabinet, &filter, 505, &find, &e) == 0;
                    if (find != KWosa_NilFileFindHandle) KWosa_FileFindClose(find);
                }
                if (found) {
                    // The target points at the fax's folder just for the attach and is set back
                    // whether or not it worked. This has to happen before "f" is closed, or the
                    // target would keep a closed folder.
                    target->folder = f;
                    if (std::int32_t rc = QXmsg_Attach(target, name.c_str(), -2, 1, 0xFFFFFFFFu, -1); rc != 0)
                        BatchFault("QXbch_AttachFax:QXmsg_Attach", rc);
                    target->folder = own;
                }
            }
            QXmsg_CloseFolder(&f);
        }
        // Frees the local items only; entries in the "print" cabinet belong to the stored batch
        // and stay.
        QXbch_DeletePrintBatch(&local, 0);
        return 0;
    });
}
