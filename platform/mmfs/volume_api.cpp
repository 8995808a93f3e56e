// Volumes: making them, their list, their quota and their space figures.
#include <sys/statvfs.h>

#include <algorithm>
#include <cstring>
#include <regex>

#include "platform/base/root.h"
#include "platform/mmfs/internal/objects.h"
#include "platform/mmfs/mmfs_admin.h"
#include "platform/text/text.h"

using namespace qx::mmfs::internal;

namespace qx::mmfs {

// Errors of the store arrive as MmfsError and leave as a Status, so callers need no try block. A
// volume that is already there gives Busy and is not an IoError.
Status CreateVolume(std::uint16_t volume) {
    if (volume == 0) return Status::InvalidArgument("volume 0 does not exist");
    try {
        if (!CreateVolumeDb(volume)) return Status::Busy("volume " + std::to_string(volume) + " exists");
    } catch (const MmfsError& e) {
        return Status::IoError("volume " + std::to_string(volume) + ": " + e.text);
    }
    return Status::Ok();
}

std::vector<std::uint16_t> ListVolumes() {
    std::vector<std::uint16_t> out;
    std::error_code ec;
    // Takes no leading zero, so "vol0.db" and "vol01.db" are passed over and no number can appear
    // twice. The whole name has to match, which keeps out side files such as "vol1.db-wal".
    static const std::regex kName("vol([1-9][0-9]{0,4})\\.db");
    // With the error_code forms a missing folder gives an empty list and no exception. An error
    // half-way ends the loop with the volumes found so far.
    for (auto it = std::filesystem::directory_iterator(qx::RootPath("mmfs"), ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        std::smatch m;
        std::string name = it->path().filename().string();
        if (std::regex_match(name, m, kName)) {
            unsigned long n = std::stoul(m[1].str());
            // Five digits reach 99999, more than 16 bits hold, so the range is tested before the
            // cast: 65537 would otherwise be listed as volume 1.
            if (n <= KWosa_kMaxVolume) out.push_back(static_cast<std::uint16_t>(n));
        }
    }
    // A directory is read in no particular order.
    std::sort(out.begin(), out.end());
    return out;
}

Status SetVolumeQuota(std::uint16_t volume, std::uint64_t bytes) {
    // The quota is stored as a signed 64-bit number, and a larger value would turn negative in the
    // cast below.
    if (bytes > static_cast<std::uint64_t>(INT64_MAX)) return Status::InvalidArgument("quota too large");
    try {
        auto v = OpenVolume(volume);
        VolumeLock g(v->mu());
        WriteTx tx(*v);
        // The value is not compared with the space in use. A quota below it is accepted, and
        // KWosa_FileVolumeGetInfo then shows 0 bytes free.
        SetMeta(*v, "quota", static_cast<std::int64_t>(bytes));
        tx.Commit();
    } catch (const MmfsError& e) {
        return Status::IoError("volume " + std::to_string(volume) + ": " + e.text);
    }
    return Status::Ok();
}

// A result of 0 means that no quota is set, which is how KWosa_FileVolumeGetInfo reads it too.
Result<std::uint64_t> VolumeQuota(std::uint16_t volume) {
    try {
        auto v = OpenVolume(volume);
        VolumeLock g(v->mu());
        return static_cast<std::uint64_t>(GetMeta(*v, "quota"));
    } catch (const MmfsError& e) {
        return Status::IoError("volume " + std::to_string(volume) + ": " + e.text);
    }
}

}  // namespace qx::mmfs

namespace {

// For 5 GiB, 5368709120 bytes, hi is 1 and lo is 1073741824.
void Split64(std::uint64_t v, std::uint32_t* hi, std::uint32_t* lo) {
    *hi = static_cast<std::uint32_t>(v >> 32);
    *lo = static_cast<std::uint32_t>(v);
}

}  // namespace

extern "C" {

int KWosa_FileVolumeGetList(std::uint32_t kind, std::uint32_t capacity, char16_t* buffer) {
    if (kind != 2 || !buffer || capacity == 0) return KWosa_eINVALID_ARG;
    std::u16string list;
    for (std::uint16_t v : qx::mmfs::ListVolumes()) {
        list += u"_F" + qx::text::FormatUInt(v);
        list.push_back(u'\0');
    }
    // A second zero ends the list. Volumes 1 and 12 take 4 + 5 + 1 = 10 units; with no volumes the
    // list is a single zero.
    list.push_back(u'\0');
    if (list.size() > capacity) return KWosa_eINVALID_ARG;
    std::memcpy(buffer, list.data(), list.size() * sizeof(char16_t));
    return 0;
}

int KWosa_FileVolumeGetInfo(const char16_t* volume, KWosa_tVolumeInfo* info) {
    if (!info) return KWosa_eINVALID_ARG;
    return Guard([&] {
        ParsedPath p = ParseOrFail(volume);
        if (p.by_id || !p.parts.empty()) Fail(KWosa_eBAD_PATH, "not a volume name");
        auto v = OpenVolume(p.volume);
        VolumeLock g(v->mu());
        std::uint64_t quota = static_cast<std::uint64_t>(GetMeta(*v, "quota"));
        std::uint64_t used = static_cast<std::uint64_t>(GetMeta(*v, "used_bytes"));
        // A count without grouping gives exactly one row, so a single Step is enough.
        Stmt files(*v, "SELECT count(*) FROM files WHERE kind=0");
        files.Step();
        struct statvfs st = {};
        if (::statvfs(qx::RootPath("mmfs").c_str(), &st) != 0) Fail(KWosa_eIO, "statvfs");
        // f_blocks counts units of f_frsize. The cast comes first so that the product is formed in
        // 64 bits.
        std::uint64_t fs_total = static_cast<std::uint64_t>(st.f_blocks) * st.f_frsize;
        // f_bavail leaves out the blocks kept for privileged users, so free space can be less than
        // total minus used.
        std::uint64_t fs_free = static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
        std::uint64_t total = quota ? quota : fs_total;
        // Testing for used >= quota keeps the unsigned subtraction from wrapping: quota 100 and
        // used 120 give 0.
        std::uint64_t free = quota ? (used >= quota ? 0 : quota - used) : fs_free;
        // A quota may promise more than the disk has: with 90 GiB left of it but 5 GiB free on the
        // file system, 5 GiB is reported.
        free = std::min(free, fs_free);
        *info = {};
        info->volume = p.volume;
        Split64(total, &info->totalHi, &info->totalLo);
        Split64(free, &info->freeHi, &info->freeLo);
        Split64(used, &info->usedHi, &info->usedLo);
        Split64(fs_total, &info->fsTotalHi, &info->fsTotalLo);
        Split64(fs_free, &info->fsFreeHi, &info->fsFreeLo);
        info->entries = static_cast<std::uint32_t>(files.Int(0));
    });
}

}  // extern "C"
