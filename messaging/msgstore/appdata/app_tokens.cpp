#include "messaging/msgstore/appdata/app_tokens.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "messaging/msgstore/core/app_data.h"
#include "messaging/msgstore/core/folder.h"
#include "messaging/msgstore/core/header_part.h"
#include "messaging/msgstore/core/message.h"
#include "messaging/msgstore/core/msg_file.h"
#include "messaging/msgstore/core/msg_filter.h"
#include "messaging/msgstore/core/parts.h"
#include "messaging/msgstore/core/seams.h"
#include "messaging/msgstore/export_guard.h"
#include "messaging/msgstore/qxmsg_status.h"
#include "messaging/msgstore/report_fault.h"
#include "platform/text/text.h"
#include "platform/uuid/uuid.h"

namespace qx::msgstore {
namespace {

constexpr std::size_t kAreaBytes = 255;
constexpr std::size_t kMaxChars = kAppDataMaxBytes / 2;

std::u16string AreaText(const std::uint8_t* area) {
    std::u16string out;
    for (std::size_t i = 0; i < kMaxChars; ++i) {
        char16_t c;
        std::memcpy(&c, area + 2 * i, 2);
        if (!c) break;
        out += c;
    }
    return out;
}

// Writes "text" (at most 127 characters) and clears the rest of the area.
void Store(std::uint8_t* area, std::uint8_t* length, const std::u16string& text) {
    std::size_t bytes = text.size() * 2;
    std::memcpy(area, text.data(), bytes);
    std::memset(area + bytes, 0, kAreaBytes - bytes);
    *length = static_cast<std::uint8_t>(bytes);
}

std::u16string Str(const char16_t* s) {
    return s ? std::u16string(s) : std::u16string();
}

std::int32_t Fail(const char* function, const char* text, bool unexpected = false) {
    ReportFault(function, text, QXmsg_eFAILED, nullptr);
    if (unexpected) ReportFault(function, "Unexpected exception", QXmsg_eFAILED, nullptr);
    return QXmsg_eFAILED;
}

bool Overflows(const std::uint8_t* length, const std::u16string& added) {
    return std::size_t{*length} + 2 * added.size() > kAppDataMaxBytes;
}

bool GRConfigured(const char* function) {
    int gr = 0;
    if (ProbeGR(&gr) != 0) {
        ReportFault(function, "IsGRConfigured", QXmsg_eFAILED, nullptr);
        return false;
    }
    return gr != 0;
}

void Notice(const char* text) {
    if (TraceSwitch()) {
        std::printf("%s\n", text);
        std::fflush(stdout);
    }
}

// The first 18 characters of the text of a new random UUID, or "" when none can be made.
std::u16string NewGrId() {
    UUID u{};
    if (UuidCreate(&u) != RPC_S_OK) return {};
    std::u16string text;
    if (UuidToStringW(u, text) != RPC_S_OK || text.size() < 18) return {};
    return text.substr(0, 18);
}

}  // namespace
}  // namespace qx::msgstore

using namespace qx::msgstore;

extern "C" std::int32_t QXmsg_AddStrToFront(std::uint8_t* area, std::uint8_t* length, const char16_t* text) {
    return RunExport("QXmsg_AddStrToFront", [&]() -> std::int32_t {
        if (!area || !length) return QXmsg_eINVALID_HANDLE;
        std::u16string add = Str(text);
        if (Overflows(length, add)) return Fail("QXmsg_AddStrToFront", "AppData overflow", true);
        Store(area, length, add + AppText(area, *length));
        return 0;
    });
}

extern "C" std::int32_t QXmsg_AddPrefixNum(std::uint8_t* area, std::uint8_t* length, const char16_t* prefix,
                                           std::uint32_t number) {
    return RunExport("QXmsg_AddPrefixNum", [&]() -> std::int32_t {
        if (!area || !length) return QXmsg_eINVALID_HANDLE;
        std::u16string p = Str(prefix);
        if (p.empty() || p[0] != u'#')
            return Fail("QXmsg_AddPrefixNum", "first character of prefix must be #", true);
        std::u16string now = AppText(area, *length);
        if (now.find(p) != std::u16string::npos) {
            Notice("QXmsg_AddPrefixNum. AppData already contains prefix.");
            return 0;
        }
        std::u16string add = p + qx::text::FromUtf8(std::to_string(number));
        if (Overflows(length, add)) return Fail("QXmsg_AddPrefixNum", "AppData overflow", true);
        Store(area, length, now + add);
        return 0;
    });
}

