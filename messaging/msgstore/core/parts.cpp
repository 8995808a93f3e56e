/*
 * Creates, opens, reads, writes, copies, deletes and searches the parts of a message. A part is
 * described by a PartPayload in the list m->parts, and its content sits in the message file's
 * record with number part + 2. The file has one current record for the whole message, remembered
 * in m->currentRecord, so record work goes through MakePartCurrent first, and code that moves the
 * position otherwise sets the field anew. An open handle points to its list entry and to the
 * message; the entry's flag keeps a part from being opened twice, or deleted or reset while open.
 * Successful changes end by passing the new header, tag and list state on through SyncViewEntry.
 */
#include "messaging/msgstore/core/parts.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "messaging/msgstore/core/header_part.h"
#include "messaging/msgstore/core/message.h"
#include "messaging/msgstore/core/msg_data.h"
#include "messaging/msgstore/core/msg_file.h"
#include "messaging/msgstore/export_guard.h"
#include "messaging/msgstore/qxmsg_status.h"
#include "messaging/msgstore/report_fault.h"

namespace qx::msgstore {
namespace {

constexpr std::uint32_t kBlock = KWosa_kBlockBytes;

// Content types are single bits from 1 to 256, and a part has exactly one. A combination such as 3
// is refused here, although a part filter may combine them in its mask.
bool Known(std::uint32_t t) {
    switch (t) {
        case 1:
        case 2:
        case 4:
        case 8:
        case 16:
        case 32:
        case 64:
        case 128:
        case 256:
            return true;
        default:
            return false;
    }
}
// Types whose reads and writes must be whole blocks and which also have a mode 1 in QXmsg_ReadPart
// and QXmsg_WritePart.
bool Media(std::uint32_t t) {
    return t == QXmsg_ctAudio || t == QXmsg_ctFax;
}
// Types kept by byte length: they are read and written at a byte position with any count. What is
// neither media nor byte data lives in blocks too, but may be written with a count that does not
// fill the last one.
bool ByteData(std::uint32_t t) {
    return t == 8 || t == QXmsg_ctHeader || t == QXmsg_ctExtra;
}
// Gives the record type for KWosa_FileRecordCreate. Several content types share 5 or 251, so the
// content type cannot be regained from the record type alone.
std::uint16_t RecordTypeOf(std::uint32_t t) {
    switch (t) {
        case QXmsg_ctAudio:
            return 253;
        case QXmsg_ctFax:
            return 252;
        case 8:
        case QXmsg_ctHeader:
        case QXmsg_ctExtra:
            return 5;
        default:
            return 251;
    }
}
// The stored encoding, or -1 when "encoding" is refused.
int StoredEncoding(std::uint32_t t, std::int16_t encoding) {
    // Audio and fax encoding 1 is stored as 2, so FlushPart has to test for 2 only; audio 3 stays
    // 3 and audio 8 is refused. In the default case the cast to an unsigned 16-bit value keeps a
    // negative encoding apart from the refusal: -1 becomes 65535.
    switch (t) {
        case QXmsg_ctAudio:
            if (encoding < 1 || encoding > 7) return -1;
            return encoding == 1 ? 2 : encoding;
        case QXmsg_ctFax:
            if (encoding < 1 || encoding > 4) return -1;
            return encoding == 1 ? 2 : encoding;
        case QXmsg_ctHeader:
            return encoding == 1 || encoding == 2 ? 2 : -1;
        default:
            return static_cast<std::uint16_t>(encoding);
    }
}

bool WriteMode(const QXmsg_tMessageHandle* m) {
    return m->openMode != QXmsg_omRead;
}

PartPayload* PayloadOf(QXmsg_tPartHandle* p) {
    return static_cast<QXmsg_tItem*>(p->entry)->As<PartPayload>();
}

// Part numbers count from 1 and are the numbers of the list entries. Null comes back for number 0
// and for a message that has no list yet, which callers turn into QXmsg_eINVALID_PART.
QXmsg_tItem* FindPart(QXmsg_tMessageHandle* m, std::uint16_t number) {
    QXmsg_tItem* item = nullptr;
    if (!m->parts || number == 0) return nullptr;
    FindListItem(m->parts, number, &item);
    return item;
}

// Subtracts without going below zero: 1000 less 4096 gives 0, not a huge unsigned value. The
// 64-bit "by" lets a block count times the block size be compared before it is narrowed.
void Shrink(std::uint32_t& total, std::uint64_t by) {
    total = by >= total ? 0 : static_cast<std::uint32_t>(total - by);
}

// Turns a failed write into the caller's status: a full disk becomes QXmsg_eRESOURCE_LIMIT,
// everything else QXmsg_eFAILED. The block writes pass report = false for a full disk, so that
// case is returned without a fault report.
std::int32_t WriteFault(QXmsg_tMessageHandle* m, const char* step, int rc, bool report = true) {
    if (report) ReportFault("QXmsg_WritePart", step, rc, m);
    return rc == KWosa_eDISK_FULL ? QXmsg_eRESOURCE_LIMIT : QXmsg_eFAILED;
}

// Position of a part search, owned by the filter and freed by QXmsg_EndPartSearch. "number" is the
// part last visited, 0 before the first. "end" and "start" are set when a step runs out in that
// direction, and a step the other way clears them. The list pointer is borrowed from the message,
// so the search must not be stepped after the list is gone.
struct PartCursor {
    std::uint32_t number;
    QXmsg_tItemList* parts;
    std::uint8_t end;
    std::uint8_t start;
};

// contentTypes is a bit mask, so 5 accepts types 1 and 4, and a mask of 0 accepts nothing. An
// encoding or level of -1 matches any value.
bool Matches(const QXmsg_tPartFilter& f, const QXmsg_tPartDesc& d) {
    if (!(f.contentTypes & d.contentType)) return false;
    if (f.encoding != -1 && f.encoding != static_cast<std::int16_t>(d.encoding)) return false;
    if (f.level != -1 && f.level != static_cast<std::int16_t>(d.level)) return false;
    return true;
}

}  // namespace

// The tag bits do not follow the values of the types: type 8 has 0x20 and type 256 has 0x10. The
// type must therefore not be used as the mask itself. 0 means that the type has no tag.
std::uint32_t SystemTagBit(std::uint32_t type) {
    switch (type) {
        case 1:
            return 0x1;
        case 2:
            return 0x2;
        case 4:
            return 0x4;
        case 8:
            return 0x20;
        case 16:
            return 0x8;
        case 32:
            return 0x40;
        case 64:
            return 0x80;
        case 128:
            return 0x100;
        case 256:
            return 0x10;
        default:
            return 0;
    }
}

// Sets or clears the one bit of the type and keeps the others; for a type without a bit the word
// stays untouched.
std::int32_t SetSystemTag(bool set, std::uint32_t type, std::uint32_t* word) {
    std::uint32_t bit = SystemTagBit(type);
    if (!bit) return QXmsg_eINVALID_TAG;
    *word = set ? (*word | bit) : (*word & ~bit);
    return 0;
}

// Part 1 is record 3, part 2 record 4. The search is skipped when that record is already current.
// After a failed search the field becomes 0, meaning position unknown, and the next call searches
// again. The result is a KWosa code, which callers must translate before returning it.
int MakePartCurrent(QXmsg_tMessageHandle* m, std::uint16_t number) {
    std::uint16_t record = static_cast<std::uint16_t>(number + 2);
    if (m->currentRecord == record) return 0;
    int rc = KWosa_FileRecordFind(m->file, 0, KWosa_kAnySubtype, record, KWosa_kFromFirst);
    m->currentRecord = rc == 0 ? record : 0;
    return rc;
}

// Brings the description up to date from the stored record and writes back a changed header part.
// ClosePart calls it before it lets go of the handle. In read mode it does nothing and returns 0.
std::int32_t FlushPart(QXmsg_tMessageHandle* m, QXmsg_tItem* item) {
    if (!WriteMode(m)) return 0;
    PartPayload* p = item->As<PartPayload>();
    QXmsg_tPartDesc& d = p->desc;
    if (int rc = MakePartCurrent(m, d.number); rc != 0) {
        ReportFault("FlushPart", "KWosa_FileRecordFind", rc, m);
        return QXmsg_eFAILED;
    }
    KWosa_tRecInfo ri{};
    if (int rc = KWosa_FileRecordGetInfo(m->file, 0, &ri); rc != 0) {
        ReportFault("FlushPart", "KWosa_FileRecordGetInfo", rc, m);
        return QXmsg_eFAILED;
    }
    // QXmsg_WritePart adds up the counts its callers pass; for media the blocks really in the
    // record replace that sum. Three blocks of 4096 bytes give a size of 12288.
    if (Media(d.contentType)) d.size = ri.blockCount * ri.blockSize;
    std::uint32_t got = 0;
    if (d.contentType == QXmsg_ctFax && d.encoding == 2) {
        // The 12 bytes start at offset 14 of the record, so the page count comes from bytes 18 and
        // 19 and partHeader from byte 25. A short read is no error, since a part just created is
        // still empty: the length is then 0 and partHeader keeps its value.
        unsigned char buf[12] = {};
        int rc = KWosa_FileSeekRead(m->file, 14, buf, sizeof buf, &got);
        if (rc != 0 && rc != KWosa_eSHORT_READ) {
            ReportFault("FlushPart", "KWosa_FileSeekRead:Fax", rc, m);
            return QXmsg_eFAILED;
        }
        d.mediaLength = 0;
        if (got == sizeof buf) {
            std::uint16_t pages;
            std::memcpy(&pages, buf + 4, 2);
            d.mediaLength = pages;
            d.partHeader = buf[11];
        }
    } else if (d.contentType == QXmsg_ctAudio && d.encoding == 2) {
        // Here the length is the four bytes at offsets 16 to 19 of the record. memcpy is used
        // because buf + 2 need not be aligned for a 32-bit read. A record with fewer than 20 bytes
        // gives length 0.
        unsigned char buf[6] = {};
        int rc = KWosa_FileSeekRead(m->file, 14, buf, sizeof buf, &got);
        if (rc != 0 && rc != KWosa_eSHORT_READ) {
            ReportFault("FlushPart", "KWosa_FileSeekRead:Audio", rc, m);
            return QXmsg_eFAILED;
        }
        d.mediaLength = 0;
        if (got == sizeof buf) std::memcpy(&d.mediaLength, buf + 2, 4);
    }
    // The header handle's contents reach the file only here. A change to the message is enough to
    // write them, even if the handle itself was not touched. p->open must still be set, which
    // fixes the order of steps in ClosePart.
    if (d.contentType == QXmsg_ctHeader && p->open && (p->open->dirty || m->dirty)) {
        p->open->dirty = 0;
        return WriteHeaderPart(p->open);
    }
    return 0;
}

// Adds a part after the last one and returns it already open. "level" is 1 up to the highest level
// + 1, or -1 for the highest level in use, or -2 for a new level above it. *desc is cleared before
// the checks, so a refused call leaves zeros and a null handle.
std::int32_t CreatePart(QXmsg_tMessageHandle* m, std::int16_t level, std::uint32_t type,
                        std::int16_t encoding, QXmsg_tPartDesc* desc, QXmsg_tPartHandle** out) {
    *out = nullptr;
    std::memset(desc, 0, sizeof *desc);
    if (!Known(type)) return QXmsg_eINVALID_MEDIA;
    int stored = StoredEncoding(type, encoding);
    if (stored < 0) return QXmsg_eINVALID_FORMAT;
    if (!WriteMode(m)) return QXmsg_eMODE_CONFLICT;
    if (!m->parts && CreateList(&m->parts) != 0) {
        ReportFault("QXmsg_CreatePart", "malloc", QXmsg_eFAILED, nullptr);
        return QXmsg_eFAILED;
    }
    PartBounds b = GetPartListBounds(m->parts);
    QXmsg_tHeader& h = Hdr(m->data);
    QXmsg_tPartDesc d{};
    bool new_level = false;
    if (level == -1) {
        if (m->parts->count == 0) {
            d.number = 1;
            d.level = 1;
            d.subIndex = 1;
            new_level = true;
        } else {
            d.number = static_cast<std::uint16_t>(b.lastNumber + 1);
            d.level = b.highestLevel;
            d.subIndex = static_cast<std::uint16_t>(b.highestSubIndex + 1);
        }
    } else {
        // Levels must stay without gaps: with a highest level of 2, levels 1 to 3 are accepted, 4
        // is refused, and -2 becomes 3. The int keeps the sum from wrapping at 16 bits.
        int lv = level == -2 ? b.highestLevel + 1 : level;
        if (lv < 1 || lv > b.highestLevel + 1) return QXmsg_eINVALID_LEVEL;
        d.number = static_cast<std::uint16_t>(b.lastNumber + 1);
        d.level = static_cast<std::uint16_t>(lv);
        if (lv == b.highestLevel + 1) {
            d.subIndex = 1;
            new_level = true;
        } else {
            // A part can be added to a lower level after higher ones exist, so parts of one level
            // need not be neighbours and the whole list is searched. If level 1 holds sub-indexes
            // 1 and 2, the new part gets 3.
            std::uint16_t top = 0;
            for (QXmsg_tItem* it = m->parts->first; it; it = it->next)
                if (DescOf(it).level == lv) top = std::max(top, DescOf(it).subIndex);
            d.subIndex = static_cast<std::uint16_t>(top + 1);
        }
    }
    // The search below moves the file's position to the end record, so the remembered record no
    // longer holds. A file in which that record is not found is accepted.
    m->currentRecord = 0;
    int rc = KWosa_FileRecordFind(m->file, 0, KWosa_kEndSubtype, 1, KWosa_kFromCurrent);
    if (rc != 0 && rc != KWosa_eFILE_REC_NOT_FOUND) {
        ReportFault("QXmsg_CreatePart", "KWosa_FileRecordFind", rc, nullptr);
        return QXmsg_eFAILED;
    }
    // Handle and list entry are obtained before the record is created, so running out of memory
    // leaves no record without an entry. If the record then fails, both are taken back.
    auto* part = new (std::nothrow) QXmsg_tPartHandle();
    if (!part) {
        ReportFault("QXmsg_CreatePart", "malloc", QXmsg_eFAILED, nullptr);
        return QXmsg_eFAILED;
    }
    PartPayload payload{};
    QXmsg_tItem* item = nullptr;
    if (AddListItem(m->parts, sizeof(PartPayload), &payload, sizeof payload, &item) != 0) {
        delete part;
        ReportFault("QXmsg_CreatePart", "AddListItem", QXmsg_eFAILED, nullptr);
        return QXmsg_eFAILED;
    }
    KWosa_tRecInfo ri{};
    if (int crc = KWosa_FileRecordCreate(m->file, RecordTypeOf(type), 2, 0, &ri, 0); crc != 0) {
        DeleteListItem(m->parts, &item);
        delete part;
        ReportFault("QXmsg_CreatePart", "KWosa_FileRecordCreate", crc, m);
        return QXmsg_eFAILED;
    }
    // Header and tag word change only once the record exists, so none of the failure paths above
    // has to undo them.
    if (new_level) ++h.highestLevel;
    SetSystemTag(true, type, m->data);
    d.contentType = static_cast<std::uint16_t>(type);
    d.encoding = static_cast<std::uint16_t>(stored);
    FillPartPath(m, &d);
    PartPayload* pl = item->As<PartPayload>();
    pl->desc = d;
    pl->open = part;
    // The new part counts as open from the start. Until ClosePart clears the flag, OpenPart,
    // QXmsg_DeletePart and QXmsg_ResetPart answer QXmsg_eACCESS_CONFLICT for it.
    item->flag = 1;
    part->entry = item;
    part->message = m;
    m->dirty = 1;
    ++m->openParts;
    // The record just created is taken as the current one, which spares the first write a search.
    // This relies on it standing at part number + 2.
    m->currentRecord = static_cast<std::uint16_t>(d.number + 2);
    // A header part on level 1 stands for the message's own header and starts with its present
    // contents. On deeper levels it starts empty.
    if (type == QXmsg_ctHeader && d.level == 1) std::memcpy(part->header, m->data.header, QXmsg_kHeaderBytes);
    SyncViewEntry(m);
    *desc = d;
    *out = part;
    return 0;
}

// Opens an existing part, one handle at a time. The entry is marked open only after everything
// that can fail has succeeded, so the error paths have just the handle to free.
std::int32_t OpenPart(QXmsg_tMessageHandle* m, std::uint16_t number, QXmsg_tPartHandle** out) {
    *out = nullptr;
    QXmsg_tItem* item = FindPart(m, number);
    if (!item) return QXmsg_eINVALID_PART;
    if (item->flag) return QXmsg_eACCESS_CONFLICT;
    auto* part = new (std::nothrow) QXmsg_tPartHandle();
    if (!part) {
        ReportFault("QXmsg_OpenPart", "malloc", QXmsg_eFAILED, nullptr);
        return QXmsg_eFAILED;
    }
    // A record held elsewhere is an ordinary outcome, told to the caller as QXmsg_eOPEN rather
    // than as a failure.
    auto busy = [](int rc) { return rc == KWosa_eRECORD_BUSY || rc == KWosa_eIN_USE; };
    if (int rc = MakePartCurrent(m, number); rc != 0) {
        delete part;
        if (busy(rc)) return QXmsg_eOPEN;
        ReportFault("QXmsg_OpenPart", "KWosa_FileRecordFind", rc, nullptr);
        return QXmsg_eFAILED;
    }
    const QXmsg_tPartDesc& d = DescOf(item);
    if (d.contentType == QXmsg_ctHeader) {
        if (std::int32_t rc = LoadHeaderPart(m->file, false, part->header, part->lists); rc != 0) {
            delete part;
            ReportFault("QXmsg_OpenPart", "LoadHeaderPart", rc, m);
            return busy(rc) ? QXmsg_eOPEN : QXmsg_eFAILED;
        }
        // On level 1 the message header and the stored part are merged. Subject, appData with its
        // length, and narrowText come from the record into the message; then the whole message
        // header goes back into the handle, so the other fields show the message's values. The
        // order matters: "loaded" points into part->header, which the last copy overwrites.
        if (d.level == 1) {
            const auto* loaded = reinterpret_cast<const QXmsg_tHeader*>(part->header);
            QXmsg_tHeader& mh = Hdr(m->data);
            std::memcpy(mh.subject, loaded->subject, sizeof mh.subject);
            std::memcpy(mh.appData, loaded->appData, sizeof mh.appData);
            mh.appDataLength = loaded->appDataLength;
            std::memcpy(mh.narrowText, loaded->narrowText, sizeof mh.narrowText);
            std::memcpy(part->header, m->data.header, QXmsg_kHeaderBytes);
        }
    }
    part->entry = item;
    part->message = m;
    item->flag = 1;
    item->As<PartPayload>()->open = part;
    ++m->openParts;
    *out = part;
    return 0;
}

// Frees the handle and sets *pp to null even when the flush fails, so the caller cannot retry with
// it and the returned status is the only sign of the failure. *pp must not be null.
std::int32_t ClosePart(QXmsg_tPartHandle** pp) {
    QXmsg_tPartHandle* part = *pp;
    QXmsg_tMessageHandle* m = part->message;
    auto* item = static_cast<QXmsg_tItem*>(part->entry);
    if (m->openParts) --m->openParts;
    // Must run while the entry still points to the handle, and before FreeLists, because a header
    // part is written from the handle.
    std::int32_t rc = FlushPart(m, item);
    part->FreeLists();
    item->flag = 0;
    item->As<PartPayload>()->open = nullptr;
    delete part;
    *pp = nullptr;
    return rc;
}

}  // namespace qx::msgstore

