// Records of an open file: find, create, copy, delete, byte and block reads
// and writes, and loading from and unloading to host files. All work on the
// handle's own copy of the file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/mmfs/internal/objects.h"
#include "platform/text/text.h"

using namespace qx::mmfs::internal;

namespace {

constexpr std::uint64_t kMaxRecord = KWosa_kMaxRecordBytes;

void RequireWrite(const FileObj& f) {
    if (!f.write) Fail(KWosa_eREAD_ONLY, "the file is open for reading");
}

Record& Current(FileObj& f) {
    if (f.current == 0 || f.current > f.recs.size()) Fail(KWosa_eFILE_REC_NOT_FOUND, "no current record");
    return f.recs[f.current - 1];
}

std::uint32_t Blocks(std::uint64_t bytes) {
    return static_cast<std::uint32_t>((bytes + KWosa_kBlockBytes - 1) / KWosa_kBlockBytes);
}

// Refuses a change that would let the file grow by "growth" bytes past the
// volume's room or a record past its limit.
void Room(FileObj& f, std::int64_t growth, std::uint64_t new_record_size) {
    if (new_record_size > kMaxRecord) Fail(KWosa_eDISK_FULL, "record too large");
    if (growth <= 0) return;
    VolumeLock g(f.vol->mu());
    CheckRoom(*f.vol, RecordBytes(f.recs) + growth - f.stored_bytes);
}

void FillInfo(const Record& r, KWosa_tRecInfo* info) {
    if (!info) return;
    info->type = r.type;
    info->subtype = static_cast<std::uint16_t>(r.subtype);
    info->length = static_cast<std::uint32_t>(r.data.size());
    info->blockSize = KWosa_kBlockBytes;
    info->blockCount = Blocks(r.data.size());
}

void CheckSubtype(int subtype) {
    if (subtype < 0 || subtype > 0xFFFF) Fail(KWosa_eINVALID_ARG, "bad record subtype");
}

std::string HostPath(const char16_t* path) {
    auto t = ReadText(path, 4096);
    if (!t || t->empty()) Fail(KWosa_eINVALID_ARG, "bad host path");
    return qx::text::ToUtf8(*t);
}

bool ByteConversion(std::uint32_t code) {
    return code == 41 || code == 69 || code == 70 || code == 74;
}

}  // namespace

