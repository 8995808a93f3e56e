// The short device jobs: format, erase, retension, device status and the two
// listings (the backups on a medium, and the tree of one backup).
#include <cstring>
#include <vector>

#include "backup/engine/bk_back_app.h"
#include "backup/engine/bk_engine_internal.h"
#include "platform/text/text.h"

using namespace qx::backup::engine;

namespace {

constexpr std::uint32_t kF3 = kTrace | kOpLog;

// A copy that keeps the header, records and results but no tree.
std::unique_ptr<CKWbkp_BSpec> HeaderCopy(CKWbkp_BSpec& spec, int* rc) {
    // The copy is made by storing into memory and loading back. The source keeps header_only set
    // afterwards, so pass a specification whose tree is no longer to be stored.
    std::vector<std::uint8_t> bytes;
    spec.header_only = true;
    {
        // The inner scope ends the storing archive before the bytes are read back.
        BKArchive ar(&bytes, BKArchive::kStoring);
        *rc = spec.Serialize(ar);
    }
    if (*rc) return nullptr;
    auto copy = std::make_unique<CKWbkp_BSpec>();
    // Set before loading so that both directions agree that no tree is in the bytes.
    copy->header_only = true;
    BKArchive ar(&bytes, BKArchive::kLoading);
    *rc = copy->Serialize(ar);
    return *rc ? nullptr : std::move(copy);
}

}  // namespace

int BKBackApp::format() {
    int rc = init();
    if (rc != 0) {
        m_Msg.Trace(kTrace, kLevel, "", "BKBackApp::format. The init function failed, rc = %u.",
                    unsigned(rc));
    } else if (m_pTape->Format(*m_pDevice, &m_tErr) != 0) {
        // Read before the trace calls, so that it is still the error of the format. If it is 0,
        // m_tErr keeps what Format left there.
        const DWORD last = m_pTape->LastError();
        rc = last == ERROR_ACCESS_DENIED ? kBkWriteProtected : kBkDeviceFailed;
        m_Msg.Trace(kBoth, kLevel, "", "Tape formatting failed.");
        if (last != 0) m_tErr = {3, last};
    }
    m_Msg.TraceId(kF3, kLevel, 24, "");
    return rc;
}

int BKBackApp::DeviceStatus() {
    return kBkNotImplemented;
}

int BKBackApp::erase() {
    int rc = init();
    if (rc != 0) {
        m_Msg.Trace(kTrace, kLevel, "", "BKBackApp::erase. The init function failed, rc = %u.", unsigned(rc));
    } else {
        // Holds the error of the latest failing step: an erase failure replaces that of the
        // rewind, in "last" as in rc. If only the rewind fails, rc stays kBkDeviceFailed although
        // the erase went through.
        DWORD last = 0;
        if (m_pTape->Rewind(&m_tErr) != 0) {
            last = m_pTape->LastError();
            rc = kBkDeviceFailed;
            m_Msg.TraceId(kBoth, kLevel, 150, "");
        }
        // The erase is tried even on a tape that would not rewind.
        if (m_pTape->Erase(0, &m_tErr) != 0 && m_pTape->LastError() != 1) {
            last = m_pTape->LastError();
            m_Msg.Trace(kBoth, kLevel, "", "Error erasing tape, win32 rc=%d, PLV rc=%d", int(last), rc);
            rc = kBkEraseFailed;
        }
        if (rc != 0 && last != 0) m_tErr = {3, last};
    }
    m_Msg.TraceId(kF3, kLevel, 151, "");
    return rc;
}

int BKBackApp::retension() {
    std::uint32_t job_status = KWbkp_cCOMPLETED_OK;
    int rc = init();
    if (rc != 0) {
        m_Msg.Trace(kTrace, kLevel, "", "BKBackApp::retension. The init function failed rc = %u.",
                    unsigned(rc));
        job_status = KWbkp_cCOMPLETED_NOTOK;
    } else {
        // Must follow a successful init, since it uses m_pDevice.
        BeginStatus(KWbkp_cRETENSION, m_pDevice->Name(), 0, 0, BKTimeSpan());
        rc = m_pTape->Retension(&m_tErr);
        if (rc != 0) {
            m_Msg.Trace(kF3, kLevel, "",
                        "BKBackApp::retension. The m_pTape->ReTension function failed, Tape error rc = %u, "
                        "Win32 = %u",
                        unsigned(m_pTape->LastError()), unsigned(m_tErr.code));
            m_Msg.Trace(kTrace | kCustLog, kLevel, "", "The retension of the tape failed.");
            if (m_pTape->LastError() != 0) {
                job_status = KWbkp_cCOMPLETED_NOTOK;
                m_tErr = {1, DWORD(rc)};
            }
        }
    }
    {
        std::lock_guard lk(m_csStatus);
        m_Status.current_status = job_status;
    }
    m_Msg.TraceId(kF3, kLevel, 153, "");
    return rc;
}