extern "C" std::int32_t QXmsg_GetPrefixNum(const std::uint8_t* area, const char16_t* prefix,
                                           std::uint32_t* number) {
    return RunExport("QXmsg_GetPrefixNum", [&]() -> std::int32_t {
        if (!area || !number) return QXmsg_eINVALID_HANDLE;
        std::u16string p = Str(prefix);
        if (p.empty() || p[0] != u'#')
            return Fail("QXmsg_GetPrefixNum", "first character of prefix must be #");
        auto value = TokenValue(AreaText(area), p);
        if (!value) return QXmsg_eINVALID_TAG;
        std::string narrow = qx::text::ToUtf8(value->substr(0, 31));
        char* end = nullptr;
        long n = std::strtol(narrow.c_str(), &end, 10);
        if (narrow.empty() || end == narrow.c_str())
            return Fail("QXmsg_GetPrefixNum", "no number after prefix");
        *number = static_cast<std::uint32_t>(n);
        return 0;
    });
}

extern "C" std::int32_t QXmsg_AddPrefixTcs(std::uint8_t* area, std::uint8_t* length, const char16_t* prefix,
                                           const char16_t* text) {
    return RunExport("QXmsg_AddPrefixTcs", [&]() -> std::int32_t {
        if (!area || !length) return QXmsg_eINVALID_HANDLE;
        if (!GRConfigured("QXmsg_AddPrefixTcs")) return 0;
        std::u16string p = Str(prefix), t = Str(text);
        if (p.empty() || p[0] != u'#')
            return Fail("QXmsg_AddPrefixTcs", "first character of prefix must be #", true);
        std::u16string now = AppText(area, *length);
        if (now.find(p) != std::u16string::npos)
            return Fail("QXmsg_AddPrefixTcs", "AppData already contains prefix", true);
        if (t.find(u'#') != std::u16string::npos)
            return Fail("QXmsg_AddPrefixTcs", "TCHAR string after prefix contains illegal symbol #", true);
        if (Overflows(length, p + t)) return Fail("QXmsg_AddPrefixTcs", "AppData overflow", true);
        Store(area, length, now + p + t);
        return 0;
    });
}

extern "C" std::int32_t QXmsg_GetPrefixTcs(const std::uint8_t* area, const char16_t* prefix, char16_t* text) {
    return RunExport("QXmsg_GetPrefixTcs", [&]() -> std::int32_t {
        if (!area || !text) return QXmsg_eINVALID_HANDLE;
        if (!GRConfigured("QXmsg_GetPrefixTcs")) return 0;
        std::u16string p = Str(prefix);
        if (p.empty() || p[0] != u'#')
            return Fail("QXmsg_GetPrefixTcs", "first character of prefix must be #");
        auto value = TokenValue(AreaText(area), p);
        if (!value) return Fail("QXmsg_GetPrefixTcs", "prefix not found");
        if (value->empty()) return Fail("QXmsg_GetPrefixTcs", "no string after prefix");
        std::memcpy(text, value->c_str(), (value->size() + 1) * 2);
        return 0;
    });
}

extern "C" std::int32_t QXmsg_AddPrefix(std::uint8_t* area, std::uint8_t* length, const char16_t* prefix) {
    return RunExport("QXmsg_AddPrefix", [&]() -> std::int32_t {
        if (!area || !length) return QXmsg_eINVALID_HANDLE;
        std::u16string p = Str(prefix);
        if (p.empty() || p[0] != u'#') return Fail("QXmsg_AddPrefix", "first character of prefix must be #");
        std::u16string now = AppText(area, *length);
        if (now.find(p) != std::u16string::npos) {
            Notice("QXmsg_AddPrefix. AppData already contains prefix.");
            return 0;
        }
        if (Overflows(length, p)) return Fail("QXmsg_AddPrefix", "AppData overflow");
        Store(area, length, now + p);
        return 0;
    });
}

