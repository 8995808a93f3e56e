// Backup items: one object per specification node, which writes the node's
// data at the device's current position and reads it back. BKFile is the item
// of one file (and, in its directory form, of a folder entry); its medium form
// is an item header and the file's bytes in whole blocks (layout in
// docs/formats/backup_devices.md). A restore writes "name.tmp" and renames it
// into place, so a failed restore never leaves half a file under the name.
//
// Thread-safety: an item belongs to the job's thread. The exception list is
// process-wide and built before a job's items run.
// Ownership: node, device and message object are borrowed for the item's life.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "backup/devices/bk_tape.h"
#include "backup/spec/bk_spec.h"
#include "platform/win/fs/files.h"

class BKMessage;

// The engine's code for a registry that cannot be read ("Error accessing the registry.").
inline constexpr int kBkItemRegistryFailed = 41837;

class BKBackupItem {
  public:
    // The item of physical type "type" (32 and 130 a file, 64 a folder entry),
    // or null for a type without one.
    static std::unique_ptr<BKBackupItem> Create(std::uint32_t type);
    // The items that need the engine (directory trees, registry keys) live
    // with it; it names their factory here before its first job. Null clears.
    using ExtraFactory = std::unique_ptr<BKBackupItem> (*)(std::uint32_t type);
    static void SetExtraFactory(ExtraFactory factory);
    virtual ~BKBackupItem() = default;

    virtual int DoBackup(_KWbkp_tErr* err, int, int) = 0;
    virtual int DoRestore(_KWbkp_tErr*) { return 0; }
    virtual int GetParameters(const char16_t*, _KWbkp_tErr*) { return 0; }
    // Spaces the device to the start block of the node's item location.
    virtual int SkipData(_KWbkp_tErr* err);

    void SetEngine(BKBackApp* engine) { engine_ = engine; }
    // Clears the fatal flag.
    void Init(std::uint8_t status_debug, CKWbkp_Node* node, BKTape* device, BKMessage* msg);
    std::uint64_t GetByteCount() const { return bytes_; }
    bool IsFatal() const { return fatal_; }

    // The process-wide list of full paths left out of the system application's
    // backup or restore: the multi-string values "BackupExceptions" and
    // "RestoreExceptions" under SOFTWARE\Dravik\KTRZ\Backup (empty by default).
    // Returns 0, or kBkItemRegistryFailed when the registry cannot be read
    // (a missing value is an empty list); ExceptionsListError says why.
    static int BuildBackupExceptionsList();
    static int BuildRestoreExceptionsList();
    static std::string ExceptionsListError();
    static void ClearExceptionsList();
    // Compared without regard to case.
    static bool IsExcepted(const char16_t* path);

    // A restore writes its files without syncing each one; at its end it
    // syncs them all at once: syncfs of each file system that took a file,
    // and one sync per file of folders outside the drive map. Returns 0 or
    // the first Windows error (every sync is still tried). Process-wide, as
    // one restore runs at a time. ForgetRestoredFiles drops the list
    // (the start of a restore).
    static DWORD SyncRestoredFiles();
    static void ForgetRestoredFiles();

  protected:
    std::uint8_t status_debug_ = 0;
    CKWbkp_Node* node_ = nullptr;
    BKTape* device_ = nullptr;
    BKMessage* msg_ = nullptr;
    BKBackApp* engine_ = nullptr;
    std::uint64_t bytes_ = 0;
    bool fatal_ = false;
};

// While a restore writes its files, a thread of this object syncs the file
// systems that took them every so often (after each 1,000 files noted, or a
// quarter second after the last round when fewer came), so that the sync at
// the restore's end (SyncRestoredFiles) finds little left to write. That sync
// stays the one that answers: a round's failed sync is kept and
// SyncRestoredFiles returns it (a file system reports a failed write to one
// sync only). The constructor starts the thread (a restore
// runs without it when none can be started); Stop, or else the destructor,
// stops and joins it. One restore at a time, as for the list of restored files.
class BKRestoreSyncer {
  public:
    BKRestoreSyncer();
    ~BKRestoreSyncer();
    BKRestoreSyncer(const BKRestoreSyncer&) = delete;
    BKRestoreSyncer& operator=(const BKRestoreSyncer&) = delete;
    void Stop();
    // Threads of syncers not yet stopped, in the whole process, and the
    // rounds of syncs they have ended.
    static int Running();
    static std::uint64_t Rounds();
    // The sync of a file system (syncfs when null), for tests of its failure.
    using VolumeSyncFn = int (*)(int fd);
    static void SetVolumeSyncForTest(VolumeSyncFn sync);

  private:
    void Loop();
    bool stop_ = false;  // guarded by the restored files' lock
    std::thread thread_;
};

class BKFile : public BKBackupItem {
  public:
    static constexpr int kFileForm = 2;
    static constexpr int kDirectoryForm = 3;
    explicit BKFile(int kind) : kind_(kind) {}

    // Keeps the path (279 characters) and the entry's size, attributes and times.
    void SetFileInfo(const char16_t* path, const WIN32_FIND_DATAW& entry);
    int DoBackup(_KWbkp_tErr* err, int, int) override;
    int DoRestore(_KWbkp_tErr* err) override;
    int GetParameters(const char16_t* path, _KWbkp_tErr* err) override;
    // Called while data is written, when progress is on: blocks written so far
    // and the device's block size.
    virtual void Progress(std::uint32_t, std::uint32_t) {}
    void SetProgress(std::uint32_t interval, std::uint32_t volume_block_size);

  protected:
    int kind_;
    char16_t path_[280] = {};
    std::uint64_t size_ = 0;
    DWORD attributes_ = 0;
    FILETIME created_{}, accessed_{}, written_{};
    bool progress_ = false;
    std::uint32_t progress_interval_ = 0;
    std::uint32_t volume_block_size_ = 0;
};

class BKMMFSVolumeFile : public BKFile {
  public:
    BKMMFSVolumeFile() : BKFile(kFileForm) {}
    // Tells the multimedia library how many volume blocks are written, once
    // per report interval (defined with the engine, which holds the library).
    void Progress(std::uint32_t blocks_written, std::uint32_t device_block_size) override;
    std::uint32_t volume_type = 0;
    std::uint32_t volume_number = 0;
};
