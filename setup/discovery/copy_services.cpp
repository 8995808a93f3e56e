// Folder trees, copies that skip unchanged files, the recursive registry key
// delete and the patch information record.
#include <string>

#include "platform/win/fs/files.h"
#include "platform/win/named_event.h"
#include "platform/win/sys/system.h"
#include "setup/discovery/package_entry.h"

namespace {

// The first character is not checked to be a letter.
bool HasDriveRoot(std::u16string_view p) {
    return p.size() >= 3 && p[1] == u':' && p[2] == u'\\';
}

std::u16string WithSlash(std::u16string p) {
    if (p.empty() || p.back() != u'\\') p += u'\\';
    return p;
}

// A tree deeper than this is taken as a loop.
constexpr int kMaxTreeDepth = 64;

// Copies depth first and stops at the first failure, leaving what was copied so far. Files that
// exist only in the target are not removed. The target folder is created before the source is
// listed, so a missing source can leave an empty target; XCopyFile checks the source first.
int CopyTree(const std::u16string& source, const std::u16string& target, int depth) {
    if (depth > kMaxTreeDepth || !CreateFolderTree(target.c_str())) return 0;
    std::u16string from = WithSlash(source), to = WithSlash(target);
    WIN32_FIND_DATAW data{};
    HANDLE search = FindFirstFileW((from + u"*").c_str(), &data);
    if (search == INVALID_HANDLE_VALUE) return 0;
    int ok = 1;
    do {
        std::u16string name = data.cFileName;
        // In a do-while loop, continue goes to the condition, so the search still moves on to the
        // next entry.
        if (name == u"." || name == u"..") continue;
        if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            ok = CopyTree(from + name + u"\\", to + name + u"\\", depth + 1);
        else
            ok = CopyIfChanged((from + name).c_str(), (to + name).c_str());
    } while (ok && FindNextFileW(search, &data));
    FindClose(search);
    return ok;
}

// Every folder of the tree lists.
bool Lists(const std::u16string& folder, int depth) {
    if (depth > kMaxTreeDepth) return false;
    std::u16string from = WithSlash(folder);
    WIN32_FIND_DATAW data{};
    HANDLE search = FindFirstFileW((from + u"*").c_str(), &data);
    if (search == INVALID_HANDLE_VALUE) return false;
    bool ok = true;
    do {
        std::u16string name = data.cFileName;
        if (name == u"." || name == u"..") continue;
        if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) ok = Lists(from + name, depth + 1);
    } while (ok && FindNextFileW(search, &data));
    FindClose(search);
    return ok;
}

// Size and last write time of a file. With ok false, the file could not be opened or its time not
// read, and the other fields must not be compared.
struct Stamp {
    bool ok = false;
    DWORD low = 0, high = 0;
    FILETIME written{};
};

Stamp StampOf(const char16_t* path) {
    Stamp s;
    HANDLE f = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (f == INVALID_HANDLE_VALUE) return s;
    s.low = GetFileSize(f, &s.high);
    s.ok = GetFileTime(f, nullptr, nullptr, &s.written) != 0;
    CloseHandle(f);
    return s;
}

// Deletes values, then subkeys, then the key itself, because RegDeleteKeyW refuses a key that
// still has subkeys. Returns 1 when the key is gone, including when it was not there. A failure
// part way leaves the earlier deletes in place.
int DeleteKeyTree(HKEY parent, const std::u16string& subkey, std::size_t depth) {
    if (depth > kMaxRegKeyDepth) return 0;
    HKEY key = nullptr;
    LSTATUS rc = RegOpenKeyExW(parent, subkey.c_str(), 0, KEY_ALL_ACCESS, &key);
    if (rc == ERROR_FILE_NOT_FOUND) return 1;
    if (rc != ERROR_SUCCESS) return 0;
    int ok = 1;
    // Always value 0: each delete shifts the rest down. Bounded by the
    // count the key had at the start.
    DWORD values = 0, subkeys = 0;
    if (RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr,
                         nullptr, nullptr, nullptr) != ERROR_SUCCESS)
        ok = 0;
    // One round more than the count lets the enumeration report that nothing is left; a key that
    // keeps gaining values cannot hold the loop forever.
    for (DWORD i = 0; ok && i <= values; ++i) {
        char16_t name[100];
        DWORD chars = 100;
        rc = RegEnumValueW(key, 0, name, &chars, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS) break;
        if (rc != ERROR_SUCCESS || RegDeleteValueW(key, name) != ERROR_SUCCESS) ok = 0;
    }
    // Index 0 again, since the nested call removes the subkey it was given and the next one moves
    // up.
    for (DWORD i = 0; ok && i <= subkeys; ++i) {
        char16_t name[kMaxRegKeyNameChars + 1];
        DWORD chars = kMaxRegKeyNameChars + 1;
        rc = RegEnumKeyExW(key, 0, name, &chars, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS) break;
        if (rc != ERROR_SUCCESS || !DeleteKeyTree(key, name, depth + 1)) ok = 0;
    }
    // The handle is closed on success and failure alike, and before the key is deleted through its
    // parent.
    RegCloseKey(key);
    if (!ok) return 0;
    return RegDeleteKeyW(parent, subkey.c_str()) == ERROR_SUCCESS ? 1 : 0;
}

}  // namespace

