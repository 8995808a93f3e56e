// The disk device: a folder on a disk. A backup is two files named by its id:
// id + ".dat", the medium stream (fixed blocks, the directory block last), and
// id + ".bkp", its directory (the same directory block). The disk lists its
// backups from the ".bkp" files. A disk has no marks: writing one does nothing.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "backup/devices/bk_device_def.h"
#include "backup/devices/bk_devices_internal.h"
#include "platform/base/durable_file.h"
#include "platform/text/text.h"
#include "platform/win/fs/drive_map.h"
#include "platform/win/fs/files.h"
#include "platform/win/named_event.h"

namespace qx::backup::internal {
namespace {

constexpr std::uint32_t kDiskBlockSize = 4096;
constexpr std::size_t kMaxDirBytes = 64u << 20;
constexpr std::size_t kGatherBytes = 256u << 10;  // blocks gathered before one write
constexpr DWORD kWriteFault = 29;                 // ERROR_WRITE_FAULT: the folder could not be synced

class DiskDevice : public BKTape {
  public:
    DiskDevice(BKMessage* msg, BKBackApp* engine, const BKString& folder)
        : BKTape(msg, engine), folder_(folder) {
        block_size_ = kDiskBlockSize;
        tape_type_ = kBkTapeOwn;
    }
    ~DiskDevice() override { CloseFiles(); }

