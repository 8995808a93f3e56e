// BKBackApp: the backup and restore engine. One engine serves the whole
// process (qxvaultsrv builds it when the library loads); it runs one job at a
// time, either at once on the caller's thread or on its one worker thread, and
// keeps the status record that clients poll. On the whole machine one job runs
// at a time: the job slot is the named event "QXBACKUP_JOBINPROGRESS_EVENTNAME",
// which exists while a live process of the root holds it (a dead holder keeps
// nothing alive).
//
// Every operation returns 0 or an engine code (41800 and up) or a Windows
// error, and fills the error pair m_tErr; nothing throws to a caller.
//
// Thread-safety: the set-up operations, Run, EndJob and CancelJob are called
// by one client thread at a time per job; the status record is read and
// written only under m_csStatus; the cancel flag is an atomic byte. The runtime
// library slots are changed only on the job's thread.
// Ownership: the engine owns the job's specification, device definition,
// device object and the loaded support libraries.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "backup/devices/bk_device_def.h"
#include "backup/devices/bk_tape.h"
#include "backup/engine/bk_application.h"
#include "backup/engine/bk_status.h"
#include "backup/kit/bk_datetime.h"
#include "backup/messages/bk_log_file.h"
#include "backup/messages/bk_message.h"
#include "backup/outside/bk_net_share.h"
#include "backup/outside/bk_osa_library.h"
#include "backup/spec/bk_spec.h"
#include "platform/win/library.h"

// Engine codes used here (DO NOT CHANGE: clients see them).
inline constexpr int kBk41802 = 41802;  // invalid user search filter (support library)
inline constexpr int kBkBadArgument = 41803;
inline constexpr int kBkNoJob = 41804;
inline constexpr int kBkFileMissing = 41809;
inline constexpr int kBkJobRunning = 41811;
inline constexpr int kBkUnexpected = 41814;
inline constexpr int kBkLibCancelled = 41817;
inline constexpr int kBkLibPostponed = 41818;
inline constexpr int kBkNoBuffer = 41805;
inline constexpr int kBkDeviceFailed = 41806;
inline constexpr int kBkWriteProtected = 41808;
inline constexpr int kBkNotRestorable = 41816;
inline constexpr int kBkReadFailed = 41821;
inline constexpr int kBkAccessFailed = 41822;
inline constexpr int kBkUtilityNotStarted = 41824;
inline constexpr int kBkForeignTape = 41825;
inline constexpr int kBkBlankTape = 41829;
inline constexpr int kBkCancelledByLib = 41830;
inline constexpr int kBkNoRoutine = 41833;
inline constexpr int kBkNoItem = 41835;
inline constexpr int kBkRegistryFailed = 41837;
inline constexpr int kBkPostponedEvent = 41838;
inline constexpr int kBkNoRoot = 41839;
inline constexpr int kBkNoLibrary = 41841;
inline constexpr int kBkNoWorker = 41845;
inline constexpr int kBkUtilityFailed = 41846;
inline constexpr int kBkUtilityTimeout = 41847;
inline constexpr int kBkDiskLimit = 41850;
inline constexpr int kBkSkipCode = 41852;
inline constexpr int kBkCompleted = 41881;
inline constexpr int kBkRestoreDone = 41883;
inline constexpr int kBkCancelled = 41884;
inline constexpr int kBkJobFailed = 41885;
inline constexpr int kBkBackupFailed = 41886;
inline constexpr int kBkDbVersion = 41895;
inline constexpr int kBkShareFailed = 41900;
inline constexpr int kBkEraseFailed = 41827;
inline constexpr int kBkNotImplemented = 41899;
inline constexpr DWORD kBkCancelPair = 1223;  // the Win32 code of a cancelled operation

// Action codes of the selected job (DO NOT RENUMBER).
enum BKAction : std::uint32_t {
    kBkActNone = 0,
    kBkActFormat = 1,
    kBkActDeviceStatus = 2,
    kBkActTapeList = 3,
    kBkActTapeListAsync = 4,
    kBkActBackupList = 5,
    kBkActBackupListAsync = 6,
    kBkActBackup = 7,
    kBkActRestore = 8,
    kBkActOneStepRestore = 9,
    kBkActErase = 12,
    kBkActRetension = 13,
    kBkActBackupList14 = 14,
};

