// The restore job: the selection, finding the backup on the medium, the
// node-by-node restore with the application's hooks, the end-of-restore call,
// the ".rst" history and the final announcements.
#include <cstring>
#include <string>
#include <vector>

#include "backup/devices/bk_item.h"
#include "backup/engine/bk_back_app.h"
#include "backup/engine/bk_engine_internal.h"
#include "backup/outside/bk_system.h"
#include "platform/text/text.h"
#include "platform/win/fs/files.h"

using namespace qx::backup::engine;

namespace {

constexpr std::uint32_t kF3 = kTrace | kOpLog;
constexpr std::uint32_t kF257 = kTrace | kCustLog;
constexpr std::uint32_t kF259 = kBoth;
constexpr std::uint32_t kF769 = kTrace | kCustLog | kWarn;

std::u16string Text(const BKString& s) {
    return std::u16string(s.View());
}

const char* StatusName(std::uint32_t s) {
    switch (s) {
        case KWbkp_cNOSTATUS:
            return "NOSTATUS";
        case KWbkp_cSUCCESS:
            return "SUCCESS";
        case KWbkp_cSKIPPED:
            return "SKIPPED";
        case KWbkp_cFAILURE:
            return "FAILURE";
        case KWbkp_cPARTSUCCESS:
            return "PARTSUCCESS";
        default:
            return "UNKNOWN";
    }
}

// Downward: a checked node checks its subtree. Upward: a parent is checked
// when any descendant is.
bool Select(CKWbkp_Node* node) {
    if (node->IsChecked()) {
        node->SetCheckedRecursive(true);
        return true;
    }
    const std::uint32_t n = node->Children().GetCount();
    if (n == 0) return false;
    bool any = false;
    for (std::uint32_t i = 0; i < n; ++i) any |= Select(node->Children().GetAt(i));
    node->info.checked = any ? kBkCheckedYes : kBkCheckedNo;
    return any;
}

}  // namespace

namespace qx::backup::engine {

bool IsPlainFileName(const BKString& name) {
    const std::u16string_view v = name.View();
    if (v.empty() || v == u"." || v == u"..") return false;
    return v.find_first_of(u"\\/:") == std::u16string_view::npos;
}

// Reads blocks until the directory block of "id": the device then stands on
// the setmark before it, *sections counting the setmarks passed. 0, 41809
// (not on the medium) or the device's error.
int SearchDirBlock(BKTape* tape, const BKString& id, std::vector<std::uint8_t>& buffer,
                   std::uint32_t* sections, bool* found, _KWbkp_tErr* status) {
    *found = false;
    *sections = 0;
    for (std::uint32_t guard = 0; guard < 0x7FFFFFFF; ++guard) {
        int rc = tape->Read(buffer.data(), status);
        if (rc == 0) {
            std::uint32_t magic = 0;
            std::memcpy(&magic, buffer.data(), 4);
            if (magic == BKBackupDirBlock::kMagic && buffer.size() >= BKBackupDirBlock::kSpecOffset) {
                std::u16string block_id;
                for (std::size_t i = 0; i < BKBackupDirBlock::kIdUnits; ++i) {
                    char16_t c;
                    std::memcpy(&c, buffer.data() + 12 + 2 * i, 2);
                    if (!c) break;
                    block_id += c;
                }
                if (qx::text::EqualsNoCase(block_id, id.View())) {
                    *found = true;
                    return 0;
                }
            }
            rc = tape->SpaceSetmarks(1, status);
            if (rc != 0) {
                *status = {1, 0};
                return kBkFileMissing;
            }
            *sections += 1;
            continue;
        }
        if (tape->LastError() == ERROR_NO_DATA_DETECTED) {
            *status = {1, 0};
            return kBkFileMissing;
        }
        if (tape->LastError() == ERROR_SETMARK_DETECTED) {
            *sections += 1;
            continue;
        }
        return rc;
    }
    return kBkFileMissing;
}

}  // namespace qx::backup::engine

