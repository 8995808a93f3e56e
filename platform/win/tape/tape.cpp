/*
 * Implements the Windows tape calls over two kinds of drive: a virtual tape held in an ordinary
 * file, and a real drive of the Linux st driver. OpenTapeW picks the kind from the drive's
 * location and puts the object in the handle table; the later calls look it up by handle, run one
 * virtual method and store its result as the last error. The virtual tape keeps an index of its
 * records and its position in memory, and compares the file's header with them before it touches
 * the medium. The functions at the end create such a file or edit its header from outside, which
 * an open handle notices at its next call.
 */
#include "platform/win/tape/tape.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mtio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/base/root.h"
#include "platform/text/text.h"
#include "platform/win/fs/files.h"
#include "platform/win/internal/handle_table.h"
#include "platform/win/registry.h"

namespace {

using qx::win::internal::HandleObject;

// Stores the code as the last error and returns it, so that the DWORD functions report the same
// result both ways. Success stores 0 and so clears an earlier error.
DWORD Done(DWORD err) {
    SetLastError(err);
    return err;
}

// ---- the virtual tape file (docs/formats/virtual_tape.md) ----

constexpr char kMagic[8] = {'Q', 'X', 'V', 'T', 'A', 'P', 'E', '1'};
constexpr std::size_t kHeaderBytes = 64;
constexpr std::uint32_t kFlagMedium = 1, kFlagWriteProtected = 2, kFlagShortErase = 4;
// Load() accepts a record kind by comparing it with kSetmark, so kSetmark has to stay the largest
// value here.
constexpr std::uint8_t kData = 0, kFilemark = 1, kSetmark = 2;
// The limit applies to a single write, to the block size in the header and to each record length
// read back, so a file cannot make the index accept a larger block.
constexpr DWORD kMaxBlockBytes = 1u << 20;

// This is the on-disk layout, written as raw memory: 8 bytes of magic and six 32-bit fields make
// 32, and the padding fills up to 64. A new field has to take its bytes from "pad", or the records
// that start at byte 64 are no longer found.
struct Header {
    char magic[8];
    std::uint32_t version;
    std::uint32_t block_size;
    std::uint32_t capacity_blocks;
    std::uint32_t flags;
    std::uint32_t generation;
    std::uint32_t position;
    std::uint8_t pad[kHeaderBytes - 32];
};
static_assert(sizeof(Header) == kHeaderBytes);

// A short read counts as a failure. The offset is passed explicitly, so the calls do not depend on
// the descriptor's own file position, which Load() moves with lseek.
bool ReadAt(int fd, void* p, std::size_t n, off_t at) {
    return pread(fd, p, n, at) == static_cast<ssize_t>(n);
}
bool WriteAt(int fd, const void* p, std::size_t n, off_t at) {
    return pwrite(fd, p, n, at) == static_cast<ssize_t>(n);
}

// The common face of both drive kinds. The methods return a Windows error code, 0 for success, and
// leave the last error to the exported functions. Read and Write report the bytes moved in *done
// even when they return an error.
class Tape : public HandleObject {
  public:
    virtual DWORD DriveInfo(TAPE_GET_DRIVE_PARAMETERS* p) = 0;
    virtual DWORD MediaInfo(TAPE_GET_MEDIA_PARAMETERS* p) = 0;
    virtual DWORD SetBlockSize(DWORD size) = 0;
    virtual DWORD Position(DWORD method, std::int64_t offset) = 0;
    virtual DWORD Where(DWORD* block) = 0;
    virtual DWORD Mark(std::uint8_t kind, DWORD count) = 0;
    virtual DWORD Erase(DWORD kind) = 0;
    virtual DWORD Prepare(DWORD op) = 0;
    virtual DWORD Status() = 0;
    virtual DWORD Read(void* buffer, DWORD n, DWORD* done) = 0;
    virtual DWORD Write(const void* buffer, DWORD n, DWORD* done) = 0;
};

// A tape in a file: the header, then one record after another, each with a kind byte, a 4-byte
// length and the data. Positions count records, marks included: after two blocks and a filemark
// the position is 3.
class VirtualTape : public Tape {
  public:
    static DWORD Open(const std::string& path, bool write, std::shared_ptr<VirtualTape>* out) {
        // The file is opened for writing even for a read-only handle, because the write lock needs
        // a writable descriptor and the destructor saves the position. Whether the caller may
        // write is kept in write_. A symbolic link as the last path component is refused.
        const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) return errno == ENOENT ? ERROR_FILE_NOT_FOUND : WinErrorFromErrno(errno);
        struct flock lk {};
        lk.l_type = F_WRLCK;
        lk.l_whence = SEEK_SET;
        // The lock belongs to the open file description, so a second open of the same tape fails
        // even within this process. F_OFD_SETLK does not wait; the caller gets a sharing violation
        // at once.
        if (fcntl(fd, F_OFD_SETLK, &lk) != 0) {
            ::close(fd);
            return ERROR_SHARING_VIOLATION;
        }
        auto t = std::shared_ptr<VirtualTape>(new VirtualTape(fd, write));
        // On failure the shared pointer closes the descriptor, which also drops the lock. If the
        // header was not accepted, header_ok_ is still false and the destructor writes nothing
        // into the file.
        if (DWORD rc = t->Load()) return rc;
        *out = t;
        return 0;
    }
    ~VirtualTape() override {
        if (header_ok_) {
            // Saving the position makes the tape behave like a no-rewind device: the next Open()
            // goes on where this handle stopped.
            hdr_.position = pos_;
            WriteAt(fd_, &hdr_, sizeof hdr_, 0);
        }
        ::close(fd_);
    }

