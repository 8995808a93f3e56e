/*
 * Translates between the message data record, the cabinet's file information and the payload of a
 * view entry, works out new message numbers and identifiers, and converts identifiers to and from
 * text. On a write, AssignIds fills the number and identifier before MsgDataToInfo carries the
 * record into the file information; the InfoTo functions go the other way. The conversions return
 * nothing, so an exception inside one shows only as a fault report.
 */
#include "messaging/msgstore/core/msg_data.h"

#include <cstring>

#include "messaging/msgstore/export_guard.h"
#include "messaging/msgstore/report_fault.h"

namespace qx::msgstore {
namespace {

// Stops at cap - 1 characters, at a zero or at src_cap, so src needs no terminator. The rest of
// dst is zeroed, which terminates it and leaves no remains of a longer old name.
void CopyName(char16_t* dst, std::size_t cap, const char16_t* src, std::size_t src_cap) {
    std::size_t n = 0;
    while (n + 1 < cap && n < src_cap && src[n]) {
        dst[n] = src[n];
        ++n;
    }
    for (std::size_t i = n; i < cap; ++i) dst[i] = 0;
}

template <typename Fn>
void Converter(const char* name, Fn&& fn) {
    try {
        fn();
    } catch (...) {
        ReportFault(name, "Unexpected exception", 0, nullptr);
    }
}

}  // namespace

// Type 0 keeps the current category. For example, 25 gives 1, 10000 gives 2, and 10005 gives 5 cut
// to the category bits.
std::uint32_t CategoryOf(std::uint16_t type, std::uint32_t current) {
    if (type == 0) return current & KWosa_kCategoryMask;
    if (type < 10000) return 1;
    if (type == 10000) return 2;
    return static_cast<std::uint32_t>(type - 10000) & KWosa_kCategoryMask;
}

void MsgDataToInfo(const QXmsg_tMsgData& data, KWosa_tFileInfo* info) {
    Converter("MsgDataToInfo", [&] {
        const QXmsg_tHeader& h = Hdr(data);
        info->msgNumber = data.msgNumber;
        info->systemTags = static_cast<std::uint16_t>(data.systemTags & 0xFFFF);
        info->clientTags = data.clientTags;
        // Only the category and the marked bit are replaced, so info must already hold the file's
        // current attributes.
        std::uint32_t attr = info->attributes;
        attr = (attr & ~KWosa_kCategoryMask) | CategoryOf(h.msgType, attr);
        if (data.clientTags & QXmsg_DeletedTag) {
            attr |= KWosa_kMarkedBit;
        } else {
            attr &= ~KWosa_kMarkedBit;
        }
        info->attributes = attr;
        CopyName(info->name, KWosa_kNameChars, data.name, QXmsg_kNameChars);
        // Whole blocks of 8192 bytes, rounded down: a total of 20000 is stored as 2.
        info->blocks = h.totalSize >> 13;
        info->changeTime = h.changeTime;
        info->creationTime = h.creationTime;
        std::memcpy(info->headerSummary, data.header, QXmsg_kHeaderSummaryBytes);
        info->word0 = kInfoMask;
    });
}

void InfoToEnv(const KWosa_tFileInfo& info, QXmsg_tMsgData* envelope) {
    Converter("InfoToEnv", [&] {
        envelope->msgNumber = info.msgNumber;
        envelope->systemTags = info.systemTags;
        envelope->clientTags = info.clientTags;
        CopyName(envelope->name, QXmsg_kNameChars, info.name, KWosa_kNameChars);
    });
}

void InfoToSecHead(const KWosa_tFileInfo& info, std::uint8_t* header150) {
    Converter("InfoToSecHead", [&] {
        std::memcpy(header150, info.headerSummary, QXmsg_kHeaderSummaryBytes);
        std::uint32_t total = info.blocks * KWosa_kBlockBytes;
        // Written after the summary so that the size from the block count wins over the one copied
        // with it. The copy goes by bytes because the buffer need not be aligned.
        std::memcpy(header150 + offsetof(QXmsg_tHeader, totalSize), &total, 4);
    });
}

void InfoToMsgData(const KWosa_tFileInfo& info, QXmsg_tMsgData* data) {
    Converter("InfoToMsgData", [&] {
        std::memset(data, 0, sizeof(*data));
        InfoToEnv(info, data);
        std::memcpy(data->header, info.headerSummary, QXmsg_kHeaderSummaryBytes);
        QXmsg_tHeader& h = Hdr(*data);
        std::uint32_t category = info.attributes & KWosa_kCategoryMask;
        // Reverses CategoryOf for its upper range, so category 5 gives type 10005. Categories 1
        // and 2 do not identify one type, so the type from the summary stays.
        if (category > 2) h.msgType = static_cast<std::uint16_t>(category + 10000);
        h.totalSize = info.blocks * KWosa_kBlockBytes;
    });
}

void ItemTomsgData(const ViewEntry& entry, QXmsg_tMsgData* data) {
    Converter("ItemTomsgData", [&] {
        std::memset(data, 0, sizeof(*data));
        std::memcpy(data, entry.envelope, QXmsg_kEnvelopeBytes);
        // The entry's bytes are copied raw, so the name is cut off here in case it carries no
        // terminator.
        data->name[QXmsg_kNameChars - 1] = 0;
        std::memcpy(data->header, entry.header, QXmsg_kHeaderFixedBytes);
    });
}

// Only computes: nothing is written to the cabinet, so a second call before the caller stores the
// new values gives the same ones. On failure the cabinet's code is returned and data is untouched.
std::int32_t AssignIds(KWosa_tCabHandle cabinet, QXmsg_tMsgData* data, bool in_folder) {
    KWosa_tFileInfo cab{};
    int rc = KWosa_FileCabinetGetInfo(cabinet, &cab, 0);
    if (rc != 0) return rc;
    const std::uint8_t* summary = reinterpret_cast<const std::uint8_t*>(&cab) + KWosa_kSummaryOffset;
    std::uint32_t id_word, epoch;
    std::memcpy(&id_word, summary + 24, 4);
    std::memcpy(&epoch, summary + 28, 4);
    if (data->systemTags & (QXmsg_FaxSysTag | QXmsg_TextSysTag)) {
        // The low 14 bits hold the last number and the upper 18 the identifier sequence. A word of
        // 82920 is 5 * 16384 + 1000, giving number 1001 and sequence 6.
        std::uint32_t last = id_word & kIdNumberMask;
        // Numbers run from 1000 to 9999: an unused counter starts at 1000, and 9999 is followed by
        // 1000 again.
        std::uint32_t next = last == 0 ? 1000 : last + 1;
        data->msgNumber = static_cast<std::uint16_t>(next > 9999 ? 1000 : next);
    } else {
        data->msgNumber = 0;
    }
    // A message already in the folder keeps its identifier, even when it gets a new number.
    if (!in_folder) {
        Hdr(*data).msgId.low = (id_word >> kIdNumberBits) + 1;
        Hdr(*data).msgId.high = epoch;
    }
    return 0;
}

}  // namespace qx::msgstore

