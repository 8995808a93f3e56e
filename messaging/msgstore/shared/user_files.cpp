/*
 * Creates and deletes a folder's user files, appends events to the fax log, and applies that log
 * to the folder's messages. A writer finds the log through its cabinet entry, makes it when there
 * is none, and extends its record under the file's write mode; a plain close keeps the append and
 * a close with the discard flag drops it. The reader goes the other way: it loads the events,
 * merges them to one per message number, rewrites the matching message entries and then shortens
 * the record. That order matters, because until the entries are written the log is what holds the
 * events. Refusals a caller can expect come back as status codes, while unexpected service errors
 * also go to ReportFault.
 */
#include "messaging/msgstore/shared/user_files.h"

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "messaging/msgstore/core/counters.h"
#include "messaging/msgstore/core/message.h"
#include "messaging/msgstore/core/msg_data.h"
#include "messaging/msgstore/core/msg_filter.h"
#include "messaging/msgstore/core/seams.h"
#include "messaging/msgstore/export_guard.h"
#include "messaging/msgstore/qxmsg_status.h"
#include "messaging/msgstore/report_fault.h"
#include "platform/mmfs/kwosa_file.h"
#include "platform/ns/qxns.h"

namespace qx::msgstore {
namespace {

constexpr char16_t kFaxLogName[] = u"faxlog";
constexpr char16_t kRecordingsName[] = u"recordings";
constexpr std::uint32_t kFaxLogSysTags = 0x8000;
constexpr std::uint32_t kRecordingsSysTags = 0x8001;
constexpr std::uint16_t kUserFileType = 10000;
// Given when record 3 is created; FindLogRecord passes 0 in its place and finds the record by its
// number.
constexpr std::uint16_t kFaxLogRecordType = 5;
constexpr int kFaxLogRecord = 3;
constexpr std::uint16_t kRecordingsRecordType = 253;
constexpr std::uint32_t kUserFileLookupFlags = 233;
constexpr std::uint32_t kMessageWalkFlags = 0x201F9;
constexpr std::uint32_t kUserFileCategory = 2;
// Longest name QXmsg_DeleteUserFile accepts, without the terminator: 128 characters pass, 129 are
// refused.
constexpr std::size_t kMaxUserFileNameChars = 128;

// A function-local static, so the hook exists from its first use whatever the order of static
// initialisation. One hook serves the whole process, without a lock; callers skip it while it is
// empty.
std::function<void()>& AppendHook() {
    static std::function<void()> hook;
    return hook;
}
std::function<void()>& ApplyHook() {
    static std::function<void()> hook;
    return hook;
}

// Counts char16_t units, not bytes, which is why the copies below take (Len + 1) * 2 bytes to
// bring the terminator along. The pointer must not be null.
std::size_t Len(const char16_t* s) {
    std::size_t n = 0;
    while (s[n]) ++n;
    return n;
}

QXns_tSession SessionOf(const QXmsg_tFolderHandle* f) {
    return {f->env.session[0], f->env.session[1], f->env.session[2], f->env.session[3]};
}

// "_F" and the file id text without its first character.
std::u16string UserFileName(const KWosa_tFID& fid) {
    // The id text ".1.99999" gives "_F1.99999". QXmsg_DeleteUserFile undoes this step, so the two
    // must change together. An id that cannot be turned into text gives an empty name.
    char16_t text[KWosa_kFIDTextChars] = {};
    if (KWosa_UtilFIDToStr(&fid, text) != 0) return {};
    return u"_F" + std::u16string(text + 1);
}

// Looks up entry "name" among the user files of "cabinet". 0 with *info, or the service's code.
int FindUserFile(KWosa_tCabHandle cabinet, const char16_t* name, const KWosa_tFID* fid,
                 KWosa_tFileInfo* info) {
    // The log is looked up by name and a file to delete by its id; whichever argument is null
    // leaves that field as the nil filter has it.
    KWosa_tFileFilter f = KWosa_NilFileFilter;
    f.category = kUserFileCategory;
    if (name) std::memcpy(f.name, name, (Len(name) + 1) * 2);
    if (fid) f.fid = *fid;
    KWosa_tFindHandle find = KWosa_NilFileFindHandle;
    int rc = KWosa_FileCabinetFilter(cabinet, &f, kUserFileLookupFlags, &find, info);
    // One entry is enough, so the search ends here, on failure too if the filter call left a
    // handle open.
    if (find != KWosa_NilFileFindHandle) KWosa_FileFindClose(find);
    return rc;
}

// Opens "name" for writing; a writer of another handle is waited for up to kLogWriteWaitMs.
int OpenForWriting(const char16_t* name, KWosa_tFileHandle* file) {
    // The steady clock keeps the length of the wait right when the system time is changed.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLogWriteWaitMs);
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        int rc = KWosa_FileOpen(name, KWosa_kAccessWrite, 4, file);
        // A write lock is the one result worth waiting for. The open comes before the deadline
        // check, so there is at least one try, and a lock that outlasts the wait is returned as
        // KWosa_eWRITE_LOCKED.
        if (rc != KWosa_eWRITE_LOCKED || std::chrono::steady_clock::now() >= deadline) return rc;
        std::this_thread::sleep_for(pause);
        // The pauses run 1, 2, 4, 8, 16, 32 ms and then stay at 32, since 16 is still below 20
        // when it is doubled.
        if (pause < std::chrono::milliseconds(20)) pause *= 2;
    }
}

// The same for a handle open for reading.
int SwitchToWriting(KWosa_tFileHandle file, int* changed) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLogWriteWaitMs);
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        // A failed switch does not close the handle here; ApplyFaxLog closes it after CutLog in
        // either case.
        int rc = KWosa_FileChangeMode(file, KWosa_kAccessWrite, 4, changed);
        if (rc != KWosa_eWRITE_LOCKED || std::chrono::steady_clock::now() >= deadline) return rc;
        std::this_thread::sleep_for(pause);
        if (pause < std::chrono::milliseconds(20)) pause *= 2;
    }
}

