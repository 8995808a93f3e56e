// Manual resynchronisation: the messages of the GR boxes, through the message
// store's own exports (built with the store's door, apart from the core).
#include <cstring>
#include <string>
#include <vector>

#include "messaging/msgstore/appdata/app_tokens.h"
#include "messaging/msgstore/core/folder.h"
#include "messaging/msgstore/core/header_part.h"
#include "messaging/msgstore/core/message.h"
#include "messaging/msgstore/core/msg_filter.h"
#include "messaging/msgstore/core/parts.h"
#include "messaging/msgstore/qxmsg_status.h"
#include "messaging/transfer/gr/core/qxmta_gr_resync.h"
#include "platform/mmfs/kwosa_file.h"
#include "platform/text/text.h"
#include "platform/win/registry.h"

namespace {

// Named limits: UTF-16 units of the volume list, of a box path.
constexpr std::uint32_t kVolumeListUnits = 1550;
constexpr std::size_t kBoxPathUnits = 32;
// The buffers behind a token test must have this size, as GetMessageAppData clears this many bytes
// whatever the message holds.
constexpr std::size_t kAppDataBytes = 256;

std::string U8(const std::u16string& s) {
    return qx::text::ToUtf8(s);
}

// Without a format the texts "a" and "b" are dropped. With one, both are passed each time, so a
// format can show at most two strings; "%s%s" with an empty "b" prints just the first.
void Fault(unsigned long severity, unsigned long status, const char16_t* function, const char16_t* step,
           const char* format = nullptr, const std::string& a = {}, const std::string& b = {}) {
    if (format == nullptr)
        QXmta_vFault(QXmta_kModGeneral, QXmta_kEvCallFailed, severity, status, function, step, nullptr);
    else
        QXmta_vFault(QXmta_kModGeneral, QXmta_kEvCallFailed, severity, status, function, step, format,
                     a.c_str(), b.c_str());
}

// The AppData of the message's header part into "buffer" (kAppDataBytes).
QXmta_tStatus GetMessageAppData(QXmsg_tFolderHandle* folder, const char16_t* name, std::uint8_t* buffer,
                                unsigned long severity, const char16_t* function) {
    // Clearing first means that a short AppData is followed by zeros, and that after a failure the
    // caller sees zeros and not old bytes.
    std::memset(buffer, 0, kAppDataBytes);
    QXmsg_tMessageHandle* message = nullptr;
    std::int32_t rc = QXmsg_OpenMessage(folder, name, QXmsg_omRead, &message);
    if (rc != 0) {
        Fault(severity, rc, function, u"QXmsg_OpenMessage");
        // Nothing is open yet, so this failure can return at once. The later ones set "result" and
        // fall through to the closing calls at the end.
        return QXmta_eFAILED;
    }
    QXmsg_tPartFilter filter;
    QXmsg_ReadyPartFilter(&filter);
    // The search is narrowed to header parts, and the first one found is the one read.
    filter.contentTypes = QXmsg_ctHeader;
    QXmsg_tPartDesc desc{};
    QXmsg_tPartHandle* part = nullptr;
    QXmta_tStatus result = 0;
    if ((rc = QXmsg_GetNextPart(message, &filter, &desc)) != 0) {
        Fault(severity, rc, function, u"QXmsg_GetNextPart");
        result = QXmta_eFAILED;
    } else if ((rc = QXmsg_OpenPart(message, desc.number, &part)) != 0) {
        Fault(severity, rc, function, u"QXmsg_OpenPart");
        result = QXmta_eFAILED;
    } else {
        QXmsg_tHeader header{};
        if ((rc = QXmsg_GetHeader(part, &header)) != 0) {
            Fault(severity, rc, function, u"QXmsg_GetHeader");
            result = QXmta_eFAILED;
        } else {
            std::size_t n = header.appDataLength;
            // The length comes from the header, so it is bounded by the size of the header's own
            // array before the copy reads from it.
            if (n > sizeof header.appData) n = sizeof header.appData;
            std::memcpy(buffer, header.appData, n);
        }
    }
    // "part" is still null when the search or the opening of the part failed. The search and the
    // message are closed on each path that got past QXmsg_OpenMessage, so a test leaves nothing
    // open on a message that CleanBox then deletes.
    if (part != nullptr) QXmsg_ClosePart(&part);
    QXmsg_EndPartSearch(&filter);
    QXmsg_CloseMessage(&message, 1);
    return result;
}

// A return of 0 means that *found is a valid answer, exactly 0 or 1; on failure *found stays 0.
// The caller owns "appdata", which stays filled, so that it can read a further token without
// opening the message again.
QXmta_tStatus HasToken(QXmsg_tFolderHandle* folder, const char16_t* name, const char16_t* token,
                       std::int32_t* found, unsigned long severity, const char16_t* function,
                       std::uint8_t* appdata) {
    *found = 0;
    if (GetMessageAppData(folder, name, appdata, severity, function) != 0) {
        Fault(severity, QXmta_eFAILED, function, u"GetMessageAppData");
        return QXmta_eFAILED;
    }
    std::uint8_t f = 0;
    std::int32_t rc = QXmsg_FindPrefix(appdata, token, &f);
    if (rc != 0) {
        Fault(severity, rc, function, u"QXmsg_FindPrefix");
        return QXmta_eFAILED;
    }
    *found = f != 0 ? 1 : 0;
    return 0;
}

// The test that QXmta_DeleteManualResyncMessages hands to CleanBox. The exported tests below work
// the same way, but look for other tokens and report with QXmta_kSev33.
QXmta_tStatus IsManualResyncMessage(QXmsg_tFolderHandle* folder, const char16_t* name, std::int32_t* found) {
    std::uint8_t appdata[kAppDataBytes];
    return HasToken(folder, name, kQXmtaTokenManualResync, found, QXmta_kSev17, u"IsManualResyncMessage",
                    appdata);
}

// The message key of the transfer agent: "SOFTWARE\Dravik\KTRZ\QXMTA" and the
// folder path with "." for "\", then "\" and the message name; removed with
// everything below it (no key: nothing to do). This stands in for the
// transfer agent's own key deletion of the per-message keys.
LSTATUS DeleteMessageKey(const std::u16string& folder, const std::u16string& name) {
    std::u16string key = u"SOFTWARE\\Dravik\\KTRZ\\QXMTA";
    // The dots keep the folder path within one key name, as a backslash would start a subkey. The
    // message name is then the level that is removed.
    for (char16_t c : folder) key += c == u'\\' ? u'.' : c;
    key += u'\\';
    key += name;
    LSTATUS rc = RegDeleteTreeW(HKEY_LOCAL_MACHINE, key.c_str());
    return rc == ERROR_FILE_NOT_FOUND ? 0 : rc;
}

// The volumes' names, or false after the fault.
bool Volumes(std::vector<std::u16string>* out, const char16_t* function) {
    std::vector<char16_t> buffer(kVolumeListUnits, 0);
    int rc = KWosa_FileVolumeGetList(2, kVolumeListUnits, buffer.data());
    if (rc != 0) {
        Fault(QXmta_kSev17, static_cast<unsigned long>(rc), function, u"KWosa_FileVolumeGetList");
        return false;
    }
    // The names follow one another, each ended by a null, and an empty name ends the list. With
    // "C:" and "D:" they start at 0 and 3, and the null at 6 stops the loop.
    for (std::size_t at = 0; at < buffer.size() && buffer[at] != 0;) {
        std::u16string name(buffer.data() + at);
        at += name.size() + 1;
        out->push_back(std::move(name));
    }
    return true;
}

// One box of every volume: "test" decides for each message; a message it
// finds goes, with its registry key when "with_key". Returns the search's
// last end status through *ended; false when a box cannot be opened.
using Test = QXmta_tStatus (*)(QXmsg_tFolderHandle*, const char16_t*, std::int32_t*);

// A message is deleted when "test" returns 0 and also sets "found". One that cannot be tested is
// reported and stays in the box, without changing the result. A search that breaks off still
// returns true; the caller sees the error in *ended.
bool CleanBox(const std::u16string& volume, const char16_t* box, Test test, bool with_key,
              const char16_t* function, const char16_t* test_step, std::int32_t* ended) {
    std::u16string path = volume + u"\\server\\" + box;
    // "\server\" takes 8 units and the box names in use 6, so a volume name of up to 17 units fits
    // into the 31 that remain beside the terminator. A longer path is cut to 31.
    if (path.size() >= kBoxPathUnits) path.resize(kBoxPathUnits - 1);
    QXmsg_tFolderEnv env{};
    env.flags = 1;
    QXmsg_tFolderHandle* folder = nullptr;
    std::int32_t rc = QXmsg_OpenFolder(path.c_str(), &env, &folder);
    if (rc != 0) {
        Fault(QXmta_kSev17, rc, function, u"QXmsg_OpenFolder", with_key ? "%s%s" : nullptr, U8(path));
        return false;
    }
    QXmsg_tMsgFilter filter;
    QXmsg_ReadyMessageFilter(&filter);
    QXmsg_tMsgData data{};
    std::uint16_t position = 0, size = 0;
    while ((rc = QXmsg_GetNextMessageWithFilter(folder, &filter, 0, &position, &size, &data)) == 0) {
        // The length search is bounded, so a name that fills its field without a terminator is
        // still read correctly.
        std::u16string name(data.name, qx::text::LengthBounded(data.name, QXmsg_kNameChars));
        std::int32_t found = 0;
        if (test(folder, name.c_str(), &found) != 0) {
            Fault(QXmta_kSev17, QXmta_eFAILED, function, test_step, with_key ? "%s, %s" : nullptr, U8(path),
                  U8(name));
            continue;
        }
        if (found == 0) continue;
        // The key goes before the message. If the run stops between the two, the message is still
        // in the box and the next run finds it again; in the other order the key would remain with
        // no message leading to it.
        if (with_key) DeleteMessageKey(path, name);
        QXmsg_DeleteMessage(folder, name.c_str());
    }
    // The end of the list is the normal way out of the loop. Another status means that messages
    // further on were not looked at.
    if (rc != QXmsg_eEND_OF_LIST)
        Fault(QXmta_kSev17, rc, function, u"QXmsg_GetNextMessageWithFilter", with_key ? "%s%s" : nullptr,
              U8(path));
    *ended = rc;
    QXmsg_EndMessageSearch(&filter);
    QXmsg_CloseFolder(&folder);
    return true;
}

// Gives the exported test the signature CleanBox needs. As a buffer is passed, the id is still
// read: a message that has the token but no readable id fails the test and stays in the box.
QXmta_tStatus IsMboxResyncMsgIgnoringId(QXmsg_tFolderHandle* folder, const char16_t* name,
                                        std::int32_t* found) {
    char16_t gr_id[64] = {};
    return QXmta_IsManualMboxResyncMsg(folder, name, found, gr_id);
}

}  // namespace