    // Answers without a look at the medium, so it works on an empty drive too. The short-erase
    // feature follows the header flag as last read.
    DWORD DriveInfo(TAPE_GET_DRIVE_PARAMETERS* p) override {
        std::memset(p, 0, sizeof *p);
        p->ReportSetmarks = 1;
        p->DefaultBlockSize = hdr_.block_size;
        p->MaximumBlockSize = kMaxBlockBytes;
        p->MinimumBlockSize = 1;
        p->MaximumPartitionCount = 1;
        p->FeaturesLow = TAPE_DRIVE_ERASE_LONG | TAPE_DRIVE_WRITE_PROTECT | TAPE_DRIVE_TENSION |
                         TAPE_DRIVE_REPORT_SMKS |
                         ((hdr_.flags & kFlagShortErase) ? TAPE_DRIVE_ERASE_SHORT : 0);
        return 0;
    }
    DWORD MediaInfo(TAPE_GET_MEDIA_PARAMETERS* p) override {
        if (DWORD rc = Ready()) return rc;
        std::memset(p, 0, sizeof *p);
        p->Capacity = std::int64_t{hdr_.capacity_blocks} * hdr_.block_size;
        // The count is capped at the capacity because the subtraction is unsigned and would wrap
        // if the file held more records. With 100 blocks of 1024 bytes and 10 records, 90 * 1024 =
        // 92160 bytes remain. Marks count as whole blocks here.
        p->Remaining = std::int64_t{hdr_.capacity_blocks - std::min<DWORD>(Count(), hdr_.capacity_blocks)} *
                       hdr_.block_size;
        p->BlockSize = hdr_.block_size;
        p->PartitionCount = 1;
        p->WriteProtected = (hdr_.flags & kFlagWriteProtected) ? 1 : 0;
        return 0;
    }
    DWORD SetBlockSize(DWORD size) override {
        if (DWORD rc = Ready()) return rc;
        if (size == 0 || size > kMaxBlockBytes) return ERROR_INVALID_PARAMETER;
        hdr_.block_size = size;
        return WriteAt(fd_, &hdr_, sizeof hdr_, 0) ? 0 : ERROR_CANTWRITE;
    }
    DWORD Position(DWORD method, std::int64_t n) override {
        if (DWORD rc = Ready()) return rc;
        switch (method) {
            case TAPE_REWIND:
                pos_ = 0;
                return 0;
            case TAPE_ABSOLUTE_BLOCK:
            case TAPE_LOGICAL_BLOCK:
                // A position equal to Count() is valid: it is the end of data, where the next
                // write appends. Beyond it the tape stops at the end and reports that no data was
                // found, so the position has moved although the call failed.
                if (n < 0 || n > Count()) {
                    pos_ = Count();
                    return ERROR_NO_DATA_DETECTED;
                }
                pos_ = static_cast<DWORD>(n);
                return 0;
            case TAPE_SPACE_END_OF_DATA:
                pos_ = Count();
                return 0;
            case TAPE_SPACE_RELATIVE_BLOCKS:
                return Space(
                    n, [](std::uint8_t k) { return k == kData; }, true);
            case TAPE_SPACE_FILEMARKS:
                return Space(
                    n, [](std::uint8_t k) { return k == kFilemark; }, false);
            case TAPE_SPACE_SETMARKS:
                return Space(
                    n, [](std::uint8_t k) { return k == kSetmark; }, false);
            default:
                return ERROR_INVALID_PARAMETER;
        }
    }
    DWORD Where(DWORD* block) override {
        if (DWORD rc = Ready()) return rc;
        *block = pos_;
        return 0;
    }
    DWORD Mark(std::uint8_t kind, DWORD count) override {
        // Marks go through Append() like data, so the first one cuts off whatever followed the
        // position. An error midway leaves the marks already written in place. A count of 0 writes
        // nothing and succeeds.
        for (DWORD i = 0; i < count; ++i)
            if (DWORD rc = Append(kind, nullptr, 0)) return rc;
        return 0;
    }
    DWORD Erase(DWORD kind) override {
        if (DWORD rc = Ready()) return rc;
        // The unsupported kind is reported before write protection is looked at. Otherwise both
        // kinds do the same: everything from the current position on is removed, and the position
        // itself stays.
        if (kind == TAPE_ERASE_SHORT && !(hdr_.flags & kFlagShortErase)) return ERROR_INVALID_FUNCTION;
        if (hdr_.flags & kFlagWriteProtected) return ERROR_ACCESS_DENIED;
        return Truncate(pos_);
    }
    DWORD Prepare(DWORD op) override {
        switch (op) {
            case TAPE_LOAD:
                // A changed medium is what a load expects, so that result is not an error here;
                // Refresh() has already read the new index by then. Other failures leave the drive
                // unloaded if it was.
                if (DWORD rc = Refresh(); rc && rc != ERROR_MEDIA_CHANGED) return rc;
                unloaded_ = false;
                return (hdr_.flags & kFlagMedium) ? 0 : ERROR_NO_MEDIA_IN_DRIVE;
            case TAPE_UNLOAD:
                // Unloading is a state of this handle and is not written to the file. Until a
                // TAPE_LOAD, Ready() reports an empty drive even though the medium flag is still
                // set.
                pos_ = 0;
                unloaded_ = true;
                return 0;
            case TAPE_TENSION:
                if (DWORD rc = Ready()) return rc;
                pos_ = 0;
                return 0;
            case TAPE_LOCK:
            case TAPE_UNLOCK:
                return 0;
            default:
                return ERROR_INVALID_PARAMETER;
        }
    }
    // This uses up a pending medium change like the other calls do: the first status after a swap
    // returns ERROR_MEDIA_CHANGED, the next one 0 if the drive is ready.
    DWORD Status() override { return Ready(); }
    DWORD Read(void* buffer, DWORD n, DWORD* done) override {
        *done = 0;
        if (DWORD rc = Ready()) return rc;
        if (pos_ >= Count()) return ERROR_NO_DATA_DETECTED;
        const Element e = elems_[pos_];
        // The position moves before the kind is examined, so a mark is passed by the read that
        // reports it and the next read gets the record behind it.
        ++pos_;
        if (e.kind == kFilemark) return ERROR_FILEMARK_DETECTED;
        if (e.kind == kSetmark) return ERROR_SETMARK_DETECTED;
        const DWORD take = std::min(n, e.length);
        if (take && !ReadAt(fd_, buffer, take, e.offset + 5)) return ERROR_CANTREAD;
        *done = take;
        // A block is consumed whole even if the buffer is too small. Reading a 512-byte block with
        // n = 100 copies 100 bytes, returns ERROR_MORE_DATA and leaves the tape at the next block;
        // the other 412 bytes need a move back.
        return e.length > n ? ERROR_MORE_DATA : 0;
    }
    DWORD Write(const void* buffer, DWORD n, DWORD* done) override {
        *done = 0;
        if (n == 0 || n > kMaxBlockBytes) return ERROR_INVALID_PARAMETER;
        if (DWORD rc = Append(kData, buffer, n)) return rc;
        *done = n;
        return 0;
    }

