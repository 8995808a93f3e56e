// Drives, free space, the standard directories, SearchPathW and the program's
// own path.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/text/text.h"
#include "platform/win/fs/file_internal.h"
#include "platform/win/fs/file_system.h"
#include "platform/win/fs/files.h"
#include "platform/win/fs/remote_files.h"

using namespace qx::win::fs;
using namespace qx::win::fs::internal;

namespace {

// Copies "text" with its terminator when it fits "size"; returns the length, or
// the size needed with the terminator.
DWORD Give(const std::u16string& text, char16_t* buffer, DWORD size) {
    // A text of 3 characters needs size 4: size 4 copies it and returns 3, while size 3 copies
    // nothing and returns 4. With a buffer given, a result below "size" therefore means that the
    // text was copied.
    if (!buffer || size <= text.size()) return static_cast<DWORD>(text.size() + 1);
    std::copy(text.begin(), text.end(), buffer);
    buffer[text.size()] = 0;
    return static_cast<DWORD>(text.size());
}

// Creates the mapped folders of a standard directory on first use.
void EnsureTree(const std::u16string& win) {
    std::string path;
    if (MapPath(win, &path) != ERROR_SUCCESS) return;
    FileSystem& fs = CurrentFileSystem();
    // Parents are made first: "/a/b" gives "/a", then "/a/b". Starting at 1 skips the empty prefix
    // before a leading slash. Results are ignored because Mkdir also fails for a folder that
    // already exists.
    for (size_t i = 1; i <= path.size(); ++i)
        if (i == path.size() || path[i] == '/') (void)fs.Mkdir(path.substr(0, i), 0755);
}

DWORD GiveDir(const std::u16string& dir, char16_t* buffer, DWORD size) {
    if (dir.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return 0;
    }
    EnsureTree(dir);
    return Give(dir, buffer, size);
}

// Looks only at the letter and the colon, so "D:\x" means drive D. Null means C, and a name
// without a drive letter, such as a UNC path, has no drive.
const Drive* DriveOfRoot(const char16_t* root) {
    if (!root) return FindDrive(u'C');
    std::u16string_view r(root);
    if (r.size() < 2 || r[1] != u':') return nullptr;
    return FindDrive(r[0]);
}

bool Exists(const std::u16string& win) {
    std::string path;
    struct stat st {};
    return MapPath(win, &path) == ERROR_SUCCESS && CurrentFileSystem().Stat(path, &st, true) == 0 &&
           S_ISREG(st.st_mode);
}

std::u16string Join(std::u16string dir, std::u16string_view name) {
    if (!dir.empty() && dir.back() != u'\\') dir += u'\\';
    return dir + std::u16string(name);
}

}  // namespace

BOOL GetDiskFreeSpaceExW(const char16_t* root, ULONGLONG* free_to_caller, ULONGLONG* total,
                         ULONGLONG* free_total) {
    if (auto* remote = RemoteFor(root)) {
        ULONGLONG free = 0, all = 0;
        if (!remote->FreeSpace(root, &free, &all)) return FALSE;
        // The share gives a single free figure, which answers for both the caller's and the total
        // free space.
        if (free_to_caller) *free_to_caller = free;
        if (total) *total = all;
        if (free_total) *free_total = free;
        return TRUE;
    }
    std::string path;
    if (!Map(root ? root : u"C:\\", &path)) return FALSE;
    struct statvfs sv {};
    int rc = CurrentFileSystem().StatVfs(path, &sv);
    if (rc != 0) return Fail(MissingError(path, -rc));
    // statvfs counts blocks in units of f_frsize; f_bsize stands in only when that is zero. Below,
    // f_bavail leaves out blocks reserved for privileged users, while f_bfree includes them.
    ULONGLONG unit = sv.f_frsize ? sv.f_frsize : sv.f_bsize;
    if (free_to_caller) *free_to_caller = unit * sv.f_bavail;
    if (total) *total = unit * sv.f_blocks;
    if (free_total) *free_total = unit * sv.f_bfree;
    return TRUE;
}

BOOL GetDiskFreeSpaceW(const char16_t* root, DWORD* sectors_per_cluster, DWORD* bytes_per_sector,
                       DWORD* free_clusters, DWORD* clusters) {
    std::string path;
    if (!Map(root ? root : u"C:\\", &path)) return FALSE;
    struct statvfs sv {};
    int rc = CurrentFileSystem().StatVfs(path, &sv);
    if (rc != 0) return Fail(MissingError(path, -rc));
    ULONGLONG unit = sv.f_frsize ? sv.f_frsize : sv.f_bsize;
    constexpr ULONGLONG kSector = 512;
    // A plain cast would wrap: 0x100000000 blocks would be reported as 0 instead of the largest
    // DWORD.
    auto clamp = [](ULONGLONG v) { return static_cast<DWORD>(v > 0xFFFFFFFFull ? 0xFFFFFFFFull : v); };
    // One file system block is presented as one cluster: a unit of 4096 gives 8 sectors of 512
    // bytes, and a unit of 256 gives one sector of 256.
    if (sectors_per_cluster) *sectors_per_cluster = clamp(unit >= kSector ? unit / kSector : 1);
    if (bytes_per_sector) *bytes_per_sector = static_cast<DWORD>(unit >= kSector ? kSector : unit);
    if (free_clusters) *free_clusters = clamp(sv.f_bavail);
    if (clusters) *clusters = clamp(sv.f_blocks);
    return TRUE;
}

