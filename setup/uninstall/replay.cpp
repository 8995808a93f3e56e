// The replay of one undo line: its kind, its fields read exactly, the undo
// step and the outcome line in the uninstall log.
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "platform/text/text.h"
#include "platform/win/fs/files.h"
#include "platform/win/registry.h"
#include "platform/win/sys/system.h"
#include "setup/framework/setup_codes.h"
#include "setup/framework/setup_utils.h"
#include "setup/shell/program_groups.h"
#include "setup/uninstall/uninstall.h"

namespace {

using qx::setup::SetupString;

bool Valid(HANDLE h) {
    return h != nullptr && h != INVALID_HANDLE_VALUE;
}

// "text" with its "%s" and "%u" conversions filled in order.
std::u16string Filled(std::u16string text, std::u16string_view a, std::u16string_view b = {},
                      std::u16string_view c = {}) {
    std::u16string_view args[] = {a, b, c};
    size_t at = 0;
    for (std::u16string_view arg : args) {
        size_t s = text.find(u"%s", at), u = text.find(u"%u", at);
        at = std::min(s, u);
        if (at == std::u16string::npos) break;
        text.replace(at, 2, arg);
        at += arg.size();
    }
    return text;
}

// The fields of "line" after "name(": exactly "count" of them, separated by
// "," and closed by the ")" that ends the line; no field holds ")". Returns
// false for anything else.
bool ExactFields(std::u16string_view line, std::u16string_view name, size_t count,
                 std::vector<std::u16string>* fields) {
    fields->clear();
    if (line.size() < name.size() + 2 || line.substr(0, name.size()) != name || line[name.size()] != u'(' ||
        line.back() != u')')
        return false;
    std::u16string_view inner = line.substr(name.size() + 1, line.size() - name.size() - 2);
    if (inner.find(u')') != std::u16string_view::npos) return false;
    if (count == 0) return inner.empty();
    size_t start = 0;
    for (;;) {
        size_t comma = inner.find(u',', start);
        fields->emplace_back(
            inner.substr(start, comma == std::u16string_view::npos ? inner.size() - start : comma - start));
        if (comma == std::u16string_view::npos) break;
        start = comma + 1;
    }
    return fields->size() == count;
}

// An optional "-" and decimal digits that fit 32 bits (a negative number as
// its two's complement, as the records write roots and sizes).
bool Number(const std::u16string& text, DWORD* value) {
    size_t i = 0;
    bool negative = !text.empty() && text[0] == u'-';
    if (negative) ++i;
    if (i >= text.size()) return false;
    unsigned long long v = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < u'0' || text[i] > u'9') return false;
        v = v * 10 + static_cast<unsigned>(text[i] - u'0');
        if (v > 0xFFFFFFFFull) return false;
    }
    if (negative && v > 0x80000000ull) return false;
    *value = negative ? static_cast<DWORD>(0u - static_cast<DWORD>(v)) : static_cast<DWORD>(v);
    return true;
}

HKEY RootKey(DWORD value) {
    return reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(value));
}

struct Outcome {
    int id = kUndoBadParameter;
    std::u16string extra;  // a text that follows (or replaces, when id is 0) the outcome
};

Outcome UndoCreateKey(const std::vector<std::u16string>& f) {
    DWORD root = 0;
    if (!Number(f[0], &root) || f[1].empty()) return {};
    qx::setup::Code rc = DeleteRegistryTree(RootKey(root), f[1].c_str());
    return {rc == 0 || rc == qx::setup::kKeyNotFound ? kUndoDone : kUndoFailed, {}};
}

Outcome UndoCreateValue(const std::vector<std::u16string>& f) {
    DWORD root = 0;
    if (!Number(f[0], &root) || f[1].empty()) return {};
    HKEY key = nullptr;
    LSTATUS rc = RegOpenKeyExW(RootKey(root), f[1].c_str(), 0, KEY_SET_VALUE, &key);
    if (rc == ERROR_FILE_NOT_FOUND) return {kUndoDone, {}};
    if (rc != ERROR_SUCCESS) return {kUndoFailed, {}};
    rc = RegDeleteValueW(key, f[2].c_str());
    RegCloseKey(key);
    return {rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND ? kUndoDone : kUndoFailed, {}};
}

