/*
 * Maintains the running counters of a folder in the summary bytes of its cabinet's info record,
 * and checks them against a full recount. SummaryFn applies one entry at a time, adding or
 * removing its figures; InfoToFolderData and FillCabInfo translate between the summary and
 * QXmsg_tFolderData. The exported queries read through ReadData on an open handle or QueryByPath
 * on a path, and StoreData writes back under write mode. The audits compare the stored figures
 * with those of Recount, which shares FiguresOf with SummaryFn so that both classify tags alike.
 */
#include "messaging/msgstore/core/counters.h"

#include <algorithm>
#include <cstring>

#include "messaging/msgstore/core/folder.h"
#include "messaging/msgstore/core/item_list.h"
#include "messaging/msgstore/core/msg_data.h"
#include "messaging/msgstore/core/msg_filter.h"
#include "messaging/msgstore/core/seams.h"
#include "messaging/msgstore/export_guard.h"
#include "messaging/msgstore/qxmsg_status.h"
#include "messaging/msgstore/report_fault.h"

namespace qx::msgstore {
namespace {

// Summary offsets.
constexpr int kAllBytes = 0, kMsgBytes = 4, kUnread = 8, kUnreadUrgent = 10, kNotDeposited = 12, kPlain = 14,
              kFaxText = 16, kOther = 18, kUnreadFax = 20, kUnreadFax400 = 22, kIdWord = 24, kEpoch = 28,
              kTagged = 32, kUnreadAll = 34, kUnreadUrgentAll = 36;

// The summary is a plain byte array, so these helpers copy with memcpy; a cast pointer would need
// alignment and break the aliasing rules.
std::uint32_t Get32(const std::uint8_t* s, int at) {
    std::uint32_t v;
    std::memcpy(&v, s + at, 4);
    return v;
}
void Put32(std::uint8_t* s, int at, std::uint32_t v) {
    std::memcpy(s + at, &v, 4);
}
std::uint16_t Get16(const std::uint8_t* s, int at) {
    std::uint16_t v;
    std::memcpy(&v, s + at, 2);
    return v;
}
void Put16(std::uint8_t* s, int at, std::uint16_t v) {
    std::memcpy(s + at, &v, 2);
}
// Saturates instead of wrapping: taking 1 from a counter at 0 leaves 0, not 65535. A clamped step
// is lost, so a later opposite step does not return to the true count.
void Add16(std::uint8_t* s, int at, int delta) {
    int v = Get16(s, at) + delta;
    Put16(s, at, static_cast<std::uint16_t>(std::clamp(v, 0, 0xFFFF)));
}
// Works in 64 bits so that neither a negative result nor one above 0xFFFFFFFF wraps before the
// clamp sees it.
void Add32(std::uint8_t* s, int at, std::int64_t delta) {
    std::int64_t v = static_cast<std::int64_t>(Get32(s, at)) + delta;
    Put32(s, at, static_cast<std::uint32_t>(std::clamp<std::int64_t>(v, 0, 0xFFFFFFFFll)));
}

// The result points into cab itself: writes through it change cab, and it is valid only as long as
// cab lives.
std::uint8_t* SummaryOf(KWosa_tFileInfo& cab) {
    return reinterpret_cast<std::uint8_t*>(&cab) + KWosa_kSummaryOffset;
}

// Counted figures of one entry, used by the callback and the audit alike.
struct Figures {
    bool message, faxText, unread, urgent, notDeposited, tag400, tagged;
};

// Either the fax or the text tag makes an entry faxText. An entry is notDeposited only if it lacks
// both the deposited and the deleted tag, so marking an undeposited message as deleted takes it
// out of that count.
Figures FiguresOf(std::uint32_t system, std::uint32_t client, bool message) {
    Figures f{};
    f.message = message;
    f.faxText = system & (QXmsg_FaxSysTag | QXmsg_TextSysTag);
    f.unread = !(client & QXmsg_ReadTag);
    f.urgent = client & QXmsg_UrgentTag;
    f.notDeposited = !(system & QXmsg_DepositedSysTag) && !(client & QXmsg_DeletedTag);
    f.tag400 = client & 0x400;
    f.tagged = client & 0x200000;
    return f;
}

}  // namespace

// A direction of zero or more adds the entry, a negative one removes it. The figures come from the
// entry's current tags, so a removal must see the same tags and size as the addition did, or the
// counters drift. Null arguments are ignored and the return value is always 0.
int SummaryFn(std::uint8_t* s, const KWosa_tFileInfo* entry, int direction) {
    if (!s || !entry) return 0;
    const int d = direction >= 0 ? 1 : -1;
    // An entry in use is left out of the ordinary counters by a step of 0, yet still counts in the
    // byte totals and the two "All" counters. Adding an unread, urgent message in use leaves
    // kUnread and kUnreadUrgent alone but raises kUnreadAll and kUnreadUrgentAll by 1.
    const int bit = (entry->clientTags & QXmsg_InUseTag) ? 0 : 1;
    // Widened before the multiplication, so that a large block count cannot overflow 32 bits.
    const std::int64_t size = static_cast<std::int64_t>(entry->blocks) * KWosa_kBlockBytes;
    Add32(s, kAllBytes, d * size);
    // Entries outside category 1 add only to the overall bytes; the message figures and
    // identifiers below do not see them.
    if ((entry->attributes & KWosa_kCategoryMask) != 1) return 0;
    Add32(s, kMsgBytes, d * size);
    Figures f = FiguresOf(entry->systemTags, entry->clientTags, true);
    // One word packs two values: the sequence in the high bits and the last message number in the
    // low kIdNumberBits. Both are unpacked here and put back together below.
    std::uint32_t id_word = Get32(s, kIdWord);
    std::uint32_t last = id_word & kIdNumberMask;
    std::uint32_t seq = id_word >> kIdNumberBits;
    // Only an addition advances the epoch and the sequence. A removal must not turn them back, or
    // an identifier already given out could be given again.
    if (d > 0) {
        std::uint32_t epoch = Get32(s, kEpoch);
        if (entry->serial != 0) {
            if (seq == kIdSequenceMax) {
                // The counter wraps: a new epoch keeps the identifiers apart.
                seq = 0;
                // Taking the larger value makes the epoch grow even if the clock is behind: with
                // epoch 5000 and Now() at 4000 it becomes 5001.
                epoch = std::max(Now(), epoch + 1);
            } else {
                ++seq;
            }
        }
        // Zero means that no epoch has been set yet, as with the first message added to a fresh
        // summary.
        if (epoch == 0) epoch = Now();
        Put32(s, kEpoch, epoch);
    }
    if (!f.faxText) {
        Add16(s, kPlain, d * bit);
    } else {
        Add16(s, kFaxText, d * bit);
        if (f.unread) Add16(s, f.tag400 ? kUnreadFax400 : kUnreadFax, d * bit);
        if (d > 0) {
            // Numbers cycle from 1000 to 9999. From 9998 the next is 9999; after that, 9999 is
            // above the limit, so last drops to 999 and the increment gives 1000.
            if (last < 1000 || last > 9998) last = 999;
            // An entry with serial 0 moves the number only when its own number is beyond the last
            // one, and then by one step, not up to that number.
            if (entry->serial != 0 || last < entry->msgNumber) ++last;
        } else if (last < 1000 || last > 9999) {
            // A removal never counts the number down; it only brings a value outside the range
            // back to its start.
            last = 1000;
        }
    }
    // Written for both directions, since a removal may have reset the number. The mask keeps the
    // number from spilling into the sequence bits.
    Put32(s, kIdWord, (seq << kIdNumberBits) | (last & kIdNumberMask));
    if (f.notDeposited) Add16(s, kNotDeposited, d * bit);
    if (f.unread) {
        Add16(s, kUnread, d * bit);
        Add16(s, kUnreadAll, d);
        if (f.urgent) {
            Add16(s, kUnreadUrgent, d * bit);
            Add16(s, kUnreadUrgentAll, d);
        }
    }
    if (f.tagged) Add16(s, kTagged, d * bit);
    return 0;
}

// The summary holds no message total, so it is summed from the plain, fax/text and other counters.
// With view_folder set, the two unread figures are replaced by the "All" counters, which include
// entries in use. The work is done on a copy because SummaryOf needs a record it may write to.
void InfoToFolderData(const KWosa_tFileInfo& cab_in, QXmsg_tFolderData* data, bool view_folder) {
    KWosa_tFileInfo cab = cab_in;
    const std::uint8_t* s = SummaryOf(cab);
    std::memset(data, 0, sizeof(*data));
    data->entries = cab.entries;
    data->marked = cab.marked;
    data->messages = static_cast<std::uint16_t>(Get16(s, kPlain) + Get16(s, kFaxText) + Get16(s, kOther));
    data->totalBytes = Get32(s, kAllBytes);
    data->messageBytes = Get32(s, kMsgBytes);
    // The eight counters lie side by side, two bytes each from kUnread on: index 0 is at offset 8,
    // index 3 at 14 (kPlain) and index 7 at 22 (kUnreadFax400). Moving a summary offset in this
    // run therefore breaks the indices here and in FillCabInfo.
    for (int i = 0; i < 8; ++i) data->counters[i] = Get16(s, kUnread + 2 * i);
    if (view_folder) {
        data->counters[QXmsg_cUnread] = Get16(s, kUnreadAll);
        data->counters[QXmsg_cUnreadUrgent] = Get16(s, kUnreadUrgentAll);
    }
    data->idEpoch = Get32(s, kEpoch);
    data->idSequence = Get32(s, kIdWord) >> kIdNumberBits;
    data->lastMessageNumber = Get32(s, kIdWord) & kIdNumberMask;
    data->tagged = Get16(s, kTagged);
}

namespace {

// Writes only summary fields. The "All" counters keep what cab holds, so cab must be filled from
// the cabinet beforehand, as StoreData does.
void FillCabInfo(KWosa_tFileInfo* cab, const QXmsg_tFolderData& d) {
    std::uint8_t* s = SummaryOf(*cab);
    Put32(s, kAllBytes, d.totalBytes);
    Put32(s, kMsgBytes, d.messageBytes);
    for (int i = 0; i < 8; ++i) Put16(s, kUnread + 2 * i, d.counters[i]);
    Put32(s, kIdWord, (d.idSequence << kIdNumberBits) | (d.lastMessageNumber & kIdNumberMask));
    Put32(s, kEpoch, d.idEpoch);
    Put16(s, kTagged, d.tagged);
}

// Leaves the cabinet in read mode, whatever mode it had before. The function argument names the
// export under which a fault is reported.
std::int32_t ReadData(QXmsg_tFolderHandle* folder, QXmsg_tFolderData* data, const char* function) {
    if (int rc = KWosa_FileCabinetChangeMode(folder->cabinet, KWosa_kAccessRead, 0); rc != 0) {
        ReportFault(function, "KWosa_FileCabinetChangeMode", rc, folder);
        return QXmsg_eFAILED;
    }
    KWosa_tFileInfo cab{};
    if (int rc = KWosa_FileCabinetGetInfo(folder->cabinet, &cab, 0); rc != 0) {
        ReportFault(function, "KWosa_FileCabinetGetInfo", rc, folder);
        return QXmsg_eFAILED;
    }
    InfoToFolderData(cab, data, false);
    return 0;
}

// Reads the current info, overlays the summary and writes it back, all in write mode. Once write
// mode is entered, a failed step still runs on to the switch back to read, so that the handle is
// not left in write mode by an early return.
std::int32_t StoreData(QXmsg_tFolderHandle* folder, const QXmsg_tFolderData& data, const char* function) {
    if (int rc = KWosa_FileCabinetChangeMode(folder->cabinet, KWosa_kAccessWrite, 4); rc != 0) {
        ReportFault(function, "KWosa_FileCabinetChangeMode", rc, folder);
        return QXmsg_eFAILED;
    }
    std::int32_t result = 0;
    KWosa_tFileInfo cab{};
    if (int rc = KWosa_FileCabinetGetInfo(folder->cabinet, &cab, 0); rc != 0) {
        ReportFault(function, "KWosa_FileCabinetGetInfo", rc, folder);
        result = QXmsg_eFAILED;
    } else {
        FillCabInfo(&cab, data);
        if (int src = KWosa_FileCabinetSetInfo(folder->cabinet, &cab, 0); src != 0) {
            ReportFault(function, "KWosa_FileCabinetSetInfo", src, folder);
            result = QXmsg_eFAILED;
        }
    }
    if (int rc = KWosa_FileCabinetChangeMode(folder->cabinet, KWosa_kAccessRead, 0); rc != 0) {
        ReportFault(function, "KWosa_FileCabinetChangeMode:2", rc, folder);
        result = QXmsg_eFAILED;
    }
    return result;
}

// Recounts every entry of the folder into *counted (ids copied from "stored").
std::int32_t Recount(QXmsg_tFolderHandle* folder, const QXmsg_tFolderData& stored,
                     QXmsg_tFolderData* counted) {
    // The figures are built up entry by entry, so after a failure *counted is partial and callers
    // must check the result before using it.
    std::memset(counted, 0, sizeof(*counted));
    counted->idEpoch = stored.idEpoch;
    counted->idSequence = stored.idSequence;
    counted->lastMessageNumber = stored.lastMessageNumber;
    KWosa_tFileFilter f = KWosa_NilFileFilter;
    KWosa_tFindHandle find = KWosa_NilFileFindHandle;
    std::int32_t result = 0;
    for (;;) {
        KWosa_tFileInfo e{};
        int rc = KWosa_FileCabinetFilter(folder->cabinet, &f, kFlagsHeaders, &find, &e);
        // Both codes mean the entries are exhausted, which is the normal end and not a fault.
        if (rc == KWosa_eFILE_NOT_FOUND || rc == KWosa_eNOT_A_FILE) break;
        if (rc != 0) {
            ReportFault("QXmsg_AuditFolder", "KWosa_FileCabinetFilter", rc, folder);
            result = QXmsg_eFAILED;
            break;
        }
        QXmsg_tMsgData d;
        InfoToMsgData(e, &d);
        const QXmsg_tHeader& h = Hdr(d);
        ++counted->entries;
        counted->totalBytes += h.totalSize;
        // As in SummaryFn, an entry that is not a message counts only towards the entries and
        // total bytes.
        if (h.msgType < 1 || h.msgType > 999) continue;
        Figures fig = FiguresOf(d.systemTags, d.clientTags, true);
        ++counted->messages;
        counted->messageBytes += h.totalSize;
        ++counted->counters[fig.faxText ? QXmsg_cFaxText : QXmsg_cPlain];
        // Counted as the summary callback counts it (not deposited and not marked), so that a
        // folder with a marked message is not found wrong and "repaired" into drifting counters.
        if (fig.notDeposited) ++counted->counters[QXmsg_cNotDeposited];
        if (d.clientTags & QXmsg_DeletedTag) ++counted->marked;
        if (fig.unread) {
            ++counted->counters[QXmsg_cUnread];
            if (fig.urgent) ++counted->counters[QXmsg_cUnreadUrgent];
            if (fig.tag400) {
                ++counted->counters[QXmsg_cUnreadFax400];
            } else if (fig.faxText) {
                ++counted->counters[QXmsg_cUnreadFax];
            }
        }
        if (h.msgId.high != counted->idEpoch) counted->idEpoch = h.msgId.high;
        if (fig.tagged) ++counted->tagged;
    }
    // Reached after an error as well as at the end, so a search that was opened is closed on
    // either path.
    if (find != KWosa_NilFileFindHandle) KWosa_FileFindClose(find);
    return result;
}

// The epoch, sequence and last number are left out: they record what was handed out and cannot be
// recounted from the entries that remain.
bool Agree(const QXmsg_tFolderData& a, const QXmsg_tFolderData& b) {
    return a.entries == b.entries && a.marked == b.marked && a.messages == b.messages &&
           a.totalBytes == b.totalBytes && a.messageBytes == b.messageBytes &&
           std::memcmp(a.counters, b.counters, sizeof a.counters) == 0 && a.tagged == b.tagged;
}

}  // namespace

}  // namespace qx::msgstore

