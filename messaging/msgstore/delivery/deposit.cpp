/*
 * Finishes messages by marking their header and tags, writing them out and adding their file to a
 * box or folder cabinet. The box exports run through DepositToServer, which takes the caller's
 * handle, flushes the message, lists its file through CopyToFolder, undoes its marks if that
 * fails, and closes the handle before telling the transfer agent. QXmsg_DepositMessage needs no
 * cabinet step and just flushes and closes, while QXmsg_CopyToFolder starts from a folder and a
 * name and opens the file itself. What is needed after CloseMessage is taken out of the handle
 * beforehand.
 */
#include "messaging/msgstore/delivery/deposit.h"

#include <cstdio>
#include <cstring>

#include "messaging/msgstore/core/message.h"
#include "messaging/msgstore/core/msg_data.h"
#include "messaging/msgstore/core/msg_file.h"
#include "messaging/msgstore/core/msg_filter.h"
#include "messaging/msgstore/core/msg_view.h"
#include "messaging/msgstore/core/seams.h"
#include "messaging/msgstore/export_guard.h"
#include "messaging/msgstore/qxmsg_status.h"
#include "messaging/msgstore/report_fault.h"
#include "platform/flt/kwflt.h"
#include "platform/mta/qxmta.h"
#include "platform/text/text.h"
#include "platform/win/registry.h"