  private:
    // "offset" is where the 5-byte record head starts, not the data. A 3-byte block at offset 64
    // has its data at 69, and the next record starts at 72.
    struct Element {
        off_t offset;
        std::uint8_t kind;
        DWORD length;
    };

    VirtualTape(int fd, bool write) : fd_(fd), write_(write) {}
    DWORD Count() const { return static_cast<DWORD>(elems_.size()); }

    // Reads the header and the element index; a damaged file is refused (13).
    DWORD Load() {
        if (!ReadAt(fd_, &hdr_, sizeof hdr_, 0) || std::memcmp(hdr_.magic, kMagic, sizeof kMagic) != 0 ||
            hdr_.version != 1 || hdr_.block_size == 0 || hdr_.block_size > kMaxBlockBytes)
            return ERROR_INVALID_DATA;
        // From here on the destructor may write the header back. The flag is set only once magic,
        // version and block size have been accepted.
        header_ok_ = true;
        generation_ = hdr_.generation;
        elems_.clear();
        const off_t end = lseek(fd_, 0, SEEK_END);
        off_t at = kHeaderBytes;
        // Walks the records from head to head without reading their data. The loop must land
        // exactly on the end of the file: a cut-off head, an unknown kind, a mark with a length or
        // data reaching past the end refuses the file.
        while (at < end) {
            std::uint8_t rec[5];
            if (!ReadAt(fd_, rec, sizeof rec, at)) return ERROR_INVALID_DATA;
            DWORD len;
            std::memcpy(&len, rec + 1, 4);
            if (rec[0] > kSetmark || len > kMaxBlockBytes || (rec[0] != kData && len != 0) ||
                at + 5 + static_cast<off_t>(len) > end)
                return ERROR_INVALID_DATA;
            elems_.push_back({at, rec[0], len});
            at += 5 + len;
        }
        // The saved position may lie beyond the records that are there, so it is limited to the
        // end of data. Later code indexes elems_ with pos_ and relies on pos_ <= Count().
        pos_ = std::min<DWORD>(hdr_.position, Count());
        return 0;
    }