    int Open(const CKWbkp_Device&, const BKString& target, std::uint32_t mode, _KWbkp_tErr* err) override {
        CloseFiles();
        if (target.IsEmpty() || target.Find(u"\\") >= 0 || target.Find(u"/") >= 0 || target.Find(u"..") >= 0)
            return Fail(ERROR_INVALID_NAME, err);
        const bool write = mode == kBkOpenWrite;
        const DWORD access = GENERIC_READ | (write ? GENERIC_WRITE : 0);
        const DWORD disposition = write ? CREATE_ALWAYS : OPEN_EXISTING;
        dat_ = CreateFileW(File(target, u".dat").c_str(), access, FILE_SHARE_READ, nullptr, disposition,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
        if (dat_ == INVALID_HANDLE_VALUE) return Fail(GetLastError(), err);
        id_ = target;
        write_ = write;
        current_block_ = 0;
        backup_open_ = true;
        return 0;
    }
    int Close(_KWbkp_tErr* err) override {
        const DWORD rc = Flush();
        CloseFiles();
        return rc ? Fail(rc, err) : 0;
    }
    int Rewind(_KWbkp_tErr*) override {
        current_block_ = 0;
        return 0;
    }
    int Eject(_KWbkp_tErr*) override { return 0; }
    int SpaceEndOfData(_KWbkp_tErr* err) override {
        if (!backup_open_) return Fail(ERROR_INVALID_HANDLE, err);
        if (DWORD rc = Flush()) return Fail(rc, err);
        current_block_ = Blocks();
        return 0;
    }
    int SpaceBlocks(std::int32_t n, _KWbkp_tErr* err) override {
        if (!backup_open_) return Fail(ERROR_INVALID_HANDLE, err);
        if (DWORD rc = Flush()) return Fail(rc, err);
        const std::int64_t to = std::int64_t{current_block_} + n;
        if (to < 0) {
            current_block_ = 0;
            return Fail(ERROR_BEGINNING_OF_MEDIA, err);
        }
        if (to > Blocks()) {
            current_block_ = Blocks();
            return Fail(ERROR_NO_DATA_DETECTED, err);
        }
        current_block_ = static_cast<std::uint32_t>(to);
        return 0;
    }
    int SpaceFilemarks(std::int32_t, _KWbkp_tErr*) override { return 0; }
    int SpaceSetmarks(std::int32_t, _KWbkp_tErr*) override { return 0; }
    int Read(std::uint8_t* buffer, std::uint32_t size, _KWbkp_tErr* err) override {
        if (!backup_open_) return Fail(ERROR_INVALID_HANDLE, err);
        if (DWORD rc = Flush()) return Fail(rc, err);
        if (current_block_ >= Blocks()) return Fail(ERROR_NO_DATA_DETECTED, err);
        // A reading device takes the blocks after the asked one along (the
        // items of a restore follow each other), one read for many blocks.
        if (write_ || current_block_ < ahead_start_ ||
            current_block_ >= ahead_start_ + ahead_.size() / kDiskBlockSize) {
            ahead_.resize(write_ ? kDiskBlockSize : kGatherBytes);
            Seek(current_block_);
            DWORD done = 0;
            if (!ReadFile(dat_, ahead_.data(), static_cast<DWORD>(ahead_.size()), &done, nullptr)) {
                ahead_.clear();
                return Fail(GetLastError(), err);
            }
            ahead_.resize(std::max<std::size_t>(done / kDiskBlockSize, 1) * kDiskBlockSize);
            ahead_start_ = current_block_;
        }
        std::memcpy(buffer, ahead_.data() + std::size_t{current_block_ - ahead_start_} * kDiskBlockSize,
                    std::min(size, kDiskBlockSize));
        ++current_block_;
        last_error_ = 0;
        return 0;
    }
    int Write(const std::uint8_t* buffer, std::uint32_t size, _KWbkp_tErr* err) override {
        if (!backup_open_ || !write_) return Fail(ERROR_ACCESS_DENIED, err);
        if (size > kDiskBlockSize) return Fail(ERROR_INVALID_PARAMETER, err);
        // Blocks in a row gather in memory and go to the file together: one
        // write for many small items. A failed write fails the block that
        // sends the gathered ones (and the backup with it); nothing is
        // durable before the directory block anyway.
        if (!pending_.empty() && current_block_ != pending_start_ + pending_.size() / kDiskBlockSize)
            if (DWORD rc = Flush()) return Fail(rc, err);
        if (pending_.empty()) pending_start_ = current_block_;
        pending_.insert(pending_.end(), buffer, buffer + size);
        pending_.resize(pending_.size() + (kDiskBlockSize - size), 0);
        ++current_block_;
        if (pending_.size() >= kGatherBytes)
            if (DWORD rc = Flush()) return Fail(rc, err);
        last_error_ = 0;
        return 0;
    }
    int WriteFilemark(_KWbkp_tErr*) override { return 0; }
    int WriteSetmark(_KWbkp_tErr*) override { return 0; }
    int Erase(int, _KWbkp_tErr*) override { return 0; }  // backups on a disk are deleted one by one
    int Retension(_KWbkp_tErr*) override { return 0; }
    int GetDriveParameters(TAPE_GET_DRIVE_PARAMETERS* out, _KWbkp_tErr*) override {
        std::memset(out, 0, sizeof *out);
        out->DefaultBlockSize = out->MaximumBlockSize = out->MinimumBlockSize = kDiskBlockSize;
        out->MaximumPartitionCount = 1;
        return 0;
    }
    int GetMediaParameters(TAPE_GET_MEDIA_PARAMETERS* out, _KWbkp_tErr* err) override {
        std::memset(out, 0, sizeof *out);
        ULONGLONG free_to_caller = 0, total = 0, free_total = 0;
        if (!GetDiskFreeSpaceExW(folder_.c_str(), &free_to_caller, &total, &free_total))
            return Fail(GetLastError(), err);
        out->Capacity = static_cast<std::int64_t>(total);
        out->Remaining = static_cast<std::int64_t>(free_to_caller);
        out->BlockSize = kDiskBlockSize;
        out->PartitionCount = 1;
        return 0;
    }
    int Format(const CKWbkp_Device&, _KWbkp_tErr* err) override {
        if (!CreateDirectoryW(folder_.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
            return Fail(GetLastError(), err);
        return 0;
    }
    std::unique_ptr<CKWbkp_BSpec> ReadBackupDir(_KWbkp_tErr* err, int* code) override {
        std::vector<std::uint8_t> bytes;
        if ((*code = ReadWhole(File(id_, u".bkp"), &bytes))) {
            Fail(static_cast<DWORD>(*code), err);
            return nullptr;
        }
        auto spec = std::make_unique<CKWbkp_BSpec>();
        BKBackupDirBlock head;
        if ((*code = BKBackupDirBlock::Decode(bytes, &head, spec.get()))) return nullptr;
        return spec;
    }
    int WriteBackupDir(CKWbkp_BSpec& spec, _KWbkp_tErr* err) override {
        if (!backup_open_ || !write_) return Fail(ERROR_ACCESS_DENIED, err);
        BKBackupDirBlock head;
        head.block_count = current_block_;
        head.id = spec.header.backup_id;
        std::vector<std::uint8_t> bytes;
        if (int rc = BKBackupDirBlock::Encode(head, spec, &bytes)) return rc;
        if (int rc = WriteBlocks(bytes.data(), bytes.size(), err)) return rc;
        // The backup is whole now: its data file and its directory reach the
        // disk (one sync each, and one of the folder) before the job can
        // answer success.
        if (DWORD rc = Flush()) return Fail(rc, err);
        if (!FlushFileBuffers(dat_)) return Fail(GetLastError(), err);
        // The directory goes in whole or not at all: a listing never meets half a ".bkp".
        const std::u16string bkp_path = File(id_, u".bkp"), temp = bkp_path + u".tmp";
        HANDLE bkp = CreateFileW(temp.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
        if (bkp == INVALID_HANDLE_VALUE) return Fail(GetLastError(), err);
        DWORD done = 0;
        const BOOL ok = WriteFile(bkp, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr) &&
                        FlushFileBuffers(bkp);
        DWORD rc = ok ? 0 : GetLastError();
        CloseHandle(bkp);
        std::string bkp_linux;
        const bool local = qx::win::fs::MapPath(bkp_path, &bkp_linux) == 0;
        // A share's folder is synced by the rename itself.
        if (rc == 0 && !MoveFileExW(temp.c_str(), bkp_path.c_str(),
                                    MOVEFILE_REPLACE_EXISTING | (local ? 0 : MOVEFILE_WRITE_THROUGH)))
            rc = GetLastError();
        if (rc == 0 && local && !qx::SyncFolderOf(bkp_linux).ok()) rc = kWriteFault;
        if (rc) DeleteFileW(temp.c_str());
        return rc ? Fail(rc, err) : 0;
    }
    int ReadTapeDir(_KWbkp_tErr* err) override {
        backups_.clear();
        WIN32_FIND_DATAW found{};
        const std::u16string pattern = std::u16string(folder_.View()) + u"\\*.bkp";
        HANDLE find = FindFirstFileW(pattern.c_str(), &found);
        if (find == INVALID_HANDLE_VALUE) {
            const DWORD rc = GetLastError();
            return rc == ERROR_FILE_NOT_FOUND ? 0 : Fail(rc, err);
        }
        do {
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
            std::u16string name = found.cFileName;
            backups_.push_back(BKString(std::u16string_view(name).substr(0, name.size() - 4)));
        } while (FindNextFileW(find, &found));
        FindClose(find);
        return 0;
    }
    int WriteTapeDir(_KWbkp_tErr*) override { return 0; }

  private:
    std::u16string File(const BKString& id, const char16_t* ext) const {
        std::u16string p(folder_.View());
        if (p.empty() || p.back() != u'\\') p += u'\\';
        return p + std::u16string(id.View()) + ext;
    }
    std::uint32_t Blocks() {
        // A data file opened for reading keeps its size.
        if (!write_ && read_blocks_ != kUnknownBlocks) return read_blocks_;
        DWORD high = 0;
        const DWORD low = GetFileSize(dat_, &high);
        const auto blocks = static_cast<std::uint32_t>(((std::uint64_t{high} << 32) | low) / kDiskBlockSize);
        if (!write_) read_blocks_ = blocks;
        return blocks;
    }
    void Seek(std::uint32_t block) {
        const std::uint64_t at = std::uint64_t{block} * kDiskBlockSize;
        LONG high = static_cast<LONG>(at >> 32);
        SetFilePointer(dat_, static_cast<LONG>(at & 0xFFFFFFFFu), &high, FILE_BEGIN);
    }
    static int ReadWhole(const std::u16string& path, std::vector<std::uint8_t>* out) {
        HANDLE h =
            CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) return static_cast<int>(GetLastError());
        DWORD high = 0;
        const DWORD size = GetFileSize(h, &high);
        int rc = 0;
        if (high || size > kMaxDirBytes) {
            rc = ERROR_INVALID_DATA;
        } else {
            out->resize(size);
            DWORD done = 0;
            if (!ReadFile(h, out->data(), size, &done, nullptr) || done != size) rc = ERROR_CANTREAD;
        }
        CloseHandle(h);
        return rc;
    }
    // Writes the gathered blocks at their place. Returns 0 or the error.
    DWORD Flush() {
        if (pending_.empty()) return 0;
        Seek(pending_start_);
        DWORD done = 0;
        const BOOL ok = WriteFile(dat_, pending_.data(), static_cast<DWORD>(pending_.size()), &done, nullptr);
        const DWORD rc = ok ? (done == pending_.size() ? 0 : DWORD(ERROR_HANDLE_DISK_FULL)) : GetLastError();
        // The sync at the backup's end then finds little left to write: the
        // disk takes these blocks while the next ones are gathered. A hint,
        // whose failure changes nothing.
        if (rc == 0) (void)StartWriteBack(dat_, std::uint64_t{pending_start_} * kDiskBlockSize, done);
        pending_.clear();
        return rc;
    }
    void CloseFiles() {
        pending_.clear();
        ahead_.clear();
        read_blocks_ = kUnknownBlocks;
        if (dat_ != INVALID_HANDLE_VALUE) CloseHandle(dat_);
        dat_ = INVALID_HANDLE_VALUE;
        backup_open_ = false;
    }

    BKString folder_;
    BKString id_;
    bool write_ = false;
    HANDLE dat_ = INVALID_HANDLE_VALUE;
    std::vector<std::uint8_t> pending_;  // whole blocks from pending_start_ on, not yet written
    std::uint32_t pending_start_ = 0;
    static constexpr std::uint32_t kUnknownBlocks = 0xFFFFFFFF;
    std::uint32_t read_blocks_ = kUnknownBlocks;  // the size of a data file opened for reading
    std::vector<std::uint8_t> ahead_;             // blocks read from ahead_start_ on
    std::uint32_t ahead_start_ = 0;
};

}  // namespace

std::unique_ptr<BKTape> NewDiskDevice(BKMessage* msg, BKBackApp* engine, const BKString& folder) {
    return std::make_unique<DiskDevice>(msg, engine, folder);
}

}  // namespace qx::backup::internal
