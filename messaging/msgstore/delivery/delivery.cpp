/*
 * Delivers an opened message into folders and appends the parts of another message to one that is
 * being written. The handle's deliveryCount is the state shared by the three delivery calls: 0
 * when no delivery runs, -1 once begun, then the number of successful deliveries. A delivery
 * stamps a copy of the message data, picks a file on the destination's volume, and hands both to
 * CopyToFolder before it notifies. QXmsg_Attach copies file records first and then has
 * MergePartLists add the descriptors; both walk the source list in the same order with the same
 * filter, which keeps records and descriptors paired.
 */
#include "messaging/msgstore/delivery/delivery.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "messaging/msgstore/core/app_data.h"
#include "messaging/msgstore/core/header_part.h"
#include "messaging/msgstore/core/message.h"
#include "messaging/msgstore/core/msg_data.h"
#include "messaging/msgstore/core/msg_file.h"
#include "messaging/msgstore/core/msg_filter.h"
#include "messaging/msgstore/core/msg_view.h"
#include "messaging/msgstore/core/parts.h"
#include "messaging/msgstore/core/seams.h"
#include "messaging/msgstore/delivery/deposit.h"
#include "messaging/msgstore/export_guard.h"
#include "messaging/msgstore/qxmsg_status.h"
#include "messaging/msgstore/report_fault.h"
#include "platform/ns/qxns.h"
#include "platform/text/text.h"

namespace qx::msgstore {
namespace {

constexpr std::uint32_t kRelayedTag = 0x400000;
constexpr std::uint32_t kDeliveredTag = 0x20;

// The "#CTg" number of the application data, as a signed decimal number.
bool ClientTagsOf(const QXmsg_tMsgData& d, std::uint32_t* tags) {
    // Reads at most 31 characters of the value and ignores text after the digits. A missing or
    // empty value, or one with no number at its start, returns false and leaves *tags untouched.
    // "#CTg4194320" gives 0x400010.
    const QXmsg_tHeader& h = Hdr(d);
    auto value = TokenValue(AppText(h.appData, h.appDataLength), u"#CTg");
    if (!value || value->empty()) return false;
    std::string narrow = text::ToUtf8(value->substr(0, 31));
    char* end = nullptr;
    long n = std::strtol(narrow.c_str(), &end, 10);
    if (end == narrow.c_str()) return false;
    *tags = static_cast<std::uint32_t>(n);
    return true;
}

// A positive level may only be the current highest or the next one, so a list at level 1 takes 1
// or 2 but not 3, and no level is left out. Zero is refused, and -1 and -2 are the two relative
// choices. For "highest", -1 means no limit, and any other value must be at least 1.
bool LevelOk(const PartBounds& b, std::int16_t level, std::int16_t highest) {
    bool level_ok =
        level > 0 ? (level == b.highestLevel || level == b.highestLevel + 1) : (level == -1 || level == -2);
    return level_ok && (highest == -1 || highest >= 1);
}

// An all-ones mask accepts any content type; any other mask needs a bit in common with the type.
// QXmsg_Attach uses this same test for records and descriptors, so a change here affects both
// together.
bool Passes(const QXmsg_tPartDesc& d, std::uint32_t mask, std::int16_t highest) {
    return (mask == 0xFFFFFFFFu || (mask & d.contentType)) && (highest == -1 || highest >= d.level);
}

}  // namespace

// Adding the source levels 1, 1, 2 to a list whose highest level is 1, with level -2, gives (2,1),
// (2,2), (3,1) as level and sub-index when stepping, and (2,1), (2,2), (2,3) when not.
std::int32_t MergePartLists(QXmsg_tMessageHandle* dst, QXmsg_tItemList* source, std::int16_t level, bool step,
                            std::uint32_t mask, std::int16_t highest) {
    PartBounds b = GetPartListBounds(dst->parts);
    // Checked before the list is created, so a refused level leaves the destination as it was.
    if (!LevelOk(b, level, highest)) return QXmsg_eINVALID_LEVEL;
    if (!dst->parts && CreateList(&dst->parts) != 0) return QXmsg_eFAILED;
    std::uint16_t lv, sub;
    if (level == -2) {
        lv = static_cast<std::uint16_t>(b.highestLevel + 1);
        sub = 0;
    } else if (level == -1) {
        // An empty list has no level yet, so its first part goes to level 1. Otherwise the
        // sub-index carries on after the last part of the current level.
        lv = b.highestLevel ? b.highestLevel : 1;
        sub = b.highestSubIndex;
    } else {
        lv = static_cast<std::uint16_t>(level);
        sub = level == b.highestLevel ? b.highestSubIndex : 0;
    }
    std::uint16_t number = b.lastNumber;
    // Starting from the first source level keeps a first part that passes the filter from counting
    // as a level change.
    std::uint16_t current = source && source->first ? DescOf(source->first).level : 0;
    bool appended = false;
    for (QXmsg_tItem* it = source ? source->first : nullptr; it; it = it->next) {
        const QXmsg_tPartDesc& sd = DescOf(it);
        if (!Passes(sd, mask, highest)) continue;
        // Any change of source level moves the target up by exactly one, however large the change
        // was. Without "step" the target level stays and the sub-index simply runs on.
        if (sd.level != current) {
            if (step) {
                ++lv;
                sub = 0;
            }
            current = sd.level;
        }
        PartPayload payload{};
        payload.desc = sd;
        payload.desc.number = ++number;
        payload.desc.level = lv;
        payload.desc.subIndex = ++sub;
        // The path belongs to the source's descriptor, so the new entry must not carry it along.
        std::memset(payload.desc.path, 0, sizeof payload.desc.path);
        QXmsg_tItem* item = nullptr;
        if (AddListItem(dst->parts, sizeof(PartPayload), &payload, sizeof payload, &item) != 0)
            return QXmsg_eFAILED;
        appended = true;
    }
    // Left alone when the filter drops every part: with level -2, lv would already name a level
    // that holds nothing.
    if (appended) Hdr(dst->data).highestLevel = lv;
    return 0;
}

}  // namespace qx::msgstore