using namespace qx::msgstore;

extern "C" std::int32_t QXmsg_CreatePart(QXmsg_tMessageHandle* message, std::int16_t level,
                                         std::uint32_t content_type, std::int16_t encoding,
                                         QXmsg_tPartDesc* desc, QXmsg_tPartHandle** part) {
    return RunExport("QXmsg_CreatePart", [&]() -> std::int32_t {
        // The out pointer is cleared before the other arguments are checked, so a refused call
        // cannot leave an old handle in it.
        if (part) *part = nullptr;
        if (!message || !desc || !part) return QXmsg_eINVALID_HANDLE;
        return CreatePart(message, level, content_type, encoding, desc, part);
    });
}

// Removes the part's record and its entry, then closes the gaps in numbers, sub-indexes and
// levels. The part must not be open, and the message must be in a writing mode.
extern "C" std::int32_t QXmsg_DeletePart(QXmsg_tMessageHandle* m, std::uint16_t number) {
    return RunExport("QXmsg_DeletePart", [&]() -> std::int32_t {
        if (!m) return QXmsg_eINVALID_HANDLE;
        if (!WriteMode(m)) return QXmsg_eMODE_CONFLICT;
        QXmsg_tItem* item = FindPart(m, number);
        if (!item) return QXmsg_eINVALID_PART;
        if (item->flag) return QXmsg_eACCESS_CONFLICT;
        if (int rc = MakePartCurrent(m, number); rc != 0) {
            ReportFault("QXmsg_DeletePart", "KWosa_FileRecordFind", rc, nullptr);
            return QXmsg_eFAILED;
        }
        QXmsg_tHeader& h = Hdr(m->data);
        // A copy, because the entry is gone by the time its level, sub-index and type are needed
        // below.
        const QXmsg_tPartDesc gone = DescOf(item);
        m->currentRecord = 0;
        std::uint32_t total = h.totalSize;
        Shrink(total, gone.size);
        h.totalSize = total;
        if (int rc = KWosa_FileRecordDelete(m->file); rc != 0) {
            ReportFault("QXmsg_DeletePart", "KWosa_FileRecordDelete", rc, m);
            return QXmsg_eFAILED;
        }
        m->dirty = 1;
        if (DeleteListItem(m->parts, &item) != 0) {
            ReportFault("QXmsg_DeletePart", "DeleteListItem", QXmsg_eFAILED, m);
            return QXmsg_eFAILED;
        }
        if (m->parts->count == 0) {
            h.highestLevel = 0;
            h.totalSize = 0;
        } else {
            bool level_left = false;
            // Each description takes over its entry's list number, from which MakePartCurrent
            // derives the record. Within the deleted part's level the later sub-indexes move down:
            // after 2 is removed, 3 becomes 2 and 1 stays.
            for (QXmsg_tItem* it = m->parts->first; it; it = it->next) {
                QXmsg_tPartDesc& d = DescOf(it);
                d.number = static_cast<std::uint16_t>(it->number);
                if (d.level == gone.level) {
                    level_left = true;
                    if (d.subIndex > gone.subIndex) --d.subIndex;
                }
            }
            // When the deleted part was the last on its level, the higher levels move down to keep
            // the numbering without gaps. Removing the only part of level 2 out of levels 1 to 3
            // turns level 3 into 2, and highestLevel drops from 3 to 2.
            if (!level_left) {
                for (QXmsg_tItem* it = m->parts->first; it; it = it->next)
                    if (DescOf(it).level > gone.level) --DescOf(it).level;
                if (h.highestLevel) --h.highestLevel;
            }
        }
        // The tag says that the message holds at least one part of the type, so it is cleared only
        // when no such part remains.
        bool type_left = false;
        for (QXmsg_tItem* it = m->parts->first; it; it = it->next)
            if (DescOf(it).contentType == gone.contentType) type_left = true;
        if (!type_left) SetSystemTag(false, gone.contentType, m->data);
        SyncViewEntry(m);
        return 0;
    });
}