// Makes record 3 current. 0 with *length, or the service's code (*step names the call).
int FindLogRecord(KWosa_tFileHandle file, std::uint32_t* length, const char** step) {
    *step = "KWosa_FileRecordFind";
    // The find must come first: the info call below reads the current record, and the callers'
    // seek reads and writes work on the record made current here.
    if (int rc = KWosa_FileRecordFind(file, 0, kFaxLogRecord, 1, KWosa_kFromFirst); rc != 0) return rc;
    KWosa_tRecInfo ri{};
    *step = "KWosa_FileRecordGetInfo";
    if (int rc = KWosa_FileRecordGetInfo(file, 0, &ri); rc != 0) return rc;
    *length = ri.length;
    return 0;
}

// The message data of a new user file.
void FillUserFileData(QXmsg_tMsgData* data, std::uint32_t system_tags, const char16_t* name) {
    *data = QXmsg_tMsgData{};
    data->systemTags = system_tags;
    QXmsg_tHeader& h = Hdr(*data);
    h.msgType = kUserFileType;
    h.creationTime = h.changeTime = Now();
    std::memcpy(data->name, name, (Len(name) + 1) * 2);
}

// The information record of a new user file "name" for the cabinet.
void UserFileInfo(const QXmsg_tMsgData& data, const char16_t* name, KWosa_tFileInfo* info) {
    // The message data goes in first, then category and name are set over it. The other attribute
    // bits stay, and clearing the whole name field leaves nothing of a longer name behind the
    // terminator.
    MsgDataToInfo(data, info);
    info->attributes = (info->attributes & ~KWosa_kCategoryMask) | kUserFileCategory;
    std::memset(info->name, 0, sizeof info->name);
    std::memcpy(info->name, name, (Len(name) + 1) * 2);
}

