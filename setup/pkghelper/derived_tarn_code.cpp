// The reporting layer of a package's script object.
#include "setup/pkghelper/derived_tarn_code.h"

#include <cstdio>

#include "platform/win/fs/files.h"
#include "platform/win/named_event.h"
#include "platform/win/sys/system.h"
#include "setup/discovery/account_table.h"
#include "setup/framework/setup_utils.h"
#include "setup/pkghelper/pkghelper_text.h"
#include "setup/pkghelper/setup_log.h"

using namespace qx::pkghelper;

namespace {

// The same number is written out as 41982 in many UserText calls below, so a change here does not
// reach them.
constexpr TarnStatus kInternalError = 41982;
constexpr TarnStatus kKeyNotFound = 41942;
constexpr TarnStatus kNoDirectory = 41936;
constexpr std::uint32_t kInfoIcon = 64;
// Used for the box after a failed automated run, in place of the box mode the caller passed.
constexpr int kShowEveryTime = 1;

// Gives a view, not a copy, so the caller's text must outlive the result; null becomes an empty
// view.
std::u16string_view Or(const char16_t* text) {
    return text ? std::u16string_view(text) : std::u16string_view();
}

}  // namespace

// Short form used by the KW methods: log level 0 and the information icon are fixed, and the box
// mode is the only choice left.
void CDERIVED_TarnCodeBase::Report(const std::u16string& text, const std::u16string& detail, HANDLE heap,
                                   int boxMode) {
    ReportError(text.c_str(), detail.c_str(), 0, heap, kInfoIcon, boxMode);
}

// Joins the user text and the detail into one message, shows a box if there is a host, then writes
// the log entry. When the heap has no room for the message, both the box and the log fall back to
// the user text alone.
void CDERIVED_TarnCodeBase::ReportError(const char16_t* text, const char16_t* detail, std::uint16_t level,
                                        HANDLE heap, std::uint32_t boxStyle, int boxMode) {
    const std::u16string_view user = Or(text), more = Or(detail);
    const std::u16string message = TwoPartMessage(user, more);
    // The block has room for exactly message.size() units and no terminator is added here, which
    // is why LogEvent is given a length. It comes from the caller's heap and must be freed to that
    // same heap below.
    auto* block = static_cast<char16_t*>(HeapAlloc(heap, 0, message.size() * sizeof(char16_t)));
    if (block) std::copy(message.begin(), message.end(), block);
    if (host) {
        std::u16string box = block ? BoxText(user, more) : std::u16string(user);
        // Silent: the host writes the box text to setupcore.log.
        if (!host->parentWindow) box = MaskPasswords(box, PackagePasswords());
        // Neither the answer nor the result of MessageBox is used, so a box that fails to show
        // does not keep the message out of the log.
        std::uint32_t answer = 0;
        (void)MessageBox(box.c_str(), nullptr, boxStyle, &answer, boxMode);
    }
    if (block) {
        LogEvent(block, static_cast<std::uint32_t>(message.size()), level);
        HeapFree(heap, 0, block);
    } else {
        const std::u16string alone(user);
        LogEvent(alone.c_str(), static_cast<std::uint32_t>(alone.size()), level);
    }
}

// Adds the package's folder, version and root to the entry, and works out the entry's kind from
// the installed version.
void CDERIVED_TarnCodeBase::LogEvent(const char16_t* text, std::uint32_t length, std::uint16_t level) {
    const char16_t* installed = GetHostInstalledVersion();
    const char16_t* version = GetPackageVersion();
    std::uint16_t kind = 0;
    // Kind 0 means no installed version, 4 means the installed version equals the package's, and 3
    // means it differs or the package has none. The comparison is by exact text, so "10.2.0"
    // against "10.02.00" gives 3.
    if (installed) kind = version && std::u16string_view(installed) == version ? 4 : 3;
    WriteSetupLog(GetPackageFolder(), text, length, level, kind, version, GetSetupRoot());
}

