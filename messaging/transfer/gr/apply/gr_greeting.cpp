// GR greetings and the buffered greeting of a user that does not exist yet.
#include <atomic>
#include <cstring>
#include <ctime>
#include <memory>
#include <system_error>

#include <unistd.h>

#include "messaging/transfer/gr/apply/gr_allow.h"
#include "messaging/transfer/gr/apply/qxmta_gr_dispatch.h"
#include "messaging/transfer/gr/apply/qxmta_gr_greeting.h"
#include "messaging/transfer/gr/core/qxmta_gr_record.h"
#include "messaging/transfer/net_client.h"
#include "messaging/transfer/qxmta_registry.h"
#include "messaging/transfer/qxmta_report.h"
#include "platform/base/root.h"
#include "platform/mmfs/kwosa_file.h"
#include "platform/text/text.h"
#include "platform/win/wrappers.h"

namespace qx::transfer::gr {
namespace {

using qx::text::FromUtf8;
using qx::text::ToUtf8;

constexpr unsigned long kModule = QXmta_kModGeneral;
constexpr std::uint16_t kAudioRecordType = 253;
constexpr char kMtaKey[] = "SOFTWARE\\Dravik\\KTRZ\\QXMTA";
constexpr char kTempFolderValue[] = "GreetingTempFolder";
constexpr char kDefaultTempFolder[] = "smtp/incoming";
constexpr const char16_t* kFn = u"QXmta_AddGreeting";

// Read afresh each time AddGreeting takes its lock, so a change by SetGreetingLockTimeoutMs
// applies to the next wait and not to one already running.
std::atomic<std::uint32_t> g_lock_timeout_ms{kGreetingLockTimeoutMs};

// A fault of this export: module 15102, "event", "severity", "status".
void Fault(unsigned long event, unsigned long severity, QXmta_tStatus status, const char16_t* step,
           const std::string& text = {}) {
    // Empty text goes out as a null format. Any other text is passed as an argument to "%s", so a
    // percent sign in a path or name is printed and not read as a format.
    if (text.empty())
        QXmta_vFault(kModule, event, severity, status, kFn, step, nullptr);
    else
        QXmta_vFault(kModule, event, severity, status, kFn, step, "%s", text.c_str());
}

// Reports a failed step and raises it.
[[noreturn]] void Fail(int status, const char16_t* step) {
    // The detailed status goes only into the report. What is thrown is the plain QXmta_eFAILED,
    // which QXmta_AddGreeting catches without reporting it again.
    Fault(54104, 17, static_cast<QXmta_tStatus>(status), step);
    throw QXmta_eFAILED;
}

// Takes the first eight bytes of the stamp in the machine's own byte order: on a little-endian
// machine 05 00 00 00 00 00 00 00 gives 5. memcpy avoids reading the bytes through a misaligned or
// wrongly typed pointer.
std::uint64_t TimeStamp(const _QXmta_GRGreetingRecord& r) {
    std::uint64_t v = 0;
    std::memcpy(&v, r.userTimeStamp, sizeof v);
    return v;
}

std::string Who(const std::u16string& mailbox, const std::u16string& location) {
    return "MailBox: " + ToUtf8(mailbox) + ", LocationID: " + ToUtf8(location);
}

// The greeting file's handle, dropped unless every change was kept.
class GreetingFile {
  public:
    // Runs on the exceptions raised by Fail too, so a step that fails between open and Keep closes
    // the file with the discard flag.
    ~GreetingFile() {
        if (handle_ != KWosa_NilFileHandle) KWosa_FileClose(handle_, KWosa_kCloseDiscard);
    }
    KWosa_tFileHandle* out() { return &handle_; }
    KWosa_tFileHandle get() const { return handle_; }
    // The handle is given up before the close, so the destructor does not close it a second time
    // even when this close fails.
    int Keep() {
        const KWosa_tFileHandle h = handle_;
        handle_ = KWosa_NilFileHandle;
        return KWosa_FileClose(h, 0);
    }