// Appends "event" to an existing log. 0, QXmsg_eRESOURCE_LIMIT when the log is full, else 55301.
std::int32_t AppendToLog(const KWosa_tFileInfo& entry, FaxEvent event) {
    std::u16string name = UserFileName(entry.fid);
    KWosa_tFileHandle file = KWosa_NilFileHandle;
    if (int rc = OpenForWriting(name.c_str(), &file); rc != 0) {
        ReportFault("QXmsg_LogFolderEvent", "KWosa_FileOpen", rc, nullptr);
        return QXmsg_eFAILED;
    }
    std::uint32_t length = 0;
    const char* step = nullptr;
    if (int rc = FindLogRecord(file, &length, &step); rc != 0) {
        ReportFault("QXmsg_LogFolderEvent", step, rc, nullptr);
        KWosa_FileClose(file, KWosa_kCloseDiscard);
        return QXmsg_eFAILED;
    }
    // The length is tested before the append, not after: 29940 bytes grow to 30000 and the next
    // event is refused, while 29970 bytes still take one and become 30030.
    if (length >= kFaxLogMaxBytes) {
        // Full: the event is refused, the log stays as it is.
        KWosa_FileClose(file, KWosa_kCloseDiscard);
        return QXmsg_eRESOURCE_LIMIT;
    }
    // Stamped once the write mode is held, so a writer that had to wait records the time of the
    // append and not the time of the call.
    event.loggedAt = Now();
    // The record's end was read under the write mode, so another writer cannot have moved it in
    // the meantime.
    if (int rc = KWosa_FileSeekWrite(file, length, &event, sizeof event, 0); rc != 0) {
        ReportFault("QXmsg_LogFolderEvent", "KWosa_FileSeekWrite", rc, nullptr);
        KWosa_FileClose(file, KWosa_kCloseDiscard);
        return QXmsg_eFAILED;
    }
    if (AppendHook()) AppendHook()();
    // The append counts once this close succeeds, so its result is checked like that of the write;
    // a full disk can show up here too and is returned as a resource limit.
    if (int rc = KWosa_FileClose(file, 0); rc != 0) {
        ReportFault("QXmsg_LogFolderEvent", "KWosa_FileClose", rc, nullptr);
        return rc == KWosa_eDISK_FULL ? QXmsg_eRESOURCE_LIMIT : QXmsg_eFAILED;
    }
    return 0;
}

// Makes the log with "event" as its first event. 0, KWosa_eDUPLICATE_NAME when
// another writer made it first (nothing left behind), else 55301.
std::int32_t CreateLog(KWosa_tCabHandle cabinet, const std::u16string& volume, FaxEvent event) {
    // Built from the volume alone: the new file belongs to no folder until KWosa_FileAdd below.
    std::u16string vpath = u"_F" + volume;
    KWosa_tFileHandle file = KWosa_NilFileHandle;
    if (int rc = KWosa_FileCreate(vpath.c_str(), KWosa_kAccessWrite, &file); rc != 0) {
        ReportFault("QXmsg_LogFolderEvent", "KWosa_FileCreate", rc, nullptr);
        return rc == KWosa_eDISK_FULL ? QXmsg_eRESOURCE_LIMIT : QXmsg_eFAILED;
    }
    // Closing with the discard flag drops the new file, so an error on the way leaves no half-made
    // log for the next writer to find.
    auto fail = [&](const char* step, int rc) -> std::int32_t {
        ReportFault("QXmsg_LogFolderEvent", step, rc, nullptr);
        KWosa_FileClose(file, KWosa_kCloseDiscard);
        return rc == KWosa_eDISK_FULL ? QXmsg_eRESOURCE_LIMIT : QXmsg_eFAILED;
    };
    KWosa_tFileInfo info{};
    // Read before UserFileInfo fills in the rest, so that info describes the file just created
    // when it is added to the cabinet.
    if (int rc = KWosa_FileGetInfo(file, 39, &info); rc != 0) return fail("KWosa_FileGetInfo", rc);
    KWosa_tRecInfo ri{};
    if (int rc = KWosa_FileRecordCreate(file, kFaxLogRecordType, kFaxLogRecord, 0, &ri, 0); rc != 0)
        return fail("KWosa_FileRecordCreate", rc);
    // Sets the time in this call's own copy; after a lost race the second try stamps the event
    // afresh.
    event.loggedAt = Now();
    // Record 3 and its first event are written before the file is added, so a process that finds
    // the entry does not meet a log without its record.
    if (int rc = KWosa_FileSeekWrite(file, 0, &event, sizeof event, 0); rc != 0)
        return fail("KWosa_FileSeekWrite", rc);
    QXmsg_tMsgData data;
    FillUserFileData(&data, kFaxLogSysTags, kFaxLogName);
    UserFileInfo(data, kFaxLogName, &info);
    if (int rc = KWosa_FileAdd(cabinet, file, &info, kInfoMask); rc != 0) {
        // Another writer added its log after our lookup. That is no fault, so nothing is reported,
        // and the service's code goes back as the signal for LogFolderEvent to look again.
        if (rc == KWosa_eDUPLICATE_NAME) {
            KWosa_FileClose(file, KWosa_kCloseDiscard);
            return rc;
        }
        return fail("KWosa_FileAdd", rc);
    }
    if (AppendHook()) AppendHook()();
    if (int rc = KWosa_FileClose(file, 0); rc != 0) {
        ReportFault("QXmsg_LogFolderEvent", "KWosa_FileClose", rc, nullptr);
        return QXmsg_eFAILED;
    }
    return 0;
}

