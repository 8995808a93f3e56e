// FindFirstFileW/FindNextFileW: a search takes a snapshot of the folder's names
// at its start (sorted, case folded) and reads each entry's details as it is
// handed out, so deleting entries during a search neither skips nor repeats any.
#include <fnmatch.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/text/text.h"
#include "platform/win/fs/file_internal.h"
#include "platform/win/fs/file_system.h"
#include "platform/win/fs/files.h"
#include "platform/win/fs/remote_files.h"

using namespace qx::win::fs;
using namespace qx::win::fs::internal;

namespace {

class Search : public qx::win::internal::HandleObject {
  public:
    std::string folder;
    std::vector<std::string> names;
    size_t next = 0;
    bool remote = false;
    std::vector<RemoteEntry> entries;  // a remote search: the matching entries, read at its start
};

// Fills "data" for the next entry that still exists; false at the end.
bool Fill(Search& s, WIN32_FIND_DATAW* data) {
    if (s.remote) {
        while (s.next < s.entries.size()) {
            const RemoteEntry& e = s.entries[s.next++];
            if (e.name.size() >= MAX_PATH) continue;
            *data = {};
            data->dwFileAttributes = e.attributes;
            data->ftCreationTime = data->ftLastAccessTime = data->ftLastWriteTime = e.written;
            data->nFileSizeHigh = static_cast<DWORD>(e.size >> 32);
            data->nFileSizeLow = static_cast<DWORD>(e.size);
            std::copy(e.name.begin(), e.name.end(), data->cFileName);
            return true;
        }
        return false;
    }
    FileSystem& fs = CurrentFileSystem();
    while (s.next < s.names.size()) {
        const std::string& name = s.names[s.next++];
        std::string path = name == "." ? s.folder : name == ".." ? s.folder + "/.." : s.folder + "/" + name;
        struct stat st {};
        int birth_rc = 1;
        int64_t birth_ns = 0;
        if (fs.StatWithBirth(path, &st, &birth_rc, &birth_ns) != 0) continue;
        std::u16string wide = qx::text::FromUtf8(name);
        if (wide.size() >= MAX_PATH) continue;  // no room in cFileName
        *data = {};
        // One listing tells which of the layer's attributes to read: most
        // files hold one of them or none.
        const HeldXattrs held = XattrsOf(path);
        data->dwFileAttributes = AttributesOf(path, st, held);
        data->ftCreationTime = FileTimeFromUnixNs(CreatedNs(path, st, birth_rc, birth_ns, held));
        data->ftLastAccessTime = FileTimeFromUnixNs(AtimeNs(st));
        data->ftLastWriteTime = FileTimeFromUnixNs(MtimeNs(st));
        uint64_t size = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
        data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
        data->nFileSizeLow = static_cast<DWORD>(size);
        std::copy(wide.begin(), wide.end(), data->cFileName);
        return true;
    }
    return false;
}

bool IsDriveTop(const std::string& folder) {
    for (const Drive& d : Drives().drives)
        if (DriveFolder(d) == folder) return true;
    return false;
}

}  // namespace

HANDLE FindFirstFileW(const char16_t* pattern, WIN32_FIND_DATAW* data) {
    if (!pattern || !data) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::u16string_view p(pattern);
    size_t cut = p.find_last_of(u"\\/");
    if (cut == std::u16string_view::npos || p.substr(cut + 1).empty()) {
        SetLastError(cut == std::u16string_view::npos ? ERROR_INVALID_NAME : ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    std::u16string folder_win(p.substr(0, cut + 1));
    if (auto* remote = RemoteFor(pattern)) {
        auto s = std::make_shared<Search>();
        s->remote = true;
        std::vector<RemoteEntry> all;
        if (DWORD rc = remote->List(folder_win.c_str(), &all)) {
            SetLastError(rc);
            return INVALID_HANDLE_VALUE;
        }
        std::string glob = qx::text::ToUtf8(p.substr(cut + 1));
        if (glob == "*.*") glob = "*";
        for (RemoteEntry& e : all)
            if (::fnmatch(glob.c_str(), qx::text::ToUtf8(e.name).c_str(), FNM_CASEFOLD) == 0)
                s->entries.push_back(std::move(e));
        std::sort(s->entries.begin(), s->entries.end(), [](const RemoteEntry& a, const RemoteEntry& b) {
            return qx::text::CompareNoCase(a.name, b.name) < 0;
        });
        if (!Fill(*s, data)) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return INVALID_HANDLE_VALUE;
        }
        return qx::win::internal::AddHandle(std::move(s));
    }
    std::string folder;
    DWORD rc = MapPath(folder_win, &folder);
    if (rc != ERROR_SUCCESS) {
        SetLastError(rc);
        return INVALID_HANDLE_VALUE;
    }
    std::string glob = qx::text::ToUtf8(p.substr(cut + 1));
    if (glob == "*.*") glob = "*";  // Windows matches names without a dot too
    FileSystem& fs = CurrentFileSystem();
    std::vector<DirEntry> entries;
    int lrc = fs.ListDir(folder, &entries);
    if (lrc != 0) {
        SetLastError(lrc == -ENOENT || lrc == -ENOTDIR ? ERROR_PATH_NOT_FOUND : WinErrorFromErrno(-lrc));
        return INVALID_HANDLE_VALUE;
    }
    auto s = std::make_shared<Search>();
    s->folder = folder;
    // Sorted case-blind by UTF-16 code unit, each name's key made once; names
    // that differ only in case keep a fixed order (by their bytes).
    std::vector<std::pair<std::u16string, std::string>> keyed;
    for (DirEntry& e : entries)
        if (::fnmatch(glob.c_str(), e.name.c_str(), FNM_CASEFOLD) == 0)
            keyed.emplace_back(qx::text::ToLower(qx::text::FromUtf8(e.name)), std::move(e.name));
    std::sort(keyed.begin(), keyed.end());
    s->names.reserve(keyed.size() + 2);
    for (auto& [key, name] : keyed) s->names.push_back(std::move(name));
    if (!IsDriveTop(folder)) {
        std::vector<std::string> dots;
        if (::fnmatch(glob.c_str(), ".", 0) == 0) dots.push_back(".");
        if (::fnmatch(glob.c_str(), "..", 0) == 0) dots.push_back("..");
        s->names.insert(s->names.begin(), dots.begin(), dots.end());
    }
    if (!Fill(*s, data)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    return qx::win::internal::AddHandle(std::move(s));
}

BOOL FindNextFileW(HANDLE search, WIN32_FIND_DATAW* data) {
    auto s = std::dynamic_pointer_cast<Search>(qx::win::internal::FindHandle(search));
    if (!s) return Fail(ERROR_INVALID_HANDLE);
    if (!data) return Fail(ERROR_INVALID_PARAMETER);
    return Fill(*s, data) ? TRUE : Fail(ERROR_NO_MORE_FILES);
}

BOOL FindClose(HANDLE search) {
    if (!std::dynamic_pointer_cast<Search>(qx::win::internal::FindHandle(search)))
        return Fail(ERROR_INVALID_HANDLE);
    qx::win::internal::RemoveHandle(search);
    return TRUE;
}
