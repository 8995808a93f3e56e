// The stand-alone setup functions of a package library.
#include "setup/pkghelper/setup_functions.h"

#include <map>
#include <mutex>
#include <vector>

#include "platform/text/text.h"
#include "platform/win/fs/files.h"
#include "platform/win/named_event.h"
#include "platform/win/sys/system.h"
#include "setup/pkghelper/pkghelper_text.h"
#include "setup/pkghelper/setup_log.h"

using namespace qx::pkghelper;

namespace {

constexpr TarnStatus kNoMemory = 41980;
constexpr TarnStatus kInternalError = 41982;
constexpr TarnStatus kKeyNotFound = 41942;
constexpr TarnStatus kNoDirectory = 41936;
constexpr std::uint32_t kInfoIcon = 64;
constexpr std::uint32_t kYesNoQuestion = 36;
constexpr std::uint32_t kAnswerYes = 6;
constexpr std::uint16_t kCallbackCode = 2;
// Spare bytes after a registry value: a text stored without its terminator
// still ends in zeros.
constexpr DWORD kValueSpareBytes = 10;
// The copy's limits on one value, as the tree copy always had them.
constexpr DWORD kCopyNameChars = 99;
constexpr DWORD kCopyDataBytes = 500;
char16_t kDravikClass[] = u"Dravik";

void Report(const std::u16string& text, const std::u16string& detail, HANDLE heap,
            UninstallServiceTable* context) {
    ReportCallbackError(text.c_str(), detail.c_str(), 0, kCallbackCode, heap, kInfoIcon, context);
}

// What this run has promised on each drive (upper-case root): only these
// budget values are trusted; the stored ones may be from any earlier run.
std::mutex g_budget_mu;
std::map<std::u16string, DWORD>* g_budget = new std::map<std::u16string, DWORD>;

void ShowBox(TarnMessageBoxFn box, const std::u16string& text, std::uint32_t style, std::uint32_t* answer) {
    if (box) box(text.c_str(), nullptr, style, answer);
}

}  // namespace

int ParseDecimal(const char16_t* text, std::uint32_t* number) {
    if (!text || !*text) return 0;
    std::uint32_t value = 0;
    for (const char16_t* p = text; *p; ++p) {
        if (*p < u'0' || *p > u'9') return 0;
        std::uint64_t next = std::uint64_t{value} * 10 + static_cast<std::uint32_t>(*p - u'0');
        if (next > 0xFFFFFFFFull) return 0;
        value = static_cast<std::uint32_t>(next);
    }
    *number = value;
    return 1;
}

LSTATUS ReadRegistryValue(HKEY root, const char16_t* keyPath, const char16_t* valueName, HANDLE heap,
                          BYTE** buffer, DWORD expectedType, DWORD* size) {
    HKEY key = nullptr;
    LSTATUS rc = RegOpenKeyExW(root, keyPath, 0, KEY_QUERY_VALUE, &key);
    if (rc != ERROR_SUCCESS) return rc;
    DWORD bytes = 0, type = 0;
    rc = RegQueryValueExW(key, valueName, nullptr, &type, nullptr, &bytes);
    if (rc != ERROR_SUCCESS) {
        RegCloseKey(key);
        return rc;
    }
    auto* data = static_cast<BYTE*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, std::size_t{bytes} + kValueSpareBytes));
    if (!data) {
        RegCloseKey(key);
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    DWORD got = bytes;
    rc = RegQueryValueExW(key, valueName, nullptr, &type, data, &got);
    RegCloseKey(key);
    const bool texts = (type == REG_SZ || type == REG_EXPAND_SZ) &&
                       (expectedType == REG_SZ || expectedType == REG_EXPAND_SZ);
    if (rc == ERROR_SUCCESS && type != expectedType && !texts) rc = ERROR_INVALID_DATATYPE;
    if (rc != ERROR_SUCCESS) {
        HeapFree(heap, 0, data);
        return rc;
    }
    *buffer = data;
    if (size) *size = got;
    return ERROR_SUCCESS;
}