void BKBackApp::PrepareSelection(CKWbkp_Node* root) {
    if (root) Select(root);
}

void BKBackApp::RestoreThreadWorker() {
    m_Msg.Trace(kTrace, kLevel, "", "BKBackApp::RestoreThreadWorker has been started.");
    std::uint8_t context[8] = {};
    _KWbkp_tErr status;
    int rc = 0;
    bool started = false;
    std::uint32_t op_status = KWbkp_cNOSTATUS;
    BKBackupItem::ForgetRestoredFiles();
    BKRestoreSyncer syncer;  // stopped before the final sync, or on any way out
    try {
        rc = init();
        if (rc != 0) {
            m_Msg.Trace(kTrace, kLevel, "",
                        "BKBackApp::RestoreThreadWorker. The init function failed. rc = %u.", unsigned(rc));
        } else {
            rc = m_nAction == kBkActOneStepRestore ? InitialiseRestoreAll(m_pBSpec.get(), &status)
                                                   : InitialiseRestore(m_pBSpec.get(), &status);
            if (m_pBSpec && rc != kBkJobFailed && rc != kBkBadArgument) started = true;
            if (rc != 0) {
                m_Msg.Trace(
                    kTrace, kLevel, "",
                    "BKBackApp::RestoreThreadWorker. The InitialiseRestoreAll or InitialiseRestore function "
                    "failed. rc = %u.",
                    unsigned(rc));
            } else {
                rc = RestoreRSpec(m_pBSpec.get(), &status);
                if (rc != 0)
                    m_Msg.Trace(kTrace, kLevel, "",
                                "BKBackApp::RestoreThreadWorker. The RestoreRSpec function failed, rc = %u.",
                                unsigned(rc));
            }
        }
    } catch (...) {
        m_Msg.Trace(kBoth, kLevel, "", "BKBackApp::RestoreThreadWorker. Unexpected exception.");
        rc = kBkUnexpected;
    }
    CKWbkp_BSpec* spec = m_pBSpec.get();
    if (spec) op_status = spec->restore_result.status;
    if (started && spec) {
        _KWbkp_tErr end_status;
        const int e = EndRestore(spec, &end_status, context);
        if (e != 0) {
            m_Msg.Trace(kTrace, kLevel, "",
                        "BKBackApp::RestoreThreadWorker. The EndRestore function failed, rc = %u.",
                        unsigned(e));
            if (rc == 0) {
                rc = e;
                status = end_status;
            }
            op_status = spec->restore_result.status;
        }
    }
    // The items wrote their files without a sync each: one sync for them all,
    // before the restore can answer success.
    syncer.Stop();
    if (const DWORD synced = BKBackupItem::SyncRestoredFiles(); synced != 0) {
        m_Msg.Trace(kTrace, kLevel, "",
                    "BKBackApp::RestoreThreadWorker. The restored files could not be synced, rc = %u.",
                    unsigned(synced));
        if (rc == 0) {
            rc = int(synced);
            status = {1, synced};
        }
    }
    if (m_bCancel) {
        status = {3, kBkCancelPair};
        rc = kBkCancelled;
        op_status = KWbkp_cFAILURE;
    }
    if (rc != 0 && (op_status == KWbkp_cNOSTATUS || op_status == KWbkp_cSUCCESS)) op_status = KWbkp_cFAILURE;
    m_tErr = rc ? status : _KWbkp_tErr{1, 0};
    if (rc != 0 && m_tErr.type == 1 && m_tErr.code == 0) m_tErr.code = DWORD(rc);
    if (spec) {
        spec->SetResult(op_status, std::uint32_t(rc), &status);
        spec->EndOperation(0);
    }
    // The history is written once the outcome is final, so that it records
    // a cancel or a failure of the end call too.
    if (spec) {
        if (int h = StoreRestoreHistory(spec)) {
            m_Msg.Trace(
                kTrace, kLevel, "",
                "BKBackApp::RestoreThreadWorker. The StoreRestoreHistory function failed, rc=%u, Win32 = %u",
                unsigned(h), unsigned(m_tErr.code));
            m_Msg.Trace(kCustLog | kWarn | kTrace, kLevel, "", "Could not store the restore history log.");
        }
    }
    if (m_pTape) {
        _KWbkp_tErr scratch;
        m_pTape->Close(&scratch);
    }
    const std::string id = spec ? spec->header.backup_id.ToUtf8() : m_strTarget.ToUtf8();
    const std::u16string id_text = spec ? Text(spec->header.backup_id) : Text(m_strTarget);
    const std::uint32_t flags = kOpLog | kCustLog;
    {
        std::lock_guard lk(m_csStatus);
        if (rc == kBkCancelled) {
            m_Status.current_status = KWbkp_cCANCELLED;
            m_Msg.ReportId(flags, kLevel, kBkCancelled, 0, id_text, 0x10, 61, "", id.c_str());
        } else if (rc == kBkJobFailed || rc == kBkDbVersion) {
            m_Status.current_status = KWbkp_cCOMPLETED_NOTOK;
        } else {
            switch (op_status) {
                case KWbkp_cNOSTATUS:
                    m_Status.current_status = KWbkp_cNOTRUNNING;
                    m_Msg.TraceId(kF3, kLevel, 62, "", id.c_str());
                    break;
                case KWbkp_cSUCCESS:
                    m_Status.current_status = KWbkp_cCOMPLETED_OK;
                    m_Msg.ReportId(flags, kLevel, kBkRestoreDone, 0, id_text, 0x10, 65, "", id.c_str());
                    break;
                case KWbkp_cSKIPPED:
                    m_Status.current_status = KWbkp_cCOMPLETED_SKIPPED;
                    m_Msg.ReportId(flags, kLevel, kBkRestoreDone, 0, id_text, 0x10, 67, "", id.c_str());
                    break;
                case KWbkp_cFAILURE:
                    m_Status.current_status = KWbkp_cCOMPLETED_NOTOK;
                    m_Msg.ReportId(flags, kLevel, kBkBackupFailed, unsigned(rc), id_text, 0x10, 137, "",
                                   id.c_str());
                    break;
                case KWbkp_cPARTSUCCESS:
                    m_Status.current_status = KWbkp_cCOMPLETED_PARTIAL;
                    m_Msg.ReportId(flags, kLevel, kBkRestoreDone, 0, id_text, 0x10, 96, "", id.c_str(),
                                   int(m_Status.items_skipped));
                    break;
                default:
                    m_Status.current_status = KWbkp_cNOTRUNNING;
                    m_Msg.TraceId(kF3, kLevel, kBkNoRoutine, " BKBackApp::RestoreThreadWorker()");
            }
        }
        const BKTimeSpan elapsed = BKDateTime::Now() - m_dtStart;
        m_Status.time_completed = elapsed;
        m_Status.time_total = elapsed;
        if (m_bStatusDebug & 1)
            m_Msg.Trace(kF259, kLevel, "", "Restore final progress: %u items, %u KB",
                        unsigned(m_Status.items_completed), unsigned(m_Status.SizeCompleted()));
    }
    ReinitialiseMMFS(1);
}