extern "C" {

int KWosa_FileRecordFind(KWosa_tFileHandle file, std::uint16_t type, int subtype, std::uint32_t count,
                         std::uint32_t origin) {
    return Guard([&] {
        auto f = FileOf(file);
        if (subtype == KWosa_kEndSubtype) {
            f->current = f->recs.size();
            if (f->recs.empty()) Fail(KWosa_eFILE_REC_NOT_FOUND, "no records");
            return;
        }
        if (count == 0 || (origin != KWosa_kFromFirst && origin != KWosa_kFromCurrent) || subtype < -1) {
            Fail(KWosa_eINVALID_ARG, "bad find arguments");
        }
        std::size_t i = origin == KWosa_kFromFirst ? 0 : std::min(f->current, f->recs.size());
        std::uint32_t seen = 0;
        for (; i < f->recs.size(); ++i) {
            const Record& r = f->recs[i];
            if ((type == 0 || r.type == type) && (subtype == KWosa_kAnySubtype || r.subtype == subtype) &&
                ++seen == count) {
                f->current = i + 1;
                return;
            }
        }
        // A failed search leaves the file at its last record, so a record made
        // next comes at the end.
        f->current = f->recs.size();
        Fail(KWosa_eFILE_REC_NOT_FOUND, "no such record");
    });
}

int KWosa_FileRecordGetInfo(KWosa_tFileHandle file, std::uint32_t flags, KWosa_tRecInfo* info) {
    (void)flags;
    if (!info) return KWosa_eINVALID_ARG;
    return Guard([&] { FillInfo(Current(*FileOf(file)), info); });
}

int KWosa_FileRecordCreate(KWosa_tFileHandle file, std::uint16_t type, int subtype, std::uint32_t flags,
                           KWosa_tRecInfo* info, std::uint32_t size) {
    (void)flags;
    return Guard([&] {
        auto f = FileOf(file);
        RequireWrite(*f);
        CheckSubtype(subtype);
        Room(*f, size, size);
        std::size_t at = std::min(f->current, f->recs.size());
        f->recs.insert(f->recs.begin() + static_cast<std::ptrdiff_t>(at),
                       Record{type, subtype, std::string(size, '\0')});
        f->current = at + 1;
        f->dirty = true;
        FillInfo(f->recs[at], info);
    });
}

int KWosa_FileRecordCopy(KWosa_tFileHandle source, KWosa_tFileHandle destination, std::uint32_t flags,
                         int subtype) {
    (void)flags;
    return Guard([&] {
        auto src = FileOf(source);
        auto dst = FileOf(destination);
        RequireWrite(*dst);
        CheckSubtype(subtype);
        Record copy = Current(*src);
        copy.subtype = subtype;
        Room(*dst, static_cast<std::int64_t>(copy.data.size()), copy.data.size());
        std::size_t at = std::min(dst->current, dst->recs.size());
        dst->recs.insert(dst->recs.begin() + static_cast<std::ptrdiff_t>(at), std::move(copy));
        dst->current = at + 1;
        dst->dirty = true;
    });
}

int KWosa_FileRecordDelete(KWosa_tFileHandle file) {
    return Guard([&] {
        auto f = FileOf(file);
        RequireWrite(*f);
        Current(*f);
        f->recs.erase(f->recs.begin() + static_cast<std::ptrdiff_t>(f->current - 1));
        f->current -= 1;
        f->dirty = true;
    });
}

int KWosa_FileSeekRead(KWosa_tFileHandle file, std::uint32_t offset, void* buffer, std::uint32_t length,
                       std::uint32_t* count) {
    if (!count || (!buffer && length)) return KWosa_eINVALID_ARG;
    *count = 0;
    return Guard([&] {
        const Record& r = Current(*FileOf(file));
        std::size_t n = offset >= r.data.size() ? 0 : std::min<std::size_t>(length, r.data.size() - offset);
        if (n) std::memcpy(buffer, r.data.data() + offset, n);
        *count = static_cast<std::uint32_t>(n);
        if (n < length) Fail(KWosa_eSHORT_READ, "short read");
    });
}

int KWosa_FileSeekWrite(KWosa_tFileHandle file, std::uint32_t offset, const void* buffer,
                        std::uint32_t length, std::int32_t change) {
    if (!buffer && length) return KWosa_eINVALID_ARG;
    return Guard([&] {
        auto f = FileOf(file);
        RequireWrite(*f);
        Record& r = Current(*f);
        std::uint64_t size = r.data.size();
        if (change < 0) {
            std::uint64_t cut = static_cast<std::uint64_t>(-static_cast<std::int64_t>(change));
            size = cut >= size ? 0 : size - cut;
        } else {
            size += static_cast<std::uint64_t>(change);
        }
        if (length) size = std::max<std::uint64_t>(size, std::uint64_t{offset} + length);
        Room(*f, static_cast<std::int64_t>(size) - static_cast<std::int64_t>(r.data.size()), size);
        r.data.resize(size, '\0');
        if (length) std::memcpy(r.data.data() + offset, buffer, length);
        f->dirty = true;
    });
}

int KWosa_FileBlockRead(KWosa_tFileHandle file, std::uint32_t start, std::uint32_t bytes, std::uint32_t flags,
                        void* buffer, std::uint32_t* read) {
    (void)flags;
    if (!read || (!buffer && bytes)) return KWosa_eINVALID_ARG;
    *read = 0;
    return Guard([&] {
        const Record& r = Current(*FileOf(file));
        std::uint64_t off = std::uint64_t{start} * KWosa_kBlockBytes;
        std::size_t n = off >= r.data.size() ? 0 : std::min<std::uint64_t>(bytes, r.data.size() - off);
        if (n) std::memcpy(buffer, r.data.data() + off, n);
        *read = static_cast<std::uint32_t>(n);
        if (n < bytes || n == 0) Fail(KWosa_eNO_MORE_DATA, "no more data");
    });
}

int KWosa_FileBlockWrite(KWosa_tFileHandle file, std::uint32_t start, std::uint32_t bytes,
                         std::uint32_t replaced, const void* data) {
    if (!data && bytes) return KWosa_eINVALID_ARG;
    return Guard([&] {
        auto f = FileOf(file);
        RequireWrite(*f);
        Record& r = Current(*f);
        std::uint64_t off = std::uint64_t{start} * KWosa_kBlockBytes;
        std::uint64_t size = std::max<std::uint64_t>(r.data.size(), off);
        std::uint64_t removed = std::min<std::uint64_t>(replaced, size - off);
        std::uint64_t next = size - removed + bytes;
        Room(*f, static_cast<std::int64_t>(next) - static_cast<std::int64_t>(r.data.size()), next);
        if (r.data.size() < off) r.data.resize(off, '\0');
        r.data.erase(off, removed);
        r.data.insert(off, static_cast<const char*>(data ? data : ""), bytes);
        f->dirty = true;
    });
}

int KWosa_FileLoad(KWosa_tFileHandle file, std::uint32_t flags, const char16_t* path, std::uint32_t* bytes,
                   std::uint32_t* blocks, std::int32_t count, std::uint32_t conversion) {
    (void)flags;
    if (!bytes || !blocks || !ByteConversion(conversion) || count < -1) return KWosa_eINVALID_ARG;
    return Guard([&] {
        auto f = FileOf(file);
        RequireWrite(*f);
        Record& r = Current(*f);
        std::string host = HostPath(path);
        int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) Fail(KWosa_eSOURCE_NOT_FOUND, host + ": " + std::strerror(errno));
        std::string data;
        struct stat st = {};
        bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                  static_cast<std::uint64_t>(st.st_size) <= kMaxRecord;
        std::uint64_t want = count < 0
                                 ? static_cast<std::uint64_t>(st.st_size)
                                 : std::min<std::uint64_t>(count, static_cast<std::uint64_t>(st.st_size));
        if (ok) {
            data.resize(want);
            std::size_t got = 0;
            while (got < want) {
                ssize_t n = ::read(fd, data.data() + got, want - got);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                got += static_cast<std::size_t>(n);
            }
            data.resize(got);
        }
        ::close(fd);
        if (!ok) Fail(KWosa_eINVALID_ARG, host + ": not a regular file of at most the record limit");
        std::uint64_t off = std::uint64_t{*blocks} * KWosa_kBlockBytes;
        std::uint64_t size = std::max<std::uint64_t>(r.data.size(), off + data.size());
        Room(*f, static_cast<std::int64_t>(size) - static_cast<std::int64_t>(r.data.size()), size);
        r.data.resize(size, '\0');
        std::memcpy(r.data.data() + off, data.data(), data.size());
        *bytes += static_cast<std::uint32_t>(data.size());
        *blocks += Blocks(data.size());
        f->dirty = true;
    });
}