// Empties a part but keeps its record, number, level and encoding, so it can be filled again. The
// part must be closed.
extern "C" std::int32_t QXmsg_ResetPart(QXmsg_tMessageHandle* m, std::uint16_t number) {
    return RunExport("QXmsg_ResetPart", [&]() -> std::int32_t {
        if (!m) return QXmsg_eINVALID_HANDLE;
        if (!WriteMode(m)) return QXmsg_eMODE_CONFLICT;
        QXmsg_tItem* item = FindPart(m, number);
        if (!item) return QXmsg_eINVALID_PART;
        if (item->flag) return QXmsg_eACCESS_CONFLICT;
        auto fail = [&](const char* step, int rc) {
            ReportFault("QXmsg_ResetPart", step, rc, nullptr);
            return static_cast<std::int32_t>(QXmsg_eFAILED);
        };
        if (int rc = MakePartCurrent(m, number); rc != 0) return fail("KWosa_FileRecordFind", rc);
        KWosa_tRecInfo ri{};
        if (int rc = KWosa_FileRecordGetInfo(m->file, 0, &ri); rc != 0)
            return fail("KWosa_FileRecordGetInfo", rc);
        QXmsg_tPartDesc& d = DescOf(item);
        std::uint64_t removed;
        if (!ByteData(d.contentType)) {
            // The write replaces all old blocks with zero bytes of new data, which empties the
            // record. The amount comes from the record itself and not from d.size, which may count
            // fewer bytes than the blocks hold.
            removed = std::uint64_t{ri.blockCount} * kBlock;
            if (int rc = KWosa_FileBlockWrite(m->file, 0, 0, static_cast<std::uint32_t>(removed), nullptr);
                rc != 0)
                return fail("KWosa_FileBlockWrite", rc);
        } else {
            removed = ri.length;
            if (ri.length) {
                // A byte record is shortened by a negative size change with no data: a length of
                // 100 gives -100. The limit keeps the value within a signed 32-bit integer before
                // the sign is turned.
                auto change = -static_cast<std::int32_t>(std::min<std::uint32_t>(ri.length, 0x7FFFFFFF));
                if (int rc = KWosa_FileSeekWrite(m->file, 0, nullptr, 0, change); rc != 0)
                    return fail("KWosa_FileSeekWrite", rc);
            }
        }
        m->dirty = 1;
        QXmsg_tHeader& h = Hdr(m->data);
        std::uint32_t total = h.totalSize;
        Shrink(total, removed);
        h.totalSize = total;
        d.mediaLength = 0;
        d.size = 0;
        SyncViewEntry(m);
        return 0;
    });
}