LSTATUS WriteRegistryExpandString(HKEY root, const char16_t* keyPath, const char16_t* valueName,
                                  const char16_t* text) {
    HKEY key = nullptr;
    LSTATUS rc = RegCreateKeyExW(root, keyPath, 0, kDravikClass, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                                 nullptr, &key, nullptr);
    if (rc != ERROR_SUCCESS) return rc;
    const std::u16string_view t = text ? text : u"";
    rc = RegSetValueExW(key, valueName, 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(t.data()),
                        static_cast<DWORD>((t.size() + 1) * sizeof(char16_t)));
    RegCloseKey(key);
    return rc;
}

namespace {

int CopyTree(HKEY source, HKEY target, std::size_t depth) {
    if (depth > kMaxRegKeyDepth) return 0;
    for (DWORD i = 0;; ++i) {
        char16_t name[kCopyNameChars + 1] = {};
        BYTE data[kCopyDataBytes] = {};
        DWORD name_chars = kCopyNameChars + 1, bytes = kCopyDataBytes, type = 0;
        LSTATUS rc = RegEnumValueW(source, i, name, &name_chars, nullptr, &type, data, &bytes);
        if (rc == ERROR_NO_MORE_ITEMS) break;
        if (rc != ERROR_SUCCESS) return 0;
        if (RegSetValueExW(target, name, 0, type, data, bytes) != ERROR_SUCCESS) return 0;
    }
    for (DWORD i = 0;; ++i) {
        char16_t name[kCopyNameChars + 1] = {}, key_class[kCopyNameChars + 1] = {};
        DWORD name_chars = kCopyNameChars + 1, class_chars = kCopyNameChars + 1;
        LSTATUS rc = RegEnumKeyExW(source, i, name, &name_chars, nullptr, key_class, &class_chars, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS) return 1;
        if (rc != ERROR_SUCCESS) return 0;
        HKEY made = nullptr, from = nullptr;
        if (RegCreateKeyExW(target, name, 0, key_class, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                            &made, nullptr) != ERROR_SUCCESS)
            return 0;
        if (RegOpenKeyExW(source, name, 0, KEY_ALL_ACCESS, &from) != ERROR_SUCCESS) {
            RegCloseKey(made);
            return 0;
        }
        int ok = CopyTree(from, made, depth + 1);
        RegCloseKey(from);
        RegCloseKey(made);
        if (!ok) return 0;
    }
}

int DeleteTree(HKEY root, const char16_t* keyPath, std::size_t depth) {
    if (depth > kMaxRegKeyDepth) return 0;
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, keyPath, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return 0;
    for (;;) {
        std::vector<char16_t> name(kMaxRegValueNameChars + 1, u'\0');
        DWORD chars = static_cast<DWORD>(name.size());
        LSTATUS rc = RegEnumValueW(key, 0, name.data(), &chars, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS) break;
        if (rc != ERROR_SUCCESS || RegDeleteValueW(key, name.data()) != ERROR_SUCCESS) {
            RegCloseKey(key);
            return 0;
        }
    }
    for (;;) {
        char16_t name[kMaxRegKeyNameChars + 1] = {};
        DWORD chars = kMaxRegKeyNameChars + 1;
        LSTATUS rc = RegEnumKeyExW(key, 0, name, &chars, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS) break;
        if (rc != ERROR_SUCCESS || !DeleteTree(key, name, depth + 1)) {
            RegCloseKey(key);
            return 0;
        }
    }
    RegCloseKey(key);
    return RegDeleteKeyW(root, keyPath) == ERROR_SUCCESS ? 1 : 0;
}

}  // namespace

int CopyRegistryTree(HKEY source, HKEY target) {
    return CopyTree(source, target, 0);
}

int DeleteRegistryKeyTree(HKEY root, const char16_t* keyPath) {
    return DeleteTree(root, keyPath, 0);
}

DWORD GetDriveFreeMBytes(DWORD* megabytes, const char16_t* rootPath) {
    if (GetDriveTypeW(rootPath) != DRIVE_FIXED) return ERROR_INVALID_PARAMETER;
    ULONGLONG free_bytes = 0;
    if (!GetDiskFreeSpaceExW(rootPath, &free_bytes, nullptr, nullptr)) return GetLastError();
    // 64-bit all the way: drives beyond 4 GB of clusters no longer wrap.
    const ULONGLONG mb = free_bytes / (1024ull * 1024ull);
    *megabytes = mb > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<DWORD>(mb);
    return 0;
}