extern "C" std::int32_t QXmsg_FindPrefix(const std::uint8_t* area, const char16_t* prefix,
                                         std::uint8_t* found) {
    return RunExport("QXmsg_FindPrefix", [&]() -> std::int32_t {
        if (!area || !found) return QXmsg_eINVALID_HANDLE;
        std::u16string p = Str(prefix);
        if (p.empty() || p[0] != u'#') return Fail("QXmsg_FindPrefix", "first character of prefix must be #");
        *found = AreaText(area).find(p) != std::u16string::npos ? 1 : 0;
        return 0;
    });
}

extern "C" std::int32_t QXmsg_RemovePrefix(std::uint8_t* area, std::uint8_t* length, const char16_t* prefix) {
    return RunExport("QXmsg_RemovePrefix", [&]() -> std::int32_t {
        if (!area || !length) return QXmsg_eINVALID_HANDLE;
        std::u16string p = Str(prefix);
        if (p.empty() || p[0] != u'#')
            return Fail("QXmsg_RemovePrefix", "first character of prefix must be #");
        std::u16string now = AppText(area, *length);
        std::size_t at = now.find(p);
        if (at == std::u16string::npos)
            return Fail("QXmsg_RemovePrefix", "prefix not found, pAppSub == NULL");
        std::size_t next = now.find(u'#', at + 1);
        Store(area, length, now.substr(0, at) + (next == std::u16string::npos ? u"" : now.substr(next)));
        return 0;
    });
}

extern "C" std::int32_t QXmsg_CopyAppData(QXmsg_tHeader* dst, const QXmsg_tHeader* src) {
    return RunExport("QXmsg_CopyAppData", [&]() -> std::int32_t {
        if (!dst || !src) return QXmsg_eINVALID_HANDLE;
        std::memset(dst->appData, 0, std::min<std::size_t>(dst->appDataLength, kAreaBytes));
        std::uint8_t n = src->appDataLength;
        std::memcpy(dst->appData, src->appData, std::min<std::size_t>(n, kAreaBytes));
        dst->appDataLength = n;
        return 0;
    });
}

extern "C" std::int32_t QXmsg_CreateGrId(char16_t* gr_id) {
    return RunExport("QXmsg_CreateGrId", [&]() -> std::int32_t {
        if (!gr_id) return QXmsg_eFAILED;
        std::u16string id = NewGrId();
        if (id.size() != 18) {
            ReportFault("QXmsg_CreateGrId", "UuidCreate", QXmsg_eFAILED, nullptr);
            return QXmsg_eFAILED;
        }
        std::copy(id.begin(), id.end(), gr_id);
        gr_id[id.size()] = 0;
        return 0;
    });
}

extern "C" std::int32_t QXmsg_CheckGrId(QXmsg_tMessageHandle* m, QXmsg_tPartHandle* part,
                                        QXmsg_tHeader* header, std::uint8_t writable) {
    return RunExport("QXmsg_CheckGrId", [&]() -> std::int32_t {
        if (!m || !part || !header) return QXmsg_eINVALID_HANDLE;
        std::uint8_t found = 0;
        if (std::int32_t rc = QXmsg_FindPrefix(header->appData, u"#GI", &found); rc != 0) {
            ReportFault("QXmsg_CheckGrId", "QXmsg_FindPrefix", rc, nullptr);
            return rc;
        }
        if (found) return 0;
        std::u16string id = NewGrId();
        if (id.size() != 18) {
            ReportFault("QXmsg_CheckGrId", "QXmsg_CreateGrId", QXmsg_eFAILED, nullptr);
            return QXmsg_eFAILED;
        }
        if (!writable) {
            std::int32_t rc = QXmsg_ChangeMode(m, 2);
            if (rc == QXmsg_eACCESS_CONFLICT) return rc;
            if (rc != 0) {
                ReportFault("QXmsg_CheckGrId", "QXmsg_ChangeMode - failed to set Quick Write access mode", rc,
                            nullptr);
                return rc;
            }
        }
        std::uint8_t length = header->appDataLength;
        if (std::int32_t rc = QXmsg_AddPrefixTcs(header->appData, &length, u"#GI", id.c_str()); rc != 0) {
            ReportFault("QXmsg_CheckGrId", "QXmsg_AddPrefixTcs", rc, nullptr);
            return rc;
        }
        header->appDataLength = length;
        if (std::int32_t rc = QXmsg_SetHeader(part, header); rc != 0) {
            ReportFault("QXmsg_CheckGrId", "QXmsg_SetHeader", rc, nullptr);
            return rc;
        }
        return 0;
    });
}