int KWosa_FileUnload(KWosa_tFileHandle file, std::uint32_t flags, const char16_t* path, std::uint32_t* blocks,
                     std::int32_t count, std::uint32_t conversion) {
    (void)flags;
    if (!blocks || !ByteConversion(conversion) || count < -1) return KWosa_eINVALID_ARG;
    return Guard([&] {
        const Record& r = Current(*FileOf(file));
        std::string host = HostPath(path);
        std::uint64_t off = std::uint64_t{*blocks} * KWosa_kBlockBytes;
        if (off >= r.data.size()) Fail(KWosa_eNO_MORE_DATA, "nothing left to unload");
        std::uint64_t n = r.data.size() - off;
        if (count >= 0) n = std::min<std::uint64_t>(n, static_cast<std::uint64_t>(count));
        int mode = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (*blocks == 0 ? O_TRUNC : O_APPEND);
        int fd = ::open(host.c_str(), mode, 0600);
        if (fd < 0) Fail(KWosa_eIO, host + ": " + std::strerror(errno));
        std::size_t done = 0;
        while (done < n) {
            ssize_t w = ::write(fd, r.data.data() + off + done, n - done);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) break;
            done += static_cast<std::size_t>(w);
        }
        int close_rc = ::close(fd);
        if (done < n || close_rc != 0)
            Fail(errno == ENOSPC ? KWosa_eDISK_FULL : KWosa_eIO, host + ": write failed");
        *blocks += Blocks(n);
    });
}

}  // extern "C"
