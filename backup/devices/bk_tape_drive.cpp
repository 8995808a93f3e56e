// The local tape drive: this engine's tapes hold the tape header and a
// filemark, then each backup: its data blocks, a setmark, its directory block,
// a setmark.
#include <cstring>

#include "backup/devices/bk_device_def.h"
#include "backup/devices/bk_devices_internal.h"
#include "backup/messages/bk_message.h"
#include "platform/win/fs/files.h"
#include "platform/win/named_event.h"

namespace qx::backup::internal {

// The format goes to byte 8 and the time to bytes 12 to 19, so the block size must be at least 20.
std::vector<std::uint8_t> TapeHeader(std::uint32_t block_size) {
    std::vector<std::uint8_t> block(block_size, 0);
    std::memcpy(block.data(), kTapeMagic, sizeof kTapeMagic);
    std::memcpy(block.data() + 8, &kTapeFormat, 4);
    const std::uint64_t now = BKDateTime::Now().FileTime();
    std::memcpy(block.data() + 12, &now, 8);
    return block;
}

// "n" is the count of bytes really read. Magic and format end at byte 12, so a shorter block is
// foreign without a look at its contents; the time is not checked.
std::uint32_t TapeTypeOf(const std::uint8_t* block, std::uint32_t n) {
    std::uint32_t format = 0;
    if (n < 12 || std::memcmp(block, kTapeMagic, sizeof kTapeMagic) != 0) return kBkTapeUnknown;
    std::memcpy(&format, block + 8, 4);
    return format == kTapeFormat ? kBkTapeOwn : kBkTapeUnknown;
}

namespace {

// Two positions carry the state: current_block_, which Track refreshes from the drive after moves,
// reads and writes, and backup_start_, from which WriteBackupDir counts a backup's blocks. Open
// comes first, since it sets the handle and the block size that the other methods use.
class TapeDrive : public BKTape {
  public:
    TapeDrive(BKMessage* msg, BKBackApp* engine) : BKTape(msg, engine) {}
    ~TapeDrive() override { CloseTape(); }