using namespace qx::msgstore;

extern "C" std::int32_t QXmsg_QueryFolderHandle(QXmsg_tFolderHandle* folder, QXmsg_tFolderData* data) {
    return RunExport("QXmsg_QueryFolderHandle", [&]() -> std::int32_t {
        if (!IsRealFolder(folder) || !data) return QXmsg_eINVALID_HANDLE;
        return ReadData(folder, data, "QXmsg_QueryFolderHandle");
    });
}

// The id is the sequence that SummaryFn advances. On failure *id is left untouched.
extern "C" std::int32_t QXmsg_QueryFolderId(QXmsg_tFolderHandle* folder, std::uint32_t* id) {
    return RunExport("QXmsg_QueryFolderId", [&]() -> std::int32_t {
        if (!IsRealFolder(folder) || !id) return QXmsg_eINVALID_HANDLE;
        QXmsg_tFolderData d{};
        if (std::int32_t rc = ReadData(folder, &d, "QXmsg_QueryFolderId"); rc != 0) return rc;
        *id = d.idSequence;
        return 0;
    });
}

namespace {
// Works on a cabinet handle of its own, closed before returning. A null path is treated as a bad
// path without trying to open it.
std::int32_t QueryByPath(const char16_t* path, QXmsg_tFolderData* data, bool view, const char* function) {
    if (!data) return QXmsg_eINVALID_HANDLE;
    KWosa_tCabHandle cab = 0;
    int rc = path ? KWosa_FileCabinetOpen(path, KWosa_kAccessRead, 8192, KWosa_NilClientID, &cab)
                  : KWosa_eBAD_PATH;
    if (rc != 0) {
        // A folder that does not exist is an ordinary answer and is not reported; other open
        // errors are, though the caller gets the same code.
        if (!NoSuchFolder(rc)) ReportFault(function, "KWosa_FileCabinetOpen", rc, nullptr);
        return QXmsg_eINVALID_FOLDER;
    }
    KWosa_tFileInfo info{};
    std::int32_t result = 0;
    if ((rc = KWosa_FileCabinetGetInfo(cab, &info, 0)) != 0) {
        ReportFault(function, "KWosa_FileCabinetGetInfo", rc, nullptr);
        result = QXmsg_eFAILED;
    } else {
        InfoToFolderData(info, data, view);
    }
    KWosa_FileCabinetClose(cab, 0);
    return result;
}
}  // namespace