// The path is judged before the body. The conditional keeps a null path away from VolumeOf, and a
// path without a volume is refused in the same way as an empty one.
std::int32_t LogFolderEvent(const char16_t* path, const std::uint8_t* body) {
    std::u16string volume = path ? VolumeOf(path) : std::u16string();
    if (!path || !path[0] || volume.empty()) return QXmsg_eINVALID_FOLDER;
    if (!body) return QXmsg_eFAILED;
    FaxEvent event{};
    // The body lands behind loggedAt, which is stamped at the append. The caller must point at 56
    // readable bytes.
    std::memcpy(reinterpret_cast<std::uint8_t*>(&event) + 4, body, kFaxEventBodyBytes);
    KWosa_tCabHandle cabinet = KWosa_NilCabHandle;
    if (int rc = KWosa_FileCabinetOpen(path, KWosa_kAccessRead, 8192, KWosa_NilClientID, &cabinet); rc != 0) {
        if (NoSuchFolder(rc) || rc == KWosa_eBAD_PATH) return QXmsg_eINVALID_FOLDER;
        ReportFault("QXmsg_LogFolderEvent", "KWosa_FileCabinetOpen", rc, nullptr);
        return QXmsg_eFAILED;
    }
    std::int32_t result = 0;
    // Two tries: a writer that finds no log and loses the race to make it appends to the winner's.
    for (int attempt = 0; attempt < 2; ++attempt) {
        KWosa_tFileInfo entry{};
        int rc = FindUserFile(cabinet, kFaxLogName, nullptr, &entry);
        if (rc == 0) {
            result = AppendToLog(entry, event);
            break;
        }
        if (rc != KWosa_eFILE_NOT_FOUND) {
            ReportFault("QXmsg_LogFolderEvent", "KWosa_FileCabinetFilter", rc, nullptr);
            result = QXmsg_eFAILED;
            break;
        }
        result = CreateLog(cabinet, volume, event);
        // A duplicate name sends the loop round once more. After the second one QXmsg_eFAILED
        // stands, so the service's own code does not leave this function.
        if (result != KWosa_eDUPLICATE_NAME) break;
        result = QXmsg_eFAILED;
    }
    KWosa_FileCabinetClose(cabinet, 0);
    return result;
}

