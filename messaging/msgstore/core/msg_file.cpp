#include "messaging/msgstore/core/msg_file.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "messaging/msgstore/core/msg_data.h"
#include "messaging/msgstore/core/seams.h"
#include "messaging/msgstore/export_guard.h"
#include "messaging/msgstore/qxmsg_status.h"
#include "messaging/msgstore/report_fault.h"

namespace qx::msgstore {
namespace {

struct FieldHead {
    std::uint32_t type;
    std::uint32_t length;
};
static_assert(sizeof(FieldHead) == 8);

std::int32_t WriteFault(QXmsg_tMessageHandle* m, const char* step, int rc) {
    ReportFault("WriteMD", step, rc, m);
    return rc == KWosa_eDISK_FULL ? QXmsg_eRESOURCE_LIMIT : QXmsg_eFAILED;
}

}  // namespace

std::int32_t WriteMD(QXmsg_tMessageHandle* m, std::uint16_t* current) {
    if (*current != kMsgDataRecord) {
        int rc = KWosa_FileRecordFind(m->file, 0, KWosa_kAnySubtype, kMsgDataRecord, KWosa_kFromFirst);
        if (rc != 0) {
            *current = 0;
            ReportFault("WriteMD", "KWosa_FileRecordFind", rc, m);
            return QXmsg_eFAILED;
        }
        *current = kMsgDataRecord;
    }
    KWosa_tRecInfo ri{};
    if (int rc = KWosa_FileRecordGetInfo(m->file, 0, &ri); rc != 0) {
        ReportFault("WriteMD", "KWosa_FileRecordGetInfo", rc, m);
        return QXmsg_eFAILED;
    }
    FieldHead head{1, 2};
    std::int32_t change =
        ri.length ? -static_cast<std::int32_t>(std::min<std::uint32_t>(ri.length, 0x7FFFFFF0) + 8) : 0;
    if (int rc = KWosa_FileSeekWrite(m->file, 0, &head, 8, change); rc != 0)
        return WriteFault(m, "KWosa_FileSeekWrite", rc);
    std::uint16_t format = 2;
    if (int rc = KWosa_FileSeekWrite(m->file, 8, &format, 2, 0); rc != 0)
        return WriteFault(m, "KWosa_FileSeekWrite:1", rc);
    std::uint32_t offset = 10;
    if (m->parts) {
        for (QXmsg_tItem* it = m->parts->first; it; it = it->next) {
            FieldHead ph{2, QXmsg_kStoredPartBytes};
            if (int rc = KWosa_FileSeekWrite(m->file, offset, &ph, 8, 0); rc != 0)
                return WriteFault(m, "KWosa_FileSeekWrite header", rc);
            QXmsg_tPartDesc stored = DescOf(it);
            std::memset(stored.path, 0, sizeof stored.path);
            // The first 10 characters of the path as it was written.
            QXmsg_tPartDesc with_path = DescOf(it);
            FillPartPath(m, &with_path);
            std::memcpy(reinterpret_cast<char*>(&stored) + 38, with_path.path, 20);
            if (int rc = KWosa_FileSeekWrite(m->file, offset + 8, &stored, QXmsg_kStoredPartBytes, 0);
                rc != 0)
                return WriteFault(m, "KWosa_FileSeekWrite header:1", rc);
            offset += 8 + QXmsg_kStoredPartBytes;
        }
    }
    return 0;
}

std::int32_t LoadMD(KWosa_tFileHandle file, std::uint16_t* current, QXmsg_tItemList** parts) {
    *parts = nullptr;
    if (*current != kMsgDataRecord) {
        int rc = KWosa_FileRecordFind(file, kMsgDataType, 2, 1, KWosa_kFromFirst);
        if (rc == KWosa_eFILE_REC_NOT_FOUND) {
            *current = 0;
            return QXmsg_eNOT_MSG;
        }
        if (rc != 0) {
            *current = 0;
            ReportFault("LoadMD", "KWosa_FileRecordFind", rc, nullptr);
            return QXmsg_eFAILED;
        }
        *current = kMsgDataRecord;
    }
    KWosa_tRecInfo ri{};
    if (int rc = KWosa_FileRecordGetInfo(file, 0, &ri); rc != 0) {
        ReportFault("LoadMD", "KWosa_FileRecordGetInfo", rc, nullptr);
        return QXmsg_eFAILED;
    }
    if (ri.length < 8) return QXmsg_eNOT_MSG;
    QXmsg_tItemList* list = nullptr;
    if (std::int32_t rc = CreateList(&list); rc != 0) return rc;
    auto fail = [&](const char* step, int rc) {
        ReportFault("LoadMD", step, rc, nullptr);
        FreeList(&list);
        return static_cast<std::int32_t>(QXmsg_eFAILED);
    };
    std::uint64_t offset = 0;
    while (offset < ri.length) {
        FieldHead head{};
        std::uint32_t got = 0;
        int rc = KWosa_FileSeekRead(file, static_cast<std::uint32_t>(offset), &head, 8, &got);
        if (rc != 0 && rc != KWosa_eSHORT_READ) return fail("KWosa_FileSeekRead field", rc);
        if (got < 8) return fail("Missing field data", QXmsg_eFAILED);
        std::uint64_t data_at = offset + 8;
        if (data_at + head.length > ri.length) return fail("Missing field data", QXmsg_eFAILED);
        if (head.type == 2) {
            PartPayload payload{};
            std::uint32_t want = std::min<std::uint32_t>(head.length, sizeof(QXmsg_tPartDesc));
            if (want) {
                rc = KWosa_FileSeekRead(file, static_cast<std::uint32_t>(data_at), &payload.desc, want, &got);
                if (rc != 0 || got != want)
                    return fail("KWosa_FileSeekRead of part", rc ? rc : QXmsg_eFAILED);
            }
            std::memset(payload.desc.path, 0, sizeof payload.desc.path);
            QXmsg_tItem* item = nullptr;
            if (AddListItem(list, sizeof(PartPayload), &payload, sizeof(PartPayload), &item) != 0)
                return fail("AddListItem", QXmsg_eFAILED);
        }
        offset = data_at + head.length;
    }
    *parts = list;
    return 0;
}

PartBounds GetPartListBounds(const QXmsg_tItemList* parts) {
    PartBounds b;
    if (!parts) return b;
    for (QXmsg_tItem* it = parts->first; it; it = it->next) {
        const QXmsg_tPartDesc& d = DescOf(it);
        b.lastNumber = d.number;
        if (d.level > b.highestLevel) {
            b.highestLevel = d.level;
            b.highestSubIndex = 0;
        }
    }
    for (QXmsg_tItem* it = parts->first; it; it = it->next) {
        const QXmsg_tPartDesc& d = DescOf(it);
        if (d.level == b.highestLevel) b.highestSubIndex = std::max(b.highestSubIndex, d.subIndex);
    }
    return b;
}

void GetMediaTotals(const QXmsg_tItemList* parts, std::uint32_t* audio, std::uint32_t* fax,
                    std::uint32_t* bytes) {
    *audio = *fax = *bytes = 0;
    if (!parts) return;
    for (QXmsg_tItem* it = parts->first; it; it = it->next) {
        const QXmsg_tPartDesc& d = DescOf(it);
        switch (d.contentType) {
            case QXmsg_ctAudio:
                *bytes += d.size;
                *audio += d.mediaLength;
                break;
            case QXmsg_ctFax:
                *bytes += d.size;
                *fax += d.mediaLength;
                break;
            case QXmsg_ctText:
            case 16:
            case 32:
            case 128:
                *bytes += (d.size + KWosa_kBlockBytes - 1) / KWosa_kBlockBytes * KWosa_kBlockBytes;
                break;
            default:
                break;
        }
    }
}

void StoreMediaTotals(QXmsg_tMessageHandle* m) {
    std::uint32_t audio, fax, bytes;
    GetMediaTotals(m->parts, &audio, &fax, &bytes);
    QXmsg_tHeader& h = Hdr(m->data);
    h.audioTotal = audio;
    h.faxTotal = fax;
    h.totalSize = bytes;
}

std::int32_t FlushOpenParts(QXmsg_tMessageHandle* m) {
    if (!m->parts) return 0;
    for (QXmsg_tItem* it = m->parts->first; it; it = it->next) {
        if (!it->flag) continue;
        if (std::int32_t rc = CoreSeams().flushPart(m, it); rc != 0) return rc;
    }
    return 0;
}

void CloseOpenParts(QXmsg_tMessageHandle* m, bool free_list) {
    if (m->parts) {
        for (QXmsg_tItem* it = m->parts->first; it; it = it->next) {
            PartPayload* p = it->As<PartPayload>();
            delete p->open;
            p->open = nullptr;
            it->flag = 0;
        }
    }
    m->openParts = 0;
    if (free_list) FreeList(&m->parts);
}

std::int32_t ReSyncSize(QXmsg_tMessageHandle* m) {
    auto fail = [&](const char* step, int rc) {
        ReportFault("ReSyncSize", step, rc, m);
        return static_cast<std::int32_t>(QXmsg_eFAILED);
    };
    int rc = KWosa_FileRecordFind(m->file, 0, KWosa_kAnySubtype, kMsgDataRecord, KWosa_kFromFirst);
    if (rc != 0) {
        m->currentRecord = 0;
        return fail("KWosa_FileRecordFind:0", rc);
    }
    m->currentRecord = kMsgDataRecord;
    if (m->parts) {
        for (QXmsg_tItem* it = m->parts->first; it; it = it->next) {
            rc = KWosa_FileRecordFind(m->file, 0, KWosa_kAnySubtype, 1, KWosa_kFromCurrent);
            if (rc != 0) {
                m->currentRecord = 0;
                return fail("KWosa_FileRecordFind:1", rc);
            }
            ++m->currentRecord;
            KWosa_tRecInfo ri{};
            if ((rc = KWosa_FileRecordGetInfo(m->file, 0, &ri)) != 0)
                return fail("KWosa_FileRecordGetInfo", rc);
            if (ri.blockSize != KWosa_kBlockBytes) continue;
            QXmsg_tPartDesc& d = DescOf(it);
            std::uint32_t got = 0;
            if (d.contentType == QXmsg_ctAudio && d.encoding == 2) {
                unsigned char buf[6] = {};
                rc = KWosa_FileSeekRead(m->file, 14, buf, 6, &got);
                if (rc != 0 && rc != KWosa_eSHORT_READ) return fail("KWosa_FileSeekRead:SBC", rc);
                d.mediaLength = 0;
                if (got == 6) std::memcpy(&d.mediaLength, buf + 2, 4);
            } else if (d.contentType == QXmsg_ctFax && d.encoding == 2) {
                unsigned char buf[12] = {};
                rc = KWosa_FileSeekRead(m->file, 14, buf, 12, &got);
                if (rc != 0 && rc != KWosa_eSHORT_READ) return fail("KWosa_FileSeekRead:NT_TIFF", rc);
                d.mediaLength = 0;
                if (got == 12) {
                    std::uint16_t pages;
                    std::memcpy(&pages, buf + 4, 2);
                    d.mediaLength = pages;
                    d.partHeader = buf[11];
                }
            }
            if (d.contentType == QXmsg_ctAudio || d.contentType == QXmsg_ctFax)
                d.size = ri.blockCount * ri.blockSize;
        }
    }
    StoreMediaTotals(m);
    return 0;
}

std::int32_t PhysicalCopy(const char16_t* volume, KWosa_tFileHandle source, KWosa_tFileHandle* copy) {
    *copy = KWosa_NilFileHandle;
    std::u16string path = u"_F";
    path += volume;
    KWosa_tFileHandle out = KWosa_NilFileHandle;
    int rc = KWosa_FileCreate(path.c_str(), 0, &out);
    if (rc != 0) return rc;
    rc = KWosa_FileRecordFind(source, 0, KWosa_kAnySubtype, kMsgDataRecord, KWosa_kFromFirst);
    while (rc == 0) {
        KWosa_tRecInfo ri{};
        if ((rc = KWosa_FileRecordGetInfo(source, 0, &ri)) != 0) break;
        if ((rc = KWosa_FileRecordCopy(source, out, 0, ri.subtype)) != 0) break;
        rc = KWosa_FileRecordFind(source, 0, KWosa_kAnySubtype, 1, KWosa_kFromCurrent);
    }
    if (rc != KWosa_eFILE_REC_NOT_FOUND) {
        KWosa_FileClose(out, KWosa_kCloseDiscard);
        return rc;
    }
    *copy = out;
    return 0;
}

void FillPartPath(const QXmsg_tMessageHandle* m, QXmsg_tPartDesc* desc) {
    std::u16string path = m->fileName;
    path += u"\\_N";
    for (char c : std::to_string(desc->number + 1)) path += static_cast<char16_t>(c);
    std::memset(desc->path, 0, sizeof desc->path);
    std::size_t n = std::min<std::size_t>(path.size(), 40);
    std::memcpy(desc->path, path.data(), n * 2);
}

}  // namespace qx::msgstore

extern "C" std::int32_t QXmsg_QueryPart(QXmsg_tMessageHandle* message, std::uint16_t number,
                                        QXmsg_tPartDesc* desc) {
    using namespace qx::msgstore;
    return RunExport("QXmsg_QueryPart", [&]() -> std::int32_t {
        if (!message || !desc) return QXmsg_eINVALID_HANDLE;
        if (message->parts) {
            for (QXmsg_tItem* it = message->parts->first; it; it = it->next) {
                if (DescOf(it).number != number) continue;
                *desc = DescOf(it);
                FillPartPath(message, desc);
                return 0;
            }
        }
        return QXmsg_eINVALID_PART;
    });
}
