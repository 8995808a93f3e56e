#include "backup/devices/bk_item.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "backup/messages/bk_message.h"
#include "backup/outside/bk_system.h"
#include "platform/text/text.h"
#include "platform/win/fs/drive_map.h"
#include "platform/win/named_event.h"
#include "platform/win/registry.h"

namespace {

// The item header (DO NOT CHANGE): u32 magic "QXFI", u32 header bytes, u32
// version 1, u32 kind, u64 size, u32 attributes, three FILETIMEs, the path.
constexpr std::uint32_t kItemMagic = 0x49465851;  // "QXFI"
constexpr std::uint32_t kItemVersion = 1;
constexpr std::size_t kFixedHeader = 4 * 4 + 8 + 4 + 3 * 8;
constexpr std::size_t kMaxHeaderBytes = 4096;

std::mutex g_exceptions_mu;
std::vector<std::u16string> g_exceptions;

std::string g_exceptions_error;  // guarded by g_exceptions_mu

// A missing value is an empty list; a store that cannot be read is 41837
// (the list stays empty and the reason is kept for the caller's message).
int BuildList(const char16_t* value) {
    auto list = qx::reg::ReadMultiString(u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Dravik\\KTRZ\\Backup", value);
    std::lock_guard<std::mutex> lock(g_exceptions_mu);
    g_exceptions = list.ok() ? *list : std::vector<std::u16string>();
    g_exceptions_error.clear();
    if (qx::reg::IsStoreError(list.status())) {
        g_exceptions_error = list.status().ToString();
        return kBkItemRegistryFailed;
    }
    return 0;
}

std::uint64_t Ticks(const FILETIME& f) {
    return (std::uint64_t{f.dwHighDateTime} << 32) | f.dwLowDateTime;
}
FILETIME FromTicks(std::uint64_t t) {
    return {static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)};
}

// The job thread's block and header buffers, kept from item to item: a
// tree holds thousands of small files, and only the bytes an item fills go to
// the device (it pads the last block itself).
std::vector<std::uint8_t>& ScratchBlock(std::uint32_t size) {
    thread_local std::vector<std::uint8_t> block;
    if (block.size() < size) block.resize(size);
    return block;
}
std::vector<std::uint8_t>& ScratchHead() {
    thread_local std::vector<std::uint8_t> head;
    return head;
}

bool IsFull(int rc) {
    return rc == ERROR_END_OF_MEDIA || rc == ERROR_DISK_FULL || rc == ERROR_HANDLE_DISK_FULL;
}

std::atomic<BKBackupItem::ExtraFactory> g_extra_factory{nullptr};

// What the running restore wrote and has not synced yet: one folder per file
// system (the sync takes a whole file system), and the restored files of
// folders that cannot be mapped (a share), each synced through its handle.
std::mutex g_restored_mu;
std::u16string g_last_restored_folder;            // guarded by g_restored_mu
std::map<dev_t, std::string> g_restored_volumes;  // guarded by g_restored_mu
std::vector<std::u16string> g_restored_unmapped;  // guarded by g_restored_mu
std::uint64_t g_restored_count = 0;               // guarded by g_restored_mu: files noted so far
DWORD g_background_sync_error = 0;                // guarded by g_restored_mu: a syncer's first error
std::condition_variable g_restored_cv;            // a syncer waits on it with g_restored_mu
std::atomic<int> g_syncers_running{0};
std::atomic<std::uint64_t> g_sync_rounds{0};

// A syncer's round: the files noted since its last one, or this long at most.
constexpr std::uint64_t kFilesPerBackgroundSync = 1000;
constexpr auto kBackgroundSyncPeriod = std::chrono::milliseconds(250);

std::atomic<BKRestoreSyncer::VolumeSyncFn> g_volume_sync{nullptr};

// syncfs of the file system of "folder"; 0 or the Windows error. *sync_failed
// (when given) tells whether the sync itself failed, not the opening.
DWORD SyncVolume(const std::string& folder, bool* sync_failed = nullptr) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return WinErrorFromErrno(errno);
    const BKRestoreSyncer::VolumeSyncFn sync = g_volume_sync.load();
    const DWORD rc = (sync ? sync(fd) : ::syncfs(fd)) != 0 ? WinErrorFromErrno(errno) : 0;
    ::close(fd);
    if (sync_failed) *sync_failed = rc != 0;
    return rc;
}

