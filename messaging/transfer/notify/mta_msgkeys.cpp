/*
 * Keeps the delivery state of each message in the registry under HKEY_LOCAL_MACHINE, as 4-byte
 * numbers in a small tree of keys per message. Calls that take a folder and a message name check
 * both first, build the key path from them, and let a scheduler number and a shape pick the
 * subkey. The access mask then decides whether a missing key is created or reported as missing.
 * Crash counters and recipient statuses share this path, and deleting a message removes its whole
 * tree. The state lives in the registry alone, and most failures on the counter and recipient
 * paths are reported through Fault.
 */
#include <string>
#include <string_view>
#include <vector>

#include "messaging/transfer/mta_text.h"
#include "messaging/transfer/notify/qxmta_drtables.h"
#include "messaging/transfer/notify/qxmta_msgkeys.h"
#include "messaging/transfer/qxmta_report.h"
#include "platform/text/text.h"

namespace {

constexpr char16_t kAgentKey[] = u"SOFTWARE\\Dravik\\KTRZ\\QXMTA";
constexpr char16_t kKeyClass[] = u"Dravik";
// The classes in the order the crash totals visit them.
constexpr std::uint32_t kSchedulers[] = {6, 4, 11, 7, 2, 3};

bool Empty(const char16_t* s) {
    return s == nullptr || s[0] == 0;
}

bool IsDotName(std::u16string_view s) {
    return s == u"." || s == u"..";
}

// A message key is its own only when the message name is one key name: an
// empty name or one with a "\" would name a folder's key or another
// message's ("inbox" and "\" name the key of every message of the folder);
// "." and ".." name no message either. The folder path keeps its "\"
// separators, which the key name turns into ".".
bool NamesMessageKey(const char16_t* folder_path, const char16_t* message_name) {
    if (Empty(folder_path) || Empty(message_name)) return false;
    const std::u16string_view message(message_name);
    return !IsDotName(folder_path) && !IsDotName(message) && message.find(u'\\') == std::u16string_view::npos;
}

// Null becomes empty text, so report lines can be built from names that have not been checked yet.
std::string N(const char16_t* s) {
    return s == nullptr ? std::string() : qx::transfer::Narrow(s);
}

void Fault(unsigned long event, unsigned long severity, std::uint32_t status, const char16_t* function,
           const char16_t* step, const std::string& text) {
    // The text goes in as an argument of "%s", so a percent sign in a folder or message name is
    // not taken as a format.
    QXmta_vFault(QXmta_kModGeneral, event, severity, status, function, step, "%s", text.c_str());
}

LSTATUS OpenOrCreate(const std::u16string& name, REGSAM sam, HKEY* key) {
    *key = nullptr;
    // A mask with no bits beyond kQXmtaKeyRead only opens: a missing key comes back as
    // ERROR_FILE_NOT_FOUND and is not created. Any further bit leads to the create call below, so
    // a caller that merely looks must pass a pure read mask.
    if ((sam & ~kQXmtaKeyRead) == 0) return RegOpenKeyExW(HKEY_LOCAL_MACHINE, name.c_str(), 0, sam, key);
    // The API takes the class as a non-const pointer, hence the writable copy.
    std::u16string key_class(kKeyClass);
    // Creates the missing levels above the key too, so a message key or its "crashflag" level need
    // not exist beforehand.
    return RegCreateKeyExW(HKEY_LOCAL_MACHINE, name.c_str(), 0, key_class.data(), REG_OPTION_NON_VOLATILE,
                           sam, nullptr, key, nullptr);
}

// Reads the default value as a counter: true and the number when it is a
// 4-byte REG_DWORD. *rc gets the registry status of the read.
bool ReadCounter(HKEY key, std::uint32_t* value, LSTATUS* rc, DWORD* type_out = nullptr,
                 DWORD* size_out = nullptr) {
    DWORD type = 0, size = sizeof(std::uint32_t);
    std::uint32_t v = 0;
    *rc = RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(&v), &size);
    // Handed out before the check below, so a caller can report what was found even when the value
    // is rejected.
    if (type_out) *type_out = type;
    if (size_out) *size_out = size;
    // A successful read is not enough: a 2-byte string also fits the buffer and reads without
    // error. On false *value keeps what the caller had in it.
    if (*rc != ERROR_SUCCESS || type != REG_DWORD || size != sizeof v) return false;
    *value = v;
    return true;
}

// A null name writes the default value of the key, which is where the crash counters live.
LSTATUS WriteDword(HKEY key, const char16_t* name, std::uint32_t value) {
    return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

}  // namespace