extern "C" std::int32_t QXmsg_OpenPart(QXmsg_tMessageHandle* message, std::uint16_t number,
                                       QXmsg_tPartHandle** part) {
    return RunExport("QXmsg_OpenPart", [&]() -> std::int32_t {
        if (part) *part = nullptr;
        if (!message || !part) return QXmsg_eINVALID_HANDLE;
        return OpenPart(message, number, part);
    });
}

extern "C" std::int32_t QXmsg_ClosePart(QXmsg_tPartHandle** part) {
    return RunExport("QXmsg_ClosePart", [&]() -> std::int32_t {
        if (!part || !*part) return QXmsg_eINVALID_HANDLE;
        return ClosePart(part);
    });
}

// Reads on from where the last call on this handle stopped. Byte types take any count; all others
// need a multiple of the block size. *read stays 0 unless the call succeeds.
extern "C" std::int32_t QXmsg_ReadPart(QXmsg_tPartHandle* part, std::uint32_t count, void* buffer,
                                       std::uint32_t* read, std::uint32_t mode) {
    return RunExport("QXmsg_ReadPart", [&]() -> std::int32_t {
        if (read) *read = 0;
        if (!part || !read || (!buffer && count)) return QXmsg_eINVALID_HANDLE;
        QXmsg_tMessageHandle* m = part->message;
        QXmsg_tPartDesc& d = PayloadOf(part)->desc;
        std::uint32_t ct = d.contentType;
        // The checks come first, so that a refused call leaves the position alone.
        if (Media(ct)) {
            if (count % kBlock) return QXmsg_eINVALID_BYTES;
            if (mode > 1) return QXmsg_eINVALID_MEDIA;
        } else if (!ByteData(ct) && count % kBlock) {
            return QXmsg_eINVALID_BYTES;
        }
        // The recorded size decides the end, so an empty part answers QXmsg_eEND_OF_PART without
        // the file being touched.
        if (part->bytePos >= d.size) return QXmsg_eEND_OF_PART;
        if (int rc = MakePartCurrent(m, d.number); rc != 0) {
            ReportFault("QXmsg_ReadPart", "KWosa_FileRecordFind", rc, nullptr);
            return QXmsg_eFAILED;
        }
        // Reads and writes share "started" and the positions, so a read after a write on the same
        // handle goes on behind the written data rather than at the start.
        if (!part->started) {
            part->started = 1;
            part->blockPos = part->bytePos = 0;
        }
        // In this mode "buffer" is a char16_t string handed to KWosa_FileUnload, not memory to
        // fill. Only blockPos is handed over and bytePos stays, so the end shows through
        // KWosa_eNO_MORE_DATA. *read repeats the requested count.
        if (Media(ct) && mode == 1) {
            int rc = KWosa_FileUnload(m->file, 0, static_cast<const char16_t*>(buffer), &part->blockPos,
                                      static_cast<std::int32_t>(count), 41);
            if (rc == KWosa_eNO_MORE_DATA) return QXmsg_eEND_OF_PART;
            if (rc != 0) {
                ReportFault("QXmsg_ReadPart", "KWosa_FileUnload", rc, nullptr);
                return QXmsg_eFAILED;
            }
            *read = count;
            return 0;
        }
        std::uint32_t got = 0;
        if (ByteData(ct)) {
            int rc = KWosa_FileSeekRead(m->file, part->bytePos, buffer, count, &got);
            if (rc != 0 && rc != KWosa_eSHORT_READ) {
                ReportFault("QXmsg_ReadPart", "KWosa_FileSeekRead", rc, nullptr);
                return QXmsg_eFAILED;
            }
            part->bytePos += got;
            *read = got;
            return 0;
        }
        int rc = KWosa_FileBlockRead(m->file, part->blockPos, count, 0, buffer, &got);
        // Running out of data after some bytes have arrived is a successful short read; only an
        // empty result is the end of the part.
        if (rc == KWosa_eNO_MORE_DATA) {
            if (got == 0) return QXmsg_eEND_OF_PART;
        } else if (rc != 0) {
            ReportFault("QXmsg_ReadPart", "KWosa_FileBlockRead", rc, nullptr);
            return QXmsg_eFAILED;
        }
        // A partly filled last block counts as a whole one: two blocks and 100 bytes out of a
        // request for three move blockPos by 3. This uses the count as read, before it is cut to
        // the part's size.
        part->blockPos += got / kBlock;
        if (got % kBlock && got < count) ++part->blockPos;
        // The last block ends at the part's size.
        if (std::uint64_t{part->bytePos} + got > d.size)
            got = d.size > part->bytePos ? d.size - part->bytePos : 0;
        // bytePos grows by the cut count and so stops exactly at d.size, which makes the next call
        // report the end. With size 5000, bytePos 0 and 6000 bytes read, 5000 are reported.
        part->bytePos += got;
        *read = got;
        return 0;
    });
}