// Shows the pattern of the simple KW methods: call the method without the prefix, report a
// non-zero result, and hand that result back unchanged. Reporting does not clear the failure, so
// the caller still has to test it.
TarnStatus CDERIVED_TarnCodeBase::KWCheckPoint(int n, HANDLE heap) {
    TarnStatus r = CheckPoint(n);
    if (r != 0)
        Report(UserText(41988, {Or(GetComponentName())}),
               DetailText("Setup is not able to set a checkpoint. (%d) due to %d", n, static_cast<int>(r)),
               heap);
    return r;
}

// The value of show goes through as it is; for the wording of a failure, 1 means "show" and any
// other value "hide".
TarnStatus CDERIVED_TarnCodeBase::KWShowMsg(const char16_t* message, int show, HANDLE heap) {
    TarnStatus r = ShowMsg(message, show);
    if (r != 0)
        Report(UserText(41982),
               show == 1 ? DetailText("Setup is not able to show message \"%s\" due to %d",
                                      Narrow(message).c_str(), static_cast<int>(r))
                         : DetailText("Setup is not able to hide message \"%s\" due to %d",
                                      Narrow(message).c_str(), static_cast<int>(r)),
               heap);
    return r;
}

// The detail names the text but not the percentage.
TarnStatus CDERIVED_TarnCodeBase::KWSetProgress(int percent, const char16_t* text, HANDLE heap) {
    TarnStatus r = SetProgress(percent, text);
    if (r != 0)
        Report(UserText(41982),
               DetailText("Setup is not able to set progress \"%s\" due to %d", Narrow(text).c_str(),
                          static_cast<int>(r)),
               heap);
    return r;
}

// The path appears in the user text as well as in the detail; Or turns a null path into an empty
// one for the former.
TarnStatus CDERIVED_TarnCodeBase::KWCreateDirectory(const char16_t* path, HANDLE heap) {
    TarnStatus r = CreateDirectory(path);
    if (r != 0)
        Report(UserText(41999, {Or(path)}),
               DetailText("Setup is not able to create directory \"%s\" due to %d", Narrow(path).c_str(),
                          static_cast<int>(r)),
               heap);
    return r;
}

// Font and colour are only passed on; a failure is described by the title alone.
TarnStatus CDERIVED_TarnCodeBase::KWSetTitle(const char16_t* title, TarnFontRecord* font,
                                             std::uint32_t* colour, HANDLE heap) {
    TarnStatus r = SetTitle(title, font, colour);
    if (r != 0)
        Report(UserText(41982),
               DetailText("Setup is not able to set title \"%s\" due to %d", Narrow(title).c_str(),
                          static_cast<int>(r)),
               heap);
    return r;
}

TarnStatus CDERIVED_TarnCodeBase::KWAddPMGroup(const char16_t* group, HANDLE heap) {
    TarnStatus r = AddPMGroup(group);
    if (r != 0)
        Report(UserText(41982),
               DetailText("Setup is not able to add program group \"%s\" due to %d", Narrow(group).c_str(),
                          static_cast<int>(r)),
               heap);
    return r;
}

// The detail names the item first and the group second, the reverse of the parameter order.
TarnStatus CDERIVED_TarnCodeBase::KWAddPMItem(const char16_t* group, const char16_t* commandLine,
                                              const char16_t* item, const char16_t* iconFile,
                                              std::uint16_t iconIndex, HANDLE heap) {
    TarnStatus r = AddPMItem(group, commandLine, item, iconFile, iconIndex);
    if (r != 0)
        Report(UserText(41982),
               DetailText("Setup is not able to add program item \"%s\" in program group \"%s\" due to %d",
                          Narrow(item).c_str(), Narrow(group).c_str(), static_cast<int>(r)),
               heap);
    return r;
}

// Here the detail holds the requested time and not the result code, which only the caller sees.
TarnStatus CDERIVED_TarnCodeBase::KWWait(int milliseconds, HANDLE heap) {
    TarnStatus r = Wait(milliseconds);
    if (r != 0)
        Report(UserText(41982),
               DetailText("Setup is not able to wait for %u msec", static_cast<unsigned>(milliseconds)),
               heap);
    return r;
}