    // Picks up a medium change made by another process (an operator's load).
    DWORD Refresh() {
        Header now{};
        if (!ReadAt(fd_, &now, sizeof now, 0)) return ERROR_CANTREAD;
        // Flags are taken over on every call, so write protection or a removed medium takes effect
        // without a new generation.
        hdr_.flags = now.flags;
        // A different generation means another cartridge, so the index in memory is rebuilt.
        // Load() stores the new generation, and therefore the change is reported once: from 1 to 2
        // the first call fails with ERROR_MEDIA_CHANGED and the next one proceeds.
        if (now.generation != generation_) {
            if (DWORD rc = Load()) return rc;
            // Load() has just restored the position saved in the header; a newly inserted medium
            // starts at its beginning instead.
            pos_ = 0;
            return ERROR_MEDIA_CHANGED;
        }
        return 0;
    }

    // Gate for the calls that need a medium. The refresh has to come first, since the medium flag
    // tested after it would otherwise be the one from the previous call.
    DWORD Ready() {
        if (DWORD rc = Refresh()) return rc;
        if (!(hdr_.flags & kFlagMedium)) return ERROR_NO_MEDIA_IN_DRIVE;
        if (unloaded_) return ERROR_NO_MEDIA_IN_DRIVE;
        return 0;
    }

    DWORD Truncate(DWORD at) {
        // The cut is the start of record "at", or the end of the last record if "at" is not inside
        // the index, or the end of the header on an empty tape. The index is shortened only after
        // the file was, so a failed ftruncate leaves both as they were.
        const off_t cut = at < Count() ? elems_[at].offset
                                       : (Count() ? elems_.back().offset + 5 + elems_.back().length
                                                  : static_cast<off_t>(kHeaderBytes));
        if (ftruncate(fd_, cut) != 0) return WinErrorFromErrno(errno);
        elems_.resize(std::min<DWORD>(at, Count()));
        return 0;
    }

    // Writing at a position ends the tape there (what followed is gone).
    DWORD Append(std::uint8_t kind, const void* data, DWORD n) {
        // A medium change ends the call here, before anything is cut or written, so data meant for
        // the old cartridge does not land on the new one.
        if (DWORD rc = Ready()) return rc;
        if (!write_ || (hdr_.flags & kFlagWriteProtected)) return ERROR_ACCESS_DENIED;
        // The capacity is counted in records of any kind and size. With a capacity of 2, positions
        // 0 and 1 can be written and position 2 gives ERROR_END_OF_MEDIA.
        if (pos_ >= hdr_.capacity_blocks) return ERROR_END_OF_MEDIA;
        if (DWORD rc = Truncate(pos_)) return rc;
        // After Truncate() the index ends at pos_, so the end of its last record is where the new
        // one belongs.
        const off_t at = Count() ? elems_.back().offset + 5 + elems_.back().length : kHeaderBytes;
        std::uint8_t rec[5] = {kind};
        std::memcpy(rec + 1, &n, 4);
        if (!WriteAt(fd_, rec, sizeof rec, at) || (n && !WriteAt(fd_, data, n, at + 5)))
            return ERROR_CANTWRITE;
        elems_.push_back({at, kind, n});
        ++pos_;
        return 0;
    }