// The first write on a fresh handle replaces the part's old content, and later ones continue
// behind it. With media and mode 1, "data" is a char16_t string for KWosa_FileLoad instead of the
// content.
extern "C" std::int32_t QXmsg_WritePart(QXmsg_tPartHandle* part, std::uint32_t count, const void* data,
                                        std::uint32_t mode) {
    return RunExport("QXmsg_WritePart", [&]() -> std::int32_t {
        if (!part || (!data && count)) return QXmsg_eINVALID_HANDLE;
        QXmsg_tMessageHandle* m = part->message;
        QXmsg_tPartDesc& d = PayloadOf(part)->desc;
        std::uint32_t ct = d.contentType;
        if (!WriteMode(m)) return QXmsg_eMODE_CONFLICT;
        if (Media(ct)) {
            if (count % kBlock) return QXmsg_eINVALID_BYTES;
            if (mode > 1) return QXmsg_eINVALID_MEDIA;
        }
        if (int rc = MakePartCurrent(m, d.number); rc != 0) {
            ReportFault("QXmsg_WritePart", "KWosa_FileRecordFind", rc, nullptr);
            return QXmsg_eFAILED;
        }
        QXmsg_tHeader& h = Hdr(m->data);
        // "started" is also set by QXmsg_ReadPart. A write after a read on the same handle is
        // therefore not a first write: it keeps the old content and begins at the position
        // reached.
        bool first = !part->started;
        std::uint32_t old_blocks_bytes = 0;  // old content of a block record
        std::int32_t change = 0;             // old content of a byte record, as a size change
        if (first) {
            part->dirty = 1;
            m->dirty = 1;
            part->started = 1;
            part->blockPos = part->bytePos = 0;
            d.size = 0;
            KWosa_tRecInfo ri{};
            if (int rc = KWosa_FileRecordGetInfo(m->file, 0, &ri); rc != 0) {
                m->currentRecord = 0;
                ReportFault("QXmsg_WritePart", "KWosa_FileRecordGetInfo", rc, nullptr);
                return QXmsg_eFAILED;
            }
            std::uint32_t total = h.totalSize;
            if (!ByteData(ct)) {
                old_blocks_bytes = ri.blockCount * kBlock;
                Shrink(total, old_blocks_bytes);
            } else if (ri.length) {
                // The first write changes the record from its old length to "count": 200 bytes
                // over an old 500 give -300. The 64-bit step is needed because an unsigned 32-bit
                // difference would wrap.
                change = static_cast<std::int32_t>(static_cast<std::int64_t>(count) - ri.length);
                Shrink(total, static_cast<std::uint64_t>(std::abs(static_cast<std::int64_t>(change))));
            }
            h.totalSize = total;
        }
        std::int32_t result = 0;
        if (Media(ct) && mode == 1) {
            // The call to KWosa_FileLoad has no argument for old content, so the old blocks are
            // removed by a write of their own first.
            if (part->blockPos == 0 && old_blocks_bytes) {
                if (int rc = KWosa_FileBlockWrite(m->file, 0, 0, old_blocks_bytes, nullptr); rc != 0)
                    return WriteFault(m, "KWosa_FileBlockWrite", rc, rc != KWosa_eDISK_FULL);
            }
            int rc = KWosa_FileLoad(m->file, 0, static_cast<const char16_t*>(data), &part->bytePos,
                                    &part->blockPos, static_cast<std::int32_t>(count),
                                    ct == QXmsg_ctAudio ? 70 : 74);
            if (rc != 0) return WriteFault(m, "KWosa_FileLoad", rc);
            d.size += count;
            h.totalSize += count;
        } else if (ByteData(ct)) {
            if (int rc = KWosa_FileSeekWrite(m->file, part->bytePos, data, count, first ? change : 0);
                rc != 0)
                return WriteFault(m, "KWosa_FileWrite", rc);
            part->bytePos += count;
            d.size += count;
        } else {
            // On the first write old_blocks_bytes covers the whole old content, which the new data
            // replaces; on later writes it is 0 and nothing is taken out.
            if (int rc = KWosa_FileBlockWrite(m->file, part->blockPos, count, old_blocks_bytes, data);
                rc != 0)
                return WriteFault(m, "KWosa_FileBlockWrite", rc, rc != KWosa_eDISK_FULL);
            // Rounded up, since even one byte occupies a block. d.size counts the real bytes while
            // h.totalSize counts whole blocks. The next write starts in a new block, so a count
            // that does not fill its last block belongs at the end of the part.
            std::uint32_t blocks = (count + kBlock - 1) / kBlock;
            d.size += count;
            part->bytePos += count;
            part->blockPos += blocks;
            h.totalSize += blocks * kBlock;
        }
        SyncViewEntry(m);
        return result;
    });
}