int BKBackApp::InitialiseRestore(CKWbkp_BSpec* spec, _KWbkp_tErr* status) {
    if (!spec) return kBkNoRoot;
    PrepareSelection(spec->RootNode());
    std::uint8_t context[8] = {};
    int rc = StartRestore(spec, &m_tErr, context);
    if (rc != 0) {
        *status = {1, DWORD(rc)};
        return kBkJobFailed;
    }
    if (m_bCancel) {
        *status = {3, kBkCancelPair};
        return kBkCancelled;
    }
    std::uint32_t items = 0;
    std::uint64_t kb = 0;
    BKTimeSpan duration;
    EstimateRestore(spec->RootNode(), &items, &kb, &duration);
    const std::uint32_t kb32 = kb > 0xFFFFFFFFu ? 0xFFFFFFFFu : std::uint32_t(kb);
    BeginStatus(KWbkp_cRESTORE, spec->header.restore_id, items, kb32, BKTimeSpan());
    if (m_bStatusDebug & 1)
        m_Msg.Trace(kTrace, kLevel, "", "Restore initial estimates: %u items, %u KB", unsigned(items),
                    unsigned(kb32));
    return SeekRestoreData(status);
}

int BKBackApp::SeekRestoreData(_KWbkp_tErr* status) {
    if (!m_pTape || !m_pBSpec) return kBkFileMissing;
    if (m_pDevice && m_pDevice->Type() == KWbkp_cDEVICE_DISK) {
        if (m_pTape->IsBackupOpen()) return 0;
        return m_pTape->Open(*m_pDevice, m_pBSpec->header.backup_id, kBkOpenRead, status);
    }
    std::vector<std::uint8_t> buffer;
    try {
        buffer.resize(m_pTape->BlockSize() ? m_pTape->BlockSize() : 1);
    } catch (...) {
        *status = {3, ERROR_OUTOFMEMORY};
        m_Msg.TraceId(kF3, kLevel, kBkNoBuffer, " BKBackApp::SeekRestoreData()");
        return kBkNoBuffer;
    }
    int rc = m_pTape->Rewind(status);
    if (rc != 0) return rc;
    std::uint32_t sections = 0;
    bool found = false;
    // Upgrade restores name the wanted backup with an ending of their own.
    BKString id = m_pBSpec->header.backup_id;
    if (m_bUpgradeRestore && EndsWithNoCase(id, u"#upgraderestore"))
        id = BKString(id.View().substr(0, id.View().size() - 15));
    rc = SearchDirBlock(m_pTape.get(), id, buffer, &sections, &found, status);
    if (rc != 0 || !found) return rc ? rc : kBkFileMissing;
    rc = m_pTape->Rewind(status);
    if (rc == 0 && sections > 1) rc = m_pTape->SpaceSetmarks(std::int32_t(sections - 1), status);
    return rc;
}