// The events of a log, one per message number: the later eventTime wins (the
// later one of two at the same time); a type-1 event's text survives a
// replacement by another type.
struct EventList {
    // Holds at most one event per message number, in the order the numbers first came. Add keeps
    // this true, and ApplyEvents relies on it when it takes the one event Find returns.
    std::vector<FaxEvent> events;
    void Add(const FaxEvent& e) {
        for (FaxEvent& kept : events) {
            if (kept.messageNumber != e.messageNumber) continue;
            // With an event at time 9 kept, one at time 4 is ignored; another at time 9 replaces
            // it, because the comparison is strict.
            if (kept.eventTime > e.eventTime) return;
            FaxEvent next = e;
            // Type 1 "first" at time 1 and then type 2 "second" at time 2 leave a type 2 event
            // with the text "first"; its times are those of the newer event.
            if (kept.eventType == 1 && e.eventType != 1) std::memcpy(next.text, kept.text, sizeof next.text);
            kept = next;
            return;
        }
        events.push_back(e);
    }
    // The pointer goes into the vector and is good until the next Add or Drop.
    FaxEvent* Find(std::uint16_t number) {
        for (FaxEvent& e : events)
            if (e.messageNumber == number) return &e;
        return nullptr;
    }
    // Takes a pointer from Find, whose distance from the start of the vector is the index to
    // erase.
    void Drop(const FaxEvent* e) { events.erase(events.begin() + (e - events.data())); }
};

// Applies "e" to the entry's tags and header summary.
void ApplyEvent(const FaxEvent& e, KWosa_tFileInfo* info) {
    // A reference into the record, so the new tags reach the cabinet when the caller writes the
    // entry back.
    std::uint32_t& tags = info->clientTags;
    bool text = false;
    switch (e.eventType) {
        case 1:
            // Types 1, 2 and 4 leave one of 0x800 and 0x400 set and the other clear: here 0x410
            // becomes 0x810.
            tags = (tags | 0x800) & ~0x400u;
            text = true;
            break;
        case 2:
            tags = (tags & ~0x800u) | 0x400;
            // An empty text leaves the one already in the header alone, whereas type 1 writes its
            // text even when it is empty.
            text = e.text[0] != 0;
            break;
        case 3:
            // Takes away both marks and the read mark, so 0xC10 becomes 0. The fax time is still
            // written below, the text is not.
            tags &= ~(0x800u | 0x400u | QXmsg_ReadTag);
            break;
        case 4:
            tags = (tags & ~0x800u) | 0x400 | QXmsg_ReadTag | 0x4000;
            text = e.text[0] != 0;
            break;
        // Unknown types return before the fax time is copied. ApplyEvents still writes the entry
        // and drops the event as done.
        default:
            return;  // rewritten unchanged
    }
    std::uint8_t* h = info->headerSummary;
    // The summary is an array of bytes that holds a header, so its fields are copied by offset and
    // not through a cast pointer.
    std::memcpy(h + offsetof(QXmsg_tHeader, faxTime), &e.faxTime, 4);
    if (text) {
        // The event brings 21 units and the header field takes 25. The text is cut at 20
        // characters, and the zeros after it wipe what a longer earlier text left there.
        char16_t field[25] = {};
        std::memcpy(field, e.text, sizeof e.text);
        field[20] = 0;
        std::memcpy(h + offsetof(QXmsg_tHeader, faxText), field, sizeof field);
    }
}

// Walks the messages and applies the events. 0, or 55301 when a message's
// information cannot be written or the walk fails.
std::int32_t ApplyEvents(QXmsg_tFolderHandle* folder, EventList& list) {
    KWosa_tFileFilter f = KWosa_NilFileFilter;
    f.category = 1;
    KWosa_tFindHandle find = KWosa_NilFileFindHandle;
    std::int32_t result = 0;
    // The find handle carries the position from call to call. The walk stops early once the events
    // are used up; an event whose message does not turn up stays in the list and is lost when the
    // log is cut.
    while (!list.events.empty()) {
        KWosa_tFileInfo info{};
        int rc = KWosa_FileCabinetFilter(folder->cabinet, &f, kMessageWalkFlags, &find, &info);
        if (rc == KWosa_eFILE_NOT_FOUND) break;
        if (rc != 0) {
            ReportFault("ProcessEvents", "KWosa_FileCabinetFilter", rc, folder);
            result = QXmsg_eFAILED;
            break;
        }
        // Some messages have no number. Without this skip an event with number 0 would be applied
        // to them.
        if (info.msgNumber == 0) continue;
        FaxEvent* e = list.Find(info.msgNumber);
        if (!e) continue;
        ApplyEvent(*e, &info);
        // Written before the event is dropped. A failure ends the walk with QXmsg_eFAILED, which
        // keeps the whole log, so events already written are applied again at the next open.
        if (int urc = KWosa_FileUpdateInfo(folder->cabinet, KWosa_NilFileHandle, &info, u"", kInfoMask);
            urc != 0) {
            ReportFault("ProcessEvents", "KWosa_FileUpdateInfo", urc, folder);
            result = QXmsg_eFAILED;
            break;
        }
        // Folder flags 0x2 and 0x4 ask for this notification. With 0x2 set the value passed is 0;
        // with 0x4 alone it is 1.
        if (e->eventType == 4 && (folder->env.flags & 0x6)) {
            QXmsg_tMsgData data{};
            InfoToMsgData(info, &data);
            unsigned long flag = (folder->env.flags & 0x2) ? 0 : 1;
            if (QXns_MsgNotify(SessionOf(folder), 1, flag, &data) != 0) {
                ReportFault("ProcessEvents", "Read Notification Lost", QXmsg_eFAILED, folder);
                break;
            }
        }
        list.Drop(e);
    }
    if (find != KWosa_NilFileFindHandle) KWosa_FileFindClose(find);
    return result;
}

