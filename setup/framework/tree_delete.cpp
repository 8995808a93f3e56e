// Deleting a folder tree and a registry tree. Both list a level once and then
// delete what they listed, so each entry costs the same however large the tree.
#include <string>
#include <vector>

#include "platform/text/text.h"
#include "platform/win/fs/files.h"
#include "platform/win/sys/system.h"
#include "setup/framework/setup_utils.h"

using qx::setup::Code;

namespace {

constexpr int kMaxTreeDepth = 512;  // deeper trees are refused, not recursed into

bool IsLetter(char16_t c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

Code DeleteFolder(std::u16string path, int depth) {
    if (depth > kMaxTreeDepth) return qx::setup::kInternalError;
    if (path.size() > 3 && path.back() != u'\\') path += u'\\';
    std::u16string pattern = path + u"*";
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW(pattern.c_str(), &fd);
    bool failed = false;
    if (h == INVALID_HANDLE_VALUE) {
        DWORD err = GetLastError();
        if (err == ERROR_PATH_NOT_FOUND || err == ERROR_CALL_NOT_IMPLEMENTED) return qx::setup::kNoDirectory;
        if (err != ERROR_FILE_NOT_FOUND) return qx::setup::kInternalError;  // not found: an empty drive top
    } else {
        // The search holds a snapshot of the names: deleting while it runs
        // neither skips nor repeats one, so there is no need to start over.
        do {
            std::u16string name(fd.cFileName);
            if (name == u"." || name == u"..") continue;
            std::u16string full = path + name;
            if (fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
                if (!DeleteFileW(full.c_str())) failed = true;  // the link goes, never its target
            } else if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                if (DeleteFolder(full, depth + 1) != qx::setup::kOk) failed = true;
            } else {
                SetFileAttributesW(full.c_str(), FILE_ATTRIBUTE_NORMAL);
                if (!DeleteFileW(full.c_str())) failed = true;
            }
        } while (FindNextFileW(h, &fd));
        FindClose(h);
    }
    if (failed) return qx::setup::kInternalError;
    if (path.size() > 3) path.pop_back();
    return RemoveDirectoryW(path.c_str()) ? qx::setup::kOk : qx::setup::kInternalError;
}

Code DeleteKey(HKEY root, const std::u16string& path, HANDLE heap, int depth) {
    if (depth > kMaxTreeDepth) return qx::setup::kInternalError;
    HKEY key = nullptr;
    LSTATUS rc = RegOpenKeyExW(root, path.c_str(), 0, KEY_ALL_ACCESS, &key);
    if (rc == ERROR_FILE_NOT_FOUND) return qx::setup::kKeyNotFound;
    if (rc != ERROR_SUCCESS) return qx::setup::kInternalError;
    DWORD subkeys = 0, longest = 0;
    rc = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, &longest, nullptr, nullptr, nullptr,
                          nullptr, nullptr, nullptr);
    if (rc != ERROR_SUCCESS && rc != ERROR_MORE_DATA) {
        RegCloseKey(key);
        return qx::setup::kInternalError;
    }
    auto* buffer = static_cast<char16_t*>(HeapAlloc(heap, 0, (longest + 2) * sizeof(char16_t)));
    if (!buffer) {
        RegCloseKey(key);
        return qx::setup::kNoMemory;
    }
    std::vector<std::u16string> names;
    Code result = qx::setup::kOk;
    for (DWORD i = 0; i < subkeys; ++i) {
        DWORD len = longest + 2;
        if (RegEnumKeyExW(key, i, buffer, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
            result = qx::setup::kInternalError;
            break;
        }
        names.emplace_back(buffer, len);
    }
    HeapFree(heap, 0, buffer);
    RegCloseKey(key);
    for (size_t i = 0; result == qx::setup::kOk && i < names.size(); ++i) {
        Code sub = DeleteKey(root, path + u"\\" + names[i], heap, depth + 1);
        if (sub != qx::setup::kOk) result = qx::setup::kInternalError;
    }
    if (result != qx::setup::kOk) return result;
    return RegDeleteKeyW(root, path.c_str()) == ERROR_SUCCESS ? qx::setup::kOk : qx::setup::kInternalError;
}

}  // namespace

Code DeleteDirectoryTree(const char16_t* path) {
    if (!path) return qx::setup::kBadArgument;
    std::u16string p(path);
    if (p.size() <= 2 || !IsLetter(p[0]) || p[1] != u':' || p[2] != u'\\') return qx::setup::kBadArgument;
    return DeleteFolder(std::move(p), 0);
}

Code DeleteRegistryTree(HKEY root, const char16_t* subkey) {
    HANDLE heap = GetProcessHeap();
    if (!heap) return qx::setup::kNoMemory;
    if (!subkey) return qx::setup::kBadArgument;
    return DeleteKey(root, subkey, heap, 0);
}