  private:
    KWosa_tFileHandle handle_ = KWosa_NilFileHandle;
};

// Writes the audio of "r" as record (253, number) of "file": the new record
// first, then the old one removed, all kept at once.
void WriteAudio(const _QXmta_GRGreetingRecord& r, const std::u16string& file) {
    GreetingFile f;
    if (int rc = KWosa_FileOpen(file.c_str(), KWosa_kAccessWrite, 0, f.out()); rc != 0)
        Fail(rc, u"KWosa_FileOpen");
    const int subtype = r.recordNumber;
    // Besides telling whether an old record exists, this search sets the position at which the new
    // one is created.
    int rc = KWosa_FileRecordFind(f.get(), kAudioRecordType, subtype, 1, KWosa_kFromFirst);
    const bool found = rc == 0;
    // Not found is the normal case of a first greeting; any other status stops before something is
    // changed.
    if (!found && rc != KWosa_eFILE_REC_NOT_FOUND) Fail(rc, u"KWosa_FileRecordFind");
    // Found: the new record goes right after the old one; else after the last.
    if (rc = KWosa_FileRecordCreate(f.get(), kAudioRecordType, subtype, 0, nullptr, 0); rc != 0)
        Fail(rc, u"KWosa_FileRecordCreate");
    // Local copies, because the load takes their addresses and the record is const. What the load
    // leaves in them is not used.
    std::uint32_t bytes = r.loadWord1, blocks = r.loadWord2;
    const std::u16string path = RecordText(r.filePath);
    if (rc = KWosa_FileLoad(f.get(), 0, path.c_str(), &bytes, &blocks, -1, 69); rc != 0)
        Fail(rc, u"KWosa_FileLoad");
    // Creating the new record moved on from the old one, so it must be searched again before the
    // delete. With old A and new B the order is A, B; occurrence 1 is A, and B remains.
    if (found) {
        // The old record is the first of that number.
        if (rc = KWosa_FileRecordFind(f.get(), kAudioRecordType, subtype, 1, KWosa_kFromFirst); rc != 0)
            Fail(rc, u"KWosa_FileRecordFind");
        if (rc = KWosa_FileRecordDelete(f.get()); rc != 0) Fail(rc, u"KWosa_FileRecordDelete");
    }
    // Nothing is kept before this call, so its failure counts as a failed write like the others.
    if (rc = f.Keep(); rc != 0) Fail(rc, u"KWosa_FileClose");
}

// Checks the record, finds the user by mailbox and location, then either buffers the greeting (no
// such user) or writes the audio and marks it in the user's entry. Failures come back as a status
// or as an exception, so callers go through QXmta_AddGreeting, which turns both into a status.
QXmta_tStatus AddGreeting(const _QXmta_GRGreetingRecord& r) {
    const std::u16string mailbox = RecordText(r.mailbox), location = RecordText(r.location);
    const std::u16string recorded = RecordText(r.recordedAttribute), file_attr = RecordText(r.fileAttribute);
    // IsGRNumber wants 1 to 30 digits: "0042" passes, while an empty text or "42a" is refused.
    if (!IsGRNumber(mailbox) || !IsGRNumber(location)) {
        Fault(54103, 33, QXmta_eFAILED, u"record", "mailbox or location of the greeting is not a number");
        return QXmta_eFAILED;
    }
    // Both names are used as directory attributes below, one to read and one to write, so only
    // pairs from the table may get that far.
    if (!IsKnownGreetingKind(recorded, file_attr)) {
        Fault(54103, 33, QXmta_eFAILED, u"record",
              "not a known greeting kind (" + Who(mailbox, location) + ")");
        return QXmta_eFAILED;
    }
    char16_t stamp[17] = {};
    CLDAPClientResult::BinaryToString(r.userTimeStamp, sizeof r.userTimeStamp, stamp, 17);

    std::unique_ptr<DirClient> client = MakeDirClient();
    if (client == nullptr) {
        Fault(54103, 17, QXmta_eFAILED, u"objLDAPClient.Connect", Who(mailbox, location));
        return QXmta_eFAILED;
    }
    if (unsigned rc = client->Connect(); rc != 0) {
        Fault(54103, 17, rc, u"objLDAPClient.Connect", Who(mailbox, location));
        return QXmta_eFAILED;
    }
    std::vector<DirEntry> found;
    const std::u16string filter = u"(&(objectclass=QUORVANEUSER)(customerid=1)(usermailboxnum=" +
                                  EscapeFilterValue(mailbox) + u")(locationid=" +
                                  EscapeFilterValue(location) + u"))";
    // Reaching the search limit is not an error here, as the entries that did arrive are still
    // counted below.
    if (unsigned rc = client->Search(filter, {u"userid", file_attr}, {}, &found);
        rc != 0 && rc != kDirSearchLimitReached) {
        Fault(54103, 33, rc, u"objLDAPClient.Search", Who(mailbox, location));
        return QXmta_eFAILED;
    }
    // With two or more matches there is no telling whose greeting it is, so none is changed.
    if (found.size() > 1) {
        Fault(54103, 33, 0, u"LDAP entry count",
              "Count: " + std::to_string(found.size()) + ", " + Who(mailbox, location));
        return QXmta_eFAILED;
    }
    if (found.empty()) {
        // The user does not exist here yet: the greeting waits for its "Add".
        UserReplicationBufferHolder holder;
        if (holder.get() == nullptr) {
            Fault(54103, 33, QXmta_eFAILED, u"UserReplicationBuffer::Instance",
                  "greeting not buffered (" + Who(mailbox, location) + ")");
            return QXmta_eFAILED;
        }
        // The buffer element makes its own copy of the audio, so the sender's file is not needed
        // afterwards. If that copy fails, the constructor throws and nothing is added. The 0
        // returned next means accepted, not yet written.
        holder->Add(std::make_shared<UserGreetingBuffer>(r));
        return 0;
    }
    // Gives the first value of an attribute, or an empty string if there is none. The limit counts
    // a terminator: with a limit of 10, 9 units pass and 10 are refused.
    auto first = [&](std::u16string_view name, std::size_t limit) {
        const auto* v = found[0].Find(name);
        std::u16string s = v && !v->empty() ? (*v)[0] : std::u16string();
        if (s.size() >= limit) {
            Fault(54103, 33, QXmta_eFAILED, u"LDAP entry",
                  ToUtf8(name) + " too long (" + Who(mailbox, location) + ")");
            throw QXmta_eFAILED;
        }
        return s;
    };
    const std::u16string user_id = first(u"userid", kQXmtaGreetingUserIdUnits);
    const std::u16string file = first(file_attr, kQXmtaGreetingFileUnits);
    const std::u16string lock_name = file + kGreetingLockSuffix;
    // The lock is named after the greeting file, so writers of the same file take turns. It is
    // held until the function returns and so covers the directory update as well. A wait that runs
    // out raises WaitTimeoutError.
    Wrappers::CreateAndWaitMutex lock(lock_name.c_str(), g_lock_timeout_ms.load());
    // The audio comes before the directory: if it cannot be written, the exception leaves the
    // user's entry untouched.
    WriteAudio(r, file);
    const std::u16string name = u"userid=" + EscapeDNValue(user_id);
    // Names and values are matched by position, so a new attribute needs its value at the same
    // place in the list below.
    const std::vector<std::u16string> attributes = {recorded, u"usertimelastmodified", u"usertimestamp"};
    const std::vector<std::vector<std::u16string>> values = {
        {u"1"}, {RecordText(r.lastModified)}, {std::u16string(stamp)}};
    if (unsigned rc = client->Update(name, attributes, values, 1); rc != 0) {
        Fault(54103, 33, rc, u"objLDAPClient.Update", "szRDN: " + ToUtf8(name));
        return QXmta_eFAILED;
    }
    return 0;
}

}  // namespace

// Both names must match within one row, case included; a recorded attribute from one kind with a
// file attribute from another is refused.
bool IsKnownGreetingKind(std::u16string_view recorded, std::u16string_view file) {
    for (const GreetingKind& k : kGreetingKinds)
        if (k.recorded == recorded && k.file == file) return true;
    return false;
}

void SetGreetingLockTimeoutMs(std::uint32_t ms) {
    g_lock_timeout_ms.store(ms);
}

// Gives the folder for buffered audio, creating it if needed. An unreadable or empty setting
// leaves the default in place.
std::filesystem::path GreetingTempFolder() {
    char value[1024] = {};
    std::string folder = kDefaultTempFolder;
    if (QXmta_GetRegistryString(kMtaKey, kTempFolderValue, value, sizeof value) == 0 && value[0] != '\0') {
        const std::filesystem::path p(value);
        bool up = false;
        // Whole path parts are compared: "smtp/../x" is refused, but "smtp/a..b" is not.
        for (const auto& part : p)
            if (part == "..") up = true;
        if (p.is_absolute() || up)
            QXmta_vFault(kModule, 54104, 33, QXmta_eFAILED, u"GreetingTempFolder", u"registry",
                         "GreetingTempFolder must be a folder under the root; the default is used");
        else
            folder = value;
    }
    std::filesystem::path path = qx::RootPath(folder);
    std::error_code ec;
    // An error is not reported here; if the folder is missing, the copy in the UserGreetingBuffer
    // constructor fails and reports it.
    std::filesystem::create_directories(path, ec);
    return path;
}

// Expects the user's entry to exist by now: a greeting whose user is still not found is simply
// buffered again and counts as 0. One failure does not stop the rest, and the first one is
// returned: 0, 5, 7 gives 5.
QXmta_tStatus ReplayBufferedGreetings(const KeyBuf& key) {
    QXmta_tStatus first = 0;
    try {
        UserReplicationBufferHolder holder;
        if (holder.get() == nullptr) return 0;
        for (const auto& element : holder->Get(key)) {
            // The buffer may hold elements of other kinds under the same key; the cast yields null
            // for them and they are skipped.
            auto* greeting = dynamic_cast<UserGreetingBuffer*>(element.get());
            if (greeting == nullptr) continue;
            const QXmta_tStatus rc = greeting->AddToDB(0);
            if (rc != 0 && first == 0) first = rc;
        }
        return first;
    } catch (...) {
        QXmta_vFault(kModule, 54103, 33, QXmta_eEXCEPTION, u"ReplayBufferedGreetings", nullptr,
                     "Unexpected exception");
        return QXmta_eEXCEPTION;
    }
}

}  // namespace qx::transfer::gr