namespace qx::msgstore {
namespace {

// "cap" counts char16_t units and must be at least 1. The buffer is zeroed and takes at most cap -
// 1 units, so with cap 21 a source of 30 units keeps 20 and stays terminated. "src" must not point
// into "dst", which is cleared first.
void SetName(char16_t* dst, std::size_t cap, std::u16string_view src) {
    std::size_t n = std::min(src.size(), cap - 1);
    std::memset(dst, 0, cap * 2);
    std::memcpy(dst, src.data(), n * 2);
}

std::int32_t DepositToServer(QXmsg_tMessageHandle** pm, std::uint32_t value, bool mta, bool submit,
                             const char* function) {
    if (!pm || !*pm) return QXmsg_eINVALID_HANDLE;
    QXmsg_tMessageHandle* m = *pm;
    // Both refusals come before the caller's pointer is cleared, so a handle in read mode stays
    // with the caller.
    if (m->openMode == QXmsg_omRead) return QXmsg_eMODE_CONFLICT;
    *pm = nullptr;
    // The folder field may hold a marker value instead of a pointer, so it is checked before its
    // flags are read. Both values are taken now because the handle is gone once CloseMessage has
    // run.
    QXmsg_tFolderHandle* folder = IsRealFolder(m->folder) ? m->folder : nullptr;
    bool announce = submit && m->isNew && folder && (folder->env.flags & 0x2);
    QXmsg_tHeader& h = Hdr(m->data);
    m->data.systemTags |= QXmsg_DepositedSysTag;
    m->dirty = 1;
    h.submitValue = value;
    bool stamped = false;
    // A submit time set earlier is kept. "stamped" remembers that this call wrote it, so a failure
    // clears no time but its own.
    if (h.submitTime == 0) {
        h.submitTime = Now();
        stamped = true;
    }
    if (std::int32_t rc = FlushMessage(m, submit); rc != 0) {
        ReportFault(function, "FlushMessage", rc, nullptr);
        CloseMessage(m, false);
        return QXmsg_eFAILED;
    }
    CloseOpenParts(m, false);
    std::u16string box = BoxPath(m, mta ? u"MTABox" : u"ARCBox");
    // CopyToFolder may change the name and identifiers in the data it is given. Working on a copy
    // keeps those changes out of the handle, and copy.name afterwards is the name listed in the
    // box.
    QXmsg_tMsgData copy = m->data;
    bool skipped = false;
    // A plain deposit has identifiers assigned from the box; a submission passes false, so its box
    // entry keeps the number it has in its own folder.
    std::int32_t result =
        CopyToFolder(m->file, VolumeOfFid(m->fid), &copy, box.c_str(), !submit, false, &skipped);
    // The box did not take the message, so the tag and a time stamped here are withdrawn. The
    // handle is marked dirty again because the flush above already wrote them.
    if (result != 0) {
        m->data.systemTags &= ~QXmsg_DepositedSysTag;
        if (stamped) h.submitTime = 0;
        m->dirty = 1;
    }
    QXmsg_tMsgData final_data{};
    std::int32_t close_rc = CloseMessage(m, !submit, &final_data);
    if (submit && close_rc != 0) ReportFault(function, "CloseMessage", close_rc, nullptr);
    // The agent is told after the box entry exists and the handle is closed. If it cannot be told,
    // that is just reported: the message is in the box and the result stays 0.
    if (result == 0 && mta) {
        if (unsigned long rc = QXmta_ulNewMessage(copy.name, box); rc != 0)
            ReportFault("QXmsg_DepositToMTA", "QXmta_ulNewMessage", static_cast<std::int32_t>(rc), nullptr);
        if (announce) Notify(folder, 6, 0, final_data, function, "Notification Lost QXns_MsgNotify");
    }
    return result;
}

// Records a new archive destination; false when the registry could not be used.
void NoteArchiveDestination(const char16_t* destination) {
    std::u16string dest(destination);
    std::optional<std::u16string> last = reg::GetString(kArchiveKey, u"ArchiveDestination");
    // An unchanged destination ends here, so repeated deposits to one destination write neither
    // the registry nor an event.
    if (last && *last == dest) return;
    Status s = reg::SetString(kArchiveKey, u"ArchiveDestination", dest);
    if (s.ok()) s = reg::SetDword(kArchiveKey, u"ArchiveRestart", 0);
    if (!s.ok()) {
        ReportFault("QXmsg_DepositToARC", "error opening MTA registry key", QXmsg_eFAILED, nullptr);
        return;
    }
    // A stored earlier destination makes this a restart: the first "tape1" logs "Starting", a
    // later "tape2" logs "Re-starting".
    const char* what = last ? "Re-starting Archiving (%s)\n" : "Starting Archiving (%s)\n";
    if (TraceSwitch()) {
        std::printf("%s\n", last ? "Restart archiving" : "Start archiving");
        std::fflush(stdout);
    }
    char text[400];
    // A very long destination is cut to the 400 bytes of "text", terminator included, and bounded
    // once more for the event's own field.
    std::snprintf(text, sizeof text, what, text::ToUtf8(dest).c_str());
    KWflt_Parm parm{};
    KWflt_DfltParm(&parm);
    text::CopyBounded(parm.message, sizeof parm.message, text);
    (void)KWflt_ReportEvent(kFaultFacility, nullptr, 1, 1, kFaultEvent, 129, 0, &parm);
}

}  // namespace

// The low 16 bits of w0 are the volume number: 0x00390002 gives "2".
std::u16string VolumeOfFid(const KWosa_tFID& fid) {
    return text::FromUtf8(std::to_string(fid.w0 & 0xFFFF));
}

// The volume comes from the message's own file, so the box lies on the same volume and
// CopyToFolder can list the file without a physical copy.
std::u16string BoxPath(const QXmsg_tMessageHandle* m, const char16_t* box) {
    return u"_F" + VolumeOfFid(m->fid) + u"\\server\\" + box;
}

// Works in a fixed order: open the cabinet, copy the file if needed, assign identifiers, settle
// the name, look for a duplicate, add. The caller's "file" stays open on every path; just the
// physical copy made here is closed.
std::int32_t CopyToFolder(KWosa_tFileHandle file, const std::u16string& volume, QXmsg_tMsgData* data,
                          const char16_t* dest, bool assign_ids, bool duplicate_check, bool* skipped,
                          bool own_file) {
    *skipped = false;
    KWosa_tCabHandle cab = KWosa_NilCabHandle;
    if (int rc = KWosa_FileCabinetOpen(dest, KWosa_kAccessRead, 0x2000, KWosa_NilClientID, &cab); rc != 0) {
        // A missing folder is an ordinary answer and is not reported as a fault.
        if (NoSuchFolder(rc)) return QXmsg_eINVALID_FOLDER;
        ReportFault("CopyToFolder", "KWosa_FileCabinetOpen", rc, nullptr);
        return QXmsg_eFAILED;
    }
    std::u16string dest_volume = VolumeOf(dest);
    KWosa_tFileHandle copy = KWosa_NilFileHandle;
    KWosa_tFileHandle add = file;
    if (dest_volume != volume || own_file) {
        if (int rc = PhysicalCopy(dest_volume.c_str(), file, &copy); rc != 0) {
            KWosa_FileCabinetClose(cab, 0);
            ReportFault("CopyToFolder", "cross volume copying", rc, nullptr);
            return rc == KWosa_eDISK_FULL ? QXmsg_eRESOURCE_LIMIT : QXmsg_eFAILED;
        }
        add = copy;
    }
    // Ends a failure between the copy and the add: the physical copy is discarded, the cabinet
    // closed and the step reported. A full disk becomes QXmsg_eRESOURCE_LIMIT, anything else
    // QXmsg_eFAILED.
    auto drop = [&](const char* step, int rc) {
        if (copy != KWosa_NilFileHandle) KWosa_FileClose(copy, KWosa_kCloseDiscard);
        KWosa_FileCabinetClose(cab, 0);
        ReportFault("CopyToFolder", step, rc, nullptr);
        return rc == KWosa_eDISK_FULL ? QXmsg_eRESOURCE_LIMIT : QXmsg_eFAILED;
    };
    // The cabinet was opened for reading and is raised to write access just for this. The
    // identifiers must be in "data" before MsgDataToInfo builds the entry from it.
    if (assign_ids) {
        if (int rc = KWosa_FileCabinetChangeMode(cab, KWosa_kAccessWrite, 4); rc != 0)
            return drop("KWosa_FileCabinetChangeMode", rc);
        if (int rc = AssignIds(cab, data, false); rc != 0) return drop("AssignIds", rc);
    }
    KWosa_tFileInfo info = KWosa_NilFileInfo;
    MsgDataToInfo(*data, &info);
    // Names starting with '.' or '$' are derived from the file's id, so they are built anew from
    // the file that will be listed, which may be the physical copy. Other names are kept.
    if (data->name[0] == u'.' || data->name[0] == u'$') {
        KWosa_tFileInfo fi{};
        char16_t text[KWosa_kFIDTextChars] = {};
        if (int rc = KWosa_FileGetInfo(add, 0x27, &fi); rc != 0) return drop("KWosa_FileGetInfo", rc);
        KWosa_UtilFIDToStr(&fi.fid, text);
        std::u16string derived(text + 1);
        // Drops the volume digits at the front: on volume "2" a remaining "2.57" becomes ".57".
        derived = derived.size() > dest_volume.size() ? derived.substr(dest_volume.size()) : derived;
        if (duplicate_check && !derived.empty()) derived[0] = u'$';
        // "info" was filled before the name was derived, so both records need it.
        SetName(data->name, QXmsg_kNameChars, derived);
        SetName(info.name, KWosa_kNameChars, derived);
    }
    if (duplicate_check) {
        KWosa_tFileFilter filter = KWosa_NilFileFilter;
        KWosa_tFindHandle find = KWosa_NilFileFindHandle;
        // Looks at three entries at most and stops early at a match or when the filter call
        // returns no further entry.
        for (int i = 0; i < 3 && !*skipped; ++i) {
            KWosa_tFileInfo e{};
            if (KWosa_FileCabinetFilter(cab, &filter, 0x200e9, &find, &e) != 0) break;
            if (std::u16string_view(e.name) == std::u16string_view(data->name)) *skipped = true;
        }
        if (find != KWosa_NilFileFindHandle) KWosa_FileFindClose(find);
    }
    int add_rc = 0;
    // A skipped entry leaves add_rc at 0, so the function returns success and the caller has to
    // look at *skipped.
    if (!*skipped) add_rc = KWosa_FileAdd(cab, add, &info, kInfoMask);
    if (copy != KWosa_NilFileHandle) KWosa_FileClose(copy, add_rc == 0 ? 0 : KWosa_kCloseDiscard);
    if (add_rc != 0) {
        KWosa_FileCabinetClose(cab, 0);
        ReportFault("CopyToFolder", "KWosa_FileAdd", add_rc, nullptr);
        return add_rc == KWosa_eDISK_FULL ? QXmsg_eRESOURCE_LIMIT : QXmsg_eFAILED;
    }
    // The entry is already added, so a failing close is reported without changing the result.
    if (int rc = KWosa_FileCabinetClose(cab, 0); rc != 0)
        ReportFault("CopyToFolder", "KWosa_FileCabinetClose", rc, nullptr);
    return 0;
}

}  // namespace qx::msgstore

