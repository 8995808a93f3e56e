/*
 * Keeps a part's header and address lists in memory and converts them to and from one record made
 * of typed, length-prefixed fields. The exported setters check the handle, the open mode and, for
 * lists, the kind, then change the part's own copies and mark part and message dirty; nothing
 * reaches the file until WriteHeaderPart rebuilds the whole record. LoadHeaderPart is the reverse
 * path and checks lengths as it walks the fields. Both directions share one table that pairs list
 * kinds with stored types. List bytes in a slot are a malloc copy owned by that slot.
 */
#include "messaging/msgstore/core/header_part.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "messaging/msgstore/core/message.h"
#include "messaging/msgstore/core/msg_data.h"
#include "messaging/msgstore/core/msg_file.h"
#include "messaging/msgstore/core/parts.h"
#include "messaging/msgstore/export_guard.h"
#include "messaging/msgstore/qxmsg_status.h"
#include "messaging/msgstore/report_fault.h"

namespace qx::msgstore {
namespace {

// Indexed by list kind, giving the stored field type: kind 2 is stored as type 4, kind 12 as 17.
// The values are distinct, so KindOfFieldType can search the table backwards, and they leave out 9
// to 12, which the four header fields use. Changing an entry makes records already stored load
// into another slot.
constexpr std::uint32_t kFieldTypeOfKind[QXmsg_kListKinds] = {1, 2, 4, 6, 7, 8, 5, 3, 13, 14, 15, 16, 17};

#pragma pack(push, 1)
// Copied byte for byte to and from the record, so the packed layout is the stored format.
struct FieldHead {
    std::uint32_t type;
    std::uint32_t length;
};
// The field head followed by the first two words of a list field's data. Since count and size
// belong to the data, length is the list's bytes plus 8.
struct ListHead {
    std::uint32_t type;
    std::uint32_t length;
    std::uint32_t count;
    std::uint32_t size;
};
#pragma pack(pop)
static_assert(sizeof(FieldHead) == 8 && sizeof(ListHead) == 16);

// Returns a reference, not a copy, because WriteHeaderPart sets the part's size through it. The
// handle must not be null.
QXmsg_tPartDesc& DescOfPart(QXmsg_tPartHandle* p) {
    return DescOf(static_cast<QXmsg_tItem*>(p->entry));
}

// Tests for null before the descriptor is read, so the exported functions can pass a caller's
// handle straight in.
bool IsHeaderPart(QXmsg_tPartHandle* p) {
    return p && DescOfPart(p).contentType == QXmsg_ctHeader;
}

// The service's own code goes into the report; the caller sees a full disk as
// QXmsg_eRESOURCE_LIMIT and other failures as QXmsg_eFAILED.
std::int32_t WriteFault(QXmsg_tMessageHandle* m, const char* step, int rc) {
    ReportFault("WriteHeaderPart", step, rc, m);
    return rc == KWosa_eDISK_FULL ? QXmsg_eRESOURCE_LIMIT : QXmsg_eFAILED;
}

// With need_write false the read-mode check is skipped, but both dirty marks are still set.
std::int32_t SetHeader(QXmsg_tPartHandle* part, const QXmsg_tHeader* header, bool need_write) {
    if (!IsHeaderPart(part) || !header) return QXmsg_eINVALID_HANDLE;
    QXmsg_tMessageHandle* m = part->message;
    if (need_write && m->openMode == QXmsg_omRead) return QXmsg_eMODE_CONFLICT;
    std::memcpy(part->header, header, QXmsg_kHeaderBytes);
    // A level 1 header is the message's own, so the copy in the message data has to change with
    // it. Headers at other levels leave the message alone.
    if (DescOfPart(part).level == 1) {
        std::memcpy(m->data.header, header, QXmsg_kHeaderBytes);
        SyncViewEntry(m);
    }
    part->dirty = 1;
    m->dirty = 1;
    return 0;
}

// The checks on handle, mode and kind come before the slot is touched. After them the old list is
// gone whatever happens next: a refused list or a failed malloc leaves the slot empty and the part
// dirty.
std::int32_t SetList(QXmsg_tPartHandle* part, std::int32_t kind, const QXadd_tAddressList* list,
                     bool need_write) {
    if (!IsHeaderPart(part)) return QXmsg_eINVALID_HANDLE;
    QXmsg_tMessageHandle* m = part->message;
    if (need_write && m->openMode == QXmsg_omRead) return QXmsg_eMODE_CONFLICT;
    if (kind < 0 || kind >= QXmsg_kListKinds) return QXmsg_eINVALID_LISTTYPE;
    QXmsg_tListSlot& slot = part->lists[kind];
    std::free(slot.bytes);
    slot = QXmsg_tListSlot{};
    part->dirty = 1;
    m->dirty = 1;
    // A null list or a count of 0 is the way to clear a slot, and counts as success.
    if (!list || list->count == 0) return 0;
    // Free bytes above the size would make the subtraction below wrap around, and a null buffer is
    // accepted just when no byte is in use.
    if (list->free_bytes > list->size || (!list->buffer && list->size != list->free_bytes))
        return QXmsg_eINVALID_ADDRESSLIST;
    std::uint32_t size = list->size - list->free_bytes;
    if (size == 0) return 0;
    // The addresses are UTF-16 units: an odd byte count would leave the list's
    // end between two units, where every reader's walk goes astray.
    if (size % sizeof(char16_t) != 0) return QXmsg_eINVALID_ADDRESSLIST;
    // The slot gets its own copy, so the caller may free or reuse the list's buffer as soon as the
    // call returns.
    auto* bytes = static_cast<std::uint8_t*>(std::malloc(size));
    if (!bytes) {
        ReportFault("QXmsg_SetAddressList", "malloc", QXmsg_eFAILED, nullptr);
        return QXmsg_eFAILED;
    }
    std::memcpy(bytes, list->buffer, size);
    slot.count = list->count;
    slot.size = size;
    slot.bytes = bytes;
    return 0;
}

// Resets positions and counters but neither frees nor clears the buffer. It must run again after a
// buffer is replaced, since the four pointers refer into it.
void EmptyList(QXadd_tAddressList* list) {
    list->end = list->current = list->next = list->buffer;
    list->current_index = 0;
    list->free_bytes = list->size;
    list->count = 0;
}

}  // namespace

// An out-of-range kind gives 0, which is no entry of the table.
std::uint32_t FieldTypeOfKind(int kind) {
    return kind >= 0 && kind < QXmsg_kListKinds ? kFieldTypeOfKind[kind] : 0;
}

int KindOfFieldType(std::uint32_t type) {
    for (int k = 0; k < QXmsg_kListKinds; ++k)
        if (kFieldTypeOfKind[k] == type) return k;
    return -1;
}

// Rebuilds the record from nothing: the old contents are removed first, then the fields are
// appended at a running offset. A failure midway returns with the record partly written and the
// descriptor's size unchanged.
std::int32_t WriteHeaderPart(QXmsg_tPartHandle* part) {
    QXmsg_tMessageHandle* m = part->message;
    KWosa_tRecInfo ri{};
    if (int rc = KWosa_FileRecordGetInfo(m->file, 0, &ri); rc != 0)
        return WriteFault(m, "KWosa_FileRecordGetInfo", rc);
    if (ri.length) {
        // The negative change takes away the old bytes, which could otherwise remain behind a
        // shorter new record. The cap keeps the length within what a signed 32-bit value can hold
        // before it is negated.
        auto change = -static_cast<std::int32_t>(std::min<std::uint32_t>(ri.length, 0x7FFFFFFF));
        if (int rc = KWosa_FileSeekWrite(m->file, 0, nullptr, 0, change); rc != 0)
            return WriteFault(m, "KWosa_FileSeekWrite", rc);
    }
    const auto* h = reinterpret_cast<const QXmsg_tHeader*>(part->header);
    std::uint32_t offset = 0;
    // Joins head and data in one write and advances the offset just when that write succeeds. The
    // buffer's 514 bytes fit the longest data passed in, a subject of 256 characters and its zero.
    auto field = [&](std::uint32_t type, const void* data, std::uint32_t length) {
        unsigned char buf[8 + 514];
        FieldHead head{type, length};
        std::memcpy(buf, &head, 8);
        std::memcpy(buf + 8, data, length);
        int rc = KWosa_FileSeekWrite(m->file, offset, buf, 8 + length, 0);
        if (rc == 0) offset += 8 + length;
        return rc;
    };
    int rc = field(kFieldFixed, part->header, QXmsg_kHeaderFixedBytes);
    std::size_t chars = 0;
    // Stops at the first zero or after 256 characters, so a subject without a terminator is cut,
    // not overrun.
    while (chars < 256) {
        char16_t c;
        std::memcpy(&c, reinterpret_cast<const char*>(h->subject) + 2 * chars, 2);
        if (!c) break;
        ++chars;
    }
    if (rc == 0 && chars) {
        // The array starts zeroed and has one unit more than can be copied, which supplies the
        // terminator. "Hi" is stored as 2 * 2 + 2 = 6 bytes.
        char16_t subject[257] = {};
        std::memcpy(subject, h->subject, chars * 2);
        rc = field(kFieldSubject, subject, static_cast<std::uint32_t>(chars * 2 + 2));
    }
    std::size_t narrow = strnlen(h->narrowText, 255);
    if (rc == 0 && narrow) {
        char text[256] = {};
        std::memcpy(text, h->narrowText, narrow);
        rc = field(kFieldNarrow, text, static_cast<std::uint32_t>(narrow + 1));
    }
    // Application data is stored without a terminator; its field length alone tells where it ends.
    if (rc == 0 && h->appDataLength) {
        std::uint32_t length = std::min<std::uint32_t>(h->appDataLength, sizeof h->appData);
        rc = field(kFieldAppData, h->appData, length);
    }
    if (rc != 0) return WriteFault(m, "WriteHeaderFixed", rc);
    for (int k = 0; k < QXmsg_kListKinds; ++k) {
        const QXmsg_tListSlot& s = part->lists[k];
        if (!s.bytes || !s.size) continue;
        // For a list of 14 bytes the length is 22, and the offset moves on by 16 + 14 = 30.
        ListHead head{kFieldTypeOfKind[k], s.size + 8, s.count, s.size};
        rc = KWosa_FileSeekWrite(m->file, offset, &head, sizeof head, 0);
        if (rc == 0) rc = KWosa_FileSeekWrite(m->file, offset + 16, s.bytes, s.size, 0);
        if (rc != 0) return WriteFault(m, "WriteHeaderAddList", rc);
        offset += 16 + s.size;
    }
    DescOfPart(part).size = offset;
    return 0;
}

// A status other than 0 still leaves the list emptied, so a caller doesn't see addresses from an
// earlier call.
std::int32_t CopyListOut(const QXmsg_tListSlot& s, QXadd_tAddressList* list) {
    EmptyList(list);
    if (!s.bytes || s.count == 0) return QXmsg_eLIST_EMPTY;
    // Room for the bytes and the closing zero character.
    if (!list->buffer || list->size <= s.size) {
        // Rounds up to a multiple of 1000 above the slot's size: 1500 bytes give 2000, and 998
        // give 1000, with just the two bytes of the zero to spare.
        std::uint32_t capacity = (s.size / 1000 + 1) * 1000;
        if (capacity < s.size + 2) capacity += 1000;
        auto* buffer = static_cast<char16_t*>(std::malloc(capacity));
        if (!buffer) {
            ReportFault("QXmsg_GetAddressList", "malloc", QXmsg_eFAILED, nullptr);
            return QXmsg_eFAILED;
        }
        // The old buffer is freed after the new one exists, so on a failed malloc the caller keeps
        // its buffer. It must have come from malloc.
        std::free(list->buffer);
        list->buffer = buffer;
        list->size = capacity;
        EmptyList(list);
    }
    std::memcpy(list->buffer, s.bytes, s.size);
    // Whole units: set and load refuse a list of an odd byte size.
    char16_t* end = list->buffer + s.size / sizeof(char16_t);
    list->end = end;
    // The closing zero, where the buffer has room for it.
    if (list->size - s.size >= 2) std::memset(end, 0, 2);
    // The closing zero is not counted as used: 1500 bytes in a buffer of 2000 leave 500 free.
    list->free_bytes = list->size - s.size;
    list->count = static_cast<std::uint16_t>(s.count);
    return 0;
}

std::int32_t LoadHeaderPart(KWosa_tFileHandle file, bool header_only, std::uint8_t* header,
                            QXmsg_tListSlot* slots) {
    // Header and slots are cleared before the first read, so a failed load leaves no old values.
    // The slots must hold null or malloc pointers on entry. After a failure they may keep lists
    // read so far, which remain the caller's to free.
    std::memset(header, 0, QXmsg_kHeaderBytes);
    if (slots) {
        for (int k = 0; k < QXmsg_kListKinds; ++k) {
            std::free(slots[k].bytes);
            slots[k] = QXmsg_tListSlot{};
        }
    }
    KWosa_tRecInfo ri{};
    if (int rc = KWosa_FileRecordGetInfo(file, 0, &ri); rc != 0) return rc;
    auto* h = reinterpret_cast<QXmsg_tHeader*>(header);
    // 64 bits wide, so that adding a stored 32-bit length cannot wrap past the check against the
    // record's end.
    std::uint64_t offset = 0;
    // Reads up to "room" bytes of a field's data into "target"; OUT: *got.
    auto read = [&](std::uint64_t at, void* target, std::uint32_t room, std::uint32_t* got) {
        *got = 0;
        if (room == 0) return 0;
        int rc = KWosa_FileSeekRead(file, static_cast<std::uint32_t>(at), target, room, got);
        // A short read is no error here; callers that need the full length compare *got
        // themselves.
        return rc == KWosa_eSHORT_READ ? 0 : rc;
    };
    while (offset < ri.length) {
        FieldHead head{};
        std::uint32_t got = 0;
        int rc = KWosa_FileSeekRead(file, static_cast<std::uint32_t>(offset), &head, 8, &got);
        if (rc != 0 && rc != KWosa_eSHORT_READ) return rc;
        if (got < 8) return QXmsg_eFAILED;
        std::uint64_t data_at = offset + 8;
        if (data_at + head.length > ri.length) return QXmsg_eFAILED;
        std::uint64_t next = data_at + head.length;
        if (head.type == kFieldFixed) {
            // Always the header's first 150 bytes.
            std::uint32_t room = static_cast<std::uint32_t>(
                std::min<std::uint64_t>(QXmsg_kHeaderFixedBytes, ri.length - data_at));
            if ((rc = read(data_at, header, room, &got)) != 0) return rc;
            // The read may go beyond the stored length: with a length of 100 and enough record
            // left, 150 bytes are read and the walk resumes behind them.
            next = std::max<std::uint64_t>(next, data_at + got);
        } else if (head.type == kFieldSubject) {
            std::uint32_t room = std::min<std::uint32_t>(head.length, sizeof h->subject);
            if ((rc = read(data_at, h->subject, room, &got)) != 0) return rc;
            // A field of 514 bytes or more fills the array without leaving a zero, so the last
            // unit is forced to zero.
            std::memset(reinterpret_cast<char*>(h->subject) + sizeof h->subject - 2, 0, 2);
        } else if (head.type == kFieldAppData) {
            std::uint32_t room = std::min<std::uint32_t>(head.length, sizeof h->appData);
            if ((rc = read(data_at, h->appData, room, &got)) != 0) return rc;
            h->appDataLength = static_cast<std::uint8_t>(got);
        } else if (head.type == kFieldNarrow) {
            std::uint32_t room = std::min<std::uint32_t>(head.length, sizeof h->narrowText);
            if ((rc = read(data_at, h->narrowText, room, &got)) != 0) return rc;
            h->narrowText[sizeof h->narrowText - 1] = 0;
        } else if (int kind = KindOfFieldType(head.type); kind >= 0) {
            // WriteHeaderPart puts the lists last, so at the first one the header fields it wrote
            // have been read.
            if (header_only) return 0;
            std::uint32_t words[2] = {};
            // Without this check the subtraction of 8 further down could wrap and let an oversized
            // list through.
            if (head.length < 8) return QXmsg_eFAILED;
            if ((rc = read(data_at, words, 8, &got)) != 0) return rc;
            if (got < 8) return QXmsg_eFAILED;
            std::uint32_t count = words[0], size = words[1];
            if (count != 0) {
                // An odd size cannot hold whole UTF-16 units: a damaged part.
                if (size == 0 || size > head.length - 8 || size % sizeof(char16_t) != 0) return QXmsg_eFAILED;
                auto* bytes = static_cast<std::uint8_t*>(std::malloc(size));
                if (!bytes) return QXmsg_eFAILED;
                if ((rc = read(data_at + 8, bytes, size, &got)) != 0 || got < size) {
                    std::free(bytes);
                    return rc ? rc : QXmsg_eFAILED;
                }
                if (slots) {
                    // A record may repeat a kind; the later list replaces the earlier one, whose
                    // bytes must be freed. Without slots the list is still checked, then dropped.
                    std::free(slots[kind].bytes);
                    slots[kind] = QXmsg_tListSlot{count, size, bytes};
                } else {
                    std::free(bytes);
                }
            }
        } else {
            ReportFault("LoadHeaderPart", "Unknown field type", QXmsg_eFAILED, nullptr);
        }
        offset = next;
    }
    return 0;
}

}  // namespace qx::msgstore