UINT GetDriveTypeW(const char16_t* root) {
    const Drive* d = DriveOfRoot(root);
    if (!d) return DRIVE_NO_ROOT_DIR;
    struct stat st {};
    if (CurrentFileSystem().Stat(DriveFolder(*d), &st, true) != 0) {
        // A fixed drive's folder is made on first sight; others are absent media.
        if (d->type != DRIVE_FIXED || CurrentFileSystem().Mkdir(DriveFolder(*d), 0755) != 0)
            return DRIVE_NO_ROOT_DIR;
    }
    return d->type;
}

DWORD GetLogicalDrives() {
    DWORD bits = 0;
    // Bit 0 is drive A, so C alone gives 4. The letters must be upper case for the shift to stay
    // in range.
    for (const Drive& d : Drives().drives) bits |= 1u << (d.letter - 'A');
    return bits;
}

UINT GetSystemDirectoryW(char16_t* buffer, UINT size) {
    return GiveDir(Drives().system_dir, buffer, size);
}
UINT GetWindowsDirectoryW(char16_t* buffer, UINT size) {
    return GiveDir(Drives().windows_dir, buffer, size);
}
DWORD GetTempPathW(DWORD size, char16_t* buffer) {
    std::u16string dir = Drives().temp_dir;
    // An empty folder is left empty, so that GiveDir still reports ERROR_PATH_NOT_FOUND instead of
    // handing out a lone backslash.
    if (!dir.empty() && dir.back() != u'\\') dir += u'\\';
    return GiveDir(dir, buffer, size);
}

DWORD GetModuleFileNameW(void* module, char16_t* buffer, DWORD size) {
    if (module || !buffer || size == 0) return static_cast<DWORD>(Fail(ERROR_INVALID_PARAMETER));
    char exe[4096];
    ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return static_cast<DWORD>(Fail(ERROR_FILE_NOT_FOUND));
    // readlink writes no terminator, so the length must come from n.
    std::string linux_path(exe, static_cast<size_t>(n));
    std::u16string win;
    if (auto w = ToWindowsPath(linux_path)) {
        win = *w;
    } else {
        // A program outside the mapped drives gets its Linux path with the slashes turned:
        // "/opt/x" becomes "\opt\x".
        win = qx::text::FromUtf8(linux_path);
        for (char16_t& c : win)
            if (c == u'/') c = u'\\';
    }
    // Windows truncates and terminates when the buffer is short.
    DWORD len = static_cast<DWORD>(win.size() < size ? win.size() : size - 1);
    std::copy(win.begin(), win.begin() + len, buffer);
    buffer[len] = 0;
    // The length alone does not show truncation: with size 8, paths of 7 and of 8 characters both
    // return 7. The last error tells them apart, so it is set on success too.
    SetLastError(len < win.size() ? ERROR_INSUFFICIENT_BUFFER : ERROR_SUCCESS);
    return len;
}

DWORD SearchPathW(const char16_t* path, const char16_t* file, const char16_t* ext, DWORD size,
                  char16_t* buffer, char16_t** file_part) {
    if (!file || !*file) return static_cast<DWORD>(Fail(ERROR_INVALID_PARAMETER));
    std::u16string name(file);
    // The extension goes only to a name without any dot: "tool" with ".exe" becomes "tool.exe",
    // while "tool.v2" stays as it is.
    if (ext && name.find(u'.') == std::u16string::npos) name += ext;
    std::vector<std::u16string> dirs;
    if (path) {
        for (auto part : qx::text::Split(path, u';'))
            if (!part.empty()) dirs.emplace_back(part);
    } else {
        // Without "path" the order is the program's folder, the system and Windows folders, then
        // QX_WIN_PATH, and the first hit wins. If the program's path cannot be read, n is 0, no
        // backslash is found and its folder is left out.
        char16_t self[MAX_PATH];
        DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
        std::u16string me(self, n);
        if (size_t cut = me.rfind(u'\\'); cut != std::u16string::npos) dirs.push_back(me.substr(0, cut));
        dirs.push_back(Drives().system_dir);
        dirs.push_back(Drives().windows_dir);
        if (const char* env = std::getenv("QX_WIN_PATH")) {
            std::u16string list = qx::text::FromUtf8(env);
            for (auto part : qx::text::Split(list, u';'))
                if (!part.empty()) dirs.emplace_back(part);
        }
    }
    // A name that is a path of its own is looked at as given.
    if (name.size() > 2 && name[1] == u':') dirs.assign(1, std::u16string());
    for (const std::u16string& d : dirs) {
        // An empty entry stands for the name as given, which is the only candidate when the name
        // starts with a drive letter.
        std::u16string full = d.empty() ? name : Join(d, name);
        if (!Exists(full)) continue;
        DWORD r = Give(full, buffer, size);
        // Set only when Give has copied the text, as the pointer leads into the caller's buffer.
        // The buffer needs its own test: with a null one and a large "size", the needed length
        // returned is below "size" as well.
        if (r < size && file_part && buffer) *file_part = buffer + full.rfind(u'\\') + 1;
        return r;
    }
    SetLastError(ERROR_FILE_NOT_FOUND);
    return 0;
}