using namespace qx::msgstore;

extern "C" std::int32_t QXmsg_DepositToMTA(QXmsg_tMessageHandle** message, std::uint32_t value) {
    return RunExport("QXmsg_DepositToMTA",
                     [&] { return DepositToServer(message, value, true, false, "QXmsg_DepositToServer"); });
}

extern "C" std::int32_t QXmsg_SubmitToMTA(QXmsg_tMessageHandle** message, std::uint32_t value) {
    return RunExport("QXmsg_SubmitToMTA",
                     [&] { return DepositToServer(message, value, true, true, "QXmsg_SubmitToMTA"); });
}

extern "C" std::int32_t QXmsg_DepositToARC(QXmsg_tMessageHandle** message, std::uint32_t value,
                                           const char16_t* destination) {
    return RunExport("QXmsg_DepositToARC", [&]() -> std::int32_t {
        // DepositToServer repeats these checks, but they must also come first here: a refused call
        // must not record a new destination.
        if (!message || !*message) return QXmsg_eINVALID_HANDLE;
        if ((*message)->openMode == QXmsg_omRead) return QXmsg_eMODE_CONFLICT;
        if (destination && destination[0]) {
            try {
                NoteArchiveDestination(destination);
            } catch (...) {
                // The handle has not been taken over at this point, so after this failure the
                // caller still owns the message.
                ReportFault("QXmsg_DepositToArc", "Unexpected exception", QXmsg_eFAILED, nullptr);
                return QXmsg_eFAILED;
            }
        }
        return DepositToServer(message, value, false, false, "QXmsg_DepositToServer");
    });
}