// Turns a typed entry into the pointer and byte count that RegDBSetKeyValue takes. The type
// decides which member of the data is read, so the two must agree.
TarnStatus CDERIVED_TarnCodeBase::KWRegDBSetKeyValue(const RegistryEntry* entry, HANDLE heap) {
    const std::string key = Narrow(entry->key), name = Narrow(entry->valueName);
    const std::uint8_t* data = nullptr;
    std::uint32_t size = 0;
    if (entry->type == REG_SZ || entry->type == REG_EXPAND_SZ) {
        data = reinterpret_cast<const std::uint8_t*>(entry->data.text);
        // The size is in bytes and includes the terminating zero: "abc" gives (3 + 1) x 2 = 8.
        size = static_cast<std::uint32_t>((Or(entry->data.text).size() + 1) * sizeof(char16_t));
    } else if (entry->type == REG_DWORD) {
        // Points into the entry itself, so the entry has to stay alive until the value is set.
        data = reinterpret_cast<const std::uint8_t*>(&entry->data.number);
        size = sizeof entry->data.number;
    } else {
        // Any other type is refused before the registry is touched.
        Report(UserText(41982),
               DetailText("An invalid type for registry entry setting \\\\%s\\%s", key.c_str(), name.c_str()),
               heap);
        return kInternalError;
    }
    TarnStatus r = RegDBSetKeyValue(entry->root, entry->key, entry->valueName, entry->type, data, size);
    if (r != 0)
        Report(UserText(41927, {Or(entry->valueName), Or(entry->key)}),
               DetailText("Setup cannot set registry value for \\\\%s\\%s due to %d", key.c_str(),
                          name.c_str(), static_cast<int>(r)),
               heap);
    return r;
}

TarnStatus CDERIVED_TarnCodeBase::KWDeleteRegistryTree(HKEY root, const char16_t* key, HANDLE heap) {
    TarnStatus r = DeleteRegistryTree(root, key);
    // A key that is already gone raises no report, yet its code is still returned; a caller that
    // accepts this case must test for it.
    if (r != 0 && r != kKeyNotFound)
        Report(UserText(41972, {Or(key)}),
               DetailText("Setup is not able to remove registry key \"%s\" due to %d", Narrow(key).c_str(),
                          static_cast<int>(r)),
               heap);
    return r;
}

TarnStatus CDERIVED_TarnCodeBase::KWDeleteDirectoryTree(const char16_t* path, HANDLE heap) {
    TarnStatus r = DeleteDirectoryTree(path);
    // As with registry keys, a missing directory is not reported but its code still reaches the
    // caller.
    if (r != 0 && r != kNoDirectory)
        Report(UserText(41998, {Or(path)}),
               DetailText("Setup is not able to remove \"%s\" due to %d", Narrow(path).c_str(),
                          static_cast<int>(r)),
               heap);
    return r;
}

// Resets the attributes first, because DeleteFileW refuses a read-only file. Windows errors appear
// only in the detail; the caller gets 0 or kInternalError.
TarnStatus CDERIVED_TarnCodeBase::KWDeleteFile(const char16_t* path, HANDLE heap) {
    if (!SetFileAttributesW(path, FILE_ATTRIBUTE_NORMAL)) {
        DWORD e = GetLastError();
        // A file or folder that does not exist counts as deleted, so nothing is reported.
        if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) return 0;
        Report(UserText(41982),
               DetailText("Setup is not able to change attribute of file \"%s\" for deletion due to %u",
                          Narrow(path).c_str(), static_cast<unsigned>(e)),
               heap);
        return kInternalError;
    }
    if (!DeleteFileW(path)) {
        // Fetched before Report runs, since the calls made there can overwrite the thread's last
        // error.
        DWORD e = GetLastError();
        Report(UserText(41982),
               DetailText("Setup is not able to delete file \"%s\" due to %u", Narrow(path).c_str(),
                          static_cast<unsigned>(e)),
               heap);
        return kInternalError;
    }
    return 0;
}

// Takes the third number of a dotted version: "10.02.07" gives 7. Each field reads at most two
// characters, and text after the third is not looked at. On failure *build is left untouched.
TarnStatus CDERIVED_TarnCodeBase::GetBuildNumber(const char16_t* versionText, int* build, HANDLE heap) {
    const std::string text = Narrow(versionText);
    int major = 0, minor = 0, number = 0;
    if (std::sscanf(text.c_str(), "%02d.%02d.%02d", &major, &minor, &number) == 3) {
        *build = number;
        return 0;
    }
    Report(UserText(41982),
           DetailText("Setup has encountered an unrecognized version format \"%s\"", text.c_str()), heap);
    return kInternalError;
}

