// Remote users in the directory and their spoken names.
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "messaging/transfer/mta_text.h"
#include "messaging/transfer/net_client.h"
#include "messaging/transfer/qxmta_registry.h"
#include "messaging/transfer/qxmta_report.h"
#include "messaging/transfer/routing/qxmta_remote_users.h"
#include "platform/mmfs/kwosa_file.h"
#include "platform/obm/qxobm.h"
#include "platform/text/text.h"
#include "platform/win/named_mutex.h"

namespace qx::transfer {
namespace {

using Strings = std::vector<std::u16string>;

// Stands in the search filters of this file as the object class, so entries of other classes are
// not found, updated or deleted here.
constexpr char16_t kClass[] = u"QUORVANEUSER";
// Compared as text with user ids of 32 digits. QXmta_DeleteRU and QXru_updateRUTimeStamp return 0
// for this id without changing an entry.
constexpr char16_t kNoUser[] = u"00000000000000000000000000000000";
// QXobm_CreateSystemFile and QXobm_DeleteSystemFile must get the same kind, or AddRU could not
// remove the file it has just created.
constexpr unsigned kSpokenNameKind = 0;
constexpr std::uint16_t kAudioRecord = 253;

void Fault(unsigned long severity, std::uint32_t status, const char16_t* function, const char16_t* step,
           const std::string& text) {
    // The text goes in as an argument of "%s", not as the format itself, because it can hold
    // caller data in which a percent sign would be read as a conversion.
    QXmta_vFault(QXmta_kModGeneral, QXmta_kEvCallFailed, severity, status, function, step, "%s",
                 text.c_str());
}

// Turns a null argument into empty text, since building a std::u16string from a null pointer is
// undefined behaviour.
std::u16string Text(const char16_t* s) {
    return s == nullptr ? std::u16string() : std::u16string(s);
}

std::string Now() {
    // Seconds of the system clock in decimal digits, the form in which "userrulasttimeaccessed" is
    // stored.
    return std::to_string(static_cast<unsigned>(std::time(nullptr)));
}

std::u16string Now16() {
    return qx::text::FromUtf8(Now());
}

// The client's text form of a user id: 32 upper-case hexadecimal digits.
std::u16string IdText(const QXru_tUserId& id) {
    static const char16_t digits[] = u"0123456789ABCDEF";
    std::u16string out;
    for (std::uint8_t b : id.bytes) {
        // The high half of the byte comes first: 0x3A gives "3" (0x3A >> 4 is 3) and then "A"
        // (0x3A & 15 is 10). 16 bytes therefore make exactly 32 digits.
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// The reverse of IdText: two digits make one byte, so "3A" gives 58. Any length but 32 is refused
// before a byte is written; a bad digit pair further on returns false with the earlier bytes
// already stored, so "id" must not be used after false.
bool IdFromText(const std::u16string& text, QXru_tUserId* id) {
    if (text.size() != 32) return false;
    for (int i = 0; i < 16; ++i) {
        auto n = qx::text::ParseUInt(text.substr(2 * i, 2), 16);
        if (!n) return false;
        id->bytes[i] = static_cast<std::uint8_t>(*n);
    }
    return true;
}

// The first value of an attribute. A missing attribute and one without values both give empty
// text, so callers cannot tell the two apart.
std::u16string First(const DirEntry& e, const char16_t* name) {
    const auto* v = e.Find(name);
    return v == nullptr || v->empty() ? std::u16string() : v->front();
}

// A connected client, or null with *status set.
std::unique_ptr<DirClient> Connect(unsigned* status) {
    std::unique_ptr<DirClient> client = MakeDirClient();
    if (client == nullptr) {
        *status = QXmta_eFAILED;
        return nullptr;
    }
    *status = client->Connect();
    if (*status != 0) return nullptr;
    // Each call works with a new client, so the limit has to be set here; it then holds for every
    // search made through this function.
    client->SetSearchRetLimit(kDirPageEntries);
    return client;
}

// "8-bit text" as UTF-16, cut at "limit" characters. False when it is no valid text.
bool Widen(const char* text, std::size_t limit, std::u16string* out) {
    // Set by FromUtf8 when it had to substitute something in the input. Such text is refused,
    // because the altered form would otherwise be stored in the directory as if the caller had
    // sent it.
    bool replaced = false;
    *out = qx::text::FromUtf8(text == nullptr ? "" : text, &replaced);
    if (replaced) return false;
    // Text that is too long is shortened, not refused: with a limit of 63, a last name of 70
    // characters keeps its first 63. Null input has become empty text by now and passes.
    if (out->size() > limit) out->resize(limit);
    return true;
}

// Customer 7, mailbox 1234 and location 55 give
// "(&(objectclass=QUORVANEUSER)(usermailboxnum=1234)(locationid=55)(customerid=7))". The entry
// type is not part of the filter, so entries of types other than 16 can match too; QXru_UpdateRU
// then decides by type what is written.
std::u16string IdentityFilter(const std::u16string& mailbox, const std::u16string& location,
                              std::uint32_t customer) {
    return u"(&(objectclass=" + std::u16string(kClass) + u")(usermailboxnum=" + EscapeFilterValue(mailbox) +
           u")(locationid=" + EscapeFilterValue(location) + u")(customerid=" +
           qx::text::FormatUInt(customer) + u"))";
}

void RemoveTempFile(const char16_t*) {
    // The caller removes its file.
}

// Holds the machine-wide lock of one remote user's identity.
class IdentityLock {
  public:
    // Blocks without a time limit until the identity is free. The name is made of the parts
    // themselves, for example "QXmta_RemoteUser_7_1234_55", so different identities do not wait
    // for each other. Both texts must have passed IsDigitString, as a backslash has a special
    // meaning in a mutex name.
    IdentityLock(std::uint32_t customer, const std::u16string& mailbox, const std::u16string& location) {
        std::u16string name =
            u"QXmta_RemoteUser_" + qx::text::FormatUInt(customer) + u"_" + mailbox + u"_" + location;
        handle_ = CreateMutexW(nullptr, FALSE, name.c_str());
        if (handle_ != nullptr) {
            DWORD r = WaitForSingleObject(handle_, INFINITE);
            // An abandoned mutex also belongs to this thread now: its last owner ended without
            // releasing it. Not counting that as owned would leave it unreleased here and make the
            // call fail.
            owned_ = r == WAIT_OBJECT_0 || r == WAIT_ABANDONED;
        }
    }
    ~IdentityLock() {
        // A mutex can be released only by the thread that owns it, so the lock object must be
        // destroyed on the thread that made it, and a wait that failed must not lead to a release.
        if (owned_) ReleaseMutex(handle_);
        if (handle_ != nullptr) CloseHandle(handle_);
    }
    bool held() const { return owned_; }

  private:
    HANDLE handle_ = nullptr;
    bool owned_ = false;
};

// Creates the system file first, fills it from "spoken" if there is one, and adds the directory
// entry last, so that the entry can name a file that already exists. The caller holds the
// IdentityLock and has found no entry for the identity.
QXmta_tStatus AddRU(std::uint32_t customer, const std::u16string& mailbox, const std::u16string& location,
                    const std::u16string& last, const std::u16string& first, const std::u16string& extension,
                    const std::u16string& spoken, bool access) {
    char16_t file[kObmIdChars] = {};
    int rc = QXobm_CreateSystemFile(customer, kSpokenNameKind, file);
    // Nothing exists yet at this point, so there is nothing to discard.
    if (rc != 0) return static_cast<QXmta_tStatus>(rc);
    // A failure from here on removes the new system file again.
    auto discard = [&](QXmta_tStatus status) {
        QXobm_DeleteSystemFile(customer, kSpokenNameKind, file);
        return status;
    };
    if (!spoken.empty()) {
        if (QXmta_tStatus s = CopySpokenName(spoken.c_str(), file); s != 0) return discard(s);
    }
    unsigned status = 0;
    auto client = Connect(&status);
    if (client == nullptr) {
        Fault(QXmta_kSev17, status, u"QXru_AddRU", u"objLDAPClient.Connect", "");
        return discard(status);
    }
    // "names", "values" and the trace labels below are matched by position, 14 of each. An
    // attribute added to one must be added at the same place in the other two; the trace loop runs
    // over the values and would read past the end of shorter labels.
    const Strings names = {u"userextensiondn",
                           u"usercallbackdn",
                           u"locationid",
                           u"usermailboxnum",
                           u"spokennamerecorded",
                           u"spokennamepath",
                           u"userrulasttimeaccessed",
                           u"entrytype",
                           u"userdnautologon",
                           u"mailboxid",
                           u"surname",
                           u"givenname",
                           u"customerid",
                           u"existingentry"};
    // The extension is stored twice, as extension and as callback number. "spokennamepath" gets
    // the new system file even when no spoken name was given; "spokennamerecorded" tells whether
    // one was copied into it. Without "access" the time stamp starts as 0.
    const Strings values = {extension,
                            extension,
                            location,
                            mailbox,
                            spoken.empty() ? u"0" : u"1",
                            file,
                            access ? Now16() : u"0",
                            u"16",
                            u"0",
                            u"-1",
                            last,
                            first,
                            qx::text::FormatUInt(customer),
                            u"1"};
    // The client takes a list of values for each attribute, so every single value is wrapped in a
    // list of its own.
    std::vector<Strings> lists;
    for (const auto& v : values) lists.push_back({v});
    status = client->Add(u"userid=FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF", names, lists, 0);
    static const char* const labels[] = {
        "QX_aUserExtensionDN        ", "QX_aUserCallbackDN         ", "QX_aLocationId             ",
        "QX_aUserMailboxNum         ", "QX_aSpokenNameRecorded     ", "QX_aSpokenNamePath         ",
        "QX_aUserRULastTimeAccessed ", "QX_aEntryType              ", "QX_aUserDNAutoLogon        ",
        "QX_aMailboxId              ", "QX_aSurname                ", "QX_aGivenName              ",
        "QX_aCustomerId             ", "QX_aExistingEntry          "};
    // Traced before the status is checked, so the values of a refused entry can be read in the
    // trace as well.
    for (std::size_t i = 0; i < values.size(); ++i)
        QXmta_vTrace(QXmta_kModGeneral, "%s = [%s]", labels[i], Narrow(values[i].c_str()).c_str());
    if (status != 0) {
        QXmta_vTrace(QXmta_kModGeneral, "(QXru_AddRU) temp remote user not added, rc=%u", status);
        return discard(status);
    }
    QXmta_vTrace(QXmta_kModGeneral, "(QXru_AddRU) temp remote user added.");
    if (!spoken.empty()) {
        QXmta_vTrace(QXmta_kModGeneral, "(QXru_AddRU) temp remote user added - removetempfile %s",
                     Narrow(spoken.c_str()).c_str());
        RemoveTempFile(spoken.c_str());
    }
    return 0;
}

// Finds the entry by its old or current identity and then updates it or adds a new one: one match
// goes to QXru_UpdateRU, none to AddRU, several are an error. A rename whose old entry is not
// found ends in an add under the new identity.
QXmta_tStatus AddUpdateRU(std::uint32_t customer, const std::u16string& mailbox,
                          const std::u16string& location, const std::u16string& last,
                          const std::u16string& first, const std::u16string& extension,
                          const std::u16string& old_mailbox, const std::u16string& old_location,
                          const std::u16string& spoken) {
    const std::string where = "Mbox: " + Narrow(mailbox.c_str()) + ", Loc: " + Narrow(location.c_str());
    // Both old parts are needed. If only one is given, the call counts as an ordinary add or
    // update and the old part is ignored.
    const bool renamed = !old_mailbox.empty() && !old_location.empty();
    // Must come before the filter and the mutex name are built, as both contain these texts. The
    // old identity is checked only for a rename, since it is not used otherwise.
    if (!IsDigitString(mailbox.c_str()) || !IsDigitString(location.c_str()) ||
        (renamed && (!IsDigitString(old_mailbox.c_str()) || !IsDigitString(old_location.c_str())))) {
        Fault(QXmta_kSev17, QXmta_eBAD_ARGUMENT, u"AddUpdateRU", u"digits", where);
        return QXmta_eBAD_ARGUMENT;
    }
    unsigned status = 0;
    auto client = Connect(&status);
    if (client == nullptr) {
        Fault(QXmta_kSev17, status, u"AddUpdateRU", u"objLDAPClient.Connect", where);
        return status;
    }
    const std::u16string filter = renamed ? IdentityFilter(old_mailbox, old_location, customer)
                                          : IdentityFilter(mailbox, location, customer);
    // A rename does not count as an access: an existing entry keeps its time stamp, and an entry
    // added because the old one was not found starts with 0.
    const bool access = !renamed;
    QXmta_vTrace(QXmta_kModGeneral, "(AddUpdateRU) szLDAPFilter %s", Narrow(filter.c_str()).c_str());
    // Search and add of one identity are one step for every process.
    IdentityLock lock(customer, mailbox, location);
    // The lock lasts until this function returns, so it also covers the update or add below.
    // Without it, two callers could both find no entry and both add one.
    if (!lock.held()) {
        Fault(QXmta_kSev17, QXmta_eFAILED, u"AddUpdateRU", u"CreateMutex", where);
        return QXmta_eFAILED;
    }
    std::vector<DirEntry> entries;
    status = client->Search(filter, {u"userid"}, u"", &entries);
    // A search stopped at its limit is let through, so that the entry count below decides the
    // outcome.
    if (status != 0 && status != kDirSearchLimitReached) {
        Fault(QXmta_kSev17, status, u"AddUpdateRU", u"objLDAPClient.Search", where);
        return QXmta_eFAILED;
    }
    if (entries.size() == 1) {
        QXru_tUserId id{};
        if (!IdFromText(First(entries[0], u"userid"), &id)) {
            Fault(QXmta_kSev17, QXmta_eFAILED, u"AddUpdateRU", u"userid", where);
            return QXmta_eFAILED;
        }
        return QXru_UpdateRU(id, last.c_str(), first.c_str(), extension.c_str(), mailbox.c_str(),
                             location.c_str(), spoken.c_str(), access ? 1 : 0);
    }
    // With several matches it is unknown which entry is meant, so none is changed.
    if (entries.size() > 1) {
        Fault(QXmta_kSev17, QXmta_eFAILED, u"AddUpdateRU", u"LDAP entry count",
              "Count: " + std::to_string(entries.size()) + ", " + where);
        return QXmta_eFAILED;
    }
    // Asked only when an entry is about to be added, so updates of existing entries go on
    // regardless. A non-zero result is returned before AddRU creates its system file.
    if (QXmta_tStatus s = QXmta_IsDBSizeThresholdExceeded(""); s != 0) return s;
    return AddRU(customer, mailbox, location, last, first, extension, spoken, access);
}

// Closes what CopySpokenName opened.
struct OpenFile {
    // The nil handle marks a file that was not opened, which the destructor leaves alone.
    // CopySpokenName can thus stop after any step without closing anything itself.
    KWosa_tFileHandle handle = KWosa_NilFileHandle;
    ~OpenFile() {
        if (handle != KWosa_NilFileHandle) KWosa_FileClose(handle, 0);
    }
};

}  // namespace

bool IsDigitString(const char16_t* text) {
    if (text == nullptr || *text == 0) return false;
    std::size_t n = 0;
    // "n" is the index of the current character: 30 digits end with n at 29 and pass, while a 31st
    // is met with n at 30 and refused. Signs, spaces and digits outside 0 to 9 fail too.
    for (; text[n] != 0; ++n)
        if (text[n] < u'0' || text[n] > u'9' || n >= QXru_kNumberChars) return false;
    return true;
}

// Each step runs only while "rc" is 0, and the first failure is returned. The source record is
// looked up before the destination is opened, so a source without an audio record leaves the
// destination as it was. The destination must already hold such a record, or its lookup ends the
// copy.
QXmta_tStatus CopySpokenName(const char16_t* source, const char16_t* destination) {
    OpenFile in, out;
    int rc = KWosa_FileOpen(source, KWosa_kAccessRead, 0, &in.handle);
    if (rc == 0) rc = KWosa_FileRecordFind(in.handle, kAudioRecord, -1, 1, 1);
    if (rc == 0) rc = KWosa_FileOpen(destination, KWosa_kAccessWrite, 0, &out.handle);
    if (rc == 0) rc = KWosa_FileRecordFind(out.handle, kAudioRecord, -1, 1, 1);
    // The delete and the copy are given no record type; they rely on the two lookups above having
    // found the records.
    if (rc == 0) rc = KWosa_FileRecordDelete(out.handle);
    if (rc == 0) rc = KWosa_FileRecordCopy(in.handle, out.handle, 0, 2);
    return static_cast<QXmta_tStatus>(rc);
}

}  // namespace qx::transfer

using namespace qx::transfer;

extern "C" {

QXmta_tStatus QXmta_AddUpdateRU(std::uint32_t customer, const char* mailbox, const char* location,
                                const char* last_name, const char* first_name, const char* extension,
                                const char* spoken_name_file) {
    std::u16string mbox, loc, last, first;
    if (!Widen(mailbox, QXru_kNumberChars, &mbox) || !Widen(location, QXru_kNumberChars, &loc) ||
        !Widen(last_name, QXru_kNameChars, &last) || !Widen(first_name, QXru_kNameChars, &first)) {
        Fault(QXmta_kSev17, QXmta_eFAILED, u"QXmta_AddUpdateRU", u"mbstowcs", "");
        return QXmta_eFAILED;
    }
    // The extension and the file name are passed on as they came, because QXmta_AddUpdateRUEx
    // converts them itself. The empty old identity makes this an ordinary add or update, which
    // also sets the access time.
    return QXmta_AddUpdateRUEx(customer, mbox.c_str(), loc.c_str(), last.c_str(), first.c_str(), extension,
                               u"", u"", spoken_name_file);
}

QXmta_tStatus QXmta_AddUpdateRUEx(std::uint32_t customer, const char16_t* mailbox, const char16_t* location,
                                  const char16_t* last_name, const char16_t* first_name,
                                  const char* extension, const char16_t* old_mailbox,
                                  const char16_t* old_location, const char* spoken_name_file) {
    // Exceptions are turned into a status here, as they must not pass through a C interface to
    // callers that may be unable to handle them.
    try {
        std::u16string ext, spoken;
        if (!Widen(extension, QXru_kNumberChars, &ext) ||
            !Widen(spoken_name_file, QXru_kNumberChars, &spoken)) {
            Fault(QXmta_kSev17, QXmta_eFAILED, u"QXmta_AddUpdateRUEx", u"mbstowcs", "");
            return QXmta_eFAILED;
        }
        QXmta_tStatus status =
            AddUpdateRU(customer, Text(mailbox), Text(location), Text(last_name), Text(first_name), ext,
                        Text(old_mailbox), Text(old_location), spoken);
        // Reported on top of what the inner step may have reported itself, because some failures
        // below, such as one from the size check, are returned without a report.
        if (status != 0)
            Fault(QXmta_kSev33, status, u"QXmta_AddUpdateRUEx", u"AddUpdateRU",
                  Narrow(mailbox) + ", " + Narrow(old_mailbox) + ", " + Narrow(spoken.c_str()));
        return status;
    } catch (...) {
        QXmta_vFault(QXmta_kModGeneral, QXmta_kEvGRStep, QXmta_kSev17, QXmta_eEXCEPTION,
                     u"QXmta_AddUpdateRUEx", u"", "Unexpected exception");
        return QXmta_eEXCEPTION;
    }
}

// Writes the given values into the entry with this user id. Type 16 gets all attributes; types 32
// and 40 get only the spoken-name flag, the access time and "existingentry". For type 16, null or
// empty texts are written as empty values, so callers must pass the full set and not just what
// changed.
QXmta_tStatus QXru_UpdateRU(QXru_tUserId user, const char16_t* last_name, const char16_t* first_name,
                            const char16_t* extension, const char16_t* mailbox, const char16_t* location,
                            const char16_t* spoken_name_file, std::uint32_t update_access_time) {
    try {
        const std::u16string id = IdText(user);
        unsigned status = 0;
        auto client = Connect(&status);
        if (client == nullptr) {
            Fault(QXmta_kSev17, status, u"QXru_UpdateRU", u"objLDAPClient.Connect", "");
            return status;
        }
        const std::u16string filter =
            u"(&(objectclass=" + std::u16string(kClass) + u")(userid=" + EscapeFilterValue(id) + u"))";
        QXmta_vTrace(QXmta_kModGeneral, "(QXru_UpdateRU) szLDAPFilter %s", Narrow(filter.c_str()).c_str());
        std::vector<DirEntry> entries;
        status = client->Search(filter, {u"entrytype", u"spokennamepath"}, u"", &entries);
        if (status != 0) {
            Fault(QXmta_kSev17, status, u"QXru_UpdateRU", u"objLDAPClient.Search", "");
            return status;
        }
        // Zero or several matches are reported, but the result is 0 and nothing is written.
        if (entries.size() != 1) {
            Fault(QXmta_kSev17, 0, u"QXru_UpdateRU", u"LDAP entry count",
                  "Count: " + std::to_string(entries.size()) + ", UserID: " + Narrow(id.c_str()));
            return 0;
        }
        const std::u16string type = First(entries[0], u"entrytype");
        std::u16string path = First(entries[0], u"spokennamepath");
        if (path.size() > QXru_kNumberChars) path.resize(QXru_kNumberChars);
        const std::u16string spoken = Text(spoken_name_file);
        const bool access = update_access_time != 0;
        // An entry of any other type, or without one, is left unchanged, and the call fails.
        if (type != u"16" && type != u"32" && type != u"40") {
            status = QXmta_eFAILED;
        } else {
            bool recorded = !spoken.empty();
            if (recorded) {
                // Without a system file there is nowhere to copy the spoken name to. The call ends
                // here, before any attribute is written.
                if (path.empty()) return QXmta_eFAILED;
                // The audio is copied before the directory is updated, so that
                // "spokennamerecorded" is set to 1 only after a successful copy.
                if (QXmta_tStatus s = CopySpokenName(spoken.c_str(), path.c_str()); s != 0) return s;
            }
            Strings names;
            Strings values;
            // Adds name and value together, which keeps the two lists the same length and in the
            // same order for the update.
            auto put = [&](const char16_t* n, const std::u16string& v) {
                names.emplace_back(n);
                values.push_back(v);
            };
            if (type == u"16") {
                put(u"givenname", Text(first_name));
                put(u"surname", Text(last_name));
                put(u"userextensiondn", Text(extension));
                put(u"usercallbackdn", Text(extension));
                put(u"locationid", Text(location));
                put(u"usermailboxnum", Text(mailbox));
                put(u"userdnautologon", u"0");
                // Without a new spoken name the flag becomes 0 when the access time is also
                // updated. In a rename without a spoken name both conditions are false, and the
                // flag keeps its value.
                if (access || recorded) put(u"spokennamerecorded", recorded ? u"1" : u"0");
            } else {
                put(u"spokennamerecorded", recorded ? u"1" : u"0");
            }
            if (access) put(u"userrulasttimeaccessed", Now16());
            put(u"existingentry", u"1");
            std::vector<Strings> lists;
            for (const auto& v : values) lists.push_back({v});
            status = client->Update(u"userid=" + id, names, lists, 0);
        }
        if (status == 0)
            QXmta_vTrace(QXmta_kModGeneral, "(QXru_UpdateRU) User updated.");
        else
            QXmta_vTrace(QXmta_kModGeneral, "(QXru_UpdateRU) User not updated, rc=%u.", status);
        if (!spoken.empty()) {
            QXmta_vTrace(QXmta_kModGeneral, "(QXru_UpdateRU) RemoveTempFile %s.",
                         Narrow(spoken.c_str()).c_str());
            RemoveTempFile(spoken.c_str());
        }
        return status;
    } catch (...) {
        QXmta_vFault(QXmta_kModGeneral, QXmta_kEvGRStep, QXmta_kSev17, QXmta_eEXCEPTION, u"QXru_UpdateRU",
                     u"", "Unexpected exception");
        return QXmta_eEXCEPTION;
    }
}

// Deletes the type-16 entry of an identity in two steps: a search gives the user id, and the
// delete goes by that id. Entries of types 32 and 40, which QXru_UpdateRU does accept, are kept
// out by the filter.
QXmta_tStatus QXmta_DeleteRU(std::uint32_t customer, const char16_t* mailbox, const char16_t* location) {
    try {
        const std::string where = "Mbox: " + Narrow(mailbox) + ", Loc: " + Narrow(location);
        if (!IsDigitString(mailbox) || !IsDigitString(location)) {
            Fault(QXmta_kSev17, QXmta_eBAD_ARGUMENT, u"DeleteRU", u"digits", where);
            return QXmta_eBAD_ARGUMENT;
        }
        unsigned status = 0;
        auto client = Connect(&status);
        if (client == nullptr) {
            Fault(QXmta_kSev17, status, u"DeleteRU", u"objLDAPClient.Connect", where);
            // The caller gets the general failure; the directory's own status appears only in the
            // report.
            return QXmta_eFAILED;
        }
        const std::u16string filter = u"(&(objectclass=" + std::u16string(kClass) +
                                      u")(entrytype=16)(usermailboxnum=" + EscapeFilterValue(Text(mailbox)) +
                                      u")(locationid=" + EscapeFilterValue(Text(location)) +
                                      u")(customerid=" + qx::text::FormatUInt(customer) + u"))";
        QXmta_vTrace(QXmta_kModGeneral, "(DeleteRU) szLDAPFilter %s", Narrow(filter.c_str()).c_str());
        std::vector<DirEntry> entries;
        status = client->Search(filter, {u"userid"}, u"", &entries);
        if (status != 0 && status != kDirSearchLimitReached) {
            Fault(QXmta_kSev17, status, u"QXmta_DeleteRU", u"objLDAPClient.Search", where);
            return QXmta_eFAILED;
        }
        // An entry that does not exist counts as deleted, so repeating a delete succeeds.
        if (entries.empty()) return 0;
        if (entries.size() > 1) {
            Fault(QXmta_kSev17, QXmta_eFAILED, u"DeleteRU", u"LDAP entry count",
                  "Count: " + std::to_string(entries.size()) + ", " + where);
            return QXmta_eFAILED;
        }
        // QXru_DeleteRU: by the entry's user id.
        const std::u16string id = First(entries[0], u"userid");
        QXru_tUserId bytes{};
        // The id is converted to bytes and back, so the name used for the delete is built from 32
        // checked digits in upper case, not from the raw attribute text.
        if (!IdFromText(id, &bytes)) {
            Fault(QXmta_kSev33, QXmta_eFAILED, u"QXru_DeleteRU", u"BinaryToString", where);
            status = QXmta_eFAILED;
        } else if (id != kNoUser) {
            unsigned rc = client->Delete(u"userid=" + IdText(bytes), 0);
            if (rc != 0) {
                Fault(QXmta_kSev33, rc, u"QXru_DeleteRU", u"objLDAPClient.Delete", where);
                status = QXmta_eFAILED;
            }
        }
        if (status != 0) {
            Fault(QXmta_kSev17, status, u"QXmta_DeleteRU", u"QXru_DeleteRU", where);
            return QXmta_eFAILED;
        }
        return 0;
    } catch (...) {
        QXmta_vFault(QXmta_kModGeneral, QXmta_kEvGRStep, QXmta_kSev17, QXmta_eEXCEPTION, u"QXmta_DeleteRU",
                     u"", "Unexpected exception");
        return QXmta_eEXCEPTION;
    }
}

QXmta_tStatus QXru_updateRUTimeStamp(QXru_tUserId user) {
    try {
        const std::u16string id = IdText(user);
        // Checked before connecting, so a call without a user costs no directory access.
        if (id == kNoUser) return 0;
        unsigned status = 0;
        auto client = Connect(&status);
        if (client == nullptr) {
            Fault(QXmta_kSev33, status, u"QXru_updateRUTimeStamp", u"objLDAPClient.Connect", "");
            return status;
        }
        const std::u16string filter =
            u"(&(objectclass=" + std::u16string(kClass) + u")(userid=" + EscapeFilterValue(id) + u"))";
        QXmta_vTrace(QXmta_kModGeneral, "(QXru_updateRUTimeStamp) szLDAPFilter %s",
                     Narrow(filter.c_str()).c_str());
        std::vector<DirEntry> entries;
        status = client->Search(filter, {u"userrulasttimeaccessed"}, u"", &entries);
        if (status != 0) {
            Fault(QXmta_kSev33, status, u"QXru_updateRUTimeStamp", u"objLDAPClient.Search",
                  Narrow(id.c_str()));
            return status;
        }
        // The stamp is written only when exactly one entry has this id. A user that is not a
        // remote user, or no longer exists, is no error for the caller.
        if (entries.size() != 1) return 0;
        // Only the access time is sent, so names, extension and spoken name are not part of this
        // update.
        status = client->Update(u"userid=" + id, {u"userrulasttimeaccessed"}, {{Now16()}}, 0);
        if (status == 0)
            QXmta_vTrace(QXmta_kModGeneral, "Timeaccessed updated successful.");
        else
            QXmta_vTrace(QXmta_kModGeneral, "(Timeaccessed not updated. rc=%u.", status);
        return status;
    } catch (...) {
        QXmta_vFault(QXmta_kModGeneral, QXmta_kEvGRStep, QXmta_kSev17, QXmta_eEXCEPTION,
                     u"QXru_updateRUTimeStamp", u"", "Unexpected exception");
        return QXmta_eEXCEPTION;
    }
}

}  // extern "C"