    // Moves over "n" elements matching "counts" (negative: backwards). A mark
    // met on the way ends the move past it (before it, backwards) with its
    // error; the data blocks of a mark spacing are passed silently.
    template <typename Pred>
    DWORD Space(std::int64_t n, Pred counts, bool blocks) {
        // Decides which marks interrupt a move: a setmark stops everything but a setmark spacing,
        // a filemark stops only a block spacing. A setmark spacing therefore runs over filemarks.
        auto stop_for = [&](std::uint8_t k) -> DWORD {
            if (k == kSetmark && !counts(k)) return ERROR_SETMARK_DETECTED;
            if (blocks && k == kFilemark) return ERROR_FILEMARK_DETECTED;
            return 0;
        };
        // With data, data, filemark, data and the position at 0, moving 3 blocks passes the two
        // blocks, meets the filemark and returns its error at position 3.
        for (std::int64_t left = n; left > 0; --left) {
            for (;;) {
                if (pos_ >= Count()) return ERROR_NO_DATA_DETECTED;
                const std::uint8_t k = elems_[pos_++].kind;
                if (DWORD rc = stop_for(k)) return rc;
                if (counts(k)) break;
            }
        }
        // On the same tape, moving -2 from position 4 passes the last block, then returns the
        // filemark's error at position 2, in front of the mark. The loop that does not fit the
        // sign of "n" is skipped, and 0 moves nothing.
        for (std::int64_t left = -n; left > 0; --left) {
            for (;;) {
                if (pos_ == 0) return ERROR_BEGINNING_OF_MEDIA;
                const std::uint8_t k = elems_[--pos_].kind;
                if (DWORD rc = stop_for(k)) return rc;
                if (counts(k)) break;
            }
        }
        return 0;
    }

    int fd_;
    bool write_;
    bool header_ok_ = false;
    bool unloaded_ = false;
    Header hdr_{};
    // The generation that elems_ was built from; Refresh() compares the file's value with this
    // one.
    std::uint32_t generation_ = 0;
    std::vector<Element> elems_;
    DWORD pos_ = 0;
};

// ---- a drive of the st driver ----

class StTape : public Tape {
  public:
    explicit StTape(int fd) : fd_(fd) {}
    ~StTape() override { ::close(fd_); }

    // These values are fixed and the drive is not asked for them.
    DWORD DriveInfo(TAPE_GET_DRIVE_PARAMETERS* p) override {
        std::memset(p, 0, sizeof *p);
        p->ReportSetmarks = 1;
        p->DefaultBlockSize = 1024;
        p->MaximumBlockSize = kMaxBlockBytes;
        p->MinimumBlockSize = 1;
        p->MaximumPartitionCount = 1;
        p->FeaturesLow = TAPE_DRIVE_ERASE_LONG | TAPE_DRIVE_ERASE_SHORT | TAPE_DRIVE_WRITE_PROTECT |
                         TAPE_DRIVE_TENSION | TAPE_DRIVE_REPORT_SMKS;
        return 0;
    }
    DWORD MediaInfo(TAPE_GET_MEDIA_PARAMETERS* p) override {
        mtget g{};
        if (ioctl(fd_, MTIOCGET, &g) != 0) return Map(errno);
        if (GMT_DR_OPEN(g.mt_gstat)) return ERROR_NO_MEDIA_IN_DRIVE;
        // Capacity and Remaining stay 0, as the status structure read above has no such figures.
        // The block size comes from the driver's packed density and size word, where 0 means
        // variable-length blocks.
        std::memset(p, 0, sizeof *p);
        p->BlockSize = static_cast<DWORD>((g.mt_dsreg & MT_ST_BLKSIZE_MASK) >> MT_ST_BLKSIZE_SHIFT);
        p->PartitionCount = 1;
        p->WriteProtected = GMT_WR_PROT(g.mt_gstat) ? 1 : 0;
        return 0;
    }
    DWORD SetBlockSize(DWORD size) override { return Op(MTSETBLK, static_cast<int>(size)); }
    DWORD Position(DWORD method, std::int64_t n) override {
        // The driver takes the direction from the operation and a positive count, so -3 blocks
        // becomes MTBSR with 3. A distance of 0 returns success without an ioctl.
        const int count = static_cast<int>(n < 0 ? -n : n);
        switch (method) {
            case TAPE_REWIND:
                return Op(MTREW, 1);
            case TAPE_ABSOLUTE_BLOCK:
            case TAPE_LOGICAL_BLOCK:
                return Op(MTSEEK, static_cast<int>(n));
            case TAPE_SPACE_END_OF_DATA:
                return Op(MTEOM, 1);
            case TAPE_SPACE_RELATIVE_BLOCKS:
                return n ? Op(n > 0 ? MTFSR : MTBSR, count) : 0;
            case TAPE_SPACE_FILEMARKS:
                return n ? Op(n > 0 ? MTFSF : MTBSF, count) : 0;
            case TAPE_SPACE_SETMARKS:
                return n ? Op(n > 0 ? MTFSS : MTBSS, count) : 0;
            default:
                return ERROR_INVALID_PARAMETER;
        }
    }
    DWORD Where(DWORD* block) override {
        mtpos p{};
        if (ioctl(fd_, MTIOCPOS, &p) != 0) return Map(errno);
        *block = static_cast<DWORD>(p.mt_blkno);
        return 0;
    }
    DWORD Mark(std::uint8_t kind, DWORD count) override {
        return Op(kind == kSetmark ? MTWSM : MTWEOF, static_cast<int>(count));
    }
    DWORD Erase(DWORD kind) override { return Op(MTERASE, kind == TAPE_ERASE_LONG ? 1 : 0); }
    DWORD Prepare(DWORD op) override {
        switch (op) {
            case TAPE_LOAD:
                return Op(MTLOAD, 1);
            case TAPE_UNLOAD:
                return Op(MTUNLOAD, 1);
            case TAPE_TENSION:
                return Op(MTRETEN, 1);
            case TAPE_LOCK:
                return Op(MTLOCK, 1);
            case TAPE_UNLOCK:
                return Op(MTUNLOCK, 1);
            default:
                return ERROR_INVALID_PARAMETER;
        }
    }
    DWORD Status() override {
        mtget g{};
        if (ioctl(fd_, MTIOCGET, &g) != 0) return Map(errno);
        return GMT_DR_OPEN(g.mt_gstat) ? ERROR_NO_MEDIA_IN_DRIVE : 0;
    }
    DWORD Read(void* buffer, DWORD n, DWORD* done) override {
        const ssize_t r = ::read(fd_, buffer, n);
        *done = r > 0 ? static_cast<DWORD>(r) : 0;
        if (r < 0) return Map(errno);
        if (r == 0) {  // the driver reads a filemark as an empty record; at the end, once more
            mtget g{};
            // The end of data is tested before the marks, because an empty record alone does not
            // tell them apart. If neither state bit is set, or the status cannot be read, it
            // counts as a filemark.
            if (ioctl(fd_, MTIOCGET, &g) == 0 && GMT_EOD(g.mt_gstat)) return ERROR_NO_DATA_DETECTED;
            if (ioctl(fd_, MTIOCGET, &g) == 0 && GMT_SM(g.mt_gstat)) return ERROR_SETMARK_DETECTED;
            return ERROR_FILEMARK_DETECTED;
        }
        return 0;
    }
    DWORD Write(const void* buffer, DWORD n, DWORD* done) override {
        const ssize_t r = ::write(fd_, buffer, n);
        *done = r > 0 ? static_cast<DWORD>(r) : 0;
        if (r < 0) return Map(errno);
        // Fewer bytes written than asked for is reported as the end of the medium, with the actual
        // count in *done.
        return static_cast<DWORD>(r) == n ? 0 : ERROR_END_OF_MEDIA;
    }