// Returns 1 if the folder exists or could be made, together with any missing parents. Paths
// without a drive root, such as "\\server\share\x" or "C:", give 0.
int CreateFolderTree(const char16_t* folder) {
    std::u16string path = folder ? folder : u"";
    if (!HasDriveRoot(path)) return 0;
    std::u16string listing = WithSlash(path) + u"*";
    WIN32_FIND_DATAW data{};
    HANDLE search = FindFirstFileW(listing.c_str(), &data);
    if (search != INVALID_HANDLE_VALUE) {
        FindClose(search);
        return 1;
    }
    // Only a missing path leads on to creating; other errors end the call.
    if (GetLastError() != ERROR_PATH_NOT_FOUND) return 0;
    while (path.size() > 3 && path.back() == u'\\') path.pop_back();
    size_t cut = path.rfind(u'\\');
    if (cut == std::u16string::npos || cut < 2) return 0;
    // A cut at 2 is the backslash of the drive root, which must stay: "C:\a" has the parent "C:\",
    // and "C:\a\b" has "C:\a". For "C:\a\b\c" the calls go down to "C:\a" and create a, b and c on
    // the way back.
    std::u16string parent = path.substr(0, cut == 2 ? 3 : cut);
    if (parent.size() < 3) return 0;
    if (parent.size() > 3 && !CreateFolderTree(parent.c_str())) return 0;
    if (CreateDirectoryW(path.c_str(), nullptr)) return 1;
    // Another process may have created the folder since the listing above, so this counts as
    // success.
    return GetLastError() == ERROR_ALREADY_EXISTS ? 1 : 0;
}

// Files with equal size and last write time are taken as the same without comparing contents.
// CopyFileW carries the write time over, so a second run finds the copy unchanged. An unchanged
// target is not touched, not even its attributes.
int CopyIfChanged(const char16_t* source, const char16_t* target) {
    if (!source || !target) return 0;
    Stamp a = StampOf(source), b = StampOf(target);
    if (a.ok && b.ok && a.low == b.low && a.high == b.high &&
        a.written.dwLowDateTime == b.written.dwLowDateTime &&
        a.written.dwHighDateTime == b.written.dwHighDateTime)
        return 1;
    (void)SetFileAttributesW(target, FILE_ATTRIBUTE_NORMAL);
    // CopyFileW fails on a read-only target, so the attributes are reset before it, with the
    // result ignored because the target may not exist yet. It also copies the source's attributes,
    // so they are reset again afterwards.
    if (!CopyFileW(source, target, FALSE)) return 0;
    return SetFileAttributesW(target, FILE_ATTRIBUTE_NORMAL) ? 1 : 0;
}

int CopyDirectoryTree(const char16_t* source, const char16_t* target) {
    if (!source || !target) return 0;
    return CopyTree(source, target, 0);
}

// Returns 0 on success, unlike the functions above, which return 1. The whole source tree is
// listed first, so a missing or unreadable folder is reported before anything is created in the
// target.
qx::setup::Code XCopyFile(const char16_t* source, const char16_t* target) {
    if (!source || !target || !Lists(source, 0)) return qx::setup::kInternalError;
    return CopyDirectoryTree(source, target) ? 0 : qx::setup::kInternalError;
}

int RegDeleteKeyRecursive(HKEY root, const char16_t* subkey) {
    if (!subkey) return 0;
    return DeleteKeyTree(root, subkey, 0);
}

// Writes as well as looks up: when the key exists, its "Patch Type" value is set to patchType. The
// key is never created; if it is missing the result is kKeyNotFound. Null arguments count as empty
// text, and "Dravik", "PEP: X", "1.0" give the key name "$Dravik$PEP: X$1.0$".
qx::setup::Code QueryPatchInfo(const char16_t* manufacturer, const char16_t* product, const char16_t* version,
                               const char16_t* patchType) {
    std::u16string path = std::u16string(u"SOFTWARE\\Dravik\\Setup") + u"\\Patch Info\\$" +
                          (manufacturer ? manufacturer : u"") + u"$" + (product ? product : u"") + u"$" +
                          (version ? version : u"") + u"$";
    HKEY key = nullptr;
    LSTATUS rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_ALL_ACCESS, &key);
    if (rc == ERROR_FILE_NOT_FOUND) return qx::setup::kKeyNotFound;
    if (rc != ERROR_SUCCESS) return qx::setup::kInternalError;
    DWORD type = REG_NONE;
    rc = RegQueryValueExW(key, u"Patch Type", nullptr, &type, nullptr, nullptr);
    qx::setup::Code result = 0;
    // A value that is absent or already a string may be written; one of another type is left as it
    // is and reported as an error.
    if (rc == ERROR_FILE_NOT_FOUND || (rc == ERROR_SUCCESS && type == REG_SZ)) {
        std::u16string value = patchType ? patchType : u"";
        // Size in bytes with the terminating null: "Hot" gives 3 * 2 + 2 = 8.
        DWORD bytes = static_cast<DWORD>(value.size() * 2 + 2);
        if (RegSetValueExW(key, u"Patch Type", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                           bytes) != ERROR_SUCCESS)
            result = 41927;
    } else {
        result = qx::setup::kInternalError;
    }
    RegCloseKey(key);
    return result;
}