// Cuts the first "read" bytes of record 3 of the log "name", keeping what was appended after them.
void CutLog(KWosa_tFileHandle file, std::uint32_t read, QXmsg_tFolderHandle* folder) {
    int changed = 0;
    // Failures in this function are reported but not returned: the messages are already updated,
    // and a log left uncut is applied again at the next open.
    if (int rc = SwitchToWriting(file, &changed); rc != 0) {
        ReportFault("ProcessEvents", "KWosa_FileChangeMode", rc, folder);
        return;
    }
    std::uint32_t length = 0;
    const char* step = nullptr;
    // The length is measured again under the write mode, because writers may have appended since
    // ApplyFaxLog measured it. With 60 bytes read and 120 found, the last 60 are the tail to keep.
    if (int rc = FindLogRecord(file, &length, &step); rc != 0) {
        ReportFault("ProcessEvents", step, rc, folder);
        return;
    }
    std::vector<std::uint8_t> tail;
    if (length > read) {
        tail.resize(length - read);
        std::uint32_t got = 0;
        if (int rc =
                KWosa_FileSeekRead(file, read, tail.data(), static_cast<std::uint32_t>(tail.size()), &got);
            rc != 0 || got != tail.size()) {
            ReportFault("ProcessEvents", "KWosa_FileSeekRead", rc ? rc : QXmsg_eFAILED, folder);
            return;
        }
    }
    // Keeps the amount taken away within the record if it is now shorter than what was read.
    std::uint32_t cut = length < read ? length : read;
    // Moves the tail to the start of the record. When nothing was appended the tail is empty, and
    // so is the record afterwards.
    if (int rc = KWosa_FileSeekWrite(file, 0, tail.data(), static_cast<std::uint32_t>(tail.size()),
                                     -static_cast<std::int32_t>(cut));
        rc != 0) {
        ReportFault("ProcessEvents", "KWosa_FileSeekWrite-clearing log file", rc, folder);
        return;
    }
    if (int rc = KWosa_FileFlush(file); rc != 0)
        ReportFault("ProcessEvents", "KWosa_FileSeekWrite-clearing log file", rc, folder);
}

}  // namespace