void NoteRestored(const std::u16string& target) {
    const std::size_t cut = target.find_last_of(u"\\/");
    const std::u16string folder = cut == std::u16string::npos ? target : target.substr(0, cut);
    std::lock_guard lk(g_restored_mu);
    if (++g_restored_count % kFilesPerBackgroundSync == 0) g_restored_cv.notify_all();
    if (folder == g_last_restored_folder) return;  // the folder of the file before: nothing new
    std::string linux_folder;
    struct stat st {};
    if (qx::win::fs::MapPath(folder, &linux_folder) != 0 || ::stat(linux_folder.c_str(), &st) != 0) {
        g_restored_unmapped.push_back(target);
        return;
    }
    g_last_restored_folder = folder;
    g_restored_volumes.emplace(st.st_dev, linux_folder);
}

}  // namespace

void BKBackupItem::SetExtraFactory(ExtraFactory factory) {
    g_extra_factory = factory;
}

std::unique_ptr<BKBackupItem> BKBackupItem::Create(std::uint32_t type) {
    if (type == KWbkp_cNTFSBRANCH || type == KWbkp_cREGISTRY) {
        ExtraFactory f = g_extra_factory;
        return f ? f(type) : nullptr;
    }
    switch (type) {
        case KWbkp_cNTFSFILE:
        case KWbkp_cTEMPFILE:
            return std::make_unique<BKFile>(BKFile::kFileForm);
        case KWbkp_cNTFSDIR:
            return std::make_unique<BKFile>(BKFile::kDirectoryForm);
        default:
            return nullptr;  // no item class here for the other types
    }
}

void BKBackupItem::Init(std::uint8_t status_debug, CKWbkp_Node* node, BKTape* device, BKMessage* msg) {
    status_debug_ = status_debug;
    node_ = node;
    device_ = device;
    msg_ = msg;
    fatal_ = false;
}

int BKBackupItem::SkipData(_KWbkp_tErr* err) {
    if (!device_ || !node_) return ERROR_INVALID_PARAMETER;
    const std::int64_t delta = std::int64_t{node_->location.start_block} - device_->CurrentBlock();
    return device_->SpaceBlocks(static_cast<std::int32_t>(delta), err);
}

int BKBackupItem::BuildBackupExceptionsList() {
    return BuildList(u"BackupExceptions");
}
int BKBackupItem::BuildRestoreExceptionsList() {
    return BuildList(u"RestoreExceptions");
}

std::string BKBackupItem::ExceptionsListError() {
    std::lock_guard<std::mutex> lock(g_exceptions_mu);
    return g_exceptions_error;
}

void BKBackupItem::ClearExceptionsList() {
    std::lock_guard<std::mutex> lock(g_exceptions_mu);
    g_exceptions.clear();
}

bool BKBackupItem::IsExcepted(const char16_t* path) {
    if (!path) return false;
    std::lock_guard<std::mutex> lock(g_exceptions_mu);
    for (const auto& e : g_exceptions)
        if (qx::text::EqualsNoCase(e, path)) return true;
    return false;
}

DWORD BKBackupItem::SyncRestoredFiles() {
    std::map<dev_t, std::string> volumes;
    std::vector<std::u16string> unmapped;
    DWORD background_error = 0;
    {
        std::lock_guard lk(g_restored_mu);
        volumes.swap(g_restored_volumes);
        unmapped.swap(g_restored_unmapped);
        g_last_restored_folder.clear();
        background_error = g_background_sync_error;
        g_background_sync_error = 0;
    }
    // A syncer's sync may have been the one to meet a write's error: a later
    // sync of the file system no longer reports it.
    DWORD rc = background_error;
    for (const auto& [dev, folder] : volumes)
        if (const DWORD e = SyncVolume(folder); e != 0 && rc == 0) rc = e;
    for (const auto& file : unmapped) {
        HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE || !FlushFileBuffers(h)) rc = rc ? rc : GetLastError();
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
    return rc;
}

void BKBackupItem::ForgetRestoredFiles() {
    std::lock_guard lk(g_restored_mu);
    g_restored_volumes.clear();
    g_restored_unmapped.clear();
    g_last_restored_folder.clear();
    g_restored_count = 0;
    g_background_sync_error = 0;
}

BKRestoreSyncer::BKRestoreSyncer() {
    try {
        thread_ = std::thread([this] { Loop(); });
        ++g_syncers_running;
    } catch (const std::system_error&) {
        // No thread: the sync at the end does all the work, as it can.
    }
}

BKRestoreSyncer::~BKRestoreSyncer() {
    Stop();
}

void BKRestoreSyncer::Stop() {
    if (!thread_.joinable()) return;
    {
        std::lock_guard lk(g_restored_mu);
        stop_ = true;
    }
    g_restored_cv.notify_all();
    thread_.join();
    --g_syncers_running;
}

int BKRestoreSyncer::Running() {
    return g_syncers_running;
}

std::uint64_t BKRestoreSyncer::Rounds() {
    return g_sync_rounds;
}