// Opens the log, links and checks the step table, lends it for the run, then gives back the slot
// and closes the log. Each return after the file is open closes it first, and a new early exit
// must do the same.
TarnStatus CDERIVED_TarnCodeBase::KWAutomateInstall(const char16_t* program, const char16_t* arguments,
                                                    AutomationStep* steps, std::uint32_t stepCount, int flag,
                                                    const char16_t* logName, std::uint8_t* entries,
                                                    std::uint32_t entryTotal, int boxMode, HANDLE heap,
                                                    const char16_t* title) {
    const std::string title8 = Narrow(title);
    // Root and log name are joined with no separator added, so one has to be part of either text.
    const std::u16string path = std::u16string(Or(GetSetupRoot())) + std::u16string(Or(logName)) + u".txt";
    const std::u16string no_log =
        DetailText("Setup is not able to create a log file \"%s\" for automated \"%s\" install",
                   Narrow(path.c_str()).c_str(), title8.c_str());
    // CREATE_ALWAYS empties a log left by an earlier run, and share mode 0 keeps others from
    // opening the file while this handle is open.
    HANDLE file =
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        Report(UserText(41982), no_log, heap, boxMode);
        return kInternalError;
    }
    if (SetFilePointer(file, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) {
        CloseHandle(file);
        Report(UserText(41982), no_log, heap, boxMode);
        return kInternalError;
    }
    // Linking sets the entry pointers as well as returning the sum. Counts of 2, 3 and 1 put the
    // steps at bytes 0, 128 and 320 and give 6, which must equal entryTotal; a larger sum would
    // mean steps reaching past the stated entries.
    if (LinkAutomationSteps(steps, stepCount, entries) != entryTotal) {
        CloseHandle(file);
        Report(UserText(41982),
               DetailText("Setup has encountered an internal error in data structure when installing \"%s\"",
                          title8.c_str()),
               heap, boxMode);
        return kInternalError;
    }
    // Token 0 means that all slots are lent. The program is then not started, and kInternalError
    // goes through the common report below.
    const int token = LendAutomationSteps(steps);
    TarnStatus r =
        token == 0 ? kInternalError
                   : ExecuteWithInputBlocked(program, arguments, token, static_cast<int>(stepCount),
                                             static_cast<int>(reinterpret_cast<std::intptr_t>(file)), flag);
    // Must come after the run, while the hook may still look up the token, and must not be left
    // out: there are eight slots, and each missed return uses one up. Token 0 is ignored.
    ReturnAutomationSteps(token);
    CloseHandle(file);
    if (r != 0) {
        const std::u16string what = std::u16string(Or(title)) + u" install";
        Report(UserText(41997, {what}),
               DetailText("Setup is not able to automate \"%s\" installation due to %d", title8.c_str(),
                          static_cast<int>(r)),
               heap, kShowEveryTime);
    }
    return r;
}

// The qualified call selects the base class's method of the same name, which also fills in a
// detail text and a status. The rc in the report is that status, while the caller gets the
// method's own result, so the two numbers can differ.
TarnStatus CDERIVED_TarnCodeBase::KWCreateShortcut(const char16_t* name, const TarnLinkData* linkData,
                                                   int startMenuEntry, CTarnText programGroup, HANDLE heap) {
    CTarnText detail;
    std::uint32_t status = 0;
    TarnStatus r =
        CTarnCodeBase::KWCreateShortcut(name, linkData, startMenuEntry, programGroup, &detail, &status);
    if (r != 0)
        Report(u"Failed to create shortcut",
               DetailText("KWCreateShortcut(%s, %dw, %s) failed. Details = %s, rc = %d", Narrow(name).c_str(),
                          startMenuEntry, Narrow(programGroup.c_str()).c_str(),
                          Narrow(detail.c_str()).c_str(), static_cast<int>(status)),
               heap);
    return r;
}
