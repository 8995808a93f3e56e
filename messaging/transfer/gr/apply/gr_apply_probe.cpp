// Runs one GR replication call against the directory server that the root's
// client settings name and prints its outcome, for the end-to-end test:
//   maintenance             "rc=S first=F second=P"
//   users                   "rc=S gr=G local=L"
//   record FILE             the GR message in FILE through the object-class
//                           table: "rc=S"
//   mkgreeting              a greeting file on volume 1 with audio record 2
//                           "old": its id name
//   greeting MBOX LOC AUDIO the host file AUDIO as greeting record 2 of the
//                           user's "userrecordings" file: "rc=S"
//   audio FILE              the audio records of FILE: "N:data" a line
//   handle FILE             the GR message in FILE through the object-class
//                           table for its user (ids looked up as the dispatch
//                           does), with the address module's list door: "rc=S"
//   tags MBOX LOC TEXT KIND WORD CONFIRM
//                           QXmta_GRChangeMessageTags on the message store:
//                           "rc=S"
//   mkfolder                a mailbox folder on volume 1: its path
//   mkmsg FOLDER            a message with a GR id in FOLDER: "NAME GRID"
//   msgtags FOLDER NAME     the message's tags: "client=C system=S"
//   delmsg FOLDER NAME      deletes the message: "rc=S"
//   stone FOLDER GRID       "present" or "absent": the tombstone of GRID
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include "directory/backend/notify/gr_message.h"
#include "messaging/msgstore/appdata/app_tokens.h"
#include "messaging/msgstore/core/folder.h"
#include "messaging/msgstore/core/header_part.h"
#include "messaging/msgstore/core/message.h"
#include "messaging/msgstore/core/msg_filter.h"
#include "messaging/msgstore/core/msg_view.h"
#include "messaging/msgstore/core/parts.h"
#include "messaging/msgstore/msg_callbacks.h"
#include "messaging/transfer/gr/apply/gr_message_harness.h"
#include "messaging/transfer/gr/apply/gr_pdl_store.h"
#include "messaging/transfer/gr/apply/gr_tag_store.h"
#include "messaging/transfer/gr/apply/qxmta_gr_add_update.h"
#include "messaging/transfer/gr/apply/qxmta_gr_dispatch.h"
#include "messaging/transfer/gr/apply/qxmta_gr_greeting.h"
#include "messaging/transfer/gr/apply/qxmta_gr_pdl.h"
#include "messaging/transfer/gr/apply/qxmta_gr_state.h"
#include "messaging/transfer/gr/apply/qxmta_gr_tags.h"
#include "messaging/transfer/gr/apply/qxmta_gr_user.h"
#include "messaging/transfer/gr/core/gr_lookups.h"
#include "messaging/transfer/module_addresses.h"
#include "platform/mmfs/kwosa_file.h"
#include "platform/text/text.h"