// The block loop of both tape listings: every directory block met becomes a
// header-only entry of the listing.
static int ListBlocks(BKBackApp* app, const char* who) {
    BKTape* tape = app->m_pTape.get();
    std::vector<std::uint8_t> buffer;
    try {
        buffer.resize(tape->BlockSize() ? tape->BlockSize() : 1);
    } catch (...) {
        app->m_tErr = {3, ERROR_OUTOFMEMORY};
        app->m_Msg.TraceId(kF3, kLevel, kBkNoBuffer, who);
        return kBkNoBuffer;
    }
    _KWbkp_tErr* err = &app->m_tErr;
    // The bound only keeps the loop finite; normally it ends when the device reports no more data.
    for (std::uint32_t guard = 0; guard < 0x7FFFFFFF; ++guard) {
        int rc = tape->Read(buffer.data(), err);
        if (rc != 0) {
            // End of data is the regular end of the listing, while a setmark only means that the
            // next read starts in the following section.
            if (tape->LastError() == ERROR_NO_DATA_DETECTED) break;
            if (tape->LastError() == ERROR_SETMARK_DETECTED) continue;
            return rc;
        }
        std::uint32_t magic = 0;
        std::memcpy(&magic, buffer.data(), 4);
        if (magic == BKBackupDirBlock::kMagic) {
            // The magic check has consumed the first block. Going back over the setmark before it
            // and forward again puts the tape at the start of the section, where ReadBackupDir can
            // read the directory whole.
            rc = tape->SpaceSetmarks(-1, err);
            if (rc == 0) rc = tape->SpaceSetmarks(1, err);
            if (rc != 0) return rc;
            int code = 0;
            std::unique_ptr<CKWbkp_BSpec> spec = tape->ReadBackupDir(err, &code);
            // A directory that cannot be read is passed over, and the listing goes on with the
            // next section.
            if (spec) {
                std::unique_ptr<CKWbkp_BSpec> copy = HeaderCopy(*spec, &code);
                if (copy) {
                    std::lock_guard lk(app->m_csListing);
                    // The list owns the entry only when Append returns 0; otherwise the unique_ptr
                    // still frees it.
                    if (app->m_ListResult.Append(copy.get()) == 0) copy.release();
                } else {
                    app->m_Msg.Trace(kF3, 131, "", "%s serialization fails rc=%u", who, unsigned(code));
                }
            }
        }
        rc = tape->SpaceSetmarks(1, err);
        if (rc != 0) {
            if (tape->LastError() == ERROR_NO_DATA_DETECTED) break;
            return rc;
        }
    }
    // Clears the end-of-data error that the last device call may have left in m_tErr.
    app->m_tErr = {1, 0};
    return 0;
}

int BKBackApp::list_tape() {
    int rc = init();
    if (rc != 0) return rc;
    {
        // The lock covers just the clearing and each append, never the slow device reads.
        std::lock_guard lk(m_csListing);
        m_ListResult.RemoveAll();
    }
    if (m_pDevice->Type() == KWbkp_cDEVICE_DISK) {
        rc = m_pTape->ReadTapeDir(&m_tErr);
        const std::vector<BKString> ids = m_pTape->Backups();
        for (std::size_t i = 0; rc == 0 && i < ids.size(); ++i) {
            // Errors of single backups go to a scratch record, so one that will not open or read
            // is skipped without touching m_tErr or rc.
            _KWbkp_tErr scratch;
            if (m_pTape->Open(*m_pDevice, ids[i], kBkOpenRead, &scratch) != 0) continue;
            int code = 0;
            std::unique_ptr<CKWbkp_BSpec> spec = m_pTape->ReadBackupDir(&scratch, &code);
            std::unique_ptr<CKWbkp_BSpec> copy = spec ? HeaderCopy(*spec, &code) : nullptr;
            if (copy) {
                std::lock_guard lk(m_csListing);
                if (m_ListResult.Append(copy.get()) == 0) copy.release();
            }
        }
        return rc;
    }
    rc = ListBlocks(this, "BKBackApp::list_tape()");
    m_Msg.TraceId(kF3, kLevel, 31, "");
    return rc;
}