// Finishes a message in its own folder without a box: it sets the tags, fills in missing times,
// flushes and closes. The status returned is that of the close.
extern "C" std::int32_t QXmsg_DepositMessage(QXmsg_tMessageHandle** pm) {
    return RunExport("QXmsg_DepositMessage", [&]() -> std::int32_t {
        if (!pm || !*pm) return QXmsg_eINVALID_HANDLE;
        QXmsg_tMessageHandle* m = *pm;
        if (m->openMode == QXmsg_omRead) return QXmsg_eMODE_CONFLICT;
        *pm = nullptr;
        m->data.systemTags |= QXmsg_DepositedSysTag;
        m->data.clientTags = (m->data.clientTags | 0x20) & ~QXmsg_ReadTag;
        QXmsg_tHeader& h = Hdr(m->data);
        // One reading of the clock serves both fields, so a message with neither time set gets
        // equal ones. Times already set are kept.
        std::uint32_t now = Now();
        if (h.submitTime == 0) h.submitTime = now;
        if (h.deliveryTime == 0) h.deliveryTime = now;
        m->dirty = 1;
        QXmsg_tFolderHandle* folder = IsRealFolder(m->folder) ? m->folder : nullptr;
        if (std::int32_t rc = FlushMessage(m, true); rc != 0)
            ReportFault("QXmsg_DepositMessage", "FlushMessage", rc, nullptr);
        QXmsg_tMsgData final_data{};
        std::int32_t rc = CloseMessage(m, false, &final_data);
        // Flag 0x2 or 0x4 asks for a notice. With 0x2 set the third argument is 0, even if 0x4 is
        // set too; with 0x4 alone it is 1.
        if (rc == 0 && folder && (folder->env.flags & 0x6))
            Notify(folder, 0, (folder->env.flags & 0x2) ? 0 : 1, final_data, "QXmsg_DepositMessage",
                   "Notification Lost QXns_MsgNotify");
        return rc;
    });
}