namespace {

// The GR message in the file "path" as the record of a message arriving under
// "location"; false, with the parse error printed, when it is none.
bool ReadRecord(const std::string& path, const std::u16string& location, _QXmta_GRObjectRecord* record) {
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string error;
    if (qx::transfer::gr::testing::ParseGRMessage(qx::text::FromUtf8(text), location, record, &error))
        return true;
    std::printf("parse error: %s\n", error.c_str());
    return false;
}

// A client connected to the root's directory server; null, with "rc=connect"
// printed, when it cannot connect.
std::unique_ptr<qx::transfer::DirClient> ConnectedClient() {
    std::unique_ptr<qx::transfer::DirClient> client = qx::transfer::MakeDirClient();
    if (client != nullptr && client->Connect() == 0) return client;
    std::printf("rc=connect\n");
    return nullptr;
}

// The handler families and tag changes against the directory and the store.
// Returns the exit status, or -1 for a command not of this block.
int FamilyCommand(int argc, char** argv) {
    const std::string what = argc > 1 ? argv[1] : "";
    const bool store =
        what == "mkfolder" || what == "mkmsg" || what == "msgtags" || what == "delmsg" || what == "tags";
    // The message library's load step, which its shared form runs when loaded.
    if (store && !qx::msgstore::RunLoadStep()) {
        std::fprintf(stderr, "the message library's load step failed\n");
        return 1;
    }
    if (what == "handle" && argc > 2) {
        _QXmta_GRObjectRecord record;
        if (!ReadRecord(argv[2], u"1", &record)) return 2;
        std::unique_ptr<qx::transfer::DirClient> client = ConnectedClient();
        if (client == nullptr) return 1;
        qx::transfer::gr::SetGRPDLStore(qx::transfer::gr::StoreGRPDLStore());
        char16_t mailbox_id[qx::transfer::gr::kMailboxIdUnits] = {};
        char16_t user_id[qx::transfer::gr::kUserIdUnits] = {};
        const std::u16string mailbox = qx::transfer::gr::RecordText(record.mailbox);
        const std::u16string location = qx::transfer::gr::RecordText(record.location);
        if (qx::transfer::gr::IsDigits(mailbox) && qx::transfer::gr::IsDigits(location))
            qx::transfer::gr::GetUserIDs(*client, mailbox, location, mailbox_id, user_id);
        std::printf("rc=%u\n",
                    qx::transfer::gr::GRHandleObjectClass(*client, user_id, mailbox_id, record, 0));
        return 0;
    }
    if (what == "tags" && argc > 7) {
        qx::transfer::gr::SetGRTagStore(qx::transfer::gr::StoreGRTagStore());
        const std::u16string mailbox = qx::text::FromUtf8(argv[2]), location = qx::text::FromUtf8(argv[3]);
        const unsigned long word = std::strtoul(argv[6], nullptr, 0);
        std::printf("rc=%u\n", QXmta_GRChangeMessageTags(mailbox.c_str(), location.c_str(), argv[4], argv[5],
                                                         static_cast<std::uint32_t>(word),
                                                         static_cast<std::int32_t>(std::atoi(argv[7]))));
        return 0;
    }
    if (what == "mkfolder") {
        char16_t path[QXmsg_kFolderPathChars] = {};
        QXmsg_tFolderHandle* made = nullptr;
        if (int rc = QXmsg_CreateFolder(u"1", 1, path, &made); rc != 0 || made == nullptr) {
            std::fprintf(stderr, "QXmsg_CreateFolder: %d\n", rc);
            return 1;
        }
        QXmsg_CloseFolder(&made);
        std::printf("%s\n", qx::text::ToUtf8(path).c_str());
        return 0;
    }
    if ((what == "mkmsg" && argc > 2) || ((what == "msgtags" || what == "delmsg") && argc > 3)) {
        // A mailbox folder as a user's session opens it: with its view (flag
        // 1) and notifying its changes (flag 4).
        const std::u16string path = qx::text::FromUtf8(argv[2]);
        QXmsg_tFolderEnv env{};
        env.flags = 0x5;
        env.folderKind = 1;
        QXmsg_tFolderHandle* folder = nullptr;
        if (QXmsg_OpenFolder(path.c_str(), &env, &folder) != 0) return 1;
        QXmsg_tMsgFilter filter;
        QXmsg_ReadyMessageFilter(&filter);
        int rc = QXmsg_SetView(folder, &filter);
        QXmsg_EndMessageSearch(&filter);
        if (rc != 0) {
            std::fprintf(stderr, "QXmsg_SetView: %d\n", rc);
        } else if (what == "mkmsg") {
            char16_t name[QXmsg_kNameChars] = {};
            QXmsg_tMessageHandle* m = nullptr;
            QXmsg_tPartHandle* part = nullptr;
            QXmsg_tPartDesc desc{};
            QXmsg_tHeader header{};
            rc = QXmsg_CreateMessage(folder, name, 1, 0, &m);
            if (rc == 0) rc = QXmsg_CreatePart(m, -1, QXmsg_ctHeader, 1, &desc, &part);
            if (rc == 0) rc = QXmsg_GetHeader(part, &header);
            if (rc == 0) rc = QXmsg_CheckGrId(m, part, &header, 1);
            std::u16string app;
            for (std::size_t i = 0; i < header.appDataLength / 2; ++i) {
                char16_t c;
                std::memcpy(&c, reinterpret_cast<const char*>(header.appData) + 2 * i, 2);
                if (c == 0) break;
                app += c;
            }
            if (part != nullptr) QXmsg_ClosePart(&part);
            if (m != nullptr && QXmsg_CloseMessage(&m, 0) != 0 && rc == 0) rc = 1;
            if (rc == 0 && app.rfind(u"#GI", 0) == 0)
                std::printf("%s %s\n", qx::text::ToUtf8(name).c_str(),
                            qx::text::ToUtf8(app.substr(3)).c_str());
            else
                rc = rc == 0 ? 1 : rc;
        } else {
            const std::u16string name = qx::text::FromUtf8(argv[3]);
            if (what == "delmsg") {
                std::printf("rc=%d\n", QXmsg_DeleteMessage(folder, name.c_str()));
            } else {
                QXmsg_tMessageHandle* m = nullptr;
                rc = QXmsg_OpenMessage(folder, name.c_str(), 1, &m);
                if (rc == 0) {
                    std::printf("client=%u system=%u\n", static_cast<unsigned>(m->data.clientTags),
                                static_cast<unsigned>(m->data.systemTags));
                    QXmsg_CloseMessage(&m, 1);
                }
            }
        }
        QXmsg_CloseFolder(&folder);
        return rc == 0 ? 0 : 1;
    }
    if (what == "stone" && argc > 3) {
        const std::u16string path = qx::text::FromUtf8(argv[2]) + u"\\" + qx::text::FromUtf8(argv[3]);
        KWosa_tFileHandle f = KWosa_NilFileHandle;
        const int rc = KWosa_FileOpen(path.c_str(), KWosa_kAccessRead, 0, &f);
        if (rc == 0) KWosa_FileClose(f, 0);
        std::printf("%s\n", rc == 0 ? "present" : rc == KWosa_eFILE_NOT_FOUND ? "absent" : "error");
        return 0;
    }
    return -1;
}

}  // namespace