extern "C" std::int32_t QXmsg_FindMsgByGrId(const char16_t* folder_path, const char16_t* gr_id,
                                            QXmsg_tMsgData* data) {
    return RunExport("QXmsg_FindMsgByGrId", [&]() -> std::int32_t {
        if (!folder_path || !gr_id || !data) {
            ReportFault("QXmsg_FindMsgByGrId", "incorrect parameters passed", QXmsg_eFAILED, nullptr);
            return QXmsg_eFAILED;
        }
        QXmsg_tFolderHandle* folder = nullptr;
        if (std::int32_t rc = QXmsg_OpenFolder(folder_path, nullptr, &folder); rc != 0) {
            ReportFault("QXmsg_FindMsgByGrId", "QXmsg_OpenFolder", rc, nullptr);
            return rc;
        }
        QXmsg_tMsgFilter filter{};
        QXmsg_ReadyMessageFilter(&filter);
        std::u16string wanted(gr_id);
        std::int32_t result = QXmsg_eINVALID_MESSAGE;
        for (;;) {
            QXmsg_tMsgData entry{};
            std::uint16_t pos = 0, size = 0;
            std::int32_t rc = QXmsg_GetNextMessage(folder, &filter, 0, &pos, &size, &entry);
            if (rc == QXmsg_eEND_OF_LIST) break;
            if (rc != 0) {
                ReportFault("QXmsg_FindMsgByGrId", "QXmsg_GetNextMessage", rc, nullptr);
                result = rc;
                break;
            }
            QXmsg_tMessageHandle* m = nullptr;
            if (std::int32_t orc = QXmsg_OpenMessage(folder, entry.name, 0, &m); orc != 0) {
                ReportFault("QXmsg_FindMsgByGrId", "QXmsg_OpenMessage", orc, nullptr);
                continue;
            }
            bool match = false;
            for (QXmsg_tItem* it = m->parts ? m->parts->first : nullptr; it; it = it->next) {
                if (DescOf(it).contentType != QXmsg_ctHeader) continue;
                QXmsg_tPartHandle* p = nullptr;
                if (OpenPart(m, DescOf(it).number, &p) == 0) {
                    const auto* h = reinterpret_cast<const QXmsg_tHeader*>(p->header);
                    auto id = TokenValue(AppText(h->appData, h->appDataLength), u"#GI");
                    match = id && *id == wanted;
                    ClosePart(&p);
                }
                break;
            }
            if (match) *data = m->data;
            QXmsg_CloseMessage(&m, 1);
            if (match) {
                result = 0;
                break;
            }
        }
        QXmsg_EndMessageSearch(&filter);
        if (std::int32_t rc = QXmsg_CloseFolder(&folder); rc != 0)
            ReportFault("QXmsg_FindMsgByGrId", "QXmsg_CloseFolder", rc, nullptr);
        return result;
    });
}

extern "C" std::int32_t QXmsg_DeleteTombstone(const char16_t* directory, const char16_t* name) {
    return RunExport("QXmsg_DeleteTombstone", [&]() -> std::int32_t {
        if (!directory || !name) return QXmsg_eFAILED;
        std::u16string n(name);
        // The name comes from a partner: it names one entry of the directory, nothing else.
        if (n.empty() || n.find(u'\\') != std::u16string::npos || n.find(u'/') != std::u16string::npos ||
            n.find(u"..") != std::u16string::npos)
            return QXmsg_eFAILED;
        std::u16string path = std::u16string(directory) + u"\\" + n;
        KWosa_tFileHandle file = KWosa_NilFileHandle;
        int rc = KWosa_FileOpen(path.c_str(), KWosa_kAccessRead, 0, &file);
        if (rc == KWosa_eFILE_NOT_FOUND) return 0;
        if (rc != 0) return QXmsg_eFAILED;
        KWosa_FileClose(file, 0);
        return KWosa_FileDelete(path.c_str()) == 0 ? 0 : QXmsg_eFAILED;
    });
}
