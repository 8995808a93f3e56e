// What the undo of an installed file consults: the shared-file counts, the
// backup copies made at install time, the hexadecimal registry data of the
// records, and the undo list of a record.
#include <algorithm>

#include "platform/text/text.h"
#include "platform/win/fs/files.h"
#include "platform/win/named_event.h"
#include "platform/win/registry.h"
#include "setup/framework/site_log.h"
#include "setup/uninstall/uninstall.h"

namespace {

// Each value under this key is named after a file's full path and holds its use count as a DWORD.
constexpr char16_t kSharedDlls[] = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs";
// The backup roots, in the order they are tried after the file's own folder.
constexpr const char16_t* kBackupRoots[] = {u"d:\\dravik\\", u"d:\\"};
// Two roots, four folders and two name forms give 16 places; the file's own folder adds the first
// two.
constexpr const char16_t* kBackupFolders[] = {u"pepbkp\\KW\\", u"pepbkp\\QX\\", u"pepbkp\\QV\\", u"pepbkp\\"};

// Opening the file shows that it exists and can be read. Sharing both read and write lets a copy
// that another process holds open for writing still pass.
bool Readable(const std::u16string& path) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    CloseHandle(h);
    return true;
}

// Lower-case a to f give -1 as well, so DecodeHexBytes refuses text that uses them.
int HexDigit(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

}  // namespace

int ReleaseSharedDllCount(const char16_t* path) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSharedDlls, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &key) !=
        ERROR_SUCCESS)
        return 1;
    DWORD type = 0, count = 0, bytes = sizeof count;
    LSTATUS rc = RegQueryValueExW(key, path, nullptr, &type, reinterpret_cast<BYTE*>(&count), &bytes);
    int released = 0;
    if (rc == ERROR_FILE_NOT_FOUND) {
        released = 1;
    } else if (rc == ERROR_SUCCESS && type == REG_DWORD) {
        // A stored 0 is handled like 1, because lowering it would wrap to a huge count. If the
        // delete fails the result is 0, so the file still counts as shared.
        if (count <= 1) {
            released = RegDeleteValueW(key, path) == ERROR_SUCCESS ? 1 : 0;
        } else {
            --count;
            (void)RegSetValueExW(key, path, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&count),
                                 sizeof count);
        }
    }
    RegCloseKey(key);
    return released;
}

int FindPepBackupFile(const char16_t* path, const char16_t* version, int occurrence, std::u16string* found) {
    if (!path || !found) return 0;
    std::u16string p = path;
    size_t cut = p.rfind(u'\\');
    if (cut == std::u16string::npos) return 0;
    // The backslash stays with the folder: C:\App\fix.dll with version 5.1 and occurrence 1 gives
    // C:\App\kw5.1_1fix.dll, then C:\App\5.1_1fix.dll.
    std::u16string folder = p.substr(0, cut + 1), name = p.substr(cut + 1);
    std::u16string v = version ? version : u"";
    std::u16string n = qx::text::FormatInt(occurrence);
    std::u16string a = u"kw" + v + u"_" + n + name;
    std::u16string b = v + u"_" + n + name;
    std::vector<std::u16string> places = {folder + a, folder + b};
    for (const char16_t* root : kBackupRoots)
        for (const char16_t* sub : kBackupFolders) {
            places.push_back(std::u16string(root) + sub + a);
            places.push_back(std::u16string(root) + sub + b);
        }
    for (const std::u16string& candidate : places)
        if (Readable(candidate)) {
            *found = candidate;
            return 1;
        }
    return 0;
}

int DecodeHexBytes(DWORD size, BYTE* out, const char16_t* text) {
    if (!out || !text) return 0;
    std::u16string_view t = text;
    // The 2ull makes the product 64 bits wide, so a large size cannot wrap round and match a short
    // text.
    if (t.size() != 2ull * size) return 0;
    for (DWORD i = 0; i < size; ++i) {
        int high = HexDigit(t[2 * i]), low = HexDigit(t[2 * i + 1]);
        // Bytes decoded before a bad digit stay in the buffer, so its content counts only after a
        // result of 1.
        if (high < 0 || low < 0) return 0;
        out[i] = static_cast<BYTE>(high << 4 | low);
    }
    out[size] = 0;
    return 1;
}

std::vector<std::u16string> BuildUndoList(const char16_t* recordText) {
    std::u16string_view text = recordText ? recordText : u"";
    // Only the last operation of the log is undone; everything up to and including its opening
    // mark is cut off.
    size_t begin = text.rfind(kOperationBegin);
    if (begin != std::u16string_view::npos)
        text.remove_prefix(begin + std::u16string_view(kOperationBegin).size());
    std::vector<std::u16string> lines = RecordLines(text);
    // A record with nothing after its header gives an empty list. The closing "Operation End" line
    // is not cut, so it comes first once the list is reversed.
    if (lines.size() <= static_cast<size_t>(kRecordHeaderLines)) return {};
    lines.erase(lines.begin(), lines.begin() + kRecordHeaderLines);
    std::reverse(lines.begin(), lines.end());
    return lines;
}