// Named limits.
inline constexpr std::size_t kBkMaxBackupIdUnits = 80;  // client records and directory block hold this
inline constexpr std::size_t kBkUpgradeIdUnits = 150;   // backup id + "#upgraderestore"
inline constexpr int kBkRuntimeSlots = 5;               // support libraries per process
inline constexpr DWORD kBkStopWaitMs = 5000;            // worker's end at destruction
inline constexpr DWORD kBkUtilityStepMs = 30000;        // default of "UtilityWaitStepMs"
inline constexpr DWORD kBkUtilityLimitMs = 21600000;    // default of "UtilityTimeLimitMs" (6 h)
inline constexpr const char16_t* kBkJobEventName = u"QXBACKUP_JOBINPROGRESS_EVENTNAME";
inline constexpr const char16_t* kBkConfigKey = u"SOFTWARE\\Dravik\\Base\\Backup\\Configuration";
inline constexpr const char16_t* kBkSystemApp = u"RVD_System";

class BKBackApp {
  public:
    BKBackApp();
    ~BKBackApp();
    BKBackApp(const BKBackApp&) = delete;
    BKBackApp& operator=(const BKBackApp&) = delete;

    // ---- start-up
    void StartTrace();
    void EndTrace();
    void ResetCancel() { m_bCancel = 0; }
    void LoadDataPaths();

    // ---- set-up operations: 0 or 41811 (a job is selected; nothing changes)
    int SetOpFormat(std::uint32_t type, const BKString& name, const BKString& path);
    int SetOpErase(std::uint32_t type, const BKString& name, const BKString& path);
    int SetOpRetension(std::uint32_t type, const BKString& name, const BKString& path);
    int SetOpTapeListAsync(std::uint32_t type, const BKString& name, const BKString& path);
    int SetOpBackupList(std::uint32_t type, const BKString& name, const BKString& path, const BKString& user,
                        const BKString& password, const BKString& backup_id, void* out_list);
    int SetOpBackupListAsync(std::uint32_t type, const BKString& name, const BKString& path,
                             const BKString& backup_id);
    // Takes "spec" (also on failure). 0, 41811, 41839 (no root), 41803 (a
    // backup id past 80 units).
    int SetOpBackup(std::unique_ptr<CKWbkp_BSpec> spec, std::uint32_t type, const BKString& name,
                    const BKString& path, const BKString& user, const BKString& password,
                    std::uint32_t overwrite, std::uint32_t auto_format, std::uint32_t cycle,
                    const BKString& cycle_name);
    int SetOpRestore(std::unique_ptr<CKWbkp_BSpec> spec, std::uint32_t type, const BKString& name,
                     const BKString& path, const BKString& user, const BKString& password);
    int SetOpOneStepRestore(const BKString& backup_id, std::uint32_t type, const BKString& name,
                            const BKString& path, const BKString& user, const BKString& password);

    // ---- the job
    // 0 = the machine-wide slot is taken and the worker runs; 1 = not taken.
    int ReserveJob();
    int Run();
    int SendJobToThread();
    void BkpThreadReleaseRunning();
    int EndJob();
    // 41804 with no job selected.
    int CancelJob();
    int CheckCancelFlagAndSetStatus(int line, const char* file);
    void BeginStatus(std::uint32_t type, const BKString& name, std::uint32_t items_total,
                     std::uint32_t size_total, const BKTimeSpan& time_total);
    int init();
    void CreateDevice(std::uint32_t type, const BKString& name, const BKString& path);
    void CreateDevice(std::uint32_t type, const BKString& name, const BKString& path, const BKString& user,
                      const BKString& password);
    void OpenJobLogs();
    // Every action code has a name; codes outside the table give "unknown operation".
    const char* GetActionName() const;
    // A copy taken under the status lock.
    BKOperationStatus GetOperationStatus();