// Returns a copy of the description, with the path filled in on the caller's copy and not in the
// list entry.
extern "C" std::int32_t QXmsg_QueryPartHandle(QXmsg_tPartHandle* part, QXmsg_tPartDesc* desc) {
    return RunExport("QXmsg_QueryPartHandle", [&]() -> std::int32_t {
        if (!part || !desc) return QXmsg_eINVALID_HANDLE;
        *desc = PayloadOf(part)->desc;
        FillPartPath(part->message, desc);
        return 0;
    });
}

// Copies a part by creating an empty one in "dst" and then exchanging its record for a copy of the
// source record. The new list entry keeps its number, level and tag through the exchange. "level"
// is cast to a signed value for CreatePart, so 0xFFFF arrives as -1 and 0xFFFE as -2.
extern "C" std::int32_t QXmsg_CopyPart(QXmsg_tMessageHandle* src, std::uint16_t number, std::uint16_t level,
                                       QXmsg_tMessageHandle* dst) {
    return RunExport("QXmsg_CopyPart", [&]() -> std::int32_t {
        if (!src || !dst) return QXmsg_eINVALID_HANDLE;
        if (!WriteMode(dst)) return QXmsg_eMODE_CONFLICT;
        QXmsg_tPartHandle* sp = nullptr;
        if (std::int32_t rc = OpenPart(src, number, &sp); rc != 0) return rc;
        // A copy that stays valid while the lists change. Its encoding is already a stored one,
        // which StoredEncoding hands back unchanged, 2 as 2.
        const QXmsg_tPartDesc sd = PayloadOf(sp)->desc;
        std::int32_t result = 0;
        QXmsg_tPartHandle* dp = nullptr;
        QXmsg_tPartDesc nd{};
        // The source part is closed on every way out, so that it does not stay open.
        result = CreatePart(dst, static_cast<std::int16_t>(level), sd.contentType,
                            static_cast<std::int16_t>(sd.encoding), &nd, &dp);
        if (result == 0 && ClosePart(&dp) != 0) {
            ReportFault("QXmsg_CopyPart", "QXmsg_ClosePart:1", QXmsg_eFAILED, dst);
            result = QXmsg_eFAILED;
        }
        if (result == 0) {
            // The empty record made by CreatePart is deleted so that the copy can take its place.
            // Both files need the right position: "dst" where its record was removed, "src" on the
            // record to copy. The remembered record of "dst" is dropped before the deletion and
            // again after the copy.
            int rc = MakePartCurrent(dst, nd.number);
            if (rc == 0) {
                dst->currentRecord = 0;
                rc = KWosa_FileRecordDelete(dst->file);
            }
            if (rc == 0) rc = MakePartCurrent(src, sd.number);
            if (rc == 0) rc = KWosa_FileRecordCopy(src->file, dst->file, 0, 2);
            dst->currentRecord = 0;
            if (rc != 0) {
                if (rc != KWosa_eDISK_FULL) ReportFault("QXmsg_CopyPart", "KWosa_FileRecordCopy", rc, dst);
                result = rc == KWosa_eDISK_FULL ? QXmsg_eRESOURCE_LIMIT : QXmsg_eFAILED;
            }
        }
        if (result == 0) {
            QXmsg_tItem* item = FindPart(dst, nd.number);
            if (!item) {
                result = QXmsg_eINVALID_PART;
            } else {
                // The entry was filled for an empty part, and closing it may have set the length
                // to 0, so length, size and partHeader are taken over from the source.
                QXmsg_tPartDesc& d = DescOf(item);
                d.mediaLength = sd.mediaLength;
                d.size = sd.size;
                d.partHeader = sd.partHeader;
                StoreMediaTotals(dst);
            }
        }
        // Opening a level 1 header part lays the header of "dst" over the handle, so the source's
        // header is put in afterwards and stored by ClosePart. The bytes come from sp->header,
        // which is why the source handle stays open until here.
        if (result == 0 && sd.contentType == QXmsg_ctHeader && sd.level == 1) {
            QXmsg_tPartHandle* np = nullptr;
            result = OpenPart(dst, nd.number, &np);
            if (result == 0) {
                QXmsg_tHeader copy{};
                std::memcpy(&copy, sp->header, sizeof copy);
                QXmsg_SetHeader(np, &copy);
                result = ClosePart(&np);
            }
        }
        if (result == 0) {
            SyncViewEntry(dst);
            dst->dirty = 1;
        }
        // An earlier error takes precedence; the result of this close is returned only if all else
        // succeeded.
        std::int32_t crc = ClosePart(&sp);
        if (crc != 0 && result == 0) {
            ReportFault("QXmsg_CopyPart", "QXmsg_ClosePart:2", crc, nullptr);
            return crc;
        }
        return result;
    });
}