int BKBackApp::InitialiseRestoreAll(CKWbkp_BSpec*, _KWbkp_tErr* status) {
    std::uint32_t sections = 0;
    const bool tape = !(m_pDevice && m_pDevice->Type() == KWbkp_cDEVICE_DISK);
    const std::u16string target_text = Text(m_strTarget);
    if (!IsPlainFileName(m_strTarget)) {
        m_Msg.Report(kBoth, kLevel, kBkJobFailed, kBkBadArgument, target_text, 0x10,
                     "Could not start operation, error %d", kBkBadArgument);
        return kBkBadArgument;
    }
    if (tape) {
        std::vector<std::uint8_t> buffer;
        try {
            buffer.resize(m_pTape->BlockSize() ? m_pTape->BlockSize() : 1);
        } catch (...) {
            *status = {3, ERROR_OUTOFMEMORY};
            m_Msg.ReportId(kBoth, kLevel, kBkJobFailed, 0, target_text, 0x10, 74, "");
            return kBkJobFailed;
        }
        int rc = m_pTape->Rewind(status);
        if (rc != 0) {
            m_Msg.Report(kBoth, kLevel, kBkJobFailed, unsigned(rc), target_text, 0x10,
                         "Could not start operation - error rewinding tape %d", rc);
            return kBkJobFailed;
        }
        if (m_bCancel) {
            *status = {3, kBkCancelPair};
            return kBkCancelled;
        }
        bool found = false;
        rc = SearchDirBlock(m_pTape.get(), m_strTarget, buffer, &sections, &found, status);
        if (rc == 0 && found) {
            rc = m_pTape->SpaceSetmarks(-1, status);
            if (rc == 0) rc = m_pTape->SpaceSetmarks(1, status);
        }
        if (rc != 0) {
            m_Msg.Report(kBoth, kLevel, kBkJobFailed, unsigned(rc), target_text, 0x10,
                         "Could not start operation, error %d", rc);
            return rc == kBkCancelled ? kBkCancelled : kBkJobFailed;
        }
    }
    int code = 0;
    _KWbkp_tErr read_status;
    std::unique_ptr<CKWbkp_BSpec> read = m_pTape->ReadBackupDir(&read_status, &code);
    if (!read) {
        m_Msg.Report(kBoth, kLevel, kBkJobFailed, unsigned(code), target_text, 0x10,
                     "Could not start operation - error reading from tape %d", code);
        *status = read_status;
        return kBkJobFailed;
    }
    // Ids from the medium name the job's log and history files: only a plain
    // file name may become one.
    if (!IsPlainFileName(read->header.backup_id)) {
        m_Msg.Report(kBoth, kLevel, kBkJobFailed, kBkBadArgument, target_text, 0x10,
                     "Could not start operation, error %d", kBkBadArgument);
        return kBkBadArgument;
    }
    m_pBSpec = std::move(read);
    CKWbkp_BSpec* spec = m_pBSpec.get();
    if (spec->RootNode()) spec->RootNode()->SetCheckedRecursive(true);
    spec->header.backup_spec = 0;
    spec->BeginOperation(BKString(), BKString());
    m_dtStart = spec->restore_dates.start;
    m_nAction = kBkActRestore;
    OpenJobLogs();
    m_Msg.TraceId(kF259, kLevel, 26, "", m_strTarget.ToUtf8().c_str(),
                  m_pDevice ? m_pDevice->Name().ToUtf8().c_str() : "");
    std::uint32_t items = 0;
    std::uint64_t kb = 0;
    BKTimeSpan duration;
    EstimateRestore(spec->RootNode(), &items, &kb, &duration);
    const std::uint32_t kb32 = kb > 0xFFFFFFFFu ? 0xFFFFFFFFu : std::uint32_t(kb);
    BeginStatus(KWbkp_cRESTORE, spec->header.restore_id, items, kb32, BKTimeSpan());
    std::uint8_t context[8] = {};
    int rc = StartRestore(spec, &m_tErr, context);
    if (rc != 0) {
        *status = {1, DWORD(rc)};
        return rc;
    }
    if (m_bCancel) {
        *status = {3, kBkCancelPair};
        return kBkCancelled;
    }
    if (m_bStatusDebug & 1)
        m_Msg.Trace(kTrace, kLevel, "", "Restore initial estimates: %u items, %u KB", unsigned(items),
                    unsigned(kb32));
    if (!tape) return 0;
    rc = m_pTape->Rewind(status);
    if (rc == 0 && m_bCancel) {
        *status = {3, kBkCancelPair};
        return kBkCancelled;
    }
    if (rc == 0 && sections > 1) rc = m_pTape->SpaceSetmarks(std::int32_t(sections - 1), status);
    return rc;
}