void BKBackApp::ListTapeWorker() {
    int rc = init();
    if (rc != 0) {
        m_Msg.Trace(kTrace, kLevel, "", "BKBackApp::ListTapeWorker(). The init function failed, rc = %u.",
                    unsigned(rc));
        m_tErr = {1, DWORD(rc)};
    } else {
        BeginStatus(KWbkp_cLISTING, m_pDevice->Name(), 0, 0, BKTimeSpan());
        {
            std::lock_guard lk(m_csListing);
            m_ListResult.RemoveAll();
        }
        rc = ListBlocks(this, "BKBackApp::ListTapeWorker()");
    }
    {
        // The worker returns nothing; its outcome is left in current_status and m_tErr.
        std::lock_guard lk(m_csStatus);
        m_Status.current_status = rc == 0 ? KWbkp_cCOMPLETED_OK : KWbkp_cCOMPLETED_NOTOK;
    }
    m_Msg.TraceId(kF3, kLevel, 31, "");
}

// Positions the device on the directory block of the target. 0, 41809 or
// the device's error.
static int FindBackup(BKBackApp* app) {
    BKTape* tape = app->m_pTape.get();
    // On a disk device nothing is searched: the backup must already be open.
    if (app->m_pDevice->Type() == KWbkp_cDEVICE_DISK) return tape->IsBackupOpen() ? 0 : kBkFileMissing;
    std::vector<std::uint8_t> buffer;
    try {
        buffer.resize(tape->BlockSize() ? tape->BlockSize() : 1);
    } catch (...) {
        app->m_tErr = {3, ERROR_OUTOFMEMORY};
        return kBkNoBuffer;
    }
    if (int rc = tape->Rewind(&app->m_tErr)) return rc;
    // Cancelling is looked at once, between the rewind and the search. The status is set here, and
    // the caller must not overwrite it.
    if (app->m_bCancel) {
        std::lock_guard lk(app->m_csStatus);
        app->m_Status.current_status = KWbkp_cCANCELLED;
        app->m_tErr = {3, kBkCancelPair};
        return kBkCancelled;
    }
    std::uint32_t sections = 0;
    bool found = false;
    int rc = SearchDirBlock(tape, app->m_strTarget, buffer, &sections, &found, &app->m_tErr);
    if (rc == 0 && !found) rc = kBkFileMissing;
    // The search has read into the directory, so the tape is moved back to the start of its
    // section, as in ListBlocks.
    if (rc == 0) rc = tape->SpaceSetmarks(-1, &app->m_tErr);
    if (rc == 0) rc = tape->SpaceSetmarks(1, &app->m_tErr);
    return rc;
}

int BKBackApp::list_backup() {
    int rc = init();
    if (rc == 0) rc = FindBackup(this);
    if (rc == 0) {
        int code = 0;
        std::unique_ptr<CKWbkp_BSpec> spec = m_pTape->ReadBackupDir(&m_tErr, &code);
        // A null result without a code still has to fail, hence kBkReadFailed.
        rc = spec ? 0 : code ? code : kBkReadFailed;
        std::lock_guard lk(m_csListing);
        // A failed read stores null here, but when FindBackup fails the earlier listing stays.
        m_pListSpec = std::move(spec);
    }
    m_Msg.TraceId(kF3, kLevel, 31, "");
    return rc;
}

void BKBackApp::ListBackupWorker() {
    int rc = init();
    if (rc != 0)
        m_Msg.Trace(kTrace, kLevel, "", "BKBackApp::ListBackupWorker. The init function failed rc, = %u.",
                    unsigned(rc));
    // After a failed init there may be no device to name.
    if (m_pDevice) BeginStatus(KWbkp_cLISTING, m_pDevice->Name(), 0, 0, BKTimeSpan());
    if (rc == 0) rc = FindBackup(this);
    if (rc == 0) {
        int code = 0;
        // Unlike list_backup, this holds the listing lock during the whole read, so other users of
        // the lock wait for the device.
        std::lock_guard lk(m_csListing);
        m_pListSpec.reset();
        m_pListSpec = m_pTape->ReadBackupDir(&m_tErr, &code);
        if (!m_pListSpec) rc = code ? code : kBkReadFailed;
    }
    // FindBackup has already recorded a cancelled job as KWbkp_cCANCELLED; writing here would turn
    // it into a failure.
    if (rc != kBkCancelled) {
        std::lock_guard lk(m_csStatus);
        m_Status.current_status = rc == 0 ? KWbkp_cCOMPLETED_OK : KWbkp_cCOMPLETED_NOTOK;
    }
    // Success gives {1, 0}. On failure a device error already in m_tErr is kept; if its code is 0,
    // as when a search simply finds nothing, rc is reported as {1, rc}.
    m_tErr = rc ? (m_tErr.code ? m_tErr : _KWbkp_tErr{1, DWORD(rc)}) : _KWbkp_tErr{1, 0};
    m_Msg.TraceId(kF3, kLevel, 31, "");
}