using qx::msgstore::RunVoidExport;

// The caller's buffer must hold 18 characters. A first byte of 0x1F gives a text starting "_1F".
extern "C" void QXmsg_MsgIdToHexStr(QXmsg_tMsgId id, char16_t* text) {
    RunVoidExport("QXmsg_MsgIdToHexStr", [&] {
        if (!text) return;
        static const char kDigits[] = "0123456789ABCDEF";
        unsigned char bytes[8];
        std::memcpy(bytes, &id, 8);
        text[0] = u'_';
        for (int i = 0; i < 8; ++i) {
            text[1 + 2 * i] = static_cast<char16_t>(kDigits[bytes[i] >> 4]);
            text[2 + 2 * i] = static_cast<char16_t>(kDigits[bytes[i] & 15]);
        }
        text[17] = 0;
    });
}

// The result is zeroed first and filled only after all sixteen digits are read, so a malformed
// text gives a zero identifier, never a partial one. Lower-case digits count as malformed, and
// characters after the sixteenth digit are not looked at.
extern "C" void QXmsg_HexStrToMsgId(const char16_t* text, QXmsg_tMsgId* id) {
    RunVoidExport("QXmsg_HexStrToMsgId", [&] {
        if (!id) return;
        *id = QXmsg_tMsgId{0, 0};
        if (!text || text[0] != u'_') return;
        unsigned char bytes[8];
        for (int i = 0; i < 16; ++i) {
            char16_t c = text[1 + i];
            int d = c >= u'0' && c <= u'9' ? c - u'0' : c >= u'A' && c <= u'F' ? c - u'A' + 10 : -1;
            if (d < 0) return;  // also the terminator of a short text
            if (i % 2 == 0) {
                // The high digit assigns the whole byte and the low digit is then merged in, so
                // the array needs no clearing beforehand.
                bytes[i / 2] = static_cast<unsigned char>(d << 4);
            } else {
                bytes[i / 2] |= static_cast<unsigned char>(d);
            }
        }
        std::memcpy(id, bytes, 8);
    });
}