// A failed cabinet query, log lookup or apply makes the open fail. A log that cannot be opened, or
// whose record 3 cannot be found, is reported and the folder opens without it.
std::int32_t ApplyFaxLog(QXmsg_tFolderHandle* folder) {
    KWosa_tFileInfo cab{};
    if (int rc = KWosa_FileCabinetGetInfo(folder->cabinet, &cab, 0); rc != 0) {
        ReportFault("ProcessEvents", "KWosa_FileCabinetGetInfo", rc, folder);
        return QXmsg_eFAILED;
    }
    QXmsg_tFolderData figures{};
    InfoToFolderData(cab, &figures, false);
    // Without a numbered message or a fax text in the folder there is nothing for an event to
    // change, so the log is not even looked up and keeps its bytes.
    if (figures.lastMessageNumber == 0 || figures.counters[QXmsg_cFaxText] == 0) return 0;
    KWosa_tFileInfo entry{};
    if (int rc = FindUserFile(folder->cabinet, kFaxLogName, nullptr, &entry); rc != 0) {
        if (rc == KWosa_eFILE_NOT_FOUND) return 0;
        ReportFault("ProcessEvents", "KWosa_FileCabinetFilter", rc, folder);
        return QXmsg_eFAILED;
    }
    std::u16string name = UserFileName(entry.fid);
    KWosa_tFileHandle file = KWosa_NilFileHandle;
    // Opened for reading while the events are applied, so fax processes can go on appending;
    // CutLog changes the mode afterwards.
    if (int rc = KWosa_FileOpen(name.c_str(), KWosa_kAccessRead, 0, &file); rc != 0) {
        ReportFault("ProcessEvents", "KWosa_FileOpen", rc, folder);
        return 0;
    }
    // Fixed here for the whole run: it separates the events this open handles from those appended
    // later.
    std::uint32_t length = 0;
    const char* step = nullptr;
    if (int rc = FindLogRecord(file, &length, &step); rc != 0) {
        ReportFault("ProcessEvents", step, rc, folder);
        KWosa_FileClose(file, 0);
        return 0;
    }
    if (length == 0) {
        KWosa_FileClose(file, 0);
        return 0;
    }
    EventList list;
    for (std::uint32_t at = 0; at < length; at += kFaxEventBytes) {
        FaxEvent e{};
        std::uint32_t got = 0;
        int rc = KWosa_FileSeekRead(file, at, &e, kFaxEventBytes, &got);
        if (got < kFaxEventBytes && (rc == 0 || rc == KWosa_eSHORT_READ)) {
            ReportFault("ProcessEvents", "Unexpected bytes read", QXmsg_eFAILED, folder);
            break;
        }
        if (rc != 0) {
            ReportFault("ProcessEvents", "KWosa_FileSeekRead", rc, folder);
            break;
        }
        list.Add(e);
    }
    if (ApplyHook()) ApplyHook()();
    std::int32_t result = ApplyEvents(folder, list);
    // Only an applied log is cut, and only by the bytes that were read.
    if (result == 0) CutLog(file, length, folder);
    if (int rc = KWosa_FileClose(file, 0); rc != 0)
        ReportFault("ProcessEvents", "KWosa_FileClose", rc, folder);
    return result;
}

namespace testing {
void SetAppendHook(std::function<void()> hook) {
    AppendHook() = std::move(hook);
}
void SetApplyHook(std::function<void()> hook) {
    ApplyHook() = std::move(hook);
}
}  // namespace testing

}  // namespace qx::msgstore

using namespace qx::msgstore;