// Prepares a filter that accepts every part. No cursor exists yet: the marker in "search" makes
// the first QXmsg_GetNextPart create one. On a filter already in use, call QXmsg_EndPartSearch
// first, since the pointer to its cursor is overwritten here.
extern "C" QXmsg_tPartFilter* QXmsg_ReadyPartFilter(QXmsg_tPartFilter* filter) {
    TraceEntry(TraceNameOf("QXmsg_ReadyPartFilter"));
    if (!filter) return filter;
    filter->search = QXmsg_kFilterReady;
    filter->contentTypes = 0xFFFFFFFFu;
    filter->encoding = -1;
    filter->level = -1;
    filter->ready0 = 0;
    filter->ready1 = 1;
    return filter;
}

extern "C" void QXmsg_EndPartSearch(QXmsg_tPartFilter* filter) {
    RunVoidExport("QXmsg_EndPartSearch", [&] {
        if (!filter) return;
        // The ready marker is not an allocated cursor and must not be deleted. With "search" null
        // afterwards, the stepping calls answer QXmsg_eINVALID_FILTER until the filter is made
        // ready again.
        if (filter->search && filter->search != QXmsg_kFilterReady)
            delete static_cast<PartCursor*>(filter->search);
        filter->search = nullptr;
    });
}

// Steps to the next part that matches. The conditions are read from the filter on each call, so
// changing them takes effect during a search. The cursor keeps a number and no entry pointer, so
// it does not hold on to an entry that is deleted meanwhile.
extern "C" std::int32_t QXmsg_GetNextPart(QXmsg_tMessageHandle* m, QXmsg_tPartFilter* filter,
                                          QXmsg_tPartDesc* desc) {
    return RunExport("QXmsg_GetNextPart", [&]() -> std::int32_t {
        if (!m || !filter || !desc) return QXmsg_eINVALID_HANDLE;
        if (!filter->search) return QXmsg_eINVALID_FILTER;
        if (filter->search == QXmsg_kFilterReady) {
            auto* c = new (std::nothrow) PartCursor{0, m->parts, 0, 1};
            if (!c) {
                ReportFault("QXmsg_GetNextPart", "malloc", QXmsg_eFAILED, nullptr);
                return QXmsg_eFAILED;
            }
            filter->search = c;
        }
        auto* c = static_cast<PartCursor*>(filter->search);
        if (c->end || !c->parts) return QXmsg_eEND_OF_LIST;
        c->start = 0;
        for (;;) {
            ++c->number;
            // At the end the number stays one past the last part. With three parts it is 4, so a
            // following QXmsg_GetPreviousPart begins with part 3.
            if (c->number > c->parts->count) {
                c->end = 1;
                return QXmsg_eEND_OF_LIST;
            }
            QXmsg_tItem* item = nullptr;
            FindListItem(c->parts, c->number, &item);
            if (item && Matches(*filter, DescOf(item))) {
                *desc = DescOf(item);
                FillPartPath(m, desc);
                return 0;
            }
        }
    });
}