void BKRestoreSyncer::SetVolumeSyncForTest(VolumeSyncFn sync) {
    g_volume_sync = sync;
}

void BKRestoreSyncer::Loop() {
    std::unique_lock lk(g_restored_mu);
    std::uint64_t synced_at = 0;  // files noted before the start count too
    while (!stop_) {
        g_restored_cv.wait_for(lk, kBackgroundSyncPeriod, [&] {
            return stop_ || g_restored_count - synced_at >= kFilesPerBackgroundSync;
        });
        if (stop_ || g_restored_count == synced_at) continue;
        synced_at = g_restored_count;
        std::vector<std::string> folders;
        for (const auto& [dev, folder] : g_restored_volumes) folders.push_back(folder);
        lk.unlock();
        // Only a failed sync is kept: a folder this round could not open is
        // synced (or found missing) by the final sync as before.
        DWORD first = 0;
        for (const auto& folder : folders) {
            bool sync_failed = false;
            const DWORD e = SyncVolume(folder, &sync_failed);
            if (sync_failed && first == 0) first = e;
        }
        lk.lock();
        if (first != 0 && g_background_sync_error == 0) g_background_sync_error = first;
        ++g_sync_rounds;
    }
}

void BKFile::SetFileInfo(const char16_t* path, const WIN32_FIND_DATAW& entry) {
    qx::text::CopyBounded(path_, 280, std::u16string_view(path ? path : u"").substr(0, 279));
    const bool folder = entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
    size_ = folder ? 0 : (std::uint64_t{entry.nFileSizeHigh} << 32) | entry.nFileSizeLow;
    attributes_ = entry.dwFileAttributes;
    created_ = entry.ftCreationTime;
    accessed_ = entry.ftLastAccessTime;
    written_ = entry.ftLastWriteTime;
    if ((status_debug_ & 1) && msg_) {
        const std::string p = qx::text::ToUtf8(path_);
        if (folder) {
            msg_->Trace(3, 131, "", "Setting size to zero for directory '%s'", p.c_str());
        } else {
            msg_->Trace(3, 131, "", "Setting size to %08lX%08lX for file '%s'",
                        static_cast<unsigned long>(size_ >> 32),
                        static_cast<unsigned long>(size_ & 0xFFFFFFFFu), p.c_str());
        }
    }
}

int BKFile::GetParameters(const char16_t* path, _KWbkp_tErr* err) {
    WIN32_FIND_DATAW entry{};
    HANDLE find = FindFirstFileW(path, &entry);
    if (find == INVALID_HANDLE_VALUE) {
        const DWORD rc = GetLastError();
        if (err) *err = {1, rc};
        return static_cast<int>(rc);
    }
    FindClose(find);
    SetFileInfo(path, entry);
    return 0;
}

void BKFile::SetProgress(std::uint32_t interval, std::uint32_t volume_block_size) {
    progress_interval_ = interval;
    volume_block_size_ = volume_block_size;
    progress_ = true;
}

int BKFile::DoBackup(_KWbkp_tErr* err, int, int) {
    if (!device_ || !node_) return ERROR_INVALID_PARAMETER;
    const std::uint32_t bs = device_->BlockSize();
    const std::uint32_t start = device_->CurrentBlock();
    HANDLE file = INVALID_HANDLE_VALUE;
    if (kind_ == kFileForm) {
        file = CreateFileW(path_, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            const DWORD rc = GetLastError();
            const _KWbkp_tErr pair{1, rc};
            node_->SetResult(KWbkp_cSKIPPED, rc, &pair);
            if (msg_) msg_->TraceId(259, 131, 36, qx::text::ToUtf8(path_).c_str());
            return 0;
        }
    }
    // The header, then the data, each in whole blocks.
    const std::string path = qx::text::ToUtf8(path_);
    std::vector<std::uint8_t>& head = ScratchHead();
    head.resize(kFixedHeader + path.size());
    const std::uint32_t words[4] = {kItemMagic, static_cast<std::uint32_t>(head.size()), kItemVersion,
                                    static_cast<std::uint32_t>(kind_)};
    const std::uint64_t times[3] = {Ticks(created_), Ticks(accessed_), Ticks(written_)};
    std::memcpy(head.data(), words, 16);
    std::memcpy(head.data() + 16, &size_, 8);
    std::memcpy(head.data() + 24, &attributes_, 4);
    std::memcpy(head.data() + 28, times, 24);
    std::memcpy(head.data() + kFixedHeader, path.data(), path.size());
    auto fail = [&](int rc) {
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
        const _KWbkp_tErr pair{1, static_cast<std::uint32_t>(rc)};
        node_->SetResult(KWbkp_cFAILURE, rc, &pair);
        if (err) *err = pair;
        fatal_ = IsFull(rc);  // a full medium ends the whole job
        return rc;
    };
    if (int rc = device_->WriteBlocks(head.data(), head.size(), err)) return fail(rc);
    std::uint64_t written = 0;
    std::uint32_t blocks = 0;
    std::vector<std::uint8_t>& block = ScratchBlock(bs);
    while (kind_ == kFileForm && written < size_) {
        DWORD got = 0;
        const DWORD want = static_cast<DWORD>(std::min<std::uint64_t>(bs, size_ - written));
        if (!ReadFile(file, block.data(), want, &got, nullptr)) return fail(static_cast<int>(GetLastError()));
        if (got != want) return fail(ERROR_HANDLE_EOF);  // the file shrank under the backup
        if (int rc = device_->Write(block.data(), got, err)) return fail(rc);
        written += got;
        ++blocks;
        if (progress_) Progress(blocks, bs);
    }
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    bytes_ += written;
    node_->location.start_block = start;
    node_->location.block_count = device_->CurrentBlock() - start;
    node_->location.file_time = BKDateTime(Ticks(written_));
    node_->location.attributes = attributes_;
    node_->backup_sizes.actual = BKKilobytes(written);
    node_->SetResult(KWbkp_cSUCCESS, 0, nullptr);
    return 0;
}