using namespace qx::msgstore;

// Repeating the call before the first delivery is harmless, since the count is still -1. Once a
// delivery has succeeded, QXmsg_EndDelivery must come first.
extern "C" std::int32_t QXmsg_BeginDelivery(QXmsg_tMessageHandle* m) {
    return RunExport("QXmsg_BeginDelivery", [&]() -> std::int32_t {
        if (!m) return QXmsg_eINVALID_HANDLE;
        if (m->openMode != QXmsg_omRead) return QXmsg_eILLEGAL_MODE;
        if (m->deliveryCount > 0) return QXmsg_eEND_DELIVERY;
        m->deliveryCount = -1;
        return 0;
    });
}

extern "C" std::int32_t QXmsg_EndDelivery(QXmsg_tMessageHandle* m) {
    return RunExport("QXmsg_EndDelivery", [&]() -> std::int32_t {
        if (!m) return QXmsg_eINVALID_HANDLE;
        ReleaseDelivery(m);
        return 0;
    });
}

extern "C" std::int32_t QXmsg_DeliverToFolder(QXmsg_tMessageHandle* m, const char16_t* dest, std::uint32_t s0,
                                              std::uint32_t s1, std::uint32_t s2, std::uint32_t s3,
                                              std::uint16_t flag) {
    return RunExport("QXmsg_DeliverToFolder", [&]() -> std::int32_t {
        // The header part's text and application data into the handle first.
        if (m && m->parts) {
            // Best effort: neither a failed open nor an exception stops the delivery. Only the
            // first header part is considered, and it is not opened when its entry's flag is set.
            try {
                for (QXmsg_tItem* it = m->parts->first; it; it = it->next) {
                    if (DescOf(it).contentType != QXmsg_ctHeader) continue;
                    QXmsg_tPartHandle* p = nullptr;
                    if (!it->flag && OpenPart(m, DescOf(it).number, &p) == 0) ClosePart(&p);
                    break;
                }
            } catch (...) {
            }
        }
        if (!m) return QXmsg_eINVALID_HANDLE;
        std::u16string volume = dest ? VolumeOf(dest) : std::u16string();
        // Argument and mode errors return before the count is touched, so a bad path does not use
        // up the begin.
        if (!dest || !dest[0] || volume.empty()) return QXmsg_eINVALID_FOLDER;
        if (m->openMode != QXmsg_omRead) return QXmsg_eILLEGAL_MODE;
        if (m->deliveryCount == 0) return QXmsg_eBEGIN_DELIVERY;
        // From here a failure of the first delivery leaves 0, which demands a new begin. After a
        // success the count is positive and a later failure does not change it.
        if (m->deliveryCount == -1) m->deliveryCount = 0;
        // Tags are changed on a copy, so the next folder starts again from the handle's own tags.
        QXmsg_tMsgData copy = m->data;
        bool relayed = copy.clientTags & kRelayedTag;
        copy.clientTags |= kDeliveredTag;
        // A message that was not relayed arrives unread. A relayed one arrives read only if the
        // tags in its application data hold both the relayed and the read bit: 4194320 (0x400010)
        // does, 4194304 (0x400000) and 16 (0x10) do not. If no number can be read, the fault is
        // reported, the read bit stays as it was and the delivery goes on.
        if (!relayed) {
            copy.clientTags &= ~QXmsg_ReadTag;
        } else {
            std::uint32_t origin = 0;
            if (!ClientTagsOf(copy, &origin)) {
                ReportFault("QXmsg_DeliverToFolder - QXmsg_GetPrefixNum", "Can not get message client tags",
                            QXmsg_eFAILED, nullptr);
            } else if ((origin & kRelayedTag) && (origin & QXmsg_ReadTag)) {
                copy.clientTags |= QXmsg_ReadTag;
            } else {
                copy.clientTags &= ~QXmsg_ReadTag;
            }
        }
        // A relayed message keeps a delivery time it already has; the others are stamped anew for
        // each folder.
        if (!relayed || Hdr(copy).deliveryTime == 0) Hdr(copy).deliveryTime = Now();
        m->currentRecord = 0;
        std::uint16_t dest_volume = static_cast<std::uint16_t>(std::stoul(qx::text::ToUtf8(volume)));
        // The low 16 bits of fid.w0 hold the volume number of the message's file.
        bool same = dest_volume == (m->fid.w0 & 0xFFFF);
        KWosa_tFileHandle file = m->file;
        // On the same volume the message's own file is used, and it must be writable while
        // CopyToFolder works. Each path after this switch has to pass the switch back to reading
        // below.
        if (same) {
            int changed = 0;
            if (int rc = KWosa_FileChangeMode(m->file, KWosa_kAccessWrite, 4, &changed); rc != 0) {
                ReportFault("QXmsg_DeliverToFolder", "KWosa_FileChangeMode", rc, nullptr);
                return QXmsg_eFAILED;
            }
        } else {
            if (!m->deliveries && CreateList(&m->deliveries) != 0) {
                ReportFault("QXmsg_DeliverToFolder", "CreateList", QXmsg_eFAILED, nullptr);
                return QXmsg_eFAILED;
            }
            file = KWosa_NilFileHandle;
            for (QXmsg_tItem* it = m->deliveries->first; it; it = it->next)
                if (it->As<DeliveryCopy>()->volume == dest_volume) file = it->As<DeliveryCopy>()->file;
            // Nil means that this delivery has no copy on the volume yet.
            if (file == KWosa_NilFileHandle) {
                if (int rc = PhysicalCopy(volume.c_str(), m->file, &file); rc != 0) {
                    ReportFault("QXmsg_DeliverToFolder", "cross volume copying", rc, nullptr);
                    return rc == KWosa_eDISK_FULL ? QXmsg_eRESOURCE_LIMIT : QXmsg_eFAILED;
                }
                // Recorded before the folder is updated, so the copy is reused for the next folder
                // on that volume even if this add fails.
                DeliveryCopy c{file, dest_volume};
                QXmsg_tItem* item = nullptr;
                if (AddListItem(m->deliveries, sizeof c, &c, sizeof c, &item) != 0) {
                    // Without a list entry nothing would own the new file, so it is discarded
                    // here.
                    KWosa_FileClose(file, KWosa_kCloseDiscard);
                    ReportFault("QXmsg_DeliverToFolder", "AddListItem", QXmsg_eFAILED, nullptr);
                    return QXmsg_eFAILED;
                }
            }
        }
        bool skipped = false;
        std::int32_t rc = CopyToFolder(file, volume, &copy, dest, true, true, &skipped);
        if (rc == 0) ++m->deliveryCount;
        if (same) {
            // Back to reading also after a failed add, so that the handle stays as its caller opened it.
            int changed = 0;
            if (int crc = KWosa_FileChangeMode(m->file, KWosa_kAccessRead, 0, &changed); crc != 0) {
                ReportFault("QXmsg_DeliverToFolder", "KWosa_FileChangeMode", crc, nullptr);
                // An error from the add takes precedence over one from the mode change.
                if (rc == 0) return QXmsg_eFAILED;
            }
            m->currentRecord = 0;
        }
        if (rc != 0) return rc;
        if (!skipped) {
            QXns_tSession session{s0, s1, s2, s3};
            // The folder already lists the message at this point, so a lost notification is only
            // reported and the call still succeeds.
            if (unsigned long nrc = QXns_MsgNotify(session, 0, flag, &copy); nrc != 0)
                ReportFault("QXmsg_DeliverToFolder", "Notification Lost QXns_msgAdded",
                            static_cast<std::int32_t>(nrc), nullptr);
        }
        return 0;
    });
}