int CheckDiskSpace(DWORD needed, const char16_t* rootPath, TarnMessageBoxFn box) {
    const char16_t* root = rootPath ? rootPath : u"";
    DWORD free_mb = 0;
    if (GetDriveFreeMBytes(&free_mb, rootPath) != 0) {
        ShowBox(box, UserText(41979, {root}), 0, nullptr);
        return 0;
    }
    const std::u16string drive = qx::text::ToUpper(root);
    {
        std::lock_guard lk(g_budget_mu);
        auto it = g_budget->find(drive);
        if (it != g_budget->end() && it->second < free_mb) free_mb = it->second;
    }
    DWORD remaining = 0;
    if (needed < free_mb) {
        remaining = free_mb - needed;
    } else {
        std::uint32_t answer = 0;
        ShowBox(
            box,
            DetailText("Setup has found out that this drive \"%s\" has \"%u\" MBytes of free space which is "
                       "less than %u MBytes as needed. Do you still want to continue?",
                       Narrow(root).c_str(), free_mb, needed),
            kYesNoQuestion, &answer);
        if (answer != kAnswerYes) return 0;
        remaining = 0;
    }
    {
        std::lock_guard lk(g_budget_mu);
        (*g_budget)[drive] = remaining;
    }
    HKEY key = nullptr;
    LSTATUS rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kDiskBudgetKey, 0, kDravikClass, REG_OPTION_NON_VOLATILE,
                                 KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (rc == ERROR_SUCCESS) {
        rc = RegSetValueExW(key, root, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&remaining),
                            sizeof remaining);
        RegCloseKey(key);
    }
    if (rc != ERROR_SUCCESS) {
        ShowBox(box, UserText(41927, {root, kDiskBudgetKey}), 0, nullptr);
        return 0;
    }
    return 1;
}

void ResetDiskBudgetForTest() {
    std::lock_guard lk(g_budget_mu);
    g_budget->clear();
}

DWORD GetSystemLanguageName(char16_t** text, HANDLE heap) {
    int chars = GetLocaleInfoW(LOCALE_SYSTEM_DEFAULT, LOCALE_SENGLANGUAGE, nullptr, 0);
    if (chars <= 0) return GetLastError();
    auto* buffer = static_cast<char16_t*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, (chars + 1) * sizeof(char16_t)));
    if (!buffer) return ERROR_NOT_ENOUGH_MEMORY;
    if (GetLocaleInfoW(LOCALE_SYSTEM_DEFAULT, LOCALE_SENGLANGUAGE, buffer, chars + 1) <= 0) {
        DWORD e = GetLastError();
        HeapFree(heap, 0, buffer);
        return e;
    }
    *text = buffer;
    return 0;
}

int GetPlatformId(DWORD* platformId) {
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof info;
    if (!GetVersionExW(&info)) return 0;
    *platformId = info.dwPlatformId;
    return 1;
}

TarnStatus ToAnsi(HANDLE heap, const char16_t* wide, char** ansi) {
    if (!wide) return kInternalError;
    bool replaced = false;
    const std::string narrow = qx::text::ToUtf8(wide, &replaced);
    // A text that needs the default character is refused, not mangled.
    if (replaced) return kInternalError;
    auto* buffer = static_cast<char*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, narrow.size() + 1 + 2));
    if (!buffer) return kNoMemory;
    std::copy(narrow.begin(), narrow.end(), buffer);
    *ansi = buffer;
    return 0;
}

void FormatResourceString(std::uint32_t id, const char16_t* argument, std::u16string* out) {
    *out = UserText(id, {argument ? argument : u""});
}

void RemoveRegistryTreeReported(HKEY root, const char16_t* keyPath, HANDLE heap,
                                UninstallServiceTable* context) {
    TarnStatus r = context->pfnDeleteRegistryTree(root, keyPath);
    if (r == 0 || r == kKeyNotFound) return;
    Report(UserText(41972, {keyPath ? keyPath : u""}),
           DetailText("Setup is not able to remove registry key \"%s\" due to %d", Narrow(keyPath).c_str(),
                      static_cast<int>(r)),
           heap, context);
}

void RemoveDirectoryReported(const char16_t* path, HANDLE heap, UninstallServiceTable* context) {
    TarnStatus r = context->pfnDeleteDirectoryTree(path);
    if (r == 0 || r == kNoDirectory) return;
    Report(
        UserText(41998, {path ? path : u""}),
        DetailText("Setup is not able to delete \"%s\" due to %d", Narrow(path).c_str(), static_cast<int>(r)),
        heap, context);
}