    int Open(const CKWbkp_Device& def, const BKString&, std::uint32_t mode, _KWbkp_tErr* err) override {
        CloseTape();
        const BKString path = def.GetPath();
        tape_ = OpenTapeW(path.c_str(), GENERIC_READ | (mode == kBkOpenWrite ? GENERIC_WRITE : 0));
        if (tape_ == INVALID_HANDLE_VALUE) return Fail(GetLastError(), err);
        DWORD size = sizeof drive_;
        GetTapeParameters(tape_, GET_TAPE_DRIVE_INFORMATION, &size, &drive_);
        size = sizeof media_;
        // Without media information there is no block size to work with, so Open fails here. The
        // handle stays open until Close, the next Open or the destructor.
        if (DWORD rc = GetTapeParameters(tape_, GET_TAPE_MEDIA_INFORMATION, &size, &media_)) {
            tape_type_ = kBkTapeNone;
            return Fail(rc, err);
        }
        // A medium that reports 0 has no fixed block size, so the drive's default counts: 0 and
        // 65,536 give 65,536.
        block_size_ = media_.BlockSize ? media_.BlockSize : drive_.DefaultBlockSize;
        Track();
        return 0;
    }
    int Close(_KWbkp_tErr*) override {
        CloseTape();
        return 0;
    }
    int Rewind(_KWbkp_tErr* err) override { return Position(TAPE_REWIND, 0, err); }
    int Eject(_KWbkp_tErr* err) override { return Result(PrepareTape(tape_, TAPE_UNLOAD, FALSE), err); }
    int SpaceEndOfData(_KWbkp_tErr* err) override {
        const int rc = Position(TAPE_SPACE_END_OF_DATA, 0, err);
        // A backup appended here begins at this block, so its count starts here too.
        if (rc == 0) backup_start_ = current_block_;
        return rc;
    }
    int SpaceBlocks(std::int32_t n, _KWbkp_tErr* err) override {
        return Position(TAPE_SPACE_RELATIVE_BLOCKS, n, err);
    }
    int SpaceFilemarks(std::int32_t n, _KWbkp_tErr* err) override {
        return Position(TAPE_SPACE_FILEMARKS, n, err);
    }
    int SpaceSetmarks(std::int32_t n, _KWbkp_tErr* err) override {
        return Position(TAPE_SPACE_SETMARKS, n, err);
    }
    int Read(std::uint8_t* buffer, std::uint32_t size, _KWbkp_tErr* err) override {
        DWORD done = 0;
        const BOOL ok = ReadTape(tape_, buffer, size, &done);
        // The error is taken before Track runs, because the position query there could replace it.
        const DWORD rc = ok ? 0 : GetLastError();
        Track();
        return Result(rc, err);
    }
    int Write(const std::uint8_t* buffer, std::uint32_t size, _KWbkp_tErr* err) override {
        // Refused before the copy, which would otherwise run past the block-sized buffer.
        if (size > block_size_) return Fail(ERROR_INVALID_PARAMETER, err);
        std::vector<std::uint8_t> block(block_size_, 0);
        std::memcpy(block.data(), buffer, size);
        DWORD done = 0;
        const DWORD rc = WriteTape(tape_, block.data(), block_size_, &done) ? 0 : GetLastError();
        Track();
        return Result(rc, err);
    }
    int WriteFilemark(_KWbkp_tErr* err) override { return Mark(TAPE_FILEMARKS, err); }
    int WriteSetmark(_KWbkp_tErr* err) override { return Mark(TAPE_SETMARKS, err); }
    int Erase(int long_erase, _KWbkp_tErr* err) override {
        const int rc = Result(EraseTape(tape_, long_erase ? TAPE_ERASE_LONG : TAPE_ERASE_SHORT, FALSE), err);
        Track();
        return rc;
    }
    int Retension(_KWbkp_tErr* err) override {
        const int rc = Result(PrepareTape(tape_, TAPE_TENSION, FALSE), err);
        Track();
        return rc;
    }
    int GetDriveParameters(TAPE_GET_DRIVE_PARAMETERS* out, _KWbkp_tErr*) override {
        *out = drive_;
        return 0;
    }
    int GetMediaParameters(TAPE_GET_MEDIA_PARAMETERS* out, _KWbkp_tErr* err) override {
        DWORD size = sizeof media_;
        if (DWORD rc = GetTapeParameters(tape_, GET_TAPE_MEDIA_INFORMATION, &size, &media_))
            return Fail(rc, err);
        *out = media_;
        return 0;
    }
    int Format(const CKWbkp_Device& def, _KWbkp_tErr* err) override {
        // Open must come before WriteTapeDir, as the header is built to the block size found here.
        // The tape stays open afterwards.
        if (int rc = Open(def, BKString(), kBkOpenWrite, err)) {
            if (msg_) msg_->Trace(259, 131, "", "Could not format tape. Error: %u", unsigned(rc));
            return rc;
        }
        if (int rc = Rewind(err)) {
            if (msg_)
                msg_->Trace(259, 131, "", "Tape format failed.  Could not rewind. Error: %u", unsigned(rc));
            return rc;
        }
        const int rc = WriteTapeDir(err);
        if (rc && msg_) msg_->Trace(259, 131, "", "Could not format tape. Error: %u", unsigned(rc));
        return rc;
    }
    // Expects the position just behind the setmark that ends the data, and gathers blocks up to
    // the next mark. A setmark with no block before it gives empty bytes, which Decode rejects
    // with 13. Callers must go by the null result and *code: after a good read the error pair
    // still holds the mark that ended it.
    std::unique_ptr<CKWbkp_BSpec> ReadBackupDir(_KWbkp_tErr* err, int* code) override {
        std::vector<std::uint8_t> bytes, block(block_size_);
        for (;;) {
            const int rc = Read(block.data(), block_size_, err);
            // End of data or a filemark also ends the directory, but only once a block was read;
            // with nothing read it is returned as the error.
            if (rc == ERROR_SETMARK_DETECTED ||
                ((rc == ERROR_NO_DATA_DETECTED || rc == ERROR_FILEMARK_DETECTED) && !bytes.empty()))
                break;
            if (rc) {
                *code = rc;
                return nullptr;
            }
            bytes.insert(bytes.end(), block.begin(), block.end());
        }
        auto spec = std::make_unique<CKWbkp_BSpec>();
        BKBackupDirBlock head;
        if ((*code = BKBackupDirBlock::Decode(bytes, &head, spec.get()))) return nullptr;
        return spec;
    }
    int WriteBackupDir(CKWbkp_BSpec& spec, _KWbkp_tErr* err) override {
        BKBackupDirBlock head;
        // Taken before the first setmark, so that only data blocks count: a start of 10 and a
        // position of 250 give 240.
        head.block_count = current_block_ - backup_start_;
        head.id = spec.header.backup_id;
        std::vector<std::uint8_t> bytes;
        // Encoded before anything is written, so a specification that fails to serialise leaves
        // the tape as it was.
        if (int rc = BKBackupDirBlock::Encode(head, spec, &bytes)) return rc;
        if (int rc = WriteSetmark(err)) return rc;
        if (int rc = WriteBlocks(bytes.data(), bytes.size(), err)) return rc;
        if (int rc = WriteSetmark(err)) return rc;
        // Behind the closing setmark, where the next backup's data would begin.
        backup_start_ = current_block_;
        return 0;
    }
    int ReadTapeDir(_KWbkp_tErr* err) override {
        DWORD rc = GetTapeStatus(tape_);
        // A changed medium is reported once; asking again gets the state of the new one.
        if (rc == ERROR_MEDIA_CHANGED) rc = GetTapeStatus(tape_);
        if (rc == ERROR_NO_MEDIA_IN_DRIVE) {
            tape_type_ = kBkTapeNone;
            return Fail(rc, err);
        }
        if (int r = Rewind(err)) return r;
        std::vector<std::uint8_t> block(block_size_);
        DWORD done = 0;
        // Reads directly and not through Read, which would record a blank or foreign tape as a
        // device failure.
        const BOOL ok = ReadTape(tape_, block.data(), block_size_, &done);
        rc = ok ? 0 : GetLastError();
        Track();
        if (rc == ERROR_NO_DATA_DETECTED) {
            tape_type_ = kBkTapeBlank;
            return 0;
        }
        // ERROR_MORE_DATA means the tape's block is larger than the buffer. The part that did
        // arrive is enough to test for the header.
        if (rc && rc != ERROR_MORE_DATA) {
            tape_type_ = kBkTapeUnknown;
            // A mark in front of any data means a foreign tape, which is an answer and not an
            // error.
            return rc == ERROR_FILEMARK_DETECTED || rc == ERROR_SETMARK_DETECTED ? 0 : Fail(rc, err);
        }
        tape_type_ = TapeTypeOf(block.data(), done);
        if (tape_type_ == kBkTapeOwn) {
            const int r = SpaceFilemarks(1, err);  // to the first backup
            backup_start_ = current_block_;
            return r;
        }
        return 0;
    }
    // Writes at the current position, so the caller rewinds first, as Format does. The type
    // changes only when both header and filemark are on the tape.
    int WriteTapeDir(_KWbkp_tErr* err) override {
        const std::vector<std::uint8_t> header = TapeHeader(block_size_);
        if (int rc = Write(header.data(), block_size_, err)) return rc;
        if (int rc = WriteFilemark(err)) return rc;
        tape_type_ = kBkTapeOwn;
        backup_start_ = current_block_;
        return 0;
    }