extern "C" std::int32_t QXmsg_QueryFolder(const char16_t* path, QXmsg_tFolderData* data) {
    return RunExport("QXmsg_QueryFolder",
                     [&] { return QueryByPath(path, data, false, "QXmsg_QueryFolder"); });
}

extern "C" std::int32_t QXmsg_QueryVFFolder(const char16_t* path, QXmsg_tFolderData* data) {
    return RunExport("QXmsg_QueryVFFolder",
                     [&] { return QueryByPath(path, data, true, "QXmsg_QueryVFFolder"); });
}

// The data should come from an ordinary query. Figures from QXmsg_QueryVFFolder carry the "All"
// values in the unread counters, and storing them would put entries in use into the ordinary
// counts.
extern "C" std::int32_t QXmsg_SetFolderData(QXmsg_tFolderHandle* folder, const QXmsg_tFolderData* data) {
    return RunExport("QXmsg_SetFolderData", [&]() -> std::int32_t {
        if (!IsRealFolder(folder) || !data) return QXmsg_eINVALID_HANDLE;
        return StoreData(folder, *data, "QXmsg_SetFolderData");
    });
}

// Bit 0 of what selects the counter check and bit 0 of how asks for repair. Bit 0 of *verdict is
// set only when the stored figures already agreed, and bit 0 of *repaired only after a successful
// store. A mismatch without repair therefore returns 0 with both at 0. Either output may be null.
extern "C" std::int32_t QXmsg_AuditFolder(QXmsg_tFolderHandle* folder, std::uint32_t what, std::uint32_t how,
                                          std::uint32_t* verdict, std::uint32_t* repaired) {
    return RunExport("QXmsg_AuditFolder", [&]() -> std::int32_t {
        if (!IsRealFolder(folder)) return QXmsg_eINVALID_HANDLE;
        if (verdict) *verdict = 0;
        if (repaired) *repaired = 0;
        if (!(what & 1)) return 0;
        bool repair = how & 1;
        if (repair) {
            if (int rc = KWosa_FileCabinetChangeMode(folder->cabinet, KWosa_kAccessWrite, 4); rc != 0) {
                ReportFault("QXmsg_AuditFolder", "KWosa_FileCabinetChangeMode", rc, folder);
                return QXmsg_eFAILED;
            }
        }
        QXmsg_tFolderData stored{}, counted{};
        std::int32_t result = ReadData(folder, &stored, "QXmsg_AuditFolder");
        if (result == 0) result = Recount(folder, stored, &counted);
        if (result == 0) {
            if (Agree(stored, counted)) {
                if (verdict) *verdict |= 1;
            } else if (repair) {
                // Recount may have replaced the epoch with that of an entry. The stored
                // identifiers are put back so that a repair corrects counters without changing
                // which identifiers come next.
                counted.idEpoch = stored.idEpoch;
                counted.idSequence = stored.idSequence;
                counted.lastMessageNumber = stored.lastMessageNumber;
                result = StoreData(folder, counted, "RepairCounters");
                if (result == 0 && repaired) *repaired |= 1;
            }
        }
        if (repair) {
            if (int rc = KWosa_FileCabinetChangeMode(folder->cabinet, KWosa_kAccessRead, 0); rc != 0) {
                ReportFault("QXmsg_AuditFolder", "KWosa_FileCabinetChangeMode:2", rc, folder);
                // An earlier error is kept, as it tells more than the failed mode change.
                if (result == 0) result = QXmsg_eFAILED;
            }
        }
        return result;
    });
}

