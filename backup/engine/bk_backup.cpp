// The backup job: from the request to the medium, the trailer, the history
// file, the final messages and the backup cycle; and the utility jobs.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "backup/devices/bk_item.h"
#include "backup/engine/bk_back_app.h"
#include "backup/engine/bk_engine_internal.h"
#include "backup/outside/bk_system.h"
#include "platform/base/durable_file.h"
#include "platform/base/root.h"
#include "platform/text/text.h"
#include "platform/win/fs/drive_map.h"
#include "platform/win/fs/files.h"
#include "platform/win/named_event.h"
#include "platform/win/process/child_process.h"
#include "platform/win/registry.h"

using namespace qx::backup::engine;

namespace {

std::u16string Text(const BKString& s) {
    return std::u16string(s.View());
}

// The programs a utility job may run: absolute paths, one a line, in
// etc/backup_utilities.conf. The list counts only while root owns it and
// nobody else may write it; otherwise no program is allowed.
bool UtilityAllowed(const std::string& program) {
    // The path is taken below the installation root, so each root has its own list. A missing or
    // unreadable list ends in false, which RunUtility turns into kBkUtilityNotStarted.
    const std::string list = qx::RootPath("etc/backup_utilities.conf").string();
    struct stat st {};
    // lstat looks at the name itself, so a symbolic link fails the S_ISREG test even when its
    // target is a regular file owned by root. Any group or other write bit, for example mode 0664,
    // makes the whole list count for nothing.
    if (::lstat(list.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0 ||
        (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return false;
    std::ifstream in(list);
    std::string line;
    for (int n = 0; n < 1000 && std::getline(in, line); ++n) {
        // Trailing blanks and the carriage return of a CRLF file are cut so that such an entry can
        // still match. Leading blanks stay, so an indented path never equals a program name.
        while (!line.empty() && (line.back() == ' ' || line.back() == '\r' || line.back() == '\t'))
            line.pop_back();
        // The comparison is exact text, with no case folding and no path clean-up: an entry
        // "/usr/bin/x" does not admit "/usr/bin/../bin/x" or plain "x".
        if (!line.empty() && line[0] != '#' && line == program) return true;
    }
    return false;
}

}  // namespace

// Folds a return code into a node's status and the fatal flag, which is only set here and never
// cleared. Code 0 with fatal 0 leaves the status as the item or children made it. kBkCancelled
// raises fatal, so the status becomes KWbkp_cFAILURE; another error such as kBkNoItem gives
// KWbkp_cSKIPPED unless fatal was already set. BackupNode relies on a second call with the same
// code giving the same result.
void BKBackApp::ResultToStatus(int code, int* fatal, std::uint32_t* status) {
    if (code == kBkSkipCode)
        *status = KWbkp_cSKIPPED;
    else if (code == kBkCancelled)
        *fatal = 1;
    else if (code != 0)
        *status = KWbkp_cSKIPPED;
    if (*fatal) *status = KWbkp_cFAILURE;
}

// Works in two halves: up to the id checks a request can still be refused, and after them the
// members that describe the job are filled without a further way out. Keep new checks in the first
// half, because a return after m_nAction is set would leave a job selected.
int BKBackApp::SetOpBackup(std::unique_ptr<CKWbkp_BSpec> spec, std::uint32_t type, const BKString& name,
                           const BKString& path, const BKString& user, const BKString& password,
                           std::uint32_t overwrite, std::uint32_t auto_format, std::uint32_t cycle,
                           const BKString& cycle_name) {
    // Tested before anything is touched, since CreateDevice and the assignments below would
    // overwrite the state of the job already selected.
    if (m_nAction != 0) return kBkJobRunning;
    // Read before CreateDevice runs, because afterwards it could no longer be told whether a
    // device definition was there before this request.
    const bool held_device = m_pDevice != nullptr;
    CreateDevice(type, name, path, user, password);
    // A refused request leaves the engine as it found it: no device definition
    // of this request may linger into the next one.
    auto refuse = [&](int rc) {
        if (!held_device) m_pDevice.reset();
        return rc;
    };
    if (!spec || !spec->RootNode()) {
        m_Msg.Trace(kOpLog, kLevel, "",
                    "SetOpBackup.  Invalid backup specification. The backup/restore could not be initiated.");
        return refuse(kBkNoRoot);
    }
    // RunBackupCycle picks the backups to delete by the cycle name at the end of their file names.
    // With an empty name it would look for files ending in " .bkp", so a cycle without a name is
    // refused here.
    if (cycle != 0 && cycle_name.IsEmpty()) {
        m_Msg.Trace(kTrace | kOpLog, kLevel, "", "SetOpBackup.  A backup cycle of %u needs a cycle name.",
                    unsigned(cycle));
        return refuse(kBkBadArgument);
    }
    // Must come before the id checks: they test header.backup_id as it stands once the operation
    // has begun with this device and cycle name. An id of exactly 80 units passes and one of 81 is
    // refused.
    spec->BeginOperation(name, cycle_name);
    if (spec->header.backup_id.GetLength() > kBkMaxBackupIdUnits) {
        m_Msg.Trace(
            kTrace | kOpLog, kLevel, "",
            "SetOpBackup.  The backup id has %u characters, more than the %u a backup can be named by.",
            unsigned(spec->header.backup_id.GetLength()), unsigned(kBkMaxBackupIdUnits));
        return refuse(kBkBadArgument);
    }
    // The id names the backup's files on the device and in the log folder; a
    // separator or ".." from the specification or cycle name must not lead out.
    if (!IsPlainFileName(spec->header.backup_id)) {
        m_Msg.Trace(kTrace | kOpLog, kLevel, "",
                    "SetOpBackup.  The backup id \"%s\" is not a plain file name.",
                    spec->header.backup_id.ToUtf8().c_str());
        return refuse(kBkBadArgument);
    }
    // From here on the other set-up operations see a job and answer kBkJobRunning. It is set only
    // after the last refusal, so a refused request leaves no action behind.
    m_nAction = kBkActBackup;
    m_pBSpec = std::move(spec);
    m_pTape = BKTape::Create(type, &m_Msg, this, path);
    m_nOpenMode = kBkOpenWrite;
    m_nCycle = cycle;
    m_strCycleName = cycle_name;
    m_bOverwrite = overwrite;
    m_bAutoFormat = auto_format;
    m_bFormatFirst = 1;
    // The start time is copied from the specification, so the elapsed time worked out at the end
    // of BackupThreadWorker counts from the same moment that the history records.
    m_dtStart = m_pBSpec->backup_dates.start;
    // The logs are opened before the two messages below, which are the first of this method to go
    // to the customer log as well. The refusals above write only to the trace and the operation
    // log.
    OpenJobLogs();
    m_Msg.TraceId(kOpLog | kCustLog, kLevel, 18, "", m_pBSpec->header.description.ToUtf8().c_str(),
                  name.ToUtf8().c_str());
    // For a remote tape the path of the device definition is shown instead of the one in the
    // request. Without a definition the request's path is used.
    const BKString shown = (type == KWbkp_cDEVICE_REMOTE_TAPE && m_pDevice) ? m_pDevice->GetPath() : path;
    m_Msg.Trace(kOpLog | kCustLog, kLevel, "", "The backup device is a %s at %s",
                DeviceKind().ToUtf8().c_str(), shown.ToUtf8().c_str());
    return 0;
}

// Runs the selected job in two parts, each with its own catch. Part 1 prepares and writes the data
// and leaves its outcome in rc and in the specification's result. Part 2 settles the final status,
// writes trailer and history, closes the device and reports. An error in part 1 only skips the
// remaining steps of part 1. Needs m_pBSpec and m_pDevice as SetOpBackup leaves them.
void BKBackApp::BackupThreadWorker() {
    m_Msg.Trace(kTrace, kLevel, "", "BKBackApp::BackupThreadWorker has been started.");
    CKWbkp_BSpec* spec = m_pBSpec.get();
    // One buffer serves the whole job: StartBackup and EndBackup get the same eight bytes, so it
    // has to live outside both try blocks.
    std::uint8_t context[8] = {};
    int rc = 0;
    backup_started_ = false;
    _KWbkp_tErr local;
    try {
        rc = init();
        if (rc != 0) {
            m_Msg.Trace(kTrace, kLevel, "", "BKBackApp::BackupThreadWorker. init function failed rc = %d.",
                        rc);
        } else {
            DeleteArchiveFiles();
            CheckDiskSpaceThreshold(&local);
            // The outcome of the disk space check is dropped, so a failed check does not stop the
            // backup here. The pair is reset because local is used again further down, up to the
            // result stored in the specification.
            local = {1, 0};
            if (BK_CANCELLED(this)) rc = kBkCancelled;
            if (rc == 0 && m_pDevice->Type() == KWbkp_cDEVICE_TAPE && m_bRetension && m_pTape) {
                m_Msg.TraceId(kOpLog | kCustLog, kLevel, 152, "", m_pDevice->Name().ToUtf8().c_str());
                rc = m_pTape->Retension(&m_tErr);
                if (rc != 0) {
                    m_Msg.Trace(
                        kTrace, kLevel, "",
                        "BKBackApp::BackupThreadWorker. The m_pTape->ReTension function failed, PLV rc = %u, "
                        "Win32 rc = %u",
                        unsigned(rc), unsigned(m_pTape->LastError()));
                    m_Msg.Trace(kCustLog, kLevel, "", "The retension of the tape failed.");
                    m_tErr = {1, DWORD(rc)};
                } else {
                    m_Msg.TraceId(kOpLog | kCustLog, kLevel, 153, "");
                }
            }
            if (rc == 0) {
                rc = StartBackup(spec, &m_tErr, context);
                if (rc != 0) {
                    m_Msg.Trace(kTrace, kLevel, "",
                                "BKBackApp::BackupThreadWorker. StartBackup function failed rc = %d.", rc);
                } else {
                    // Set only once StartBackup has returned 0. Part 2 reads it to decide whether
                    // EndBackup has a start to answer.
                    backup_started_ = true;
                    m_Msg.Trace(kTrace, kLevel, "",
                                "BKBackApp::BackupThreadWorker. The StartBackup function has been called "
                                "successfully. appid|%s| items %u size %u",
                                spec->header.application_id.ToUtf8().c_str(), 0u, 0u);
                }
            }
            if (rc == 0 && BK_CANCELLED(this)) rc = kBkCancelled;
            if (rc == 0) {
                if (IsSystemSpec()) {
                    if (BKBackupItem::BuildBackupExceptionsList() != 0) {
                        m_Msg.Trace(
                            kTrace, kLevel, "",
                            "BKBackApp::BackupThreadWorker. BKBackupItem::BuildBackupExceptionsList failed.");
                        // The backup goes on without exceptions; the operator learns why.
                        m_Msg.Trace(kOpLog | kCustLog | kWarn, kLevel, "",
                                    "The backup exceptions cannot be read from the registry (%s); no file is "
                                    "left out of this backup.",
                                    BKBackupItem::ExceptionsListError().c_str());
                    }
                } else {
                    // The exceptions list belongs to the BKBackupItem class and not to this job.
                    // Without the clearing, files excluded for an earlier system backup would also
                    // be left out of an application's backup.
                    BKBackupItem::ClearExceptionsList();
                }
                std::uint32_t items = 0;
                std::uint64_t kb = 0;
                // The estimates come before the first write because BeginStatus needs the totals
                // that clients measure progress against. A failure here ends the job before the
                // medium is touched.
                rc = TotalBkpEstimates_BeginOfOp(spec->RootNode(), &m_tErr, &items, &kb, IsSystemSpec());
                if (rc != 0) {
                    m_Msg.Trace(kTrace, kLevel, "",
                                "BKBackApp::BackupThreadWorker. The TotalBkpEstimates_BeginOfOp function "
                                "failed, rc = "
                                "%u.",
                                unsigned(rc));
                } else {
                    // The total is counted in 64 bits but the status record holds 32, so it is
                    // capped instead of wrapping. A total of 4294967296 KB (4 TB) would wrap to 0;
                    // it is shown as 4294967295.
                    const std::uint32_t kb32 = kb > 0xFFFFFFFFu ? 0xFFFFFFFFu : std::uint32_t(kb);
                    BeginStatus(KWbkp_cBACKUP, spec->header.backup_id, items, kb32, BKTimeSpan());
                    const BKOperationStatus s = GetOperationStatus();
                    m_Msg.Trace(
                        kOpLog | kCustLog, kLevel, "",
                        "Backup initial estimates: Total items: %u, Total size: %u KB, nTotalItems: %u, "
                        "nTotalSizeinKB: %u",
                        unsigned(s.items_total), unsigned(s.size_total), unsigned(items), unsigned(kb32));
                    if (m_bUtility) {
                        // A utility job writes nothing through the device object, so that is
                        // closed before the program starts. If the close fails, the program is not
                        // run.
                        if (m_pTape) rc = m_pTape->Close(&local);
                        if (rc == 0) rc = RunUtility(&m_tErr);
                    } else {
                        rc = PositionForBackup(&m_tErr);
                        if (rc != 0) {
                            m_Msg.Trace(kTrace, kLevel, "",
                                        "BKBackApp::BackupThreadWorker. The PositionForBackup function "
                                        "failed rc = %u.",
                                        unsigned(rc));
                        } else if (BK_CANCELLED(this)) {
                            rc = kBkCancelled;
                        } else {
                            _KWbkp_tErr mark;
                            // This is the first of the three setmarks of a backup and separates it
                            // from whatever stands before it on the medium. The items follow only
                            // when it was written.
                            rc = m_pTape->WriteSetmark(&mark);
                            if (rc == 0) {
                                rc = BackupBSpec(spec, &m_tErr);
                                if (rc != 0)
                                    m_Msg.Trace(
                                        kTrace, kLevel, "",
                                        "BKBackApp::BackupThreadWorker. The BackupBSpec function failed rc = "
                                        "%u.",
                                        unsigned(rc));
                            } else {
                                m_Msg.Trace(kTrace, kLevel, "",
                                            "BKBackApp::BackupThreadWorker. Could not write a setmark. "
                                            "BKTape::WriteSetmark returned %d, errType = %d, errCode = %d.",
                                            rc, int(mark.type), int(mark.code));
                                m_Msg.Trace(kCustLog, kLevel, "",
                                            "Could not write a setmark, backup error %d.", rc);
                                _KWbkp_tErr scratch;
                                EndBackup(spec, &scratch, context);
                                spec->SetResult(KWbkp_cFAILURE, std::uint32_t(rc), &mark);
                            }
                        }
                    }
                }
            }
        }
    } catch (...) {
        m_Msg.Trace(kTrace, kLevel, "", "BKBackApp::BackupThreadWorker. Unexpected exception, part 1.");
        m_Msg.Trace(kCustLog, kLevel, "", "Unexpected exception has been caught.");
        rc = kBkUnexpected;
    }

    // End steps: every run reaches them.
    std::unique_lock status_lock(m_csStatus, std::defer_lock);
    try {
        if (backup_started_) {
            const int rc2 = EndBackup(spec, &local, context);
            if (rc2 != 0) {
                m_Msg.Trace(kTrace, kLevel, "",
                            "BKBackApp::BackupThreadWorker. The EndBackup function failed. rc = %u.",
                            unsigned(rc2));
                // An error of the end step counts only when the job had none so far; otherwise the
                // first error, which is nearer the cause, stays the one reported.
                if (rc == 0) rc = rc2;
            }
        }
        std::uint32_t status = spec->backup_result.status;
        // A cancel that arrives after the last item still fails the job. rc is then not 0, so no
        // trailer is written, and for a disk device the files of this backup are deleted below.
        if (BK_CANCELLED(this)) {
            status = KWbkp_cFAILURE;
            rc = kBkCancelled;
        }
        m_tErr = {1, DWORD(rc)};
        // A utility job opened no device: it has no trailer to write.
        if (rc == 0 && status != KWbkp_cFAILURE && !m_bUtility) {
            m_Msg.TraceId(kOpLog, kLevel, 107, "");
            rc = WriteBackupTrailer(&local);
            if (rc != 0)
                m_Msg.Trace(kTrace, kLevel, "",
                            "BKBackApp::BackupThreadWorker. The WriteBackupTrailer function failed. rc = %u.",
                            unsigned(rc));
        }
        // Covers errors that never reached a node, such as a failed init or trailer, where the
        // status still says nothing or success. A status of skipped or partly successful is kept
        // as it is.
        if (rc != 0 && (status == KWbkp_cNOSTATUS || status == KWbkp_cSUCCESS)) status = KWbkp_cFAILURE;
        spec->SetResult(status, std::uint32_t(rc), &local);
        spec->EndOperation(spec->backup_sizes.actual);
        // Result and end of operation are entered in the specification first, because the history
        // file is the specification written out as it stands at this moment. A failed store is
        // only a warning and leaves rc and status unchanged.
        if (int h = StoreBackupHistory(spec)) {
            m_Msg.Trace(kCustLog | kWarn, kLevel, "", "Could not store the backup history log.");
            m_Msg.Trace(kTrace | kWarn, kLevel, "",
                        "BKBackApp::BackupThreadWorker. The StoreBackupHistory function failed. BackupID: "
                        "%s, rc: %u, "
                        "Win32: %u.",
                        spec->header.backup_id.ToUtf8().c_str(), unsigned(h), unsigned(m_tErr.code));
        }
        // The device object is closed before the delete below, so that the job no longer holds the
        // files it is about to remove.
        if (m_pTape) {
            _KWbkp_tErr scratch;
            m_pTape->Close(&scratch);
        }
        // An unusable backup must not stay on a disk device under its id. A skipped backup loses
        // its files just like a failed one, while a partly successful one keeps them. A file that
        // was never created counts as already deleted, so only other errors are traced.
        if ((status == KWbkp_cFAILURE || status == KWbkp_cSKIPPED) && m_pDevice &&
            m_pDevice->Type() == KWbkp_cDEVICE_DISK && !m_bUtility) {
            for (const char16_t* ext : {u".dat", u".bkp"}) {
                const BKString file = JoinPath(m_pDevice->GetPath(), spec->header.backup_id + BKString(ext));
                if (!DeleteFileW(file.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND)
                    m_Msg.Trace(kTrace, kLevel, "",
                                "BKBackApp::BackupThreadWorker. Could not delete the file %s from a remote "
                                "disk, rc = "
                                "%u",
                                file.ToUtf8().c_str(), unsigned(GetLastError()));
            }
        }
        // Held from here to the end of the cycle, so a client sees the final status and times
        // together. Nothing called in between may lock m_csStatus again, for example through
        // GetOperationStatus: the mutex is not recursive and the thread would block on itself.
        status_lock.lock();
        FinalBackupMessage(status, rc);
        const BKTimeSpan elapsed = BKDateTime::Now() - m_dtStart;
        m_Status.time_completed = elapsed;
        // The total is set to the time actually taken, so a client that compares completed time
        // with total time sees a finished job.
        m_Status.time_total = elapsed;
        if (m_bStatusDebug & 1)
            m_Msg.Trace(kTrace, kLevel, "", "Backup final progress. Items completed: %u, Total size: %u KB",
                        unsigned(m_Status.items_completed), unsigned(m_Status.SizeCompleted()));
        // Old backups are removed only when the new one ended as successful or partly successful.
        // After a failure or a skipped backup the earlier ones stay, even if there are more than
        // the cycle allows.
        if (m_nCycle != 0 && (status == KWbkp_cSUCCESS || status == KWbkp_cPARTSUCCESS)) RunBackupCycle();
        status_lock.unlock();
    } catch (...) {
        if (status_lock.owns_lock()) status_lock.unlock();
        m_Msg.Trace(kTrace, kLevel, "", "BKBackApp::BackupThreadWorker. Unexpected exception, part 2.");
        m_Msg.Trace(kCustLog, kLevel, "", "Unexpected exception has been caught.");
        rc = kBkUnexpected;
    }
    ReinitialiseMMFS(0);
}

// REQUIRES: m_csStatus held.
void BKBackApp::FinalBackupMessage(std::uint32_t status, int rc) {
    const std::uint32_t flags = kOpLog | kCustLog;
    const std::string name = m_pBSpec->header.spec_name.ToUtf8();
    const std::string desc = m_pBSpec->header.description.ToUtf8();
    const std::u16string desc_text = Text(m_pBSpec->header.description);
    // Tested before the status, because the worker turns a cancel into KWbkp_cFAILURE. Without
    // this branch a cancelled job would be reported as a failed one.
    if (rc == kBkCancelled) {
        m_Status.current_status = KWbkp_cCANCELLED;
        m_Msg.ReportId(flags, kLevel, kBkCancelled, 0, Text(m_pBSpec->header.spec_name), 0, 97, "",
                       name.c_str());
        return;
    }
    switch (status) {
        case KWbkp_cNOSTATUS:
            m_Status.current_status = KWbkp_cNOTRUNNING;
            m_Msg.TraceId(flags, kLevel, 132, "", name.c_str());
            break;
        case KWbkp_cSUCCESS:
            m_Status.current_status = KWbkp_cCOMPLETED_OK;
            m_Msg.ReportId(flags, kLevel, kBkCompleted, 0, desc_text, 0x40, 133, "", desc.c_str());
            break;
        case KWbkp_cSKIPPED:
            m_Status.current_status = KWbkp_cCOMPLETED_SKIPPED;
            m_Msg.ReportId(flags, kLevel, kBkCompleted, m_Status.items_skipped, desc_text, 0x10, 134, "",
                           desc.c_str());
            break;
        case KWbkp_cFAILURE:
            m_Status.current_status = KWbkp_cCOMPLETED_NOTOK;
            m_Msg.ReportId(flags, kLevel, kBkBackupFailed, unsigned(rc), desc_text, 0x10, 136, "",
                           desc.c_str());
            break;
        case KWbkp_cPARTSUCCESS:
            m_Status.current_status = KWbkp_cCOMPLETED_PARTIAL;
            m_Msg.ReportId(flags, kLevel, kBkCompleted, m_Status.items_skipped, desc_text, 0x10, 135, "",
                           name.c_str(), int(m_Status.items_skipped));
            break;
        default:
            m_Status.current_status = KWbkp_cNOTRUNNING;
            m_Msg.TraceId(flags, kLevel, kBkNoRoutine, " BKBackApp::BackupThreadWorker()");
    }
}

int BKBackApp::BackupBSpec(CKWbkp_BSpec* spec, _KWbkp_tErr* err) {
    *err = {1, 0};
    m_Msg.Trace(kTrace, kLevel, "", "BKBackApp::BackupBSpec called");
    // A specification without a root has nothing to back up and counts as success with size 0.
    if (!spec->RootNode()) {
        spec->SetResult(KWbkp_cSUCCESS, 0, nullptr);
        spec->EndOperation(0);
        return 0;
    }
    const int rc = BackupNode(spec->RootNode(), err);
    // The code and the status say different things: BackupNode returns a nonzero code only when
    // the whole job must stop. Items that were merely skipped leave rc at 0 and show up in the
    // root's status alone.
    spec->SetResult(spec->RootNode()->backup_result.status, std::uint32_t(rc), err);
    spec->EndOperation(GetOperationStatus().SizeCompleted());
    return rc;
}

// Backs up one node, then its children by recursion, in this order: hook phase 1, the node's own
// item, the children, hook phase 2, then status record and logs. An error that is not fatal marks
// the node as skipped and still returns 0, so the parent goes on with the next child. A nonzero
// return means stop, and each parent passes it up in turn.
int BKBackApp::BackupNode(CKWbkp_Node* node, _KWbkp_tErr* err) {
    *err = {1, 0};
    int rc = 0;
    std::uint32_t status = KWbkp_cSUCCESS;
    int fatal = 0;
    bool hook_called = false;
    std::uint32_t hook_word = 0;
    bool visit_children = true;
    std::uint32_t backed_kb = 0;
    node->BeginOperation();
    // This is the only cancel check in the method, made once for each node. An item already being
    // written is therefore not interrupted from here; the cancel takes effect at the next node.
    if (BK_CANCELLED(this)) rc = kBkCancelled;
    // The hook needs both the node's own flag and a library that supplies one. hook_called is set
    // before the call, so phase 2 also runs when phase 1 failed or threw. The same hook_word goes
    // to both calls, which lets the library carry a value from one to the other.
    if (node->info.backup_hook && rc == 0 && m_Hooks.backup_hook) {
        hook_called = true;
        try {
            rc = m_Hooks.backup_hook(1, node, &hook_word);
            if (rc != 0)
                m_Msg.Trace(kTrace, kLevel, "", "BKBackApp::BackupNode. Backup hook failed with error %u.",
                            unsigned(rc));
        } catch (...) {
            m_Msg.Trace(kTrace, kLevel, "",
                        "BKBackApp::BackupNode. Unexpected exception in pre backup hook.");
            rc = kBkUnexpected;
        }
    }
    if (rc == 0) {
        try {
            const std::uint32_t t = node->physical.type;
            // Nodes of these five types are handled whole by their item's DoBackup. Any children
            // they have are not visited one by one below.
            if (t == KWbkp_cNTFSBRANCH || t == KWbkp_cMMFSVOL || t == KWbkp_cMMFSBRANCH ||
                t == KWbkp_cDATABASE || t == KWbkp_cREGISTRY)
                visit_children = false;
            auto item = BKBackupItem::Create(t);
            // Only a node of type KWbkp_cNOTYPE may go without an item: it is a plain container
            // whose status comes from its children. Any other type without an item is skipped with
            // kBkNoItem, and its children are not visited because rc is no longer 0.
            if (!item && t != KWbkp_cNOTYPE) {
                status = KWbkp_cSKIPPED;
                rc = kBkNoItem;
            }
            if (item && rc == 0) {
                item->SetEngine(this);
                item->Init(m_bStatusDebug, node, m_pTape.get(), &m_Msg);
                rc = item->GetParameters(node->physical.path.c_str(), err);
                if (rc != 0) {
                    m_Msg.Trace(kTrace, kLevel, "",
                                "BKBackApp::BackupNode. GetParameters function failed, %u.", unsigned(rc));
                } else {
                    rc = item->DoBackup(err, 0, 0);
                    if (rc != 0)
                        m_Msg.Trace(kTrace, kLevel, "",
                                    "BKBackApp::BackupNode. DoBackup function failed with error %u.",
                                    unsigned(rc));
                }
                // Byte count and fatal flag are read even after a failure, so the node records
                // what was written before the error.
                backed_kb = BKKilobytes(item->GetByteCount());
                fatal = item->IsFatal() ? 1 : 0;
                // A tree or a whole hive rolls its entries into its node:
                // that status stands, a missing file is no success.
                if (rc == 0 && (t == KWbkp_cNTFSBRANCH || t == KWbkp_cREGISTRY) &&
                    node->backup_result.status != KWbkp_cNOSTATUS)
                    status = node->backup_result.status;
            }
        } catch (...) {
            m_Msg.Trace(kTrace, kLevel, "",
                        "BKBackApp::BackupNode. Unexpected exception during the node backup.");
            rc = kBkUnexpected;
        }
    }
    if (rc == 0 && visit_children && node->Children().GetCount() > 0) {
        try {
            std::uint32_t combined = 0;
            // The loop ends at the first child that returns an error. The status of that child is
            // still combined, and the children after it are not begun. If the node's own item was
            // fatal, no child is visited at all.
            for (std::uint32_t i = 0; i < node->Children().GetCount() && fatal == 0; ++i) {
                CKWbkp_Node* child = node->Children().GetAt(i);
                rc = BackupNode(child, err);
                if (rc != 0) {
                    m_Msg.Trace(kTrace, kLevel, "",
                                "BKBackApp::BackupNode. The BackupNode function failed with error %u.",
                                unsigned(rc));
                    fatal = 1;
                }
                combined = CombineStatus(combined, child->backup_result.status);
            }
            // Once children were visited, their combined status replaces the one the node's own
            // item gave.
            status = combined;
        } catch (...) {
            m_Msg.Trace(kTrace, kLevel, "",
                        "BKBackApp::BackupNode. Unexpected exception during the node's children backup.");
            rc = kBkUnexpected;
        }
    }
    if (hook_called) {
        try {
            // The result is entered in the node before phase 2, so the library can read how the
            // node ended. If phase 2 itself fails and nothing failed before, its code becomes the
            // node's code, which is why the status is worked out a second time further down.
            ResultToStatus(rc, &fatal, &status);
            node->SetResult(status, std::uint32_t(rc), nullptr);
            const int hr = m_Hooks.backup_hook(2, node, &hook_word);
            if (hr != 0) {
                m_Msg.Trace(kTrace, kLevel, "",
                            "BKBackApp::BackupNode. The Backup Hook function failed with error %u.",
                            unsigned(rc));
                if (rc == 0) rc = hr;
            }
        } catch (...) {
            m_Msg.Trace(kTrace, kLevel, "",
                        "BKBackApp::BackupNode. Unexpected exception in post backup operations.");
        }
    }
    // The temporary file goes whatever the outcome was, and only after phase 2, so the hook can
    // still read it.
    if (node->physical.type == KWbkp_cTEMPFILE) DeleteFileW(node->physical.path.c_str());
    // A file that grew or shrank since the estimate is only noted in the trace; its status does
    // not change.
    if (node->physical.type == KWbkp_cNTFSFILE && node->backup_sizes.estimated != backed_kb)
        m_Msg.Trace(
            kTrace, kLevel, "",
            "BKBackApp::BackupNode. Item '%s', actually backed up size is different to the estimated size.",
            node->physical.path.ToUtf8().c_str());
    ResultToStatus(rc, &fatal, &status);
    const BKString item_name = node->physical.path.IsEmpty() ? node->info.description : node->physical.path;
    const std::string item_text = item_name.ToUtf8();
    {
        // Taken after the children are done, so the recursion never meets its own lock. Counters
        // and log lines of one node are handled together under it.
        std::lock_guard lk(m_csStatus);
        if (IsSystemSpec() || node->info.backup_hook) m_Status.items_completed += 1;
        m_nSizeDone += node->backup_sizes.estimated;
        m_Status.SetSizeCompleted(m_nSizeDone);
        // The root is the last node to get here. Setting the size to the total lets progress end
        // at exactly the full amount, whatever the estimates of the nodes added up to.
        if (!node->Parent() && m_Status.size_total != 0) m_Status.SetSizeCompleted(m_Status.size_total);
        const char* prefix = "BKBackApp::BackupNode. ";
        std::string line;
        char buf[600];
        switch (status) {
            // The text goes into a fixed buffer of 600 bytes. A very long path is cut there, and
            // the end of the sentence with the error number is then lost from the logs; the node
            // itself keeps the full path and code.
            case KWbkp_cSUCCESS:
                std::snprintf(buf, sizeof buf, "Item '%s' has been backed up successfully.",
                              item_text.c_str());
                break;
            case KWbkp_cSKIPPED:
                std::snprintf(buf, sizeof buf, "Item '%s' has been skipped (error: %u).", item_text.c_str(),
                              unsigned(rc));
                m_Status.items_skipped += 1;
                break;
            case KWbkp_cFAILURE:
                std::snprintf(buf, sizeof buf, "Item '%s' has not been backed up due to failure (error: %u).",
                              item_text.c_str(), unsigned(rc));
                m_Status.items_in_error += 1;
                m_Status.number_of_errors += 1;
                break;
            case KWbkp_cPARTSUCCESS:
                std::snprintf(buf, sizeof buf, "Item '%s' has been backed up partially.", item_text.c_str());
                break;
            default:
                std::snprintf(buf, sizeof buf, "Item '%s' has not been backed up.", item_text.c_str());
        }
        m_Msg.Trace(kOpLog, kLevel, "", "%s%s", prefix, buf);
        m_Msg.Trace(kCustLog, kLevel, "", "%s", buf);
    }
    node->SetResult(status, std::uint32_t(rc), err);
    node->EndOperation(backed_kb);
    // Everything short of fatal ends here with 0, however the node's status reads.
    if (fatal == 0) return 0;
    // While a fatal error travels up, every parent passes this point with the same code. The flag
    // keeps the message to one, written by the innermost node.
    if (!m_bFatalReported) {
        if (rc == kBkCancelled)
            m_Msg.Trace(kOpLog | kCustLog, kLevel, "", "The backup operation has been cancelled by user.");
        else
            m_Msg.Trace(
                kOpLog | kCustLog, kLevel, "",
                "A fatal error (%u) occured during the backup. The backup operation will be cancelled.",
                unsigned(rc));
        m_bFatalReported = 1;
    }
    return rc;
}

// Brings the medium to the place where the first setmark goes. A disk device has no position, so
// it returns 0 at once.
int BKBackApp::PositionForBackup(_KWbkp_tErr* err) {
    try {
        if (!m_pDevice || m_pDevice->Type() == KWbkp_cDEVICE_DISK) return 0;
        if (m_bFormatFirst) {
            const int rc = m_pTape->Format(*m_pDevice, err);
            if (rc != 0) {
                m_Msg.Trace(kTrace, kLevel, "",
                            "BKBackApp::PositionForBackup. Could not format the tape. BKTape::TapeFormat "
                            "returned %d, "
                            "errType = %d, errCode = %d.",
                            rc, int(err->type), int(err->code));
                m_Msg.Trace(kCustLog, kLevel, "", "Could not format the tape. Backup error %d.", rc);
            }
            return rc;
        }
        if (m_bOverwrite) return 0;
        // Append: over every setmark to the end of the recorded data. Each
        // backup holds three, so the loop is bounded by the tape's length.
        for (std::uint32_t n = 0; n < 0x7FFFFFFF; ++n) {
            const int rc = m_pTape->SpaceSetmarks(1, err);
            if (rc == 0) continue;
            // On this path the error is the expected end: running out of recorded data means the
            // tape stands where the next backup belongs. With two backups on the tape the call
            // succeeds six times and the seventh ends the loop. The error pair is cleared because
            // the caller would otherwise keep the drive's code for a step that succeeded.
            if (m_pTape->LastError() == ERROR_NO_DATA_DETECTED) {
                m_Msg.Trace(
                    kTrace, kLevel, "",
                    "BKBackApp::PositionForBackup. The end of the tape has been reached. The tape has been "
                    "positioned for backup successfully.");
                m_Msg.Trace(kCustLog, kLevel, "",
                            "The tape has been positioned for the backup successfully.");
                *err = {1, 0};
                return 0;
            }
            m_Msg.Trace(
                kTrace, kLevel, "",
                "BKBackApp::PositionForBackup. Could not position the tape for backup. BKTape::SpaceSetmarks "
                "returned %d, errType = %d, errCode = %d.",
                rc, int(err->type), int(err->code));
            m_Msg.Trace(kCustLog, kLevel, "", "Could not position the tape for backup. Backup error %d.", rc);
            return rc;
        }
        return kBkUnexpected;
    } catch (...) {
        m_Msg.TraceId(kBoth, kLevel, kBkUnexpected, " BKBackApp::PositionForBackup()");
        return kBkUnexpected;
    }
}

// Called only when the items were written without a fatal error, since the directory block is what
// makes them a complete backup. The erase afterwards ends the recorded data behind it.
int BKBackApp::WriteBackupTrailer(_KWbkp_tErr* err) {
    try {
        // The devices write the directory block between its two setmarks
        // themselves (docs/formats/backup_devices.md), so the medium reads
        // setmark, items, setmark, directory block, setmark.
        int rc = m_pTape->WriteBackupDir(*m_pBSpec, err);
        if (rc == 0) {
            rc = m_pTape->Erase(0, err);
            if (rc != 0 && m_pTape->LastError() == 1) {
                rc = 0;  // the drive cannot erase short: the end of data stands where it is
            } else if (rc != 0) {
                m_Msg.Trace(kOpLog | kCustLog, kLevel, "", "Error erasing tape, win32 rc=%d, PLV rc=%d",
                            int(m_pTape->LastError()), rc);
            }
        }
        return rc;
    } catch (...) {
        m_Msg.TraceId(kBoth, kLevel, kBkUnexpected, " BKBackApp::WriteBackupTrailer()");
        return kBkUnexpected;
    }
}

int BKBackApp::WriteHistoryFile(CKWbkp_BSpec* spec, const BKString& file) {
    // Clears the headers-only mark so that the whole tree is written and not just the header. The
    // mark stays cleared in the caller's specification.
    spec->header_only = false;
    std::vector<std::uint8_t> bytes;
    if (const int rc = BKRecordToBytes(*spec, &bytes); rc != 0) return rc;
    std::string path;
    if (qx::win::fs::MapPath(file.View(), &path) != 0) {
        // A folder outside the drive map (a share): through the file calls.
        const BKString tmp = file + BKString(u".tmp");
        HANDLE h = CreateFileW(tmp.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) return int(GetLastError());
        DWORD done = 0;
        // All bytes must be written and flushed for success. A short write, say 4096 of 10000
        // bytes, can leave the last error at 0; kBkWriteFault then takes its place, so that a
        // failure is never returned as 0.
        int rc = WriteFile(h, bytes.data(), DWORD(bytes.size()), &done, nullptr) && done == bytes.size() &&
                         FlushFileBuffers(h)
                     ? 0
                     : int(GetLastError() ? GetLastError() : DWORD(kBkWriteFault));
        // The handle has to be closed before the rename, because it was opened without sharing for
        // deletion. The error was read beforehand, since closing may change it.
        CloseHandle(h);
        if (rc == 0 &&
            !MoveFileExW(tmp.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            rc = int(GetLastError());
        if (rc != 0) DeleteFileW(tmp.c_str());
        return rc;
    }
    // One write, one sync of the file and one of its folder: a job that
    // answered success keeps its history through a crash, and a job killed half
    // way leaves the old history (or none), never a torn one. A temporary file
    // left by a writer killed before its rename is ours to replace.
    (void)::unlink((path + ".tmp").c_str());
    const qx::Status st = qx::WriteFileAtomically(
        path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), 0644);
    return st.ok() ? 0 : kBkWriteFault;
}

// The path is built directly from the backup id, which SetOpBackup has checked to be a plain file
// name. The exact error goes only to the logs; the caller gets kBkUnexpected for every kind of
// failure.
int BKBackApp::StoreBackupHistory(CKWbkp_BSpec* spec) {
    const BKString file = JoinPath(m_strBackupLogs, spec->header.backup_id + BKString(u".bkp"));
    if (const int rc = WriteHistoryFile(spec, file); rc != 0) {
        m_Msg.Trace(kTrace | kOpLog | kCustLog, kLevel, "",
                    "BKBackApp::StoreBackupHistory '%s' for output fails %u", file.ToUtf8().c_str(),
                    unsigned(rc));
        return kBkUnexpected;
    }
    return 0;
}

// Keeps the newest m_nCycle backups and deletes the rest, judging age by the creation time of the
// .bkp files in the device's folder. Its own errors are only traced, so a file that cannot be
// deleted does not change the result of the job. The caller holds m_csStatus meanwhile.
void BKBackApp::RunBackupCycle() {
    if (!m_pDevice) return;
    const BKString folder = m_pDevice->GetPath();
    // Only this cycle's backups: ids end with " " + the cycle name.
    const BKString suffix = BKString(u" ") + m_strCycleName + BKString(u".bkp");
    WIN32_FIND_DATAW d{};
    HANDLE h = FindFirstFileW(JoinPath(folder, BKString(u"*.bkp")).c_str(), &d);
    if (h == INVALID_HANDLE_VALUE) {
        m_Msg.Trace(kTrace, kLevel, "", "Backup cycle overwriting fails: error code =%d",
                    int(GetLastError()));
        return;
    }
    std::map<std::string, BKString> by_time;
    do {
        if (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        const BKString name(d.cFileName);
        if (!EndsWithNoCase(name, suffix.c_str())) continue;
        BKCalendar c{};
        BKDateTime::ToCalendar(
            std::uint64_t{d.ftCreationTime.dwHighDateTime} << 32 | d.ftCreationTime.dwLowDateTime, &c);
        char key[32];
        // The fields are padded with zeros so that the text order of the map is the order in time.
        // Unpadded, month 3 would sort after month 12.
        std::snprintf(key, sizeof key, "%04d%02d%02d%02d%02d%02d", c.year, c.month, c.day, c.hour, c.minute,
                      c.second);
        by_time[key] = JoinPath(folder, name);
    } while (FindNextFileW(h, &d));
    FindClose(h);
    std::uint32_t count = 0;
    for (auto it = by_time.rbegin(); it != by_time.rend(); ++it, ++count) {
        // The walk starts at the newest entry. With a cycle of 3 and five backups, counts 0 to 2
        // are kept and counts 3 and 4 are deleted.
        if (count < m_nCycle) continue;
        const BKString& bkp = it->second;
        // The last three characters are replaced, so "x.bkp" becomes "x.dat".
        const BKString dat = bkp.Left(int(bkp.GetLength()) - 3) + BKString(u"dat");
        // The data file goes first. The folder is searched by .bkp, so if the job ends between the
        // two deletes, the next cycle still finds this backup and removes the remainder.
        for (const BKString* f : {&dat, &bkp})
            if (!DeleteFileW(f->c_str()))
                m_Msg.Trace(kTrace, kLevel, "", "Can not delete file %s error code =%d", f->ToUtf8().c_str(),
                            int(GetLastError()));
    }
}

// Takes the path of the root node as a command line, runs that program and judges it by three
// things in turn: it ends within the limit, its exit status is 0, and the registry value it is
// checked by is 1. The first that fails decides the code. Result and size are entered both in the
// root node and in the specification, where BackupThreadWorker reads them.
int BKBackApp::RunUtility(_KWbkp_tErr* err) {
    *err = {1, 0};
    CKWbkp_Node* root = m_pBSpec->RootNode();
    root->BeginOperation();
    int rc = 0;
    std::vector<std::string> argv;
    if (!qx::win::SplitCommandLine(root->physical.path.View(), &argv)) {
        *err = {3, DWORD(ERROR_INVALID_PARAMETER)};
        rc = kBkUtilityNotStarted;
    } else if (!UtilityAllowed(argv[0])) {
        m_Msg.Trace(kTrace | kOpLog, kLevel, "",
                    "BKBackApp::RunUtility. '%s' is not an allowed utility program.", argv[0].c_str());
        *err = {3, DWORD(ERROR_ACCESS_DENIED)};
        rc = kBkUtilityNotStarted;
    } else {
        // The list is built from fixed values and the installation root. Nothing from the job's
        // command line or specification goes into it.
        const std::vector<std::string> env = {"PATH=/usr/bin:/bin", "LANG=C.UTF-8",
                                              "QX_ROOT=" + qx::RootDir().string()};
        qx::win::ChildProcess child;
        if (DWORD e = child.Start(argv, env, true)) {
            *err = {3, e};
            rc = kBkUtilityNotStarted;
        } else {
            // Both times can be set in the configuration. A step of 0 is treated as 1 ms below, as
            // the loop would otherwise never advance. A limit of 0 skips the loop and, as w starts
            // as WAIT_TIMEOUT, ends the program at once.
            const DWORD step = ConfigDword(u"UtilityWaitStepMs", kBkUtilityStepMs);
            const DWORD limit = ConfigDword(u"UtilityTimeLimitMs", kBkUtilityLimitMs);
            DWORD waited = 0, w = WAIT_TIMEOUT;
            while (waited < limit &&
                   (w = child.Wait(std::min(step ? step : 1, limit - waited))) == WAIT_TIMEOUT)
                waited += step ? step : 1;
            if (w != WAIT_OBJECT_0) {
                // Past its limit the program is ended with its group: a job that
                // gave up on it must not race the next one.
                child.Kill();
                m_Msg.TraceId(kOpLog | kCustLog, kLevel, 103, "");
                rc = kBkUtilityTimeout;
            } else if (child.ExitStatus() != 0) {
                m_Msg.Trace(kTrace | kOpLog, kLevel, "", "BKBackApp::RunUtility. '%s' ended with status %d.",
                            argv[0].c_str(), child.ExitStatus());
                *err = {1, DWORD(child.ExitStatus())};
                rc = kBkUtilityFailed;
            } else {
                BKRegKey key;
                DWORD value = 0;
                const LSTATUS e = key.Open(HKEY_LOCAL_MACHINE, u"Software\\Dravik\\Backup", KEY_READ);
                // When the key cannot be opened, its error is passed on as q, so a missing key and
                // a missing value fail in the same way.
                const LSTATUS q = e == 0 ? key.QueryDword(u"Valid_dbdump", &value) : e;
                if (q != 0) {
                    // No check value is no proof of a good dump.
                    *err = {3, DWORD(q)};
                    rc = kBkUtilityFailed;
                } else if (value != 1) {
                    *err = {1, value};
                    rc = kBkUtilityFailed;
                }
            }
        }
    }
    // The root is finished first, because the specification takes over its status and total size
    // in the two lines that follow.
    root->SetResult(rc ? KWbkp_cFAILURE : KWbkp_cSUCCESS, std::uint32_t(rc), nullptr);
    root->EndOperation(0);
    m_pBSpec->SetResult(root->backup_result.status, std::uint32_t(rc), err);
    m_pBSpec->EndOperation(static_cast<std::uint32_t>(root->GetTotalActualBackupSize()));
    return rc;
}

// Finalize must succeed before Init is tried, and the first step that fails ends the chain. Each
// failure is a warning in both logs and nothing is returned, so the result of the job stays as it
// was reported.
void BKBackApp::ReinitialiseMMFS(int after_restore) {
    m_Osa.Load();
    if (!m_Osa.IsLoaded()) {
        m_Msg.Trace(kOpLog | kCustLog | kWarn, kLevel, "",
                    "Could not load OSA library - MMFS re-initialisation not performed");
    } else if (int f = m_Osa.Finalize()) {
        m_Msg.Trace(kOpLog | kCustLog | kWarn, kLevel, "",
                    "Error %u returned from KWosa_finalize() - MMFS re-initialisation not performed",
                    unsigned(f));
    } else if (int i = m_Osa.Init()) {
        m_Msg.Trace(kOpLog | kCustLog | kWarn, kLevel, "",
                    "Error %u returned from KWosa_init() - MMFS re-initialisation not performed",
                    unsigned(i));
    }
    // Only after a restore are the two files named by this backup id removed from the backup log
    // folder. BackupThreadWorker passes 0 and leaves them alone.
    if (after_restore && m_pBSpec) {
        for (const char16_t* ext : {u".arc", u".rst"}) {
            const BKString f = JoinPath(m_strBackupLogs, m_pBSpec->header.backup_id + BKString(ext));
            if (GetFileAttributesW(f.c_str()) != INVALID_FILE_ATTRIBUTES) DeleteFileW(f.c_str());
        }
    }
}