namespace qx::transfer {

// Joins the agent key, the folder and the message into one path. The folder follows the agent key
// with no separator, so its own leading "\" becomes the dot: folder "\a\b" and message "m1" give
// "SOFTWARE\Dravik\KTRZ\QXMTA.a.b\m1". A folder thus adds no key level, however deep it is. Null
// parts count as empty here; the callers reject them earlier. False means the string could not be
// built.
bool MakeKeyNameFromFolderNameAndMsgName(const char16_t* folder_path, const char16_t* message_name,
                                         std::u16string* out) {
    try {
        std::u16string folder = folder_path ? folder_path : u"";
        for (char16_t& c : folder)
            if (c == u'\\') c = u'.';
        *out = std::u16string(kAgentKey) + folder + u"\\" + (message_name ? message_name : u"");
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace qx::transfer

extern "C" {

// Opens one subkey of a message. For message key M, scheduler 4 and destination "d" the shapes
// give "M\crashflag\4", "M\NDNcrashflag\4" and, for any other shape, "M\4\d", or "M\4" when the
// destination is empty. The crash shapes ignore the destination. On ERROR_SUCCESS the caller owns
// *key and must close it.
LSTATUS MMmta_InternalOpenRegKey(std::uint32_t scheduler, const char16_t* folder_path,
                                 const char16_t* message_name, const char16_t* destination, HKEY* key,
                                 REGSAM sam, std::uint32_t shape) {
    if (key == nullptr) return ERROR_INVALID_PARAMETER;
    *key = nullptr;
    // This is a module status travelling in an LSTATUS, so a result other than ERROR_SUCCESS is
    // not always a registry error.
    if (!NamesMessageKey(folder_path, message_name)) return QXmta_eNOTHING_TO_DO;
    std::u16string name;
    if (!qx::transfer::MakeKeyNameFromFolderNameAndMsgName(folder_path, message_name, &name))
        return ERROR_NOT_ENOUGH_MEMORY;
    try {
        std::u16string cls = qx::text::FormatUInt(scheduler);
        if (shape == kQXmtaShapeCrashFlag) {
            name += u"\\crashflag\\" + cls;
        } else if (shape == kQXmtaShapeNDNCrashFlag) {
            name += u"\\NDNcrashflag\\" + cls;
        } else if (!Empty(destination)) {
            name += u"\\" + cls + u"\\" + destination;
        } else {
            name += u"\\" + cls;
        }
    } catch (...) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    return OpenOrCreate(name, sam, key);
}

LSTATUS MMmta_OpenRegKey(std::uint32_t scheduler, const char16_t* folder_path, const char16_t* message_name,
                         const char16_t* destination, HKEY* key, REGSAM sam) {
    return MMmta_InternalOpenRegKey(scheduler, folder_path, message_name, destination, key, sam,
                                    kQXmtaShapeStatus);
}

// Reads a status and folds "nothing usable there" into kQXmtaNoStatus with ERROR_SUCCESS. Other
// registry errors are returned as they are, and *status is then left untouched.
LSTATUS QXmta_GetDeliveryStatusInRegKey(HKEY key, const char16_t* name, std::uint32_t* status) {
    DWORD type = 0, size = sizeof(std::uint32_t);
    std::uint32_t v = 0;
    LSTATUS rc = RegQueryValueExW(key, Empty(name) ? nullptr : name, nullptr, &type,
                                  reinterpret_cast<BYTE*>(&v), &size);
    if (rc == ERROR_SUCCESS && type == REG_DWORD && size == sizeof v) {
        *status = v;
        return ERROR_SUCCESS;
    }
    // ERROR_SUCCESS gets here when the value was read but has the wrong type or length, such as a
    // 2-byte string; ERROR_MORE_DATA means it is longer than 4 bytes.
    if (rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND || rc == ERROR_MORE_DATA) {
        *status = kQXmtaNoStatus;
        return ERROR_SUCCESS;
    }
    return rc;
}

// Moves a crash counter one step up or down rather than switching a flag. From a missing value,
// set, set, reset, reset, reset stores 1, 2, 1, 0, 0.
QXmta_tStatus QXmta_ulSetResetCrashFlag(const char16_t* folder_path, const char16_t* message_name,
                                        std::uint32_t method, std::uint32_t ndn, std::uint32_t set) {
    static constexpr char16_t kFn[] = u"QXmta_ulSetResetCrashFlag";
    try {
        if (!NamesMessageKey(folder_path, message_name)) return QXmta_eNOTHING_TO_DO;
        std::uint32_t scheduler = 0;
        if (!ConvertDeliveryMethod2Scheduler(method, &scheduler)) {
            Fault(QXmta_kEvGRStep, QXmta_kSev17, QXmta_eNOTHING_TO_DO, kFn,
                  u"ConvertDeliveryMethod2Scheduler",
                  N(folder_path) + ", " + N(message_name) + ", " + std::to_string(method));
            return QXmta_eNOTHING_TO_DO;
        }
        // Only the exact value 1 selects the NDN counter; 2, for instance, counts as an ordinary
        // crash.
        const std::uint32_t shape = ndn == 1 ? kQXmtaShapeNDNCrashFlag : kQXmtaShapeCrashFlag;
        HKEY key = nullptr;
        LSTATUS rc = MMmta_InternalOpenRegKey(scheduler, folder_path, message_name, nullptr, &key,
                                              kQXmtaKeyReadSetCreate, shape);
        const std::string where = N(folder_path) + ", " + N(message_name) + ", " + std::to_string(scheduler) +
                                  ", " + std::to_string(method);
        if (rc != ERROR_SUCCESS) {
            Fault(QXmta_kEvCallFailed, QXmta_kSev33, rc, kFn, u"MMmta_InternalOpenRegKey", where);
            return QXmta_eNOTHING_TO_DO;
        }
        std::uint32_t counter = 0;
        LSTATUS read = ERROR_SUCCESS;
        bool have = ReadCounter(key, &counter, &read);
        // A missing or overlong value passes on as "no counter yet" and is overwritten below. Any
        // other error stops here, before a count that could not be read is replaced.
        if (read != ERROR_SUCCESS && read != ERROR_FILE_NOT_FOUND && read != ERROR_MORE_DATA) {
            RegCloseKey(key);
            Fault(QXmta_kEvCallFailed, QXmta_kSev33, read, kFn, u"RegQueryValueEx", where);
            return QXmta_eNOTHING_TO_DO;
        }
        // A value of the wrong type or length also lands here, so counting starts afresh from it.
        if (!have) {
            counter = set != 0 ? 1 : 0;
        } else if (set != 0) {
            // Stays at the maximum, since wrapping to 0 would make the message look as if it had
            // never crashed. The reset branch stops at 0 for the matching reason.
            if (counter != 0xFFFFFFFFu) ++counter;
        } else if (counter != 0) {
            --counter;
        }
        rc = WriteDword(key, nullptr, counter);
        RegCloseKey(key);
        if (rc != ERROR_SUCCESS) {
            Fault(QXmta_kEvCallFailed, QXmta_kSev33, rc, kFn, u"RegSetValueEx",
                  where + ", " + std::to_string(counter));
            return QXmta_eNOTHING_TO_DO;
        }
        return QXmta_eOK;
    } catch (...) {
        Fault(QXmta_kEvExceptionCaught, QXmta_kSev33, QXmta_eNOTHING_TO_DO, kFn, u"unknown", "");
        return QXmta_eNOTHING_TO_DO;
    }
}

// Sums the counters of a message over all entries of kSchedulers, once per crash shape. A key that
// cannot be read is reported and skipped, so QXmta_eOK says the arguments were usable, not that
// every counter went into the totals.
QXmta_tStatus NumMTACrashesCausedByThisMessage(const char16_t* folder_path, const char16_t* message_name,
                                               std::uint32_t* crashes, std::uint32_t* ndn_crashes) {
    static constexpr char16_t kFn[] = u"NumMTACrashesCausedByThisMessage";
    if (crashes == nullptr || ndn_crashes == nullptr) return QXmta_eNOTHING_TO_DO;
    *crashes = 0;
    *ndn_crashes = 0;
    if (!NamesMessageKey(folder_path, message_name)) return QXmta_eNOTHING_TO_DO;
    try {
        for (std::uint32_t shape : {kQXmtaShapeCrashFlag, kQXmtaShapeNDNCrashFlag}) {
            std::uint32_t* total = shape == kQXmtaShapeCrashFlag ? crashes : ndn_crashes;
            const char* label = shape == kQXmtaShapeCrashFlag ? "Crash" : "NDNCrash";
            for (std::uint32_t scheduler : kSchedulers) {
                const std::string where =
                    N(folder_path) + ", " + N(message_name) + ", " + std::to_string(scheduler);
                HKEY key = nullptr;
                // The pure read mask keeps this query from creating keys for schedulers that never
                // had a crash.
                LSTATUS rc = MMmta_InternalOpenRegKey(scheduler, folder_path, message_name, nullptr, &key,
                                                      kQXmtaKeyRead, shape);
                if (rc != ERROR_SUCCESS) {
                    // No key simply means no crash recorded for this scheduler, the normal case.
                    if (rc != ERROR_FILE_NOT_FOUND)
                        Fault(QXmta_kEvCallFailed, QXmta_kSev33, rc, kFn, u"MMmta_InternalOpenRegKey", where);
                    continue;
                }
                std::uint32_t counter = 0;
                LSTATUS read = ERROR_SUCCESS;
                DWORD type = 0, size = 0;
                if (ReadCounter(key, &counter, &read, &type, &size)) {
                    // Saturate rather than wrap: a total never reads lower than a counter.
                    *total = *total > 0xFFFFFFFFu - counter ? 0xFFFFFFFFu : *total + counter;
                    // A counter above zero is itself worth a report; status 0 sets it apart from a
                    // failed read.
                    if (counter != 0)
                        Fault(QXmta_kEvCallFailed, QXmta_kSev33, 0, kFn, u"RegQueryValueEx",
                              where + ", " + label + "=" + std::to_string(counter));
                } else if (read != ERROR_FILE_NOT_FOUND) {
                    // Reached also when the read succeeded but the value is no 4-byte REG_DWORD;
                    // the type and size in the text tell the two cases apart.
                    Fault(QXmta_kEvCallFailed, QXmta_kSev33, read, kFn, u"RegQueryValueEx",
                          where + ", " + std::to_string(type) + ", " + std::to_string(size));
                }
                RegCloseKey(key);
            }
        }
    } catch (...) {
        Fault(QXmta_kEvExceptionCaught, QXmta_kSev33, QXmta_eEXCEPTION, kFn, u"unknown", "");
    }
    return QXmta_eOK;
}

// Has no try block of its own: a failed allocation while building the text reaches the catch in
// QXmta_ulMarkRecipient. Reports carry that function's name as well. An empty destination here
// would address the scheduler's key itself.
QXmta_tStatus QXmta_ulMarkRecipientHelper(const char16_t* folder_path, const char16_t* message_name,
                                          const char16_t* destination, std::uint32_t scheduler,
                                          const char16_t* value_name, std::uint32_t value) {
    static constexpr char16_t kFn[] = u"QXmta_ulMarkRecipient";
    const std::string where =
        N(folder_path) + ", " + N(message_name) + ", " + std::to_string(scheduler) + ", " + N(destination);
    if (!NamesMessageKey(folder_path, message_name)) return QXmta_eNOTHING_TO_DO;
    HKEY key = nullptr;
    LSTATUS rc =
        MMmta_OpenRegKey(scheduler, folder_path, message_name, destination, &key, kQXmtaKeySetCreate);
    if (rc != ERROR_SUCCESS) {
        Fault(QXmta_kEvCallFailed, QXmta_kSev33, rc, kFn, u"MMmta_OpenRegKey", where);
        return QXmta_eNOTHING_TO_DO;
    }
    rc = WriteDword(key, value_name, value);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS) {
        Fault(QXmta_kEvCallFailed, QXmta_kSev33, rc, kFn, u"RegSetValueEx", where);
        return QXmta_eNOTHING_TO_DO;
    }
    return QXmta_eOK;
}

// What key_or_destination points to depends on the method: an open registry key for 2 and 14, a
// destination string for the others. A wrong pairing is not detected, because the pointer is
// simply cast. The names must pass the check in both cases, even where the key is already open.
QXmta_tStatus QXmta_ulMarkRecipient(const char16_t* folder_path, const char16_t* message_name,
                                    const void* key_or_destination, std::uint32_t method,
                                    const char16_t* value_name, std::uint32_t value) {
    static constexpr char16_t kFn[] = u"QXmta_ulMarkRecipient";
    try {
        if (!NamesMessageKey(folder_path, message_name)) return QXmta_eNOTHING_TO_DO;
        std::uint32_t scheduler = 0;
        if (!ConvertDeliveryMethod2Scheduler(method, &scheduler)) {
            Fault(QXmta_kEvGRStep, QXmta_kSev17, QXmta_eNOTHING_TO_DO, kFn,
                  u"ConvertDeliveryMethod2Scheduler",
                  N(folder_path) + ", " + N(message_name) + ", " + std::to_string(method));
            return QXmta_eNOTHING_TO_DO;
        }
        if (method == 2 || method == 14) {
            HKEY key = static_cast<HKEY>(const_cast<void*>(key_or_destination));
            // The key stays the caller's and is not closed. The raw registry status is returned
            // and no Fault is raised, unlike on the destination path.
            return static_cast<QXmta_tStatus>(WriteDword(key, value_name, value));
        }
        const auto* destination = static_cast<const char16_t*>(key_or_destination);
        if (Empty(destination)) return QXmta_eNOTHING_TO_DO;
        return QXmta_ulMarkRecipientHelper(folder_path, message_name, destination, scheduler, value_name,
                                           value);
    } catch (...) {
        Fault(QXmta_kEvExceptionCaught, QXmta_kSev33, QXmta_eNOTHING_TO_DO, kFn, u"unknown", "");
        return QXmta_eNOTHING_TO_DO;
    }
}

// Deletes a key with everything below it, deepest first, because RegDeleteKeyW refuses a key that
// still has subkeys. For "M" holding "4\d" the order is "M\4\d", "M\4", "M".
LSTATUS MyRegDeleteKeyHelper(HKEY root, const char16_t* key_path) {
    if (Empty(key_path)) return ERROR_INVALID_PARAMETER;  // never the root itself
    try {
        HKEY key = nullptr;
        LSTATUS rc = RegOpenKeyExW(root, key_path, 0, KEY_ALL_ACCESS, &key);
        // A key that is already gone counts as deleted, so a repeated call succeeds.
        if (rc == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
        if (rc != ERROR_SUCCESS) return rc;
        char16_t no_class[1] = {0};
        DWORD class_chars = 0, subkeys = 0, longest = 0;
        // The class is not wanted, so its buffer has length 0. Keys made by OpenOrCreate do have a
        // class, and the ERROR_MORE_DATA this can cause is accepted below.
        rc = RegQueryInfoKeyW(key, no_class, &class_chars, nullptr, &subkeys, &longest, nullptr, nullptr,
                              nullptr, nullptr, nullptr, nullptr);
        if (rc != ERROR_SUCCESS && rc != ERROR_MORE_DATA) {
            RegCloseKey(key);
            return rc;
        }
        // Every name is read before any is deleted: deleting changes the indexes.
        std::vector<std::u16string> names;
        // The longest length excludes the terminating null, so the buffer needs room beyond it.
        std::vector<char16_t> name(static_cast<std::size_t>(longest) + 2);
        for (DWORD i = 0; i < subkeys; ++i) {
            // Set anew each round: the call replaces it with the length of the name found, which
            // would otherwise become the limit for the next name.
            DWORD chars = static_cast<DWORD>(name.size());
            rc = RegEnumKeyExW(key, i, name.data(), &chars, nullptr, nullptr, nullptr, nullptr);
            if (rc == ERROR_NO_MORE_ITEMS) break;  // another caller deleted some meanwhile
            if (rc != ERROR_SUCCESS) {
                RegCloseKey(key);
                return rc;
            }
            names.emplace_back(name.data(), chars);
        }
        // Closed before descending, so the recursion holds no handles of the levels above.
        RegCloseKey(key);
        const std::u16string base = std::u16string(key_path) + u"\\";
        for (const std::u16string& sub : names) {
            rc = MyRegDeleteKeyHelper(root, (base + sub).c_str());
            // The first failure ends the work. Subkeys deleted so far stay deleted, and a later
            // call goes on with the rest.
            if (rc != ERROR_SUCCESS) return rc;
        }
        rc = RegDeleteKeyW(root, key_path);
        return rc == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : rc;
    } catch (const std::bad_alloc&) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
}

// Removes all that is kept for one message: the scheduler and destination keys as well as both
// kinds of crash counters.
LSTATUS MyRegDeleteKey(const char16_t* folder_path, const char16_t* message_name) {
    if (!NamesMessageKey(folder_path, message_name)) return QXmta_eNOTHING_TO_DO;
    std::u16string name;
    if (!qx::transfer::MakeKeyNameFromFolderNameAndMsgName(folder_path, message_name, &name))
        return ERROR_NOT_ENOUGH_MEMORY;
    return MyRegDeleteKeyHelper(HKEY_LOCAL_MACHINE, name.c_str());
}

// Copies a value into the caller's buffer of the given size. Neither its type nor its real length
// is handed back, so the caller must know the layout beforehand; a value longer than the buffer
// gives ERROR_MORE_DATA.
LSTATUS QXmta_fGetRegistry(const char16_t* key_path, const char16_t* name, void* buffer,
                           std::uint32_t bytes) {
    HKEY key = nullptr;
    LSTATUS rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, key_path, 0, kQXmtaKeyRead, &key);
    if (rc != ERROR_SUCCESS) return rc;
    DWORD size = bytes;
    rc = RegQueryValueExW(key, name, nullptr, nullptr, static_cast<BYTE*>(buffer), &size);
    RegCloseKey(key);
    return rc;
}
}