  private:
    DWORD Op(short op, int count) {
        mtop m{op, count};
        return ioctl(fd_, MTIOCTOP, &m) == 0 ? 0 : Map(errno);
    }
    // Translates the errno values that have a tape meaning; the rest go through the general
    // mapping.
    static DWORD Map(int err) {
        switch (err) {
            case ENOMEDIUM:
                return ERROR_NO_MEDIA_IN_DRIVE;
            case EROFS:
            case EACCES:
                return ERROR_ACCESS_DENIED;
            case EBUSY:
                return ERROR_SHARING_VIOLATION;
            case ENOSPC:
                return ERROR_END_OF_MEDIA;
            case EINVAL:
                return ERROR_INVALID_FUNCTION;
            case EIO:
                return ERROR_NO_DATA_DETECTED;
            default:
                return WinErrorFromErrno(err);
        }
    }
    int fd_;
};

// Gives null for an unknown handle and also for a handle of another kind, so callers need one
// test. The shared pointer keeps the drive object alive for the length of the call.
std::shared_ptr<Tape> FindTape(HANDLE h) {
    return std::dynamic_pointer_cast<Tape>(qx::win::internal::FindHandle(h));
}

// Where drive "n" is: the registry setting, else the st driver's no-rewind
// node; "" when the registry cannot be read (a configured virtual tape must
// never turn into a real drive because the store failed).
std::string DriveLocation(unsigned n) {
    auto value = qx::reg::ReadString(u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Dravik\\KTRZ\\Tape",
                                     u"TAPE" + qx::text::FormatUInt(n));
    if (qx::reg::IsStoreError(value.status())) return {};
    return value.ok() ? qx::text::ToUtf8(*value) : "/dev/nst" + std::to_string(n);
}

}  // namespace