  private:
    void CloseTape() {
        if (tape_ != INVALID_HANDLE_VALUE) CloseHandle(tape_);
        tape_ = INVALID_HANDLE_VALUE;
    }
    // If the drive gives no position, current_block_ keeps its last value. Only the low 32 bits
    // are kept.
    void Track() {
        DWORD part = 0, low = 0, high = 0;
        if (tape_ != INVALID_HANDLE_VALUE &&
            GetTapePosition(tape_, TAPE_ABSOLUTE_POSITION, &part, &low, &high) == 0)
            current_block_ = low;
    }
    int Result(DWORD rc, _KWbkp_tErr* err) {
        if (rc == 0) {
            last_error_ = 0;
            return 0;
        }
        return Fail(rc, err);
    }
    int Position(DWORD method, std::int32_t n, _KWbkp_tErr* err) {
        // Widened with its sign before the split: -1 gives 0xFFFFFFFF in both halves. A high half
        // of 0 would ask for a long move forward instead.
        const auto v = static_cast<std::uint64_t>(static_cast<std::int64_t>(n));
        const DWORD rc =
            SetTapePosition(tape_, method, 0, static_cast<DWORD>(v), static_cast<DWORD>(v >> 32), FALSE);
        Track();
        return Result(rc, err);
    }
    int Mark(DWORD kind, _KWbkp_tErr* err) {
        const DWORD rc = WriteTapemark(tape_, kind, 1, FALSE);
        Track();
        return Result(rc, err);
    }

    HANDLE tape_ = INVALID_HANDLE_VALUE;
    TAPE_GET_DRIVE_PARAMETERS drive_{};
    TAPE_GET_MEDIA_PARAMETERS media_{};
    // First block of the backup being written. Set at the end of data, behind the tape header and
    // behind each directory block; the other spacing calls leave it alone.
    std::uint32_t backup_start_ = 0;
};

}  // namespace

std::unique_ptr<BKTape> NewTapeDrive(BKMessage* msg, BKBackApp* engine) {
    return std::make_unique<TapeDrive>(msg, engine);
}

}  // namespace qx::backup::internal