int BKBackApp::RestoreRSpec(CKWbkp_BSpec* spec, _KWbkp_tErr* status) {
    if (IsSystemSpec()) {
        if (int rc = BKBackupItem::BuildRestoreExceptionsList()) {
            m_Msg.Trace(
                kTrace, kLevel, "",
                "BKBackApp::RestoreRSpec. BKBackupItem::BuildRestoreExceptionsList failed with error %u.",
                unsigned(rc));
            m_Msg.Trace(kOpLog | kCustLog | kWarn, kLevel, "",
                        "The restore exceptions cannot be read from the registry (%s).",
                        BKBackupItem::ExceptionsListError().c_str());
            return rc;
        }
    } else {
        BKBackupItem::ClearExceptionsList();
    }
    if (!spec->RootNode()) return 0;
    const int rc = RestoreNode(spec->RootNode(), status);
    CKWbkp_Node* root = spec->RootNode();
    spec->SetResult(root->restore_result.status, root->restore_result.error, status);
    spec->EndOperation(GetOperationStatus().SizeCompleted());
    return rc;
}

int BKBackApp::RestoreNode(CKWbkp_Node* node, _KWbkp_tErr* status) {
    *status = {1, 0};
    node->info.backup_node = 0;
    node->BeginOperation();
    if (!node->IsChecked()) {
        node->SetResult(KWbkp_cNOSTATUS, 0, nullptr);
        return 0;
    }
    int code = 0;
    int fatal = 0;
    std::uint32_t rstatus = KWbkp_cSUCCESS;
    bool hook_called = false;
    std::uint32_t hook_word = 0;
    const std::string path = node->physical.path.ToUtf8();
    try {
        if (BK_CANCELLED(this)) {
            code = kBkCancelled;
        } else {
            const std::uint32_t b = node->backup_result.status;
            if (b == KWbkp_cNOSTATUS || b == KWbkp_cSKIPPED || b == KWbkp_cFAILURE) {
                m_Msg.Trace(
                    kF3, kLevel, "",
                    "BKBackApp::RestoreNode. The item %s (%s) is not about to be restored since it was not "
                    "backed up properly. Backup item operation status: %s. BkpPrimaryErrCode = %d. "
                    "BkpExtErrType = %d. BkpExtErrCode = %d.",
                    path.c_str(), node->info.description.ToUtf8().c_str(), StatusName(b),
                    int(node->backup_result.error), int(node->backup_result.pair.type),
                    int(node->backup_result.pair.code));
                m_Msg.Trace(
                    kF257, kLevel, "",
                    "The item %s (%s) is not about to be restored since it was not backed up properly (%s).",
                    path.c_str(), node->info.description.ToUtf8().c_str(), StatusName(b));
                code = kBkNotRestorable;
            }
        }
    } catch (...) {
        m_Msg.Trace(kF3, kLevel, "",
                    "BKBackApp::RestoreNode. Unexpected exception in pre restore operations.");
        code = kBkUnexpected;
    }
    if (code == 0 && node->info.restore_hook) {
        if (!m_Hooks.restore_hook) {
            m_Msg.Trace(kF3, kLevel, "", "BKBackApp::RestoreNode. The pointer to the restore hook is NULL.");
        } else {
            hook_called = true;
            try {
                code = m_Hooks.restore_hook(1, node, &hook_word);
                if (code != 0)
                    m_Msg.Trace(kF3, kLevel, "",
                                "BKBackApp::RestoreNode. Pre restore hook failed with error %d.", code);
            } catch (...) {
                m_Msg.Trace(kF3, kLevel, "",
                            "BKBackApp::RestoreNode. Unexpected exception in pre restore hook.");
                code = kBkUnexpected;
            }
        }
    }
    if (code == 0) {
        try {
            bool visit_children = true;
            const std::uint32_t t = node->physical.type;
            if (t == KWbkp_cMMFSVOL) {
                if (node->Children().GetCount() > 0) {
                    if (m_Osa.IsLoaded()) {
                        m_Osa.Finalize();
                        m_Osa.Init();
                    }
                    std::uint32_t combined = 0;
                    for (std::uint32_t i = 0; i < node->Children().GetCount(); ++i) {
                        CKWbkp_Node* child = node->Children().GetAt(i);
                        const int c = RestoreNode(child, status);
                        combined = CombineStatus(combined, child->restore_result.status);
                        if (c != 0) {
                            fatal = 1;
                            code = c;
                            m_Msg.Trace(
                                kF3, kLevel, "",
                                "BKBackApp::RestoreNode. RestoreNode function returned error during MMFS "
                                "volume child node restore, error %d.",
                                c);
                            break;
                        }
                    }
                    rstatus = combined;
                }
                visit_children = false;
            } else if (t == KWbkp_cDATABASE) {
                visit_children = false;
            }
            if (BKBackupItem::IsExcepted(node->physical.path.c_str())) {
                rstatus = KWbkp_cNOSTATUS;
                m_Msg.Trace(
                    kF3, kLevel, "",
                    "BKBackApp::RestoreNode. The backup item '%s' must not be restored due to Quorvane "
                    "restore requirements.",
                    path.c_str());
            }
            if (code == 0 && rstatus == KWbkp_cSUCCESS) {
                auto item = BKBackupItem::Create(t);
                if (item) {
                    item->SetEngine(this);
                    item->Init(m_bStatusDebug, node, m_pTape.get(), &m_Msg);
                    code = item->SkipData(status);
                    if (code != 0) {
                        m_Msg.TraceId(kF259, kLevel, 143, "", path.c_str(), unsigned(status->code), code);
                    } else {
                        code = item->DoRestore(status);
                        if (code != 0)
                            m_Msg.Trace(kF3, kLevel, "",
                                        "BKBackApp::RestoreNode. DoRestore function failed with error %d.",
                                        code);
                    }
                    fatal = item->IsFatal() ? 1 : 0;
                    // A tree or a hive restores through its children.
                    if (code == 0 && t != KWbkp_cNTFSBRANCH && node->restore_result.status != KWbkp_cNOSTATUS)
                        rstatus = node->restore_result.status;
                }
            }
            if (code == 0 && rstatus == KWbkp_cSUCCESS && visit_children && node->Children().GetCount() > 0) {
                std::uint32_t combined = 0;
                for (std::uint32_t i = 0; i < node->Children().GetCount() && code == 0; ++i) {
                    CKWbkp_Node* child = node->Children().GetAt(i);
                    code = RestoreNode(child, status);
                    if (code != 0) {
                        fatal = 1;
                        m_Msg.Trace(
                            kF3, kLevel, "",
                            "BKBackApp::RestoreNode. RestoreNode function failed during child node restore, "
                            "error %d.",
                            code);
                    }
                    combined = CombineStatus(combined, child->restore_result.status);
                }
                rstatus = combined;
            }
        } catch (...) {
            m_Msg.Trace(kF3, kLevel, "", "BKBackApp::RestoreNode. Unexpected exception during node restore.");
            code = kBkUnexpected;
        }
    }
    if (hook_called) {
        try {
            ResultToStatus(code, &fatal, &rstatus);
            node->SetResult(rstatus, std::uint32_t(code), nullptr);
            const int hr = m_Hooks.restore_hook(2, node, &hook_word);
            if (hr != 0) {
                m_Msg.Trace(kF3, kLevel, "",
                            "BKBackApp::RestoreNode. Post restore hook failed with error %d.", hr);
                if (code == 0) code = hr;
            }
        } catch (...) {
            m_Msg.Trace(kF3, kLevel, "", "BKBackApp::RestoreNode. Unexpected exception in post hook.");
            code = kBkUnexpected;
        }
    }
    if (fatal && code == 0) code = kBkLibCancelled;
    ResultToStatus(code, &fatal, &rstatus);
    node->SetResult(rstatus, std::uint32_t(code), status);
    node->EndOperation(node->restore_sizes.actual);
    try {
        {
            std::lock_guard lk(m_csStatus);
            if (IsSystemSpec() || node->info.restore_hook) m_Status.items_completed += 1;
            if (rstatus == KWbkp_cSKIPPED && code != 0) m_Status.items_skipped += 1;
            if (rstatus == KWbkp_cFAILURE) {
                m_Status.items_in_error += 1;
                m_Status.number_of_errors += 1;
            }
        }
        std::string name;
        if (!node->info.description.IsEmpty()) name = node->info.description.ToUtf8() + " | ";
        name += path;
        char line[1200] = {};
        switch (rstatus) {
            case KWbkp_cSUCCESS:
                std::snprintf(line, sizeof line, "Item ( %s ) has been successfully restored.", name.c_str());
                break;
            case KWbkp_cPARTSUCCESS:
                std::snprintf(line, sizeof line, "Item ( %s ) has been partially restored.", name.c_str());
                break;
            case KWbkp_cSKIPPED:
                if (code == kBkSkipCode)
                    std::snprintf(line, sizeof line,
                                  "Item ( %s ) has not been restored because it already exists.",
                                  name.c_str());
                else
                    std::snprintf(line, sizeof line, "Item ( %s ) has been skipped due to error %d.",
                                  name.c_str(), code);
                break;
            case KWbkp_cNOSTATUS:
                std::snprintf(line, sizeof line, "Item ( %s ) has not been restored.", name.c_str());
                break;
            case KWbkp_cFAILURE:
                if (code == kBkCancelled)
                    std::snprintf(
                        line, sizeof line,
                        "Item ( %s ) has not been restored because the operation was canceled by user.",
                        name.c_str());
                else
                    std::snprintf(line, sizeof line, "Item ( %s ) has been skipped due to a fatal error %d.",
                                  name.c_str(), code);
                break;
            default:
                break;
        }
        m_Msg.Trace(kF3, kLevel, "", "BKBackApp::RestoreNode. %s", line);
        m_Msg.Trace(kF257, kLevel, "", "%s", line);
        if (node->physical.type == KWbkp_cTEMPFILE) DeleteFileW(node->physical.path.c_str());
        if (fatal) {
            m_Msg.Trace(kF3, kLevel, "",
                        "BKBackApp::RestoreNode. A fatal error %d encountered. Stopping the operation.",
                        code);
            return code;
        }
    } catch (...) {
        m_Msg.Trace(kF3, kLevel, "", "BKBackApp::RestoreNode. Unexpected exception during status set up.");
    }
    return 0;
}

