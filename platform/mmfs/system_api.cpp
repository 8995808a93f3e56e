// The service's own life (KWosa_init, KWosa_finalize), the copies between a
// volume's files and host files, the volume path, and the progress calls of a
// whole-volume backup.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "platform/mmfs/internal/objects.h"
#include "platform/mmfs/mmfs_admin.h"
#include "platform/text/text.h"

using namespace qx::mmfs::internal;

namespace {

constexpr std::uint16_t kServiceRecordType = 1;  // record 1, made with every file
constexpr std::size_t kMaxHostPathUnits = 4096;

// Both copies call this inside Guard, so a path that is null, unreadable or empty ends the call
// with KWosa_eINVALID_ARG before any host file is touched.
std::string HostPathOrFail(const char16_t* path) {
    auto t = ReadText(path, kMaxHostPathUnits);
    if (!t || t->empty()) Fail(KWosa_eINVALID_ARG, "bad host path");
    return qx::text::ToUtf8(*t);
}

// Reads host file "host": a regular file of at most one record's size.
std::string ReadHostFile(const std::string& host) {
    // With O_NOFOLLOW the open itself fails on a link, so a link is reported as
    // KWosa_eSOURCE_NOT_FOUND. A folder does open read-only and is turned away by the S_ISREG test
    // below, with KWosa_eINVALID_ARG.
    int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) Fail(KWosa_eSOURCE_NOT_FOUND, host + ": " + std::strerror(errno));
    struct stat st = {};
    // The check uses the open descriptor, not the path, so the file checked is the file read even
    // if the name is replaced meanwhile. It also bounds st_size before a buffer of that size is
    // allocated.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::uint64_t>(st.st_size) > KWosa_kMaxRecordBytes) {
        ::close(fd);
        Fail(KWosa_eINVALID_ARG, host + ": not a regular file of at most the record limit");
    }
    std::string data(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t got = 0;
    while (got < data.size()) {
        ssize_t n = ::read(fd, data.data() + got, data.size() - got);
        if (n < 0 && errno == EINTR) continue;
        // Zero means the file ended before the size fstat gave. Both this and a read error leave
        // "got" short, which the test after the close turns into KWosa_eIO.
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (got != data.size()) Fail(KWosa_eIO, host + ": changed while read");
    return data;
}

// Writes "data" as host file "host": a new file (mode 0600, never through a
// link) is written beside it and renamed into place, so that a failed copy
// leaves no half file under the name. An existing file of that name is
// replaced; anything else there (a link, a folder) is refused.
void WriteHostFile(const std::string& host, const std::string& data) {
    struct stat st = {};
    // lstat looks at the name itself, where stat would follow a link and see its target. A name
    // that does not exist yet passes.
    if (::lstat(host.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        Fail(KWosa_eINVALID_ARG, host + ": not a regular file");
    // The temporary file is in the target's own folder because rename works only within one file
    // system.
    const std::string tmp = host + ".tmp";
    ::unlink(tmp.c_str());  // a leftover of a copy that died half-way
    // O_EXCL insists on a file made by this call, so mode 0600 applies and an existing file is
    // never opened and written over.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) Fail(errno == ENOSPC ? KWosa_eDISK_FULL : KWosa_eIO, tmp + ": " + std::strerror(errno));
    std::size_t done = 0;
    int err = 0;
    while (done < data.size()) {
        ssize_t w = ::write(fd, data.data() + done, data.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            // A write that returns 0 sets no errno. It is counted as a full disk so that err is
            // not left at 0, which would let a short file be renamed into place.
            err = w < 0 ? errno : ENOSPC;
            break;
        }
        done += static_cast<std::size_t>(w);
    }
    // The data is flushed before the rename; otherwise a crash could leave the final name on a
    // file whose content never reached the disk.
    if (err == 0 && ::fsync(fd) != 0) err = errno;
    // close can report a write error late. The first error is the one kept, as the later ones
    // often only follow from it.
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err == 0 && ::rename(tmp.c_str(), host.c_str()) != 0) err = errno;
    // The message uses the saved err, because unlink may change errno.
    if (err != 0) {
        ::unlink(tmp.c_str());
        Fail(err == ENOSPC ? KWosa_eDISK_FULL : KWosa_eIO, host + ": " + std::strerror(err));
    }
}

// Progress of the whole-volume backups of this process, by volume.
struct Progress {
    std::uint16_t type = 0;
    std::uint32_t blocks = 0;
};
std::mutex g_progress_mu;
// An entry lives from a volume's first KWosa_SysVSBackup until a KWosa_SysVSPatchBackup succeeds
// for it. It is held in memory only, and KWosa_finalize leaves it alone.
std::map<std::uint16_t, Progress> g_progress;  // GUARDED_BY(g_progress_mu)

// Looks only for the database file and opens no connection. Volume 0 is refused before its path is
// even formed.
bool VolumeExists(std::uint16_t volume) {
    struct stat st = {};
    return volume != 0 && ::stat(qx::mmfs::VolumeDbPath(volume).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

namespace qx::mmfs::testing {

bool VolumeBackupProgress(std::uint16_t volume, std::uint16_t* type, std::uint32_t* blocks) {
    std::lock_guard<std::mutex> g(g_progress_mu);
    auto it = g_progress.find(volume);
    if (it == g_progress.end()) return false;
    if (type) *type = it->second.type;
    if (blocks) *blocks = it->second.blocks;
    return true;
}

}  // namespace qx::mmfs::testing

extern "C" {

int KWosa_init() {
    return 0;  // volumes open on first use
}

int KWosa_finalize() {
    // A volume's connection cannot go while a handle works on it.
    if (Files().Size() || Cabinets().Size() || Finds().Size()) return KWosa_eIN_USE;
    qx::mmfs::CloseAllVolumes();
    return 0;
}

int KWosa_FileNTtoMMFS(const char16_t* host_path, const char16_t* path, std::uint32_t flags,
                       std::uint32_t* bytes) {
    if (flags != 0) return KWosa_eINVALID_ARG;
    return Guard([&] {
        ParsedPath tp = ParseOrFail(path);
        // The host file becomes a single record. "recs" has to keep its data through ListNewFile,
        // since the byte count is taken from it afterwards.
        std::vector<Record> recs{Record{kServiceRecordType, 1, ReadHostFile(HostPathOrFail(host_path))}};
        ListNewFile(tp, recs);
        if (bytes) *bytes = static_cast<std::uint32_t>(recs[0].data.size());
    });
}

int KWosa_FileMMFStoNT(const char16_t* path, const char16_t* host_path, std::uint32_t flags,
                       std::uint32_t* bytes) {
    if (flags != 0) return KWosa_eINVALID_ARG;
    return Guard([&] {
        const std::string host = HostPathOrFail(host_path);
        ParsedPath sp = ParseOrFail(path);
        std::string data;
        {
            // This block ends before the host file is written, so that a slow host disk does not
            // keep the volume locked for other callers.
            auto v = OpenVolume(sp.volume);
            VolumeLock g(v->mu());
            // The id, the file's row and its records are read under one lock, so the size
            // comparison below sees a single state of the file.
            const std::int64_t num = ResolveFile(*v, sp);
            auto row = FindFile(*v, num);
            std::vector<Record> recs = LoadRecords(*v, num);
            if (!row || RecordBytes(recs) != row->bytes) Fail(KWosa_eCORRUPT, "size and records disagree");
            // The limit holds for the sum, so a file of several records can be refused although
            // each record fits. What passes here is small enough for KWosa_FileNTtoMMFS to take
            // back.
            if (static_cast<std::uint64_t>(row->bytes) > KWosa_kMaxRecordBytes)
                Fail(KWosa_eINVALID_ARG, "larger than one host copy may be");
            // Records are joined with nothing between them: "ab" and "cd" give "abcd". Their types
            // and borders are lost, and copying the result back in makes one record.
            for (const Record& r : recs) data += r.data;
        }
        WriteHostFile(host, data);
        if (bytes) *bytes = static_cast<std::uint32_t>(data.size());
    });
}

int KWosa_FileVolumeGetPath(char16_t* buffer, const char16_t* volume, std::uint32_t capacity) {
    if (!buffer || capacity == 0) return KWosa_eINVALID_ARG;
    return Guard([&] {
        ParsedPath p = ParseOrFail(volume);
        if (p.by_id || !p.parts.empty()) Fail(KWosa_eBAD_PATH, "not a volume name");
        if (!VolumeExists(p.volume)) Fail(KWosa_eNO_VOLUME, "no such volume");
        const std::u16string host = qx::text::FromUtf8(qx::mmfs::VolumeDbPath(p.volume).string());
        // Capacity counts char16_t units, including the terminator: a path of 20 units needs 21.
        // On failure the buffer stays as it was.
        if (host.size() + 1 > capacity) Fail(KWosa_eINVALID_ARG, "the buffer is too small");
        std::memcpy(buffer, host.c_str(), (host.size() + 1) * sizeof(char16_t));
    });
}

int KWosa_SysVSBackup(std::uint16_t phase, std::uint16_t type, std::uint16_t volume, std::uint32_t blocks) {
    if (phase != KWosa_kVolumeBackupProgress) return KWosa_eINVALID_ARG;
    if (!VolumeExists(volume)) return KWosa_eNO_VOLUME;
    std::lock_guard<std::mutex> g(g_progress_mu);
    // A report replaces the one before it and is not added to it: 1000 and then 2000 leaves 2000.
    g_progress[volume] = Progress{type, blocks};
    return 0;
}

int KWosa_SysVSPatchBackup(const char16_t* volume, const std::uint32_t* total_blocks,
                           std::uint32_t* reported_blocks, void* reserved) {
    if (!volume || !total_blocks || !reported_blocks || reserved) return KWosa_eINVALID_ARG;
    return Guard([&] {
        ParsedPath p = ParseOrFail(volume);
        if (p.by_id || !p.parts.empty()) Fail(KWosa_eBAD_PATH, "not a volume name");
        // One lock covers the lookup and the erase, so a report arriving in between cannot be
        // dropped unread.
        std::lock_guard<std::mutex> g(g_progress_mu);
        auto it = g_progress.find(p.volume);
        const std::uint32_t reported = it == g_progress.end() ? 0 : it->second.blocks;
        // Fails before the output is written or the entry erased, so the caller can try again.
        // With 2000 reported, a total of 1999 is refused and a later call with 2100 still returns
        // 2000.
        if (reported > *total_blocks) Fail(KWosa_eINVALID_ARG, "progress reported past the volume's end");
        *reported_blocks = reported;
        if (it != g_progress.end()) g_progress.erase(it);
    });
}

}  // extern "C"