extern "C" {

QXmta_tStatus QXmta_IsManualMboxResyncServ(QXmsg_tFolderHandle* folder, const char16_t* name,
                                           std::int32_t* found) {
    // HasToken writes *found before it does anything else, so a null pointer has to be refused
    // here.
    if (found == nullptr || name == nullptr) return QXmta_eFAILED;
    std::uint8_t appdata[kAppDataBytes];
    return HasToken(folder, name, kQXmtaTokenMboxResyncServ, found, QXmta_kSev33, u"IsManualMboxResyncServ",
                    appdata);
}

// "gr_id" may be null when the id is not wanted. Otherwise the buffer must have room for the id
// and its terminator, as no size is passed on. When reading the id fails, *found is already 1, so
// a caller must look at the status first.
QXmta_tStatus QXmta_IsManualMboxResyncMsg(QXmsg_tFolderHandle* folder, const char16_t* name,
                                          std::int32_t* found, char16_t* gr_id) {
    if (found == nullptr || name == nullptr) return QXmta_eFAILED;
    std::uint8_t appdata[kAppDataBytes];
    if (HasToken(folder, name, kQXmtaTokenMboxResyncMsg, found, QXmta_kSev33, u"IsManualMboxResyncMsg",
                 appdata) != 0)
        return QXmta_eFAILED;
    if (*found == 1 && gr_id != nullptr) {
        // Reads from the AppData that HasToken left in the buffer, so the message is not opened a
        // second time.
        std::int32_t rc = QXmsg_GetPrefixTcs(appdata, kQXmtaTokenGRId, gr_id);
        if (rc != 0) {
            Fault(QXmta_kSev33, rc, u"IsManualMboxResyncMsg", u"QXmsg_GetPrefixTcs");
            return QXmta_eFAILED;
        }
    }
    return 0;
}

// Cleans the GRUBox of each volume and leaves the registry alone. The first box that cannot be
// opened ends the run: what was deleted on earlier volumes stays deleted, and later volumes are
// not touched.
QXmta_tStatus QXmta_DeleteManualResyncMessages() {
    const char16_t* fn = u"QXmta_DeleteManualResyncMessages";
    std::vector<std::u16string> volumes;
    if (!Volumes(&volumes, fn)) return QXmta_eFAILED;
    std::int32_t ended = 0;
    for (const std::u16string& volume : volumes)
        if (!CleanBox(volume, u"GRUBox", &IsManualResyncMessage, false, fn, u"IsManualResyncMessage", &ended))
            return QXmta_eFAILED;
    // An empty volume list is a failure, as no box was looked at.
    return !volumes.empty() && ended == QXmsg_eEND_OF_LIST ? 0 : QXmta_eFAILED;
}

// Cleans two boxes on each volume, each with its own test, and removes the registry keys of the
// deleted messages too. A box that cannot be opened ends the run; a repeated call searches the
// boxes from their start and so picks up what was left.
QXmta_tStatus QXmta_DeleteManualMboxResyncMsg() {
    const char16_t* fn = u"QXmta_DeleteManualMboxResyncMsg";
    std::vector<std::u16string> volumes;
    if (!Volumes(&volumes, fn)) return QXmta_eFAILED;
    std::int32_t ended = 0;
    for (const std::u16string& volume : volumes) {
        if (!CleanBox(volume, u"GRUBox", &QXmta_IsManualMboxResyncServ, true, fn,
                      u"QXmta_IsManualMboxResyncServ", &ended))
            return QXmta_eFAILED;
        if (!CleanBox(volume, u"GRMBox", &IsMboxResyncMsgIgnoringId, true, fn, u"QXmta_IsManualMboxResyncMsg",
                      &ended))
            return QXmta_eFAILED;
    }
    return !volumes.empty() && ended == QXmsg_eEND_OF_LIST ? 0 : QXmta_eFAILED;
}
}