extern "C" std::int32_t QXmsg_CopyToFolder(QXmsg_tFolderHandle* folder, const char16_t* name,
                                           const char16_t* destination, char16_t* new_name) {
    return RunExport("QXmsg_CopyToFolder", [&]() -> std::int32_t {
        if (!IsRealFolder(folder) || !name) return QXmsg_eINVALID_HANDLE;
        if (!destination || !destination[0]) return QXmsg_eINVALID_FOLDER;
        std::u16string wanted;
        if (new_name) {
            // Reads at most QXmsg_kNameChars - 1 units, so a buffer without a terminator is not
            // overrun.
            for (std::size_t i = 0; i < QXmsg_kNameChars - 1 && new_name[i]; ++i) wanted += new_name[i];
        }
        char16_t vname[QXmsg_kNameChars] = {};
        QXmsg_tItem* entry = nullptr;
        if (std::int32_t rc = ValidateMsgName(folder, name, vname, &entry); rc != 0) return rc;
        QXmsg_tMsgData data{};
        KWosa_tFID fid{};
        // A message in the folder's loaded list supplies its data and file id directly; otherwise
        // both are looked up in the cabinet.
        if (entry) {
            ItemTomsgData(*EntryOf(entry), &data);
            fid = EntryOf(entry)->fid;
        } else {
            KWosa_tFileInfo info{};
            if (std::int32_t rc = LocateFileInCab(folder, vname, &info, &data, true, 0); rc != 0) return rc;
            fid = info.fid;
        }
        // A wanted name starting with '.' or '$' does not survive: CopyToFolder replaces it with
        // one derived from the new file.
        if (!wanted.empty()) SetName(data.name, QXmsg_kNameChars, wanted);
        char16_t path[KWosa_kFIDNameChars] = {};
        if (int rc = KWosa_FileEncodeFID(8, u"", u"", u"", &fid, 0, 0, 0, 0, 0, path); rc != 0) {
            ReportFault("QXmsg_CopyToFolder", "KWosa_FileEncodeFID", rc, folder);
            return QXmsg_eFAILED;
        }
        KWosa_tFileHandle file = KWosa_NilFileHandle;
        if (int rc = KWosa_FileOpen(path, KWosa_kAccessWrite, 0, &file); rc != 0) {
            ReportFault("QXmsg_CopyToFolder", "KWosa_FileOpen", rc, folder);
            return QXmsg_eFAILED;
        }
        bool skipped = false;
        // The copy gets a file of its own: listing the same file again would
        // let a change of either message (a header written for the new
        // folder's owner) change the other.
        std::int32_t rc =
            CopyToFolder(file, VolumeOfFid(fid), &data, destination, true, false, &skipped, true);
        // The whole name array is written, so "new_name" needs room for QXmsg_kNameChars units. On
        // failure it keeps what the caller put in.
        if (rc == 0 && new_name) std::memcpy(new_name, data.name, sizeof data.name);
        KWosa_FileClose(file, 0);
        return rc;
    });
}
