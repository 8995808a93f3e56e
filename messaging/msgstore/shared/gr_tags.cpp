/*
 * Serves GR replication in a folder: it leaves an empty entry behind for a removed message, and it
 * applies tag changes to the message that carries a given id. No index leads from an id to a
 * message, so an update refills the folder's view, then opens the messages in turn and searches
 * their header text until one matches. The refill frees the old view and closes the header cache,
 * so pointers into either are dead after an update.
 */
#include "messaging/msgstore/shared/gr_tags.h"

#include <cstring>
#include <string>
#include <string_view>

#include "messaging/msgstore/core/app_data.h"
#include "messaging/msgstore/core/item_list.h"
#include "messaging/msgstore/core/message.h"
#include "messaging/msgstore/core/msg_data.h"
#include "messaging/msgstore/core/msg_file.h"
#include "messaging/msgstore/core/msg_filter.h"
#include "messaging/msgstore/core/msg_view.h"
#include "messaging/msgstore/core/seams.h"
#include "messaging/msgstore/export_guard.h"
#include "messaging/msgstore/qxmsg_status.h"
#include "messaging/msgstore/report_fault.h"
#include "messaging/msgstore/tags/tags.h"

namespace qx::msgstore {
namespace {

// Client tags a "#CTg" update leaves alone.
constexpr std::uint32_t kKeptClientTags = 0x400000 | 0x10000;

// Whether the message "name" carries "gr_id" in its application data. OUT: *message, open for reading, when
// it does.
bool CarriesGrId(QXmsg_tFolderHandle* folder, const char16_t* name, std::u16string_view gr_id,
                 QXmsg_tMessageHandle** message) {
    *message = nullptr;
    QXmsg_tMessageHandle* m = nullptr;
    // A message that cannot be opened counts as not carrying the id, and the caller's search moves
    // on to the next one.
    if (OpenMessage(folder, name, QXmsg_omRead, 0, &m) != 0) return false;
    bool found = false;
    try {
        for (QXmsg_tItem* it = m->parts ? m->parts->first : nullptr; it; it = it->next) {
            // Only the first header part counts: the break below ends the walk there, whether or
            // not its fields could be loaded.
            if (DescOf(it).contentType != QXmsg_ctHeader) continue;
            HeaderFields fields{};
            bool loaded = false;
            // The id may stand anywhere in the text, so it matches with or without its "#GI"
            // prefix.
            if (CoreSeams().loadHeaderPart(m, DescOf(it), &fields, &loaded) == 0 && loaded)
                found = AppText(fields.appData, fields.appDataLength).find(gr_id) != std::u16string::npos;
            break;
        }
    } catch (...) {
        // The caller has no handle yet when this throws, so the message must be closed here.
        CloseMessage(m, true);
        throw;
    }
    if (!found) {
        CloseMessage(m, true);
        return false;
    }
    *message = m;
    return true;
}

std::int32_t UpdateTags(QXmsg_tFolderHandle* folder, const char16_t* gr_id, std::uint32_t value,
                        const char* type) {
    // Noted before the list is replaced, because afterwards the folder has a view in either case.
    bool had_view = folder->view != nullptr;
    CloseHeaderCache(folder);
    FreeList(&folder->view);
    if (std::int32_t rc = CreateList(&folder->view); rc != 0) {
        ReportFault("QXmsg_GRUpdateMsgTags", "CreateList", rc, folder);
        return rc;
    }
    folder->viewBuilt = 0;
    folder->cachePos = 0;
    // Run on the ways out once the new list exists: a folder that came without a view leaves
    // without one, while a folder that had one keeps the refilled list, even after a failed fill.
    auto drop_new_view = [&] {
        if (!had_view) {
            CloseHeaderCache(folder);
            FreeList(&folder->view);
            folder->viewBuilt = 0;
        }
    };
    QXmsg_tMsgFilter filter{};
    filter.state = QXmsg_kFilterReady;
    filter.category = 1;
    filter.include = 0xFFFFFFFFu;
    filter.noHeaders = 0;
    std::int32_t rc = InitViewRetrieval(folder, 0, &filter);
    // Ends the search before rc is looked at, so a failed fill does not leave it open.
    EndSearch(&filter);
    if (rc != 0) {
        ReportFault("QXmsg_GRUpdateMsgTags", "InitViewRetrieval", rc, folder);
        drop_new_view();
        return rc;
    }
    // A null id is treated as an empty one, and the loop does not start for it. Without that test
    // an empty id would match the first header loaded, since an empty text is found in any other.
    std::u16string_view id(gr_id ? gr_id : u"");
    std::int32_t result = 0;
    bool found = false;
    for (QXmsg_tItem* it = folder->view->first; it && !found && !id.empty(); it = it->next) {
        QXmsg_tMsgData* env = EnvelopeOf(EntryOf(it));
        char16_t name[QXmsg_kNameChars + 1] = {};
        std::memcpy(name, env->name, sizeof env->name);
        QXmsg_tMessageHandle* m = nullptr;
        if (!CarriesGrId(folder, name, id, &m)) continue;
        found = true;
        std::string_view t(type ? type : "");
        if (t == "#CTg") {
            std::uint32_t current = m->data.clientTags;
            for (int bit = 0; bit < 32; ++bit) {
                std::uint32_t tag = 1u << bit;
                // Only bits that differ are written. With current 0x400010 and value 0x11, bit 0x1
                // is set, 0x10 already agrees and 0x400000 is skipped as kept, which gives
                // 0x400011.
                if ((tag & kKeptClientTags) || (current & tag) == (value & tag)) continue;
                std::int32_t trc = QXmsg_SetMessageTag(folder, name, (value & tag) ? 1 : 0, tag);
                if (trc != 0) ReportFault("QXmsg_GRUpdateMsgTags", "QXmsg_SetMessageTag", trc, folder);
                result = trc;
            }
        } else if (t == "#STg") {
            result = QXmsg_SetMsgSystemClientTags(m, 0, value);
            if (result != 0) ReportFault("QXmsg_GRUpdateMsgTags", "QXmsg_SetMsgSystemTags", result, folder);
        } else {
            // An unknown type is reported but leaves result at 0, so the caller gets 0 because the
            // message was found.
            ReportFault("QXmsg_GRUpdateMsgTags", "Unexpected tag type", QXmsg_eFAILED, folder);
        }
        CloseMessage(m, true);
    }
    drop_new_view();
    if (result == 0 && !found) return QXmsg_eINVALID_MESSAGE;
    return result;
}

}  // namespace

// Creates a file on the folder's volume, adds it to the cabinet under a changed copy of info, then
// closes it. If adding fails, the file is closed with KWosa_kCloseDiscard.
std::int32_t CreateTombstone(QXmsg_tFolderHandle* folder, const KWosa_tFileInfo& info) {
    if (info.name[0] == 0) {
        ReportFault("CreateTombstone", "File name is empty", QXmsg_eFAILED, folder);
        return QXmsg_eFAILED;
    }
    int gr = 1;
    if (ProbeGR(&gr) != 0) {
        ReportFault("CreateTombstone", "Cannot check if GR is configured", QXmsg_eFAILED, folder);
        gr = 1;  // written all the same
    }
    if (!gr) return 0;
    std::u16string vpath = u"_F" + VolumeOf(folder->path);
    KWosa_tFileHandle file = KWosa_NilFileHandle;
    if (int rc = KWosa_FileCreate(vpath.c_str(), KWosa_kAccessWrite, &file); rc != 0) {
        ReportFault("CreateTombstone", "Can not create file", rc, folder);
        // A failed create may still have set the handle, hence the test before closing.
        if (file != KWosa_NilFileHandle) KWosa_FileClose(file, KWosa_kCloseDiscard);
        return QXmsg_eFAILED;
    }
    KWosa_tFileInfo stone = info;
    stone.word0 = kTombstoneInfoLength;
    // The old category is cleared before the new one is put in, or the two would mix: 1 combined
    // with 4 would read as 5. The marked bit is not carried over from the removed message either.
    stone.attributes = (stone.attributes & ~(KWosa_kCategoryMask | KWosa_kMarkedBit)) | kTombstoneCategory;
    if (int rc = KWosa_FileAdd(folder->cabinet, file, &stone, 0); rc != 0) {
        ReportFault("CreateTombstone", "Can not add file to cabinet", rc, folder);
        KWosa_FileClose(file, KWosa_kCloseDiscard);
        return QXmsg_eFAILED;
    }
    if (int rc = KWosa_FileClose(file, 0); rc != 0) {
        ReportFault("CreateTombstone", "KWosa_FileClose", rc, folder);
        return QXmsg_eFAILED;
    }
    return 0;
}

}  // namespace qx::msgstore

using namespace qx::msgstore;

extern "C" std::int32_t QXmsg_GRUpdateMsgTags(QXmsg_tFolderHandle* folder, const char16_t* gr_id,
                                              std::uint32_t value, const char* type, void*) {
    // CarriesGrId passes exceptions on after closing its message, so the work runs inside
    // RunExport and not directly in the C entry point.
    return RunExport("QXmsg_GRUpdateMsgTags", [&]() -> std::int32_t {
        if (!folder) {
            ReportFault("QXmsg_GRUpdateMsgTags", "Invalid folder handle", QXmsg_eINVALID_HANDLE, nullptr);
            return QXmsg_eINVALID_HANDLE;
        }
        return UpdateTags(folder, gr_id, value, type);
    });
}