// Checks only the two "All" counters. QueryByPath delivers them in counters 0 and 1, and Recount
// counts unread messages without regard to the in-use tag, so the two sides are comparable.
extern "C" std::int32_t QXmsg_AuditVFfolder(const char16_t* path) {
    return RunExport("QXmsg_AuditVFfolder", [&]() -> std::int32_t {
        if (!path) return QXmsg_eINVALID_FOLDER;
        QXmsg_tFolderData stored{};
        if (std::int32_t rc = QueryByPath(path, &stored, true, "QXmsg_AuditVFfolder"); rc != 0) return rc;
        QXmsg_tFolderHandle* folder = nullptr;
        if (std::int32_t rc = OpenFolder(path, nullptr, &folder); rc != 0) {
            ReportFault("QXmsg_AuditVFfolder", "OpenFolder", rc, nullptr);
            return rc;
        }
        QXmsg_tFolderData counted{};
        std::int32_t result = Recount(folder, stored, &counted);
        if (result == 0 &&
            (counted.counters[0] != stored.counters[0] || counted.counters[1] != stored.counters[1])) {
            if (KWosa_FileCabinetChangeMode(folder->cabinet, KWosa_kAccessWrite, 4) != 0) {
                result = QXmsg_eFAILED;
            } else {
                KWosa_tFileInfo cab{};
                if (KWosa_FileCabinetGetInfo(folder->cabinet, &cab, 0) != 0) {
                    result = QXmsg_eFAILED;
                } else {
                    // Only these two words change in the info just read, so every other summary
                    // field is written back as it was.
                    Put16(SummaryOf(cab), kUnreadAll, counted.counters[0]);
                    Put16(SummaryOf(cab), kUnreadUrgentAll, counted.counters[1]);
                    if (KWosa_FileCabinetSetInfo(folder->cabinet, &cab, 0) != 0) result = QXmsg_eFAILED;
                }
                KWosa_FileCabinetChangeMode(folder->cabinet, KWosa_kAccessRead, 0);
            }
            if (result != 0) ReportFault("QXmsg_AuditVFfolder", "KWosa_FileCabinetSetInfo", result, nullptr);
        }
        // The folder from OpenFolder is owned here. Its cabinet and list are released first,
        // because both are reached through the object deleted last.
        KWosa_FileCabinetClose(folder->cabinet, 0);
        FreeList(&folder->view);
        delete folder;
        return result;
    });
}