HANDLE OpenTapeW(const char16_t* name, DWORD access) {
    const std::u16string_view s = name ? name : u"";
    constexpr std::u16string_view kPrefix = u"\\\\.\\TAPE";
    // The prefix is matched without regard to case and needs something after it: "\\.\tape0" gives
    // drive 0, while the bare prefix, a null name or a number above 255 ends as
    // ERROR_FILE_NOT_FOUND.
    const auto n = s.size() > kPrefix.size() && qx::text::EqualsNoCase(s.substr(0, kPrefix.size()), kPrefix)
                       ? qx::text::ParseUInt(s.substr(kPrefix.size()))
                       : std::nullopt;
    if (!n || *n > 255) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    const std::string where = DriveLocation(static_cast<unsigned>(*n));
    if (where.empty()) {
        SetLastError(ERROR_REGISTRY_IO_FAILED);
        return INVALID_HANDLE_VALUE;
    }
    const bool write = (access & GENERIC_WRITE) != 0;
    std::shared_ptr<Tape> tape;
    if (where.rfind("virtual:", 0) == 0) {
        std::string path = where.substr(8);
        // A relative path is taken from the root directory, not from the current one.
        if (path.empty() || path[0] != '/') path = (qx::RootDir() / path).string();
        std::shared_ptr<VirtualTape> vt;
        if (DWORD rc = VirtualTape::Open(path, write, &vt)) {
            SetLastError(rc);
            return INVALID_HANDLE_VALUE;
        }
        tape = vt;
    } else {
        const int fd = ::open(where.c_str(), (write ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) {
            SetLastError(errno == EBUSY    ? ERROR_SHARING_VIOLATION
                         : errno == ENOENT ? ERROR_FILE_NOT_FOUND
                                           : WinErrorFromErrno(errno));
            return INVALID_HANDLE_VALUE;
        }
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);  // non-blocking only to open without a medium
        tape = std::make_shared<StTape>(fd);
    }
    return qx::win::internal::AddHandle(tape);
}

// Declares "t" in the calling function and returns from it on a bad handle. It expands to several
// statements, so it must stand on its own in a block and not behind an unbraced "if".
#define QX_TAPE_OR_FAIL(h) \
    auto t = FindTape(h);  \
    if (!t) return Done(ERROR_INVALID_HANDLE)

DWORD GetTapeParameters(HANDLE tape, DWORD operation, DWORD* size, void* info) {
    QX_TAPE_OR_FAIL(tape);
    if (!size || !info) return Done(ERROR_INVALID_PARAMETER);
    if (operation == GET_TAPE_DRIVE_INFORMATION) {
        // On entry *size is the size of the caller's buffer; a buffer too small for the whole
        // structure is refused before anything is written to it.
        if (*size < sizeof(TAPE_GET_DRIVE_PARAMETERS)) return Done(ERROR_MORE_DATA);
        *size = sizeof(TAPE_GET_DRIVE_PARAMETERS);
        return Done(t->DriveInfo(static_cast<TAPE_GET_DRIVE_PARAMETERS*>(info)));
    }
    if (operation == GET_TAPE_MEDIA_INFORMATION) {
        if (*size < sizeof(TAPE_GET_MEDIA_PARAMETERS)) return Done(ERROR_MORE_DATA);
        *size = sizeof(TAPE_GET_MEDIA_PARAMETERS);
        return Done(t->MediaInfo(static_cast<TAPE_GET_MEDIA_PARAMETERS*>(info)));
    }
    return Done(ERROR_INVALID_PARAMETER);
}

DWORD SetTapeParameters(HANDLE tape, DWORD operation, const void* info) {
    QX_TAPE_OR_FAIL(tape);
    if (!info) return Done(ERROR_INVALID_PARAMETER);
    if (operation == SET_TAPE_MEDIA_INFORMATION)
        return Done(t->SetBlockSize(static_cast<const TAPE_SET_MEDIA_PARAMETERS*>(info)->BlockSize));
    // Drive settings are accepted and have no effect.
    return Done(operation == SET_TAPE_DRIVE_INFORMATION ? 0 : ERROR_INVALID_PARAMETER);
}

DWORD SetTapePosition(HANDLE tape, DWORD method, DWORD, DWORD offset_low, DWORD offset_high, BOOL) {
    QX_TAPE_OR_FAIL(tape);
    // The two halves form one signed 64-bit number, so a backward move needs its sign in the high
    // half too: low and high both 0xFFFFFFFF give -1, but a high half of 0 gives 4294967295.
    const std::int64_t offset = static_cast<std::int64_t>((std::uint64_t{offset_high} << 32) | offset_low);
    return Done(t->Position(method, offset));
}

DWORD GetTapePosition(HANDLE tape, DWORD, DWORD* partition, DWORD* offset_low, DWORD* offset_high) {
    QX_TAPE_OR_FAIL(tape);
    DWORD block = 0;
    if (DWORD rc = t->Where(&block)) return Done(rc);
    // There is a single partition, numbered 1. The requested position type is not looked at, so
    // absolute and logical positions are the same number.
    if (partition) *partition = 1;
    if (offset_low) *offset_low = block;
    if (offset_high) *offset_high = 0;
    return Done(0);
}