int BKBackApp::EndRestore(CKWbkp_BSpec* spec, _KWbkp_tErr* status, std::uint8_t* context) {
    m_Msg.Trace(kTrace, kLevel, "", "BKBackApp::EndRestore called");
    *status = {1, 0};
    int rc = 0;
    if (m_Hooks.end_restore) {
        try {
            const int r = m_Hooks.end_restore(spec->restore_result.error, spec, context);
            if (r == kBkLibCancelled) {
                m_Msg.Trace(kF259, kLevel, "", "Restore cancelled by application support DLL");
                spec->SetResult(KWbkp_cFAILURE, kBkCancelledByLib, nullptr);
                spec->EndOperation(0);
                rc = kBkCancelledByLib;
            } else if (r != 0) {
                m_Msg.Trace(kF259, kLevel, "", "Restore cancelled by application support DLL, rc=%d", r);
                spec->SetResult(KWbkp_cFAILURE, std::uint32_t(r), nullptr);
                rc = r;
            }
        } catch (...) {
            m_Msg.Report(kBoth, kLevel, kBkUnexpected, 0, u"run-time DLL EndRestore().  See log for details.",
                         16, "Unexpected Exception in EndRestore() - runtime DLL entry point");
            spec->SetResult(KWbkp_cFAILURE, kBkCancelledByLib, nullptr);
            rc = kBkUnexpected;
        }
    }
    m_Msg.Trace(kTrace, kLevel, "", "BKBackApp::EndRestore called calling FreeRuntimeDLL()");
    // The library stays loaded while the engine lives; only its hooks go.
    ClearRuntimeHooks();
    return rc;
}

int BKBackApp::StoreRestoreHistory(CKWbkp_BSpec* spec) {
    if (!IsPlainFileName(spec->header.restore_id)) {
        m_Msg.Trace(kF259, kLevel, "", "BKBackApp::StoreRestoreHistory '%s' for output fails %u",
                    spec->header.restore_id.ToUtf8().c_str(), unsigned(kBkBadArgument));
        return kBkBadArgument;
    }
    const BKString file = JoinPath(m_strRestoreLogs, spec->header.restore_id + BKString(u".rst"));
    if (const int rc = WriteHistoryFile(spec, file); rc != 0) {
        m_Msg.Trace(kF259, kLevel, "", "BKBackApp::StoreRestoreHistory '%s' for output fails %u",
                    file.ToUtf8().c_str(), unsigned(rc));
        return kBkUnexpected;
    }
    return 0;
}