// ---- The dispatch commands ----
//   compose CLASS MBOX LOC STAMP MODIFIED [NAME=VALUE ...]
//       a GR message of one entry of a user family as the partner's directory
//       writes it (its line writer and composer), on stdout; STAMP is the
//       object's and the user's time stamp, MODIFIED the last-modified time.
//   dispatch [--wait MS] [--location LOC] [--trace FILE NAME] [--hold FILE]
//            ACTION:M:FILE ...
//       each GR message in turn through QXmta_AddUpdateUser with ACTION
//       ("Add", "Update") and manual sync state M, in this one process (so a
//       buffered change waits for a later "Add"): "rc=S" a line (with
//       " converted=1" when an "Add" became an "Update"). --wait lowers the
//       per-object mutex wait, --location is the location the messages arrive
//       under (1), --trace appends "NAME waiting|in|out|done" to FILE around
//       each call and its user-settings handler, --hold makes that handler
//       wait until FILE exists.
//   mutex MBOX LOC CLASS
//       takes and releases the per-object mutex of the three texts: "rc=S"
//       (a record's fields are too short to make a name over the limit).
namespace dispatch_probe {

std::string g_trace_file, g_trace_name, g_hold_file;

// Appends "NAME event" to the trace file shared by the processes of a test
// (one short write of an O_APPEND file: lines of two writers never mix).
void Trace(const char* event) {
    if (g_trace_file.empty()) return;
    const std::string line = g_trace_name + " " + event + "\n";
    if (FILE* f = std::fopen(g_trace_file.c_str(), "a")) {
        std::fwrite(line.data(), 1, line.size(), f);
        std::fclose(f);
    }
}

// The user-settings handler, traced; with --hold it waits (inside the
// per-object mutex) until the hold file exists, at most two minutes.
QXmta_tStatus TracedUserSettings(qx::transfer::DirClient& client, const std::u16string& user_id,
                                 const std::u16string& mailbox_id, const _QXmta_GRObjectRecord& record,
                                 std::uint32_t manual_sync) {
    Trace("in");
    if (!g_hold_file.empty()) {
        for (int i = 0; i < 1200 && std::ifstream(g_hold_file).fail(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const QXmta_tStatus rc =
        qx::transfer::gr::GRReplicateUserSettings(client, user_id, mailbox_id, record, manual_sync);
    Trace("out");
    return rc;
}

int Compose(int argc, char** argv) {
    if (argc < 7) return 2;
    const std::u16string klass = qx::text::FromUtf8(argv[2]);
    const std::u16string modified = qx::text::FromUtf8(argv[6]);
    const unsigned long long stamp = std::strtoull(argv[5], nullptr, 10);
    qx::notify::GRLines header, data;
    header.Line("useroldmbox", qx::text::FromUtf8(argv[3]));
    header.Line("locationvpimprefix", qx::text::FromUtf8(argv[4]));
    header.Line("usertimelastmodified", modified);
    header.LineUnsigned("usertimestamp", stamp);
    header.LineUnsigned("timestamp", stamp);
    if (klass == u"QUORVANEUSER") {
        data.Line("usertimestamp", qx::notify::TimestampToHex(stamp));
        data.Line("usertimelastmodified", modified);
    }
    for (int i = 7; i < argc; ++i) {
        const std::string line = argv[i];
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos) return 2;
        data.Line(line.substr(0, eq), qx::text::FromUtf8(line.substr(eq + 1)));
    }
    std::printf("%s", qx::text::ToUtf8(qx::notify::ComposeGRMessage(klass, 1, header, data)).c_str());
    return 0;
}

int Dispatch(int argc, char** argv) {
    // The library installs the address module's services when it is loaded;
    // this static build installs them here (a new user's SMTP mailbox).
    static qx::transfer::CQXmtaModuleAddresses addresses;
    qx::transfer::SetAddressServices(&addresses);
    std::u16string msglocation = u"1";
    int i = 2;
    for (; i + 1 < argc && argv[i][0] == '-'; i += 2) {
        const std::string option = argv[i];
        if (option == "--wait") {
            qx::transfer::gr::SetGRAddUpdateWaitMs(
                static_cast<DWORD>(std::strtoul(argv[i + 1], nullptr, 10)));
        } else if (option == "--location") {
            msglocation = qx::text::FromUtf8(argv[i + 1]);
        } else if (option == "--trace" && i + 2 < argc) {
            g_trace_file = argv[i + 1];
            g_trace_name = argv[i + 2];
            ++i;
        } else if (option == "--hold") {
            g_hold_file = argv[i + 1];
        } else {
            return 2;
        }
    }
    if (!g_trace_file.empty()) qx::transfer::gr::SetGRClassHandler(u"QUORVANEUSER", &TracedUserSettings);
    if (i >= argc) return 2;
    for (; i < argc; ++i) {
        const std::string spec = argv[i];
        const std::size_t a = spec.find(':'), b = a == std::string::npos ? a : spec.find(':', a + 1);
        if (b == std::string::npos) return 2;
        const std::string action = spec.substr(0, a);
        const std::int32_t manual =
            static_cast<std::int32_t>(std::strtol(spec.substr(a + 1, b - a - 1).c_str(), nullptr, 10));
        _QXmta_GRObjectRecord record;
        if (!ReadRecord(spec.substr(b + 1), msglocation, &record)) return 2;
        std::int32_t converted = 0;
        Trace("waiting");
        const QXmta_tStatus rc = QXmta_AddUpdateUser(&record, action.c_str(), manual, 0, &converted);
        Trace("done");
        if (converted != 0)
            std::printf("rc=%u converted=1\n", rc);
        else
            std::printf("rc=%u\n", rc);
        std::fflush(stdout);
    }
    return 0;
}

int Mutex(int argc, char** argv) {
    if (argc < 5) return 2;
    const std::u16string m = qx::text::FromUtf8(argv[2]), l = qx::text::FromUtf8(argv[3]),
                         c = qx::text::FromUtf8(argv[4]);
    HANDLE h = nullptr;
    const QXmta_tStatus rc = qx::transfer::gr::GRRequestAddUpdateMutex(m.c_str(), l.c_str(), c.c_str(), &h);
    qx::transfer::gr::GRReleaseAddUpdateMutex(&h);
    std::printf("rc=%u\n", rc);
    return 0;
}

}  // namespace dispatch_probe
// ---- end of the dispatch commands ----

int main(int argc, char** argv) {
    const std::string what = argc > 1 ? argv[1] : "";
    if (int rc = FamilyCommand(argc, argv); rc >= 0) return rc;
    if (what == "compose") return dispatch_probe::Compose(argc, argv);
    if (what == "dispatch") return dispatch_probe::Dispatch(argc, argv);
    if (what == "mutex") return dispatch_probe::Mutex(argc, argv);
    if (what == "maintenance") {
        std::int32_t first = -1, second = -1;
        QXmta_tStatus rc = QXmta_GRPartnerGetMaintenance(&first, &second);
        std::printf("rc=%u first=%d second=%d\n", rc, first, second);
        return 0;
    }
    if (what == "users") {
        std::uint32_t gr = 0, local = 0;
        QXmta_tStatus rc = QXmta_GetNumberOfUsers(&gr, &local);
        std::printf("rc=%u gr=%u local=%u\n", rc, gr, local);
        return 0;
    }
    if (what == "record" && argc > 2) {
        _QXmta_GRObjectRecord record;
        if (!ReadRecord(argv[2], u"2", &record)) return 2;
        std::unique_ptr<qx::transfer::DirClient> client = ConnectedClient();
        if (client == nullptr) return 1;
        std::printf("rc=%u\n", qx::transfer::gr::GRHandleObjectClass(*client, {}, {}, record, 0));
        return 0;
    }
    if (what == "mkgreeting") {
        KWosa_tFileHandle f = KWosa_NilFileHandle;
        if (KWosa_FileCreate(u"_F1", 0, &f) != 0 || KWosa_FileRecordCreate(f, 253, 2, 0, nullptr, 0) != 0 ||
            KWosa_FileSeekWrite(f, 0, "old", 3, 0) != 0)
            return 1;
        KWosa_tFileInfo info{};
        if (KWosa_FileGetInfo(f, 0x27, &info) != 0 || KWosa_FileClose(f, 0) != 0) return 1;
        char16_t text[KWosa_kFIDTextChars] = {};
        if (KWosa_UtilFIDToStr(&info.fid, text) != 0) return 1;
        std::printf("_F%s\n", qx::text::ToUtf8(text + 1).c_str());
        return 0;
    }
    if (what == "greeting" && argc > 4) {
        _QXmta_GRGreetingRecord r;
        r.recordNumber = 2;
        qx::transfer::gr::SetRecordText(r.mailbox, qx::text::FromUtf8(argv[2]));
        qx::transfer::gr::SetRecordText(r.location, qx::text::FromUtf8(argv[3]));
        qx::transfer::gr::SetRecordText(r.filePath, qx::text::FromUtf8(argv[4]));
        qx::transfer::gr::SetRecordText(r.fileAttribute, u"userrecordings");
        qx::transfer::gr::SetRecordText(r.recordedAttribute, u"userintpergrtrecorded");
        qx::transfer::gr::SetRecordText(r.lastModified, u"1767000000");
        for (int i = 0; i < 8; ++i) r.userTimeStamp[i] = static_cast<std::uint8_t>(i + 1);
        std::printf("rc=%u\n", QXmta_AddGreeting(&r));
        return 0;
    }
    if (what == "audio" && argc > 2) {
        KWosa_tFileHandle f = KWosa_NilFileHandle;
        const std::u16string name = qx::text::FromUtf8(argv[2]);
        if (KWosa_FileOpen(name.c_str(), KWosa_kAccessRead, 0, &f) != 0) return 1;
        for (std::uint32_t origin = KWosa_kFromFirst; KWosa_FileRecordFind(f, 253, -1, 1, origin) == 0;
             origin = KWosa_kFromCurrent) {
            KWosa_tRecInfo info{};
            KWosa_FileRecordGetInfo(f, 0, &info);
            std::string data(info.length, '\0');
            std::uint32_t n = 0;
            KWosa_FileSeekRead(f, 0, data.data(), info.length, &n);
            std::printf("%u:%s\n", info.subtype, data.c_str());
        }
        KWosa_FileClose(f, 0);
        return 0;
    }
    std::fprintf(stderr,
                 "usage: gr_apply_probe maintenance | users | record FILE | mkgreeting | greeting MBOX LOC "
                 "AUDIO | audio FILE\n");
    return 2;
}