DWORD WriteTapemark(HANDLE tape, DWORD kind, DWORD count, BOOL) {
    QX_TAPE_OR_FAIL(tape);
    if (kind > 3) return Done(ERROR_INVALID_PARAMETER);
    // The kinds other than TAPE_SETMARKS all write ordinary filemarks.
    return Done(t->Mark(kind == TAPE_SETMARKS ? kSetmark : kFilemark, count));
}

DWORD EraseTape(HANDLE tape, DWORD kind, BOOL) {
    QX_TAPE_OR_FAIL(tape);
    return Done(t->Erase(kind));
}

DWORD PrepareTape(HANDLE tape, DWORD operation, BOOL) {
    QX_TAPE_OR_FAIL(tape);
    return Done(t->Prepare(operation));
}

DWORD GetTapeStatus(HANDLE tape) {
    QX_TAPE_OR_FAIL(tape);
    return Done(t->Status());
}

BOOL ReadTape(HANDLE tape, void* buffer, DWORD n, DWORD* done) {
    DWORD got = 0;
    auto t = FindTape(tape);
    // The macro is not used here because this function returns a BOOL and still has to set *done
    // to 0 for a bad handle or buffer. FALSE can come with data: a block larger than the buffer
    // gives ERROR_MORE_DATA and a count of "n".
    const DWORD rc = !t ? ERROR_INVALID_HANDLE : !buffer ? ERROR_INVALID_PARAMETER : t->Read(buffer, n, &got);
    if (done) *done = got;
    SetLastError(rc);
    return rc == 0;
}

BOOL WriteTape(HANDLE tape, const void* buffer, DWORD n, DWORD* done) {
    DWORD put = 0;
    auto t = FindTape(tape);
    const DWORD rc = !t        ? ERROR_INVALID_HANDLE
                     : !buffer ? ERROR_INVALID_PARAMETER
                               : t->Write(buffer, n, &put);
    if (done) *done = put;
    SetLastError(rc);
    return rc == 0;
}

DWORD qx::win::tape::CreateVirtualTape(const std::string& path, DWORD block_size, DWORD capacity_blocks) {
    if (block_size == 0 || block_size > kMaxBlockBytes) return ERROR_INVALID_PARAMETER;
    // An existing file is emptied, so its records are lost. The new tape has only a header: a
    // medium present, not write-protected, position 0.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return WinErrorFromErrno(errno);
    Header h{};
    std::memcpy(h.magic, kMagic, sizeof kMagic);
    h.version = 1;
    h.block_size = block_size;
    h.capacity_blocks = capacity_blocks;
    h.flags = kFlagMedium | kFlagShortErase;
    h.generation = 1;
    const bool ok = WriteAt(fd, &h, sizeof h, 0);
    ::close(fd);
    return ok ? 0 : ERROR_CANTWRITE;
}

namespace {
// Changes the header in place without taking the tape's lock, so it also works while a drive has
// the file open. The magic is checked before the edit, so a file of another kind is left
// unchanged.
DWORD EditHeader(const std::string& path, void (*edit)(Header*, bool, bool), bool a, bool b) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return WinErrorFromErrno(errno);
    Header h{};
    DWORD rc = 0;
    if (!ReadAt(fd, &h, sizeof h, 0) || std::memcmp(h.magic, kMagic, sizeof kMagic) != 0) {
        rc = ERROR_INVALID_DATA;
    } else {
        edit(&h, a, b);
        if (!WriteAt(fd, &h, sizeof h, 0)) rc = ERROR_CANTWRITE;
    }
    ::close(fd);
    return rc;
}
}  // namespace

DWORD qx::win::tape::SetVirtualMedium(const std::string& path, bool present, bool write_protected) {
    return EditHeader(
        path,
        [](Header* h, bool present, bool wp) {
            const bool was = h->flags & kFlagMedium;
            // The flags are rebuilt, keeping only the short-erase bit. From 5 (medium and short
            // erase), removing the medium gives 4, and inserting it write-protected gives 4 | 1 |
            // 2 = 7.
            h->flags =
                (h->flags & kFlagShortErase) | (present ? kFlagMedium : 0) | (wp ? kFlagWriteProtected : 0);
            // Setting "present" on a loaded tape changes only the protection; a swap seen by open
            // handles takes a removal first, then an insertion. The records in the file stay the
            // same.
            if (present && !was) ++h->generation;  // a cartridge inserted: a new medium
        },
        present, write_protected);
}

DWORD qx::win::tape::SetVirtualShortErase(const std::string& path, bool supported) {
    return EditHeader(
        path,
        [](Header* h, bool on, bool) {
            // The generation is left alone, so an open handle picks up the new flag at its next
            // check without reporting a medium change.
            h->flags = on ? (h->flags | kFlagShortErase) : (h->flags & ~kFlagShortErase);
        },
        supported, false);
}
