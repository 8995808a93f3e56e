// CopyFileW, MoveFileExW and the moves that wait for the next boot. Pending
// moves are lines "flags<TAB>from<TAB>to" (Windows paths, UTF-8; "to" empty for
// a deletion) in run/pending_moves of the root, rewritten whole under the share
// gate and replaced atomically; the boot step applies them in order.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>
#include <string>
#include <vector>

#include "platform/base/root.h"
#include "platform/text/text.h"
#include "platform/win/fs/file_internal.h"
#include "platform/win/fs/file_system.h"
#include "platform/win/fs/files.h"
#include "platform/win/fs/name_index.h"
#include "platform/win/fs/remote_files.h"
#include "platform/win/fs/share_lock.h"

using namespace qx::win::fs;
using namespace qx::win::fs::internal;

namespace {

constexpr size_t kCopyChunk = 64 * 1024;
constexpr size_t kMaxPendingBytes = 4u << 20;  // the list of one boot; refused beyond

std::string PendingPath() {
    return qx::RootPath("run/pending_moves").string();
}

// Reads the whole of a small root file through the seam; false when absent.
bool ReadSmall(const std::string& path, std::string* out) {
    FileSystem& fs = CurrentFileSystem();
    int fd = fs.Open(path, O_RDONLY | O_NOFOLLOW, 0);
    if (fd < 0) return false;
    char buf[4096];
    out->clear();
    ssize_t r;
    while ((r = fs.Read(fd, buf, sizeof buf)) > 0 && out->size() <= kMaxPendingBytes) out->append(buf, r);
    (void)fs.Close(fd);
    // True only when the loop stopped at the end of the file; a read error leaves r negative.
    return r == 0;
}

// Writes "data" to "path" through a temporary file, synced, then renamed.
int WriteAtomically(const std::string& path, const std::string& data, mode_t mode) {
    FileSystem& fs = CurrentFileSystem();
    // The temporary name is fixed, so two writers must not run at once; RecordPendingMove ensures
    // that by calling under the gate. A leftover of an interrupted write is unlinked first, since
    // O_EXCL would refuse it.
    std::string tmp = path + ".tmp";
    (void)fs.Unlink(tmp);
    int fd = fs.Open(tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
    if (fd < 0) return fd;
    size_t put = 0;
    while (put < data.size()) {
        ssize_t r = fs.Write(fd, data.data() + put, data.size() - put);
        if (r <= 0) {
            (void)fs.Close(fd);
            (void)fs.Unlink(tmp);
            return r == 0 ? -ENOSPC : static_cast<int>(r);
        }
        put += static_cast<size_t>(r);
    }
    // Synced before the rename, so that after a crash the name does not lead to a new file whose
    // data never reached the disk.
    int rc = fs.Fsync(fd);
    (void)fs.Close(fd);
    if (rc == 0) rc = fs.Rename(tmp, path);
    if (rc != 0) (void)fs.Unlink(tmp);
    return rc;
}

// Copies the regular file "from" to "to" (replacing it), keeping the mode and
// the write time. Returns 0 or -errno.
int CopyData(const std::string& from, const std::string& to) {
    FileSystem& fs = CurrentFileSystem();
    struct stat st {};
    int rc = fs.Stat(from, &st, true);
    if (rc != 0) return rc;
    int in = fs.Open(from, O_RDONLY, 0);
    if (in < 0) return in;
    std::string tmp = to + ".qxcopy";
    (void)fs.Unlink(tmp);
    // Created with 0600 and given the source's mode only once complete, so a half-written copy is
    // not open to other users.
    int out = fs.Open(tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (out < 0) {
        (void)fs.Close(in);
        return out;
    }
    std::vector<char> buf(kCopyChunk);
    ssize_t r;
    rc = 0;
    while (rc == 0 && (r = fs.Read(in, buf.data(), buf.size())) != 0) {
        if (r < 0) {
            rc = static_cast<int>(r);
            break;
        }
        for (ssize_t put = 0; put < r;) {
            ssize_t w = fs.Write(out, buf.data() + put, static_cast<size_t>(r - put));
            if (w <= 0) {
                rc = w == 0 ? -ENOSPC : static_cast<int>(w);
                break;
            }
            put += w;
        }
    }
    (void)fs.Close(in);
    if (rc == 0) rc = fs.Fsync(out);
    (void)fs.Close(out);
    // The times are set after the last write, which would otherwise move the write time to now.
    // The rename comes last, so a failure in an earlier step leaves an existing "to" as it was.
    if (rc == 0) rc = fs.SetTimes(tmp, AtimeNs(st), MtimeNs(st));
    if (rc == 0) rc = fs.Chmod(tmp, st.st_mode & 0777);
    if (rc == 0) rc = fs.Rename(tmp, to);
    if (rc != 0) (void)fs.Unlink(tmp);
    return rc;
}

// Returns the sharing error when some open of "path" refuses "access".
DWORD ShareCheck(const std::string& path, DWORD access) {
    FileSystem& fs = CurrentFileSystem();
    // CheckAccess reads locks through a descriptor, so the file is opened just to ask. When that
    // open fails, the outcome is left to the caller's own operation.
    int fd = fs.Open(path, O_RDONLY | O_NOFOLLOW, 0);
    if (fd < 0) return ERROR_SUCCESS;
    DWORD rc = CheckAccess(fd, access);
    (void)fs.Close(fd);
    return rc;
}

// Makes the folder's entries durable, which syncing a file alone does not promise. This is best
// effort: a failure is not reported.
void SyncFolderOf(const std::string& path) {
    FileSystem& fs = CurrentFileSystem();
    int fd = fs.Open(path.substr(0, path.rfind('/')), O_RDONLY | O_DIRECTORY, 0);
    if (fd >= 0) {
        (void)fs.Fsync(fd);
        (void)fs.Close(fd);
    }
}

BOOL RecordPendingMove(const char16_t* from, const char16_t* to, DWORD flags) {
    std::string f = qx::text::ToUtf8(from);
    std::string t = to ? qx::text::ToUtf8(to) : "";
    // Tab and newline separate the list's fields and lines; a name holding one would read back as
    // extra fields or as a second line.
    for (const std::string* s : {&f, &t})
        if (s->find_first_of("\t\r\n") != std::string::npos) return Fail(ERROR_INVALID_NAME);
    // Both paths are mapped only to refuse a bad one now, while the caller can still see the
    // error. The list keeps the Windows form, which is mapped again when the move is applied.
    std::string ignored;
    if (MapPath(from, &ignored) != ERROR_SUCCESS || (to && MapPath(to, &ignored) != ERROR_SUCCESS))
        return Fail(ERROR_INVALID_NAME);
    int rc = 0;
    // Reading, appending and rewriting are one step under the gate; otherwise two processes
    // recording at once could each write back a list without the other's line.
    bool gated = UnderGate([&] {
        std::string list;
        (void)ReadSmall(PendingPath(), &list);
        // The delay flag is dropped: flags 5 (replace and delay) are stored as "1". With a null
        // "to" the line ends in its second tab, which marks a deletion.
        list += std::to_string(flags & ~MOVEFILE_DELAY_UNTIL_REBOOT) + "\t" + f + "\t" + t + "\n";
        rc = list.size() > kMaxPendingBytes ? -ENOSPC : WriteAtomically(PendingPath(), list, 0600);
    });
    if (!gated) return Fail(ERROR_ACCESS_DENIED);
    return rc == 0 ? TRUE : Fail(WinErrorFromErrno(-rc));
}

}  // namespace

BOOL CopyFileW(const char16_t* from, const char16_t* to, BOOL fail_if_exists) {
    std::string src, dst;
    if (!Map(from, &src) || !Map(to, &dst)) return FALSE;
    FileSystem& fs = CurrentFileSystem();
    struct stat st {};
    int rc = fs.Stat(src, &st, true);
    if (rc != 0) return Fail(MissingError(src, -rc));
    if (!S_ISREG(st.st_mode)) return Fail(ERROR_ACCESS_DENIED);
    if (DWORD share = ShareCheck(src, GENERIC_READ); share != ERROR_SUCCESS) return Fail(share);
    struct stat dt {};
    if (fs.Stat(dst, &dt, true) == 0) {
        if (fail_if_exists) return Fail(ERROR_FILE_EXISTS);
        // A rename needs write permission on the folder, not on the file it replaces, so a
        // read-only destination has to be refused here.
        if (S_ISDIR(dt.st_mode) || !(dt.st_mode & S_IWUSR)) return Fail(ERROR_ACCESS_DENIED);
        // DELETE is asked for as well because CopyData replaces the destination by a rename
        // instead of writing into it.
        if (DWORD share = ShareCheck(dst, GENERIC_WRITE | DELETE); share != ERROR_SUCCESS) return Fail(share);
    }
    rc = CopyData(src, dst);
    if (rc != 0) return Fail(MissingError(dst, -rc));
    NoteAdded(dst);
    return TRUE;
}

BOOL MoveFileExW(const char16_t* from, const char16_t* to, DWORD flags) {
    if (!from) return Fail(ERROR_INVALID_PARAMETER);
    // Tested before the null "to", because a delayed deletion is recorded too and not carried out
    // now.
    if (flags & MOVEFILE_DELAY_UNTIL_REBOOT) return RecordPendingMove(from, to, flags);
    if (!to) return DeleteFileW(from);
    RemoteFiles* remote_from = RemoteFor(from);
    if (remote_from || RemoteFor(to)) {
        // A share moves its own files; between a share and a drive nothing is copied.
        if (!remote_from || !RemoteFor(to)) return Fail(ERROR_NOT_SAME_DEVICE);
        return remote_from->Rename(from, to, (flags & MOVEFILE_REPLACE_EXISTING) != 0);
    }
    std::string src, dst;
    PathLook src_look, dst_look;
    if (!Map(from, &src, &src_look) || !Map(to, &dst, &dst_look)) return FALSE;
    FileSystem& fs = CurrentFileSystem();
    struct stat st {};
    int rc = StatMapped(src, src_look, &st, false);
    if (rc != 0) return Fail(MissingError(src, -rc));
    if (DWORD share = ShareCheck(src, DELETE); share != ERROR_SUCCESS) return Fail(share);
    struct stat dt {};
    // When src equals dst, the file found is the source itself, so it is no collision and needs no
    // replace flag.
    if (StatMapped(dst, dst_look, &dt, false) == 0 && src != dst) {
        if (!(flags & MOVEFILE_REPLACE_EXISTING)) return Fail(ERROR_ALREADY_EXISTS);
        if (S_ISDIR(dt.st_mode)) return Fail(ERROR_ACCESS_DENIED);
        if (DWORD share = ShareCheck(dst, DELETE); share != ERROR_SUCCESS) return Fail(share);
    }
    rc = fs.Rename(src, dst);
    // EXDEV means that the paths lie on different file systems. Only a regular file is then moved
    // by copying, and only with MOVEFILE_COPY_ALLOWED.
    if (rc == -EXDEV) {
        if (!(flags & MOVEFILE_COPY_ALLOWED) || !S_ISREG(st.st_mode)) return Fail(ERROR_NOT_SAME_DEVICE);
        rc = CopyData(src, dst);
        // The copy's name must be durable before the only other copy goes.
        if (rc == 0) SyncFolderOf(dst);
        if (rc == 0) rc = fs.Unlink(src);
    }
    if (rc != 0) return Fail(MissingError(dst, -rc));
    NoteMoved(src, dst);
    if (flags & MOVEFILE_WRITE_THROUGH) {
        int fd = fs.Open(dst, O_RDONLY | O_NOFOLLOW, 0);
        if (fd >= 0) {
            (void)fs.Fsync(fd);
            (void)fs.Close(fd);
        }
        // Both folders changed: one gained the new name and the other lost the old one.
        SyncFolderOf(dst);
        SyncFolderOf(src);
    }
    return TRUE;
}

// Returns the number of lines that failed, or 1 when the gate cannot be taken. A failing line does
// not stop those after it.
int ApplyPendingMoves() {
    std::string list;
    bool read = false;
    if (!UnderGate([&] { read = ReadSmall(PendingPath(), &list); })) return 1;
    if (!read) return 0;
    int failed = 0;
    std::stringstream in(list);
    std::string line;
    while (std::getline(in, line)) {
        // For "1", tab, "C:\a", tab, "C:\b", t1 is 1 and t2 is 6, so "from" is the four characters
        // at 2 and "to" starts at 7. Without a first tab t2 is npos too, and the line counts as
        // failed.
        size_t t1 = line.find('\t'), t2 = t1 == std::string::npos ? t1 : line.find('\t', t1 + 1);
        if (t2 == std::string::npos) {
            ++failed;
            continue;
        }
        DWORD flags = static_cast<DWORD>(std::strtoul(line.substr(0, t1).c_str(), nullptr, 10));
        std::u16string from = qx::text::FromUtf8(line.substr(t1 + 1, t2 - t1 - 1));
        std::u16string to = qx::text::FromUtf8(line.substr(t2 + 1));
        // The mask 0xB keeps replace (1), copy allowed (2) and write-through (8) but clears delay
        // (4), with which MoveFileExW would record the line again instead of moving the file.
        BOOL ok = to.empty() ? DeleteFileW(from.c_str())
                             : MoveFileExW(from.c_str(), to.c_str(), (flags | MOVEFILE_WRITE_THROUGH) & 0xB);
        if (!ok) ++failed;
    }
    // Removed only after the last line has run, so an interrupted run starts again at the first
    // line. Failed lines go with the list and are not retried.
    UnderGate([&] { (void)CurrentFileSystem().Unlink(PendingPath()); });
    return failed;
}