    // ---- settings and housekeeping
    int CheckDiskSpaceThreshold(_KWbkp_tErr* err);
    int CleanLogFolder(const BKString& folder, int days, _KWbkp_tErr* err);
    void DeleteArchiveFiles();
    DWORD GetFreeDiskSpace(const BKString& root, std::uint32_t* free_mb, std::uint32_t* total_mb);
    int CheckDiskThreshold(const BKString& root, std::uint32_t threshold);
    int ScanForLanguages(CKWbkp_Node* node, _KWbkp_tErr* err);
    int TotalBkpEstimates_BeginOfOp(CKWbkp_Node* root, _KWbkp_tErr* err, std::uint32_t* items,
                                    std::uint64_t* total_kb, bool system);
    int AddDirectorySize(const BKString& folder, _KWbkp_tErr* err, std::uint32_t* items,
                         std::uint64_t* total_kb, std::uint32_t recurse);
    int GetFileSizeKB(const BKString& file, std::uint64_t* kb, _KWbkp_tErr* err);
    void EstimateRestore(CKWbkp_Node* node, std::uint32_t* items, std::uint64_t* total_kb,
                         BKTimeSpan* duration);

    // ---- application support libraries
    int LoadApplication(const char16_t* id, std::unique_ptr<CKWbkp_Application>* out);
    int SetupRuntimeDLL(const BKString& id, BKString* path, _KWbkp_tErr* err);
    // The start of a job's support library: SetupRuntimeDLL with its failure
    // reported, then the library's environment hook ("environment_failure" traced
    // when the hook throws). Returns 0 or SetupRuntimeDLL's error.
    int LoadSupportLibrary(CKWbkp_BSpec* spec, _KWbkp_tErr* err, const char* environment_failure);
    void ClearRuntimeHooks();
    int StartBackup(CKWbkp_BSpec* spec, _KWbkp_tErr* err, std::uint8_t* context);
    int EndBackup(CKWbkp_BSpec* spec, _KWbkp_tErr* err, std::uint8_t* context);
    int StartRestore(CKWbkp_BSpec* spec, _KWbkp_tErr* err, std::uint8_t* context);

    // ---- the backup
    void BackupThreadWorker();
    int BackupBSpec(CKWbkp_BSpec* spec, _KWbkp_tErr* err);
    int BackupNode(CKWbkp_Node* node, _KWbkp_tErr* err);
    int PositionForBackup(_KWbkp_tErr* err);
    int WriteBackupTrailer(_KWbkp_tErr* err);
    int StoreBackupHistory(CKWbkp_BSpec* spec);
    // Writes "spec" whole to "file" under a temporary name, then renames it, so a
    // job killed half way leaves the old history or none, never a torn one.
    // Returns 0 or the error of the write or the rename (nothing is left behind).
    static int WriteHistoryFile(CKWbkp_BSpec* spec, const BKString& file);
    int RunUtility(_KWbkp_tErr* err);
    void ReinitialiseMMFS(int after_restore);
    static void ResultToStatus(int code, int* fatal, std::uint32_t* status);
    void RunBackupCycle();

    // ---- the restore
    int InitialiseRestore(CKWbkp_BSpec* spec, _KWbkp_tErr* status);
    int InitialiseRestoreAll(CKWbkp_BSpec* spec, _KWbkp_tErr* status);
    int SeekRestoreData(_KWbkp_tErr* status);
    int RestoreRSpec(CKWbkp_BSpec* spec, _KWbkp_tErr* status);
    int RestoreNode(CKWbkp_Node* node, _KWbkp_tErr* status);
    int EndRestore(CKWbkp_BSpec* spec, _KWbkp_tErr* status, std::uint8_t* context);
    int StoreRestoreHistory(CKWbkp_BSpec* spec);
    static void PrepareSelection(CKWbkp_Node* root);

    // ---- tape maintenance and listings
    int format();
    int DeviceStatus();
    int list_tape();
    int list_backup();
    void ListTapeWorker();
    void ListBackupWorker();
    void RestoreThreadWorker();
    int erase();
    int retension();