using qx::transfer::gr::RecordText;

// Takes over the record but swaps its file path for a private copy. If anything throws, the
// destructor does not run, so the sender's file, still named in record_, is not deleted.
UserGreetingBuffer::UserGreetingBuffer(const _QXmta_GRGreetingRecord& record) : record_(record) {
    using qx::transfer::gr::TimeStamp;
    const std::u16string recorded = RecordText(record.recordedAttribute);
    const std::u16string mailbox = RecordText(record.mailbox), location = RecordText(record.location);
    // Only a known kind and digit-only numbers name the file (QXmta_AddGreeting checks them first).
    if (!qx::transfer::gr::IsKnownGreetingKind(recorded, RecordText(record.fileAttribute)) ||
        !qx::transfer::gr::IsGRNumber(mailbox) || !qx::transfer::gr::IsGRNumber(location)) {
        QXmta_vFault(QXmta_kModGeneral, 54104, 33, QXmta_eFAILED, u"UserGreetingBuffer", u"record",
                     "not a known greeting kind or not a number");
        throw QXmta_eFAILED;
    }
    // The process id and a counter keep two elements of one kind, location,
    // mailbox, second and stamp (the older of which the buffer may keep) from
    // sharing a copy: each element owns its own file.
    static std::atomic<unsigned> serial{0};
    // For location 7, mailbox 42, second 1700000000, stamp 5, process 99 and counter 0 the name
    // ends in "_7_42_17000000005_99_0.tmp".
    const std::string name =
        qx::text::ToUtf8(recorded) + "_" + qx::text::ToUtf8(location) + "_" + qx::text::ToUtf8(mailbox) +
        "_" + std::to_string(static_cast<long long>(std::time(nullptr))) + std::to_string(TimeStamp(record)) +
        "_" + std::to_string(::getpid()) + "_" + std::to_string(serial.fetch_add(1)) + ".tmp";
    const std::filesystem::path temp = qx::transfer::gr::GreetingTempFolder() / name;
    const std::u16string temp16 = qx::text::FromUtf8(temp.string());
    const std::filesystem::path source(qx::text::ToUtf8(RecordText(record.filePath)));
    std::error_code ec;
    // copy_file without options fails when the target exists, so a leftover must go first. The
    // result of this removal is cleared, or it would pass for a copy error.
    std::filesystem::remove(temp, ec);  // a leftover of an earlier process of this id
    ec.clear();
    // The path must fit the record's field with its terminator; otherwise the record would not
    // name the copy.
    if (temp16.size() >= kQXmtaGreetingPathUnits)
        ec = std::make_error_code(std::errc::filename_too_long);
    else
        std::filesystem::copy_file(source, temp, ec);
    if (ec) {
        QXmta_vFault(QXmta_kModGeneral, 54104, 33, static_cast<unsigned long>(ec.value()),
                     u"UserGreetingBuffer", u"KWosa_FileCopy", "PathGreetingFile: %s", temp.string().c_str());
        throw QXmta_eFAILED;
    }
    // From here on the element owns the file that record_ names, and the destructor removes it.
    qx::transfer::gr::SetRecordText(record_.filePath, temp16);
}