extern "C" std::int32_t QXmsg_Attach(QXmsg_tMessageHandle* dst, const char16_t* source_name,
                                     std::int16_t level, std::uint8_t step, std::uint32_t mask,
                                     std::int16_t highest) {
    return RunExport("QXmsg_Attach", [&]() -> std::int32_t {
        if (!dst || !source_name) return QXmsg_eINVALID_HANDLE;
        if (dst->openMode == QXmsg_omRead) return QXmsg_eMODE_CONFLICT;
        // MergePartLists makes the same check, but only after records have been copied; checking
        // here keeps a bad level from changing the destination file.
        if (!LevelOk(GetPartListBounds(dst->parts), level, highest)) return QXmsg_eINVALID_LEVEL;
        QXmsg_tFolderHandle* folder = dst->folder;
        if (!IsRealFolder(folder)) return QXmsg_eINVALID_HANDLE;
        char16_t vname[QXmsg_kNameChars] = {};
        QXmsg_tItem* entry = nullptr;
        if (std::int32_t rc = ValidateMsgName(folder, source_name, vname, &entry); rc != 0) return rc;
        QXmsg_tMsgData sdata{};
        KWosa_tFID fid{};
        // A message in the folder's list supplies its file id directly; otherwise it is looked up
        // on disk. Either way sdata receives the message data used for the header below.
        if (entry) {
            ItemTomsgData(*EntryOf(entry), &sdata);
            fid = EntryOf(entry)->fid;
        } else {
            KWosa_tFileInfo info{};
            if (std::int32_t rc = LocateFileInCab(folder, vname, &info, &sdata, true, 0); rc != 0) return rc;
            fid = info.fid;
        }
        char16_t text[KWosa_kFIDTextChars] = {};
        KWosa_UtilFIDToStr(&fid, text);
        // "_F" takes the place of the first character of the id's text form.
        std::u16string file_name = u"_F" + std::u16string(text + 1);
        KWosa_tFileHandle src = KWosa_NilFileHandle;
        if (int rc = KWosa_FileOpen(file_name.c_str(), KWosa_kAccessRead, 0, &src); rc != 0) {
            ReportFault("QXmsg_Attach", "KWosa_FileOpen", rc, folder);
            if (rc == KWosa_eFILE_NOT_FOUND || rc == KWosa_eNOT_A_FILE || rc == KWosa_eNO_SUCH_FID)
                return QXmsg_eINVALID_MESSAGE;
            if (rc == KWosa_eWRITE_LOCKED || rc == KWosa_eIN_USE) return QXmsg_eACCESS_CONFLICT;
            return QXmsg_eFAILED;
        }
        std::uint16_t current = 0;
        QXmsg_tItemList* list = nullptr;
        // Every return after the open must go through here, or the list and the source file handle
        // would leak.
        auto finish = [&](std::int32_t rc) {
            FreeList(&list);
            KWosa_FileClose(src, 0);
            return rc;
        };
        if (std::int32_t rc = LoadMD(src, &current, &list); rc != 0) return finish(rc);
        // A source without parts is a success that leaves the destination unmarked and unchanged.
        if (!list || list->count == 0) return finish(0);
        // Puts the source on the record of the first descriptor; the loop then advances one record
        // per descriptor.
        if (int rc = KWosa_FileRecordFind(src, 0, KWosa_kAnySubtype, 3, KWosa_kFromFirst); rc != 0) {
            ReportFault("QXmsg_Attach", "KWosa_FileRecordFind:0", rc, nullptr);
            return finish(QXmsg_eFAILED);
        }
        if (int rc = KWosa_FileRecordFind(dst->file, 0, KWosa_kEndSubtype, 1, KWosa_kFromCurrent);
            rc != 0 && rc != KWosa_eFILE_REC_NOT_FOUND) {
            ReportFault("QXmsg_Attach", "KWosa_FileRecordFind:1", rc, nullptr);
            return finish(QXmsg_eFAILED);
        }
        dst->currentRecord = 0;
        // Set before the first copy, so the handle counts as changed even if the loop fails
        // halfway.
        dst->dirty = 1;
        for (QXmsg_tItem* it = list->first; it; it = it->next) {
            const QXmsg_tPartDesc& sd = DescOf(it);
            if (Passes(sd, mask, highest)) {
                SetSystemTag(true, sd.contentType, dst->data);
                if (int rc = KWosa_FileRecordCopy(src, dst->file, 0, 2); rc != 0) {
                    ReportFault("QXmsg_Attach", "KWosa_FileRecordCopy", rc, nullptr);
                    return finish(QXmsg_eFAILED);
                }
            }
            // Advances for filtered parts too; otherwise the next descriptor would be paired with
            // the wrong record. Finding no further record is the normal end after the last part.
            int rc = KWosa_FileRecordFind(src, 0, KWosa_kAnySubtype, 1, KWosa_kFromCurrent);
            if (rc == KWosa_eFILE_REC_NOT_FOUND) break;
            if (rc != 0) {
                ReportFault("QXmsg_Attach", "KWosa_FileRecordFind:2", rc, dst);
                dst->isNew = 0;
                return finish(QXmsg_eFAILED);
            }
        }
        bool source_header = false;
        for (QXmsg_tItem* it = list->first; it; it = it->next)
            if (DescOf(it).contentType == QXmsg_ctHeader && DescOf(it).level == 1 &&
                Passes(DescOf(it), mask, highest))
                source_header = true;
        // Must be counted before the merge. If the destination had one header, the first attached
        // header is the second one in the merged list.
        int headers_before = 0;
        for (QXmsg_tItem* it = dst->parts ? dst->parts->first : nullptr; it; it = it->next)
            if (DescOf(it).contentType == QXmsg_ctHeader) ++headers_before;
        if (std::int32_t rc = MergePartLists(dst, list, level, step != 0, mask, highest); rc != 0) {
            ReportFault("QXmsg_Attach", "MergePartLists", rc, nullptr);
            return finish(rc);
        }
        std::int32_t result = 0;
        if (source_header) {
            int seen = 0;
            for (QXmsg_tItem* it = dst->parts->first; it; it = it->next) {
                if (DescOf(it).contentType != QXmsg_ctHeader || ++seen != headers_before + 1) continue;
                QXmsg_tPartHandle* p = nullptr;
                result = OpenPart(dst, DescOf(it).number, &p);
                if (result == 0) {
                    QXmsg_tHeader h{};
                    std::memcpy(&h, p->header, sizeof h);
                    // The leading summary bytes come from the source's message data, while the
                    // rest of the header stays as read from the copied part.
                    std::memcpy(&h, sdata.header, QXmsg_kHeaderSummaryBytes);
                    result = QXmsg_SetHeader(p, &h);
                    // The part is closed even when setting the header failed, and the first error
                    // is the one returned.
                    std::int32_t crc = ClosePart(&p);
                    if (result == 0) result = crc;
                }
                break;
            }
        }
        // Runs even if the header rewrite failed, because the parts have been added by then.
        StoreMediaTotals(dst);
        SyncViewEntry(dst);
        return finish(result);
    });
}