Outcome UndoResetValue(const std::vector<std::u16string>& f, HANDLE heap) {
    DWORD root = 0, type = 0, size = 0;
    if (!Number(f[0], &root) || f[1].empty() || !Number(f[3], &type) || !Number(f[4], &size)) return {};
    if (f[5].size() != 2ull * size) return {};
    HKEY key = nullptr;
    if (RegOpenKeyExW(RootKey(root), f[1].c_str(), 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS)
        return {kUndoDone, {}};  // the key is gone: nothing to restore
    BYTE* data = static_cast<BYTE*>(HeapAlloc(heap, 0, static_cast<std::size_t>(size) + 1));
    if (!data) {
        RegCloseKey(key);
        return {kUndoNoMemory, {}};
    }
    Outcome out{kUndoBadParameter, {}};
    if (DecodeHexBytes(size, data, f[5].c_str()))
        out.id =
            RegSetValueExW(key, f[2].c_str(), 0, type, data, size) == ERROR_SUCCESS ? kUndoDone : kUndoFailed;
    HeapFree(heap, 0, data);
    RegCloseKey(key);
    return out;
}

// Bound of the folder levels below a recorded folder that the undo looks into.
constexpr int kMaxEmptyFolderDepth = 64;

// Removes "path" when it holds nothing but folders that are empty in the same
// sense (the record names only the outermost folder a package made, so the
// inner ones it made come with it). A file or a link anywhere below keeps the
// folder and the branch above it. Returns 1 when removed (or already gone);
// 0 with GetLastError() otherwise.
int RemoveEmptyFolders(const std::u16string& path, int depth) {
    if (RemoveDirectoryW(path.c_str())) return 1;
    DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return 1;
    if (error != ERROR_DIR_NOT_EMPTY || depth >= kMaxEmptyFolderDepth) return 0;
    std::vector<std::u16string> folders;
    WIN32_FIND_DATAW data{};
    HANDLE search = FindFirstFileW((path + u"\\*").c_str(), &data);
    if (search == INVALID_HANDLE_VALUE) {
        SetLastError(ERROR_DIR_NOT_EMPTY);
        return 0;
    }
    bool onlyFolders = true;
    do {
        const std::u16string name = data.cFileName;
        if (name == u"." || name == u"..") continue;
        if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
            (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
            onlyFolders = false;
        else
            folders.push_back(path + u"\\" + name);
    } while (onlyFolders && FindNextFileW(search, &data));
    FindClose(search);
    bool emptied = onlyFolders;
    for (const auto& folder : folders)
        if (emptied && !RemoveEmptyFolders(folder, depth + 1)) emptied = false;
    if (emptied && RemoveDirectoryW(path.c_str())) return 1;
    SetLastError(ERROR_DIR_NOT_EMPTY);
    return 0;
}

// Only a folder without files goes: what the product or an operator put into
// it after the install stays, and so does the folder (1531).
Outcome UndoCreateDirectory(const std::vector<std::u16string>& f) {
    if (f[0].empty()) return {};
    if (RemoveEmptyFolders(f[0], 0)) return {kUndoDone, {}};
    if (GetLastError() == ERROR_DIR_NOT_EMPTY) return {kUndoNotUndone, {}};
    return {kUndoFailed, {}};
}

std::u16string DeleteOnRebootSuffix(const char16_t* version) {
    std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%02u_%02u_%02u_%02u_%02u_%02u", static_cast<unsigned>(t.tm_mday),
                  static_cast<unsigned>(t.tm_mon + 1), static_cast<unsigned>(t.tm_year + 1900 - 2000),
                  static_cast<unsigned>(t.tm_hour), static_cast<unsigned>(t.tm_min),
                  static_cast<unsigned>(t.tm_sec));
    return u"." + std::u16string(version ? version : u"") + u"." + qx::text::FromUtf8(stamp) +
           u".delete_on_reboot";
}

std::u16string Decimal(DWORD n) {
    return qx::text::FormatUInt(n);
}

Outcome UndoCopyFile(const std::vector<std::u16string>& f, const char16_t* version, int* notAllUndone,
                     int* rebootNeeded) {
    DWORD occurrence = 0;
    if (f[0].empty() || !Number(f[1], &occurrence)) return {};
    const std::u16string& path = f[0];
    if (!ReleaseSharedDllCount(path.c_str())) return {kUndoDone, {}};  // still used by others
    std::u16string backup;
    if (!FindPepBackupFile(path.c_str(), version, static_cast<int>(occurrence), &backup))
        return {kUndoNotUndone, {}};  // nothing to fall back on: the file stays
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (DeleteFileW(path.c_str())) return {kUndoDone, {}};
    DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return {kUndoDone, {}};
    if (error != ERROR_ACCESS_DENIED) return {kUndoFailed, {}};
    std::u16string moved = path + DeleteOnRebootSuffix(version);
    if (!MoveFileExW(path.c_str(), moved.c_str(), MOVEFILE_WRITE_THROUGH)) {
        *notAllUndone = 1;
        return {
            0, Filled(u"Could not move file %s to %s due to error %u", path, moved, Decimal(GetLastError()))};
    }
    *rebootNeeded = 1;
    if (!MoveFileExW(moved.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT))
        return {kUndoDone,
                Filled(u"Could not register the file %s to be deleted after reboot due to error %u", moved,
                       Decimal(GetLastError()))};
    return {kUndoDone,
            Filled(u"The file %s will be removed after reboot due to sharing violation error", path)};
}

// A shortcut, then each folder above it that is left empty, up to (not
// including) the drive's top folder.
Outcome UndoShortcut(const std::vector<std::u16string>& f) {
    std::u16string link = f[0];
    while (!link.empty() && (link.back() == u' ' || link.back() == u'\t')) link.pop_back();
    if (link.empty()) return {};
    SetFileAttributesW(link.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (!DeleteFileW(link.c_str())) return {kUndoFailed, {}};
    for (size_t cut = link.rfind(u'\\'); cut != std::u16string::npos && cut > 3; cut = link.rfind(u'\\')) {
        link.resize(cut);
        if (!RemoveDirectoryW(link.c_str())) break;
    }
    return {kUndoDone, {}};
}

bool Begins(std::u16string_view line, std::u16string_view name) {
    return line.substr(0, name.size()) == name;
}

}  // namespace

void ReplayUninstallLog(const char16_t* line, HANDLE uninstallLog, int* notAllUndone, int* rebootNeeded,
                        const char16_t* version, HANDLE heap) {
    int scratchNotAll = 0, scratchReboot = 0;
    if (!notAllUndone) notAllUndone = &scratchNotAll;
    if (!rebootNeeded) rebootNeeded = &scratchReboot;
    std::u16string_view text = line ? line : u"";
    Outcome out;
    void* work = HeapAlloc(heap, 0, text.size() * 2 * sizeof(char16_t) + 2);
    if (!work) {
        out.id = kUndoNoMemory;
    } else {
        std::vector<std::u16string> f;
        // Longer names first: "RegDBCreateValue" also begins with "RegDBCreate".
        if (Begins(text, u"RegDBCreateValue")) {
            if (ExactFields(text, u"RegDBCreateValue", 3, &f)) out = UndoCreateValue(f);
        } else if (Begins(text, u"RegDBCreateKey")) {
            if (ExactFields(text, u"RegDBCreateKey", 2, &f)) out = UndoCreateKey(f);
        } else if (Begins(text, u"RegDBReSetKeyValue")) {
            if (ExactFields(text, u"RegDBReSetKeyValue", 6, &f)) out = UndoResetValue(f, heap);
        } else if (Begins(text, u"CreateDirectory")) {
            if (ExactFields(text, u"CreateDirectory", 1, &f)) out = UndoCreateDirectory(f);
        } else if (Begins(text, u"CopyFile")) {
            if (ExactFields(text, u"CopyFile", 2, &f))
                out = UndoCopyFile(f, version, notAllUndone, rebootNeeded);
        } else if (Begins(text, u"AddPMGroup")) {
            if (ExactFields(text, u"AddPMGroup", 1, &f) && !f[0].empty())
                out.id = DeleteProgmanGroup(f[0].c_str()) == 0 ? kUndoDone : kUndoFailed;
        } else if (Begins(text, u"AddPMItem")) {
            DWORD index = 0;
            if (ExactFields(text, u"AddPMItem", 5, &f) && !f[0].empty() && !f[2].empty() &&
                Number(f[4], &index))
                out.id = DeleteProgmanItem(f[0].c_str(), f[2].c_str()) == 0 ? kUndoDone : kUndoFailed;
        } else if (Begins(text, u"KWCreateShortcut")) {
            if (ExactFields(text, u"KWCreateShortcut", 1, &f)) out = UndoShortcut(f);
        } else if (Begins(text, u"UnInstShutDown")) {
            if (ExactFields(text, u"UnInstShutDown", 0, &f)) {
                *rebootNeeded = 1;
                out.id = kUndoDone;
            }
        } else {
            out.id = kUndoNotUndone;
        }
        HeapFree(heap, 0, work);
    }
    if (out.id == kUndoNoMemory || out.id == kUndoBadParameter || out.id == kUndoFailed) *notAllUndone = 1;
    if (!Valid(uninstallLog)) return;
    std::u16string outcome = out.id ? Filled(SetupString(static_cast<std::uint32_t>(out.id)), text) : u"";
    outcome += out.extra;
    outcome += u"\r\n";
    (void)WriteSiteLog(outcome.c_str(), uninstallLog);
}