TarnStatus WaitReported(int milliseconds, HANDLE heap, UninstallServiceTable* context) {
    TarnStatus r = context->pfnWait(milliseconds);
    if (r != 0)
        Report(UserText(41982),
               DetailText("Setup is not able to wait for %u msec", static_cast<unsigned>(milliseconds)), heap,
               context);
    return r;
}

TarnStatus DeleteFileReported(const char16_t* path, HANDLE heap, UninstallServiceTable* context) {
    if (!SetFileAttributesW(path, FILE_ATTRIBUTE_NORMAL)) {
        DWORD e = GetLastError();
        if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) return 0;
        Report(UserText(41982),
               DetailText("Setup is not able to change attribute of file \"%s\" for deletion due to %u",
                          Narrow(path).c_str(), static_cast<unsigned>(e)),
               heap, context);
        return kInternalError;
    }
    if (!DeleteFileW(path)) {
        DWORD e = GetLastError();
        Report(UserText(41982),
               DetailText("Setup is not able to delete file \"%s\" due to %u", Narrow(path).c_str(),
                          static_cast<unsigned>(e)),
               heap, context);
        return kInternalError;
    }
    return 0;
}

TarnStatus AutomateUninstall(const char16_t* program, const char16_t* arguments, AutomationStep* steps,
                             std::uint32_t stepCount, int flag, const char16_t* logName,
                             std::uint8_t* entries, std::uint32_t entryTotal, UninstallServiceTable* context,
                             HANDLE heap, const char16_t* title) {
    const std::string title8 = Narrow(title);
    const std::u16string path = std::u16string(context->packageFolder ? context->packageFolder : u"") +
                                (logName ? logName : u"") + u".txt";
    auto log_failure = [&](DWORD e) {
        Report(UserText(41982),
               DetailText(
                   "Setup is not able to create a log file \"%s\" for automated \"%s\" uninstallation due "
                   "to %u",
                   qx::text::ToUtf8(path).c_str(), title8.c_str(), static_cast<unsigned>(e)),
               heap, context);
    };
    HANDLE file =
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        log_failure(GetLastError());
        file = nullptr;
    } else if (SetFilePointer(file, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) {
        log_failure(GetLastError());
        CloseHandle(file);
        file = nullptr;
    }
    if (LinkAutomationSteps(steps, stepCount, entries) != entryTotal) {
        if (file) CloseHandle(file);
        Report(
            UserText(41982),
            DetailText("Setup has encountered an internal error in data structure when uninstalling \"%s\"",
                       title8.c_str()),
            heap, context);
        return kInternalError;
    }
    const int token = LendAutomationSteps(steps);
    TarnStatus r = token == 0 ? kInternalError
                              : context->pfnExecuteWithInputBlocked(
                                    program, arguments, token, static_cast<int>(stepCount),
                                    static_cast<int>(reinterpret_cast<std::intptr_t>(file)), flag);
    ReturnAutomationSteps(token);
    if (r != 0) {
        const std::u16string what = std::u16string(title ? title : u"") + u" uninstall";
        Report(UserText(41997, {what}),
               DetailText("Setup is not able to automate \"%s\" uninstall due to %d", title8.c_str(),
                          static_cast<int>(r)),
               heap, context);
    }
    if (file) CloseHandle(file);
    return 0;
}

void RemoveListElement(char16_t* list, const char16_t* element) {
    if (!list || !element) return;
    const std::u16string original = list;
    const std::u16string L = qx::text::ToUpper(original);
    const std::u16string E = qx::text::ToUpper(element);
    std::u16string result = original;
    std::size_t p = 0;
    if (L == E) {
        result.clear();
    } else if ((p = L.find(u";" + E + u";")) != std::u16string::npos) {
        result = original.substr(0, p) + original.substr(p + E.size() + 1);
    } else if (L.compare(0, E.size() + 1, E + u";") == 0) {
        result = original.substr(E.size() + 1);
    } else if ((p = L.find(u";" + E)) != std::u16string::npos && p + E.size() + 1 == L.size()) {
        result = original.substr(0, p);
    }
    std::copy(result.begin(), result.end(), list);
    list[result.size()] = u'\0';
}