// Steps back to the previous matching part. A filter that is only ready has nothing before it, so
// the answer is QXmsg_eSTART_OF_LIST and no cursor is created.
extern "C" std::int32_t QXmsg_GetPreviousPart(QXmsg_tMessageHandle* m, QXmsg_tPartFilter* filter,
                                              QXmsg_tPartDesc* desc) {
    return RunExport("QXmsg_GetPreviousPart", [&]() -> std::int32_t {
        if (!m || !filter || !desc) return QXmsg_eINVALID_HANDLE;
        if (!filter->search) return QXmsg_eINVALID_FILTER;
        if (filter->search == QXmsg_kFilterReady) return QXmsg_eSTART_OF_LIST;
        auto* c = static_cast<PartCursor*>(filter->search);
        if (c->start || !c->parts) return QXmsg_eSTART_OF_LIST;
        c->end = 0;
        for (;;) {
            // Going back from part 1 resets the number to 0, so the next forward step looks at
            // part 1 again.
            if (c->number <= 1) {
                c->number = 0;
                c->start = 1;
                return QXmsg_eSTART_OF_LIST;
            }
            --c->number;
            QXmsg_tItem* item = nullptr;
            FindListItem(c->parts, c->number, &item);
            if (item && Matches(*filter, DescOf(item))) {
                *desc = DescOf(item);
                FillPartPath(m, desc);
                return 0;
            }
        }
    });
}

// Changes the value in the list entry only. For a fax part with stored encoding 2 in a writing
// mode, FlushPart replaces it on closing with byte 25 of the record, if the record has at least 26
// bytes.
extern "C" std::int32_t QXmsg_SetPartHeader(QXmsg_tPartHandle** part, std::uint32_t value) {
    return RunExport("QXmsg_SetPartHeader", [&]() -> std::int32_t {
        if (!part || !*part) return QXmsg_eINVALID_HANDLE;
        PayloadOf(*part)->desc.partHeader = value;
        return 0;
    });
}