using namespace qx::msgstore;

extern "C" std::int32_t QXmsg_SetHeader(QXmsg_tPartHandle* part, const QXmsg_tHeader* header) {
    return RunExport("QXmsg_SetHeader", [&] { return SetHeader(part, header, true); });
}

// Takes the same path as QXmsg_SetHeader without the mode check, so the in-memory header can be
// changed in a message opened for reading.
extern "C" std::int32_t QXmsg_SetHeaderNoWrite(QXmsg_tPartHandle* part, const QXmsg_tHeader* header) {
    return RunExport("QXmsg_SetHeaderNoWrite", [&] { return SetHeader(part, header, false); });
}

// Copies from the part's memory, so it shows changes that are not written yet, and works in read
// mode too.
extern "C" std::int32_t QXmsg_GetHeader(QXmsg_tPartHandle* part, QXmsg_tHeader* header) {
    return RunExport("QXmsg_GetHeader", [&]() -> std::int32_t {
        if (!IsHeaderPart(part) || !header) return QXmsg_eINVALID_HANDLE;
        std::memcpy(header, part->header, QXmsg_kHeaderBytes);
        return 0;
    });
}

extern "C" std::int32_t QXmsg_SetAddressList(QXmsg_tPartHandle* part, std::int32_t kind,
                                             const QXadd_tAddressList* list) {
    return RunExport("QXmsg_SetAddressList", [&] { return SetList(part, kind, list, true); });
}

extern "C" std::int32_t QXmsg_SetAddressListNoWrite(QXmsg_tPartHandle* part, std::int32_t kind,
                                                    const QXadd_tAddressList* list) {
    return RunExport("QXmsg_SetAddressListNoWrite", [&] { return SetList(part, kind, list, false); });
}

// A bad handle or kind returns before the list is touched. From CopyListOut on, the list's buffer
// may be a new one, so pointers the caller took from it earlier must not be used.
extern "C" std::int32_t QXmsg_GetAddressList(QXmsg_tPartHandle* part, std::int32_t kind,
                                             QXadd_tAddressList* list) {
    return RunExport("QXmsg_GetAddressList", [&]() -> std::int32_t {
        if (!list || !IsHeaderPart(part)) return QXmsg_eINVALID_HANDLE;
        if (kind < 0 || kind >= QXmsg_kListKinds) return QXmsg_eINVALID_LISTTYPE;
        return CopyListOut(part->lists[kind], list);
    });
}