int BKFile::DoRestore(_KWbkp_tErr* err) {
    if (!device_ || !node_) return ERROR_INVALID_PARAMETER;
    const std::uint32_t bs = device_->BlockSize();
    std::vector<std::uint8_t>& block = ScratchBlock(bs);
    std::vector<std::uint8_t>& head = ScratchHead();
    auto fail = [&](int rc) {
        const _KWbkp_tErr pair{1, static_cast<std::uint32_t>(rc)};
        node_->SetResult(KWbkp_cFAILURE, rc, &pair);
        if (err) *err = pair;
        return rc;
    };
    if (int rc = device_->Read(block.data(), bs, err)) return fail(rc);
    std::uint32_t words[4];
    std::memcpy(words, block.data(), std::min<std::size_t>(16, bs));
    if (bs < 16 || words[0] != kItemMagic || words[2] != kItemVersion || words[1] < kFixedHeader ||
        words[1] > kMaxHeaderBytes)
        return fail(ERROR_INVALID_DATA);
    head.assign(block.begin(), block.begin() + bs);
    while (head.size() < words[1]) {
        if (int rc = device_->Read(block.data(), bs, err)) return fail(rc);
        head.insert(head.end(), block.begin(), block.begin() + bs);
    }
    std::uint64_t size = 0, times[3];
    DWORD attributes = 0;
    std::memcpy(&size, head.data() + 16, 8);
    std::memcpy(&attributes, head.data() + 24, 4);
    std::memcpy(times, head.data() + 28, 24);
    const std::u16string target(node_->physical.path.View());
    if (words[3] == kDirectoryForm) {
        if (!CreateDirectoryW(target.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
            return fail(static_cast<int>(GetLastError()));
        NoteRestored(target);
        node_->SetResult(KWbkp_cSUCCESS, 0, nullptr);
        return 0;
    }
    const std::u16string temp = target + u".tmp";
    HANDLE out =
        CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) return fail(static_cast<int>(GetLastError()));
    std::uint64_t left = size;
    int rc = 0;
    while (left > 0 && rc == 0) {
        if ((rc = device_->Read(block.data(), bs, err))) break;
        const DWORD n = static_cast<DWORD>(std::min<std::uint64_t>(bs, left));
        DWORD done = 0;
        if (!WriteFile(out, block.data(), n, &done, nullptr) || done != n)
            rc = static_cast<int>(GetLastError());
        left -= n;
    }
    if (rc == 0) {
        const FILETIME c = FromTicks(times[0]), a = FromTicks(times[1]), w = FromTicks(times[2]);
        SetFileTime(out, &c, &a, &w);
    }
    CloseHandle(out);
    // Not synced here: the restore syncs every restored file once at its end
    // (SyncRestoredFiles), before it answers.
    if (rc == 0 && !MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING))
        rc = static_cast<int>(GetLastError());
    if (rc == 0) NoteRestored(target);
    if (rc) {
        DeleteFileW(temp.c_str());
        return fail(rc);
    }
    SetFileAttributesW(target.c_str(), attributes & ~FILE_ATTRIBUTE_DIRECTORY);
    bytes_ += size;
    node_->restore_sizes.actual = BKKilobytes(size);
    node_->SetResult(KWbkp_cSUCCESS, 0, nullptr);
    return 0;
}