// The copy lives as long as the element, so it must not be dropped before AddToDB has returned.
// The error code form of remove keeps the destructor from throwing when the file is already gone.
UserGreetingBuffer::~UserGreetingBuffer() {
    std::error_code ec;
    std::filesystem::remove(std::filesystem::path(qx::text::ToUtf8(RecordText(record_.filePath))), ec);
}

// Takes the same path as a fresh greeting, with all its checks, and reads the audio from the
// private copy. The argument is not used.
QXmta_tStatus UserGreetingBuffer::AddToDB(std::uint32_t) {
    return QXmta_AddGreeting(&record_);
}

// Location first, then mailbox; the key given to ReplayBufferedGreetings must be built in the same
// order.
KeyBuf UserGreetingBuffer::GetKey() {
    return KeyBuf{RecordText(record_.location), RecordText(record_.mailbox)};
}

std::u16string UserGreetingBuffer::GetName() {
    return RecordText(record_.recordedAttribute);
}

std::uint64_t UserGreetingBuffer::GetTime() {
    return qx::transfer::gr::TimeStamp(record_);
}

// No exception leaves this C entry point: each one becomes a status.
extern "C" QXMTA_EXPORT QXmta_tStatus QXmta_AddGreeting(const _QXmta_GRGreetingRecord* record) {
    if (record == nullptr) return QXmta_eBAD_ARGUMENT;
    try {
        return qx::transfer::gr::AddGreeting(*record);
    } catch (const Wrappers::CreateAndWaitMutex::WaitTimeoutError&) {
        // A lock timeout has not been reported where it arose, unlike the failures raised by Fail,
        // so it is reported here.
        QXmta_vFault(QXmta_kModGeneral, 54103, 33, QXmta_eFAILED, u"QXmta_AddGreeting", u"",
                     "Wrappers::CreateAndWaitMutex::WaitTimeoutError");
        return QXmta_eFAILED;
    } catch (QXmta_tStatus) {
        return QXmta_eFAILED;  // reported where it was raised
    } catch (...) {
        QXmta_vFault(QXmta_kModGeneral, 54103, 33, QXmta_eEXCEPTION, u"QXmta_AddGreeting", u"",
                     "Unexpected exception");
        return QXmta_eEXCEPTION;
    }
}