extern "C" std::int32_t QXmsg_CreateUserFile(QXmsg_tFolderHandle* folder, std::uint16_t kind,
                                             char16_t* name) {
    return RunExport("QXmsg_CreateUserFile", [&]() -> std::int32_t {
        // Emptied before the checks, so after a failure the caller finds an empty string and not
        // old content. The pointer itself may be null.
        if (name) name[0] = 0;
        if (!folder) return QXmsg_eINVALID_HANDLE;
        if (kind > 1) return QXmsg_eINVALID_FILETYPE;
        const char16_t* entry_name = kind == 1 ? kFaxLogName : kRecordingsName;
        std::u16string vpath = u"_F" + VolumeOf(folder->path);
        KWosa_tFileHandle file = KWosa_NilFileHandle;
        if (int rc = KWosa_FileCreate(vpath.c_str(), 0, &file); rc != 0) {
            if (rc == KWosa_eDISK_FULL) return QXmsg_eRESOURCE_LIMIT;
            ReportFault("QXmsg_CreateUserFile", "KWosa_FileCreate", rc, folder);
            return QXmsg_eFAILED;
        }
        auto fail = [&](const char* step, int rc) -> std::int32_t {
            ReportFault("QXmsg_CreateUserFile", step, rc, folder);
            KWosa_FileClose(file, KWosa_kCloseDiscard);
            return rc == KWosa_eDISK_FULL ? QXmsg_eRESOURCE_LIMIT : QXmsg_eFAILED;
        };
        KWosa_tFileInfo info{};
        if (int rc = KWosa_FileGetInfo(file, 39, &info); rc != 0) return fail("KWosa_FileGetInfo", rc);
        QXmsg_tMsgData data;
        FillUserFileData(&data, kind == 1 ? kFaxLogSysTags : kRecordingsSysTags, entry_name);
        UserFileInfo(data, entry_name, &info);
        KWosa_tRecInfo ri{};
        if (kind == 1) {
            if (int rc = KWosa_FileRecordCreate(file, kFaxLogRecordType, kFaxLogRecord, 0, &ri, 0); rc != 0)
                return fail("KWosa_FileRecordCreate", rc);
        } else {
            for (int record = 2; record <= 4; ++record) {
                if (int rc = KWosa_FileRecordCreate(file, kRecordingsRecordType, record, 0, &ri, 0); rc != 0)
                    return fail("KWosa_FileRecordCreate", rc);
            }
        }
        // Unlike in CreateLog, a name already in the folder is an ordinary failure here: the new
        // file is discarded and the caller gets QXmsg_eFAILED.
        if (int rc = KWosa_FileAdd(folder->cabinet, file, &info, kInfoMask); rc != 0)
            return fail("KWosa_FileAdd", rc);
        // Built from the id in info, but handed out only after the close has succeeded.
        std::u16string made = UserFileName(info.fid);
        if (int rc = KWosa_FileClose(file, 0); rc != 0) {
            ReportFault("QXmsg_CreateUserFile", "KWosa_FileClose", rc, folder);
            return QXmsg_eFAILED;
        }
        if (name) std::memcpy(name, made.c_str(), (made.size() + 1) * 2);
        return 0;
    });
}

extern "C" std::int32_t QXmsg_DeleteUserFile(QXmsg_tFolderHandle* folder, const char16_t* name) {
    return RunExport("QXmsg_DeleteUserFile", [&]() -> std::int32_t {
        if (!folder) return QXmsg_eINVALID_HANDLE;
        if (!name || !name[0]) return QXmsg_eINVALID_FILE;
        std::size_t n = Len(name);
        // Three characters are the least that leave something behind the two-character prefix.
        if (n > kMaxUserFileNameChars || n < 3) return QXmsg_eINVALID_FILE;
        // Puts back the first character that UserFileName dropped: "_F1.99999" becomes ".1.99999".
        std::u16string text = u"." + std::u16string(name + 2);
        KWosa_tFID fid{};
        if (KWosa_UtilStrToFID(text.c_str(), &fid) != 0) return QXmsg_eINVALID_FILE;
        KWosa_tFileInfo info{};
        // Searches this folder's cabinet, so a file of another folder is not found and is refused.
        // On success info describes the entry for the remove that follows.
        int rc = FindUserFile(folder->cabinet, nullptr, &fid, &info);
        if (rc == 0) rc = KWosa_FileRemove(folder->cabinet, KWosa_NilFileHandle, &info, 0);
        // One switch serves both the lookup and the remove. A missing file and a file held by a
        // writer are answers for the caller and are not reported as faults.
        switch (rc) {
            case 0:
                return 0;
            case KWosa_eFILE_NOT_FOUND:
            case KWosa_eNOT_A_FILE:
            case KWosa_eNO_SUCH_FID:
                return QXmsg_eINVALID_FILE;
            case KWosa_eWRITE_LOCKED:
                return QXmsg_eACCESS_CONFLICT;
            default:
                ReportFault("QXmsg_DeleteUserFile", "KWosa_FileRemove", rc, folder);
                return QXmsg_eFAILED;
        }
    });
}

extern "C" std::int32_t QXmsg_LogFolderEvent(const char16_t* path, const std::uint8_t* event) {
    return RunExport("QXmsg_LogFolderEvent", [&]() -> std::int32_t { return LogFolderEvent(path, event); });
}