    // ---- state the clients and tests read
    std::uint32_t Action() const { return m_nAction; }
    const _KWbkp_tErr& LastError() const { return m_tErr; }
    CKWbkp_BSpec* Specification() const { return m_pBSpec.get(); }
    BKMessage& Messages() { return m_Msg; }
    const BKString& BackupLogFolder() const { return m_strBackupLogs; }
    const BKString& RestoreLogFolder() const { return m_strRestoreLogs; }
    const BKString& ApplicationFolder() const { return m_strApplications; }
    HMODULE RuntimeSlot(int i) const { return m_RuntimeModules[i]; }
    // Tests: how long the destructor waits for the worker.
    void SetStopWaitForTest(DWORD ms) { stop_wait_ms_ = ms; }
    // Stops the worker cooperatively. Returns true when it ended (or never ran).
    bool StopWorker(DWORD wait_ms);
    // Waits until the worker has no job (tests). Returns false on time-out.
    bool WaitIdleForTest(DWORD ms);

  private:
    int CommonSetUp(std::uint32_t action, std::uint32_t type, const BKString& name, const BKString& path);
    void WorkerLoop(HANDLE started);
    bool IsSystemSpec() const;
    std::u16string SpecNameText() const;
    BKString DeviceKind() const;
    void FinalBackupMessage(std::uint32_t status, int rc);
    BKString Join(const BKString& folder, const BKString& name) const;

  public:
    // ---- members (names as the engine's developers know them)
    HANDLE m_ThreadStartJob = nullptr;
    HANDLE m_JobInProgress = nullptr;
    std::uint32_t m_nAction = 0;
    std::atomic<std::uint8_t> m_bCancel{0};
    BKOperationStatus m_Status;
    std::mutex m_csStatus;
    std::mutex m_csListing;
    _KWbkp_tErr m_tErr;
    std::uint32_t m_bFatalReported = 0;
    std::uint32_t m_bDiskLimitReported = 0;
    std::uint8_t m_bStatusDebug = 0;
    std::uint32_t m_bUpgradeRestore = 0;

    std::unique_ptr<CKWbkp_BSpec> m_pBSpec;
    std::unique_ptr<CKWbkp_Device> m_pDevice;
    std::unique_ptr<BKTape> m_pTape;
    BKString m_strTarget;
    std::uint8_t m_bUtility = 0;
    std::uint32_t m_nOpenMode = kBkOpenRead;
    std::uint32_t m_bOverwrite = 0, m_bAutoFormat = 0, m_bFormatFirst = 0, m_bRetension = 0;
    std::uint32_t m_nCycle = 0;
    BKString m_strCycleName;
    BKDateTime m_dtStart;
    std::uint32_t m_nSizeDone = 0;
    void* m_pBackupListOut = nullptr;
    // What the listings found, under m_csListing: the tape's backups
    // (headers only) and the tree of one backup.
    KWbkp_tBSpecList m_ListResult;
    std::unique_ptr<CKWbkp_BSpec> m_pListSpec;

    // Bytes per sector of drives A to Z (0: no usable drive), filled by the
    // service object's first Init.
    std::uint32_t m_dwBytesPerSector[26] = {};

    BKString m_strDefinitions, m_strDevices, m_strBackupLogs, m_strRestoreLogs, m_strApplications;
    BKString m_strLogBase, m_strCustLogName;
    BKLogFile m_OpLog, m_CustLog;
    BKMessage m_Msg;

    HMODULE m_hTrace = nullptr;
    void* m_TraceHandle = nullptr;
    // The trace library's entries, as found; called through their own types.
    void* m_KWtrc_InitTrace = nullptr;
    void* m_KWtrc_EndTrace = nullptr;
    void* m_KWtrc_TraceText = nullptr;
    void* m_KWtrc_ifTraceEnabled = nullptr;

    BKString m_RuntimePaths[kBkRuntimeSlots];
    HMODULE m_RuntimeModules[kBkRuntimeSlots] = {};
    BKRuntimeHooks m_Hooks;

    BKNetShare m_NetShare;
    BKOsaLibrary m_Osa;

  private:
    std::thread worker_;
    std::mutex worker_mu_;
    std::condition_variable worker_cv_;
    bool worker_ended_ = false;
    bool worker_busy_ = false;
    std::atomic<bool> quit_{false};
    DWORD stop_wait_ms_ = kBkStopWaitMs;
    bool backup_started_ = false;
};

// The source line and file a cancel check names.
#define BK_CANCELLED(app) ((app)->CheckCancelFlagAndSetStatus(__LINE__, __FILE__) == 1)
