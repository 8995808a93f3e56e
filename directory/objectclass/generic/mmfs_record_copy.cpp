// Record files over the file cabinet service and the recording copier.
#include "directory/objectclass/generic/mmfs_record_copy.h"

#include "platform/mmfs/kwosa_file.h"
#include "platform/obm/qxobm.h"
#include "platform/trace/qxldptrace.h"

namespace {

constexpr std::uint32_t kOriginFirst = 1;
constexpr int kAnySubtype = -1;
constexpr int kLastRecord = -2;

void Check(int rc, const char* what) {
    if (rc != 0) throw CQXmmfsError(what, rc);
}

}  // namespace

CQXmmfsFile::~CQXmmfsFile() {
    Abort();
}

bool CQXmmfsFile::bOpen(const char16_t* name, int mode) {
    if (handle_ != 0) Close();
    std::uint32_t access =
        mode == kMmfsModeWrite ? KWosa_kAccessRead | KWosa_kAccessWrite : KWosa_kAccessRead;
    KWosa_tFileHandle h = 0;
    Check(KWosa_FileOpen(name, access, 0, &h), "mmfs open");
    handle_ = h;
    return true;
}

void CQXmmfsFile::Close() {
    if (handle_ == 0) return;
    std::uint32_t h = handle_;
    handle_ = 0;
    Check(KWosa_FileClose(h, 0), "mmfs close");
}

void CQXmmfsFile::Abort() {
    if (handle_ == 0) return;
    KWosa_FileClose(handle_, KWosa_kCloseDiscard);
    handle_ = 0;
}

void CQXmmfsRecordFile::SeekRecord(std::uint32_t number) {
    Check(KWosa_FileRecordFind(handle_, 0, kAnySubtype, number, kOriginFirst), "mmfs seek record");
}

void CQXmmfsRecordFile::CopyRecordTo(CQXmmfsFile& target, std::int16_t subtype, std::int16_t type) {
    int keep = subtype;
    if (subtype < 0) {
        KWosa_tRecInfo info{};
        Check(KWosa_FileRecordGetInfo(handle_, 0, &info), "mmfs record info");
        keep = info.subtype;
    }
    bool replacing = false;
    if (type > 0) {
        int rc =
            KWosa_FileRecordFind(target.Handle(), static_cast<std::uint16_t>(type), keep, 1, kOriginFirst);
        if (rc == 0) {
            // The record before it becomes current: the copy lands in the same place.
            Check(KWosa_FileRecordDelete(target.Handle()), "mmfs record replace");
            replacing = true;
        } else if (rc != KWosa_eFILE_REC_NOT_FOUND) {
            Check(rc, "mmfs target record");
        }
    }
    if (!replacing) {
        // After the last record: the target keeps what it held and gains this one.
        int rc = KWosa_FileRecordFind(target.Handle(), 0, kLastRecord, 1, kOriginFirst);
        if (rc != 0 && rc != KWosa_eFILE_REC_NOT_FOUND) Check(rc, "mmfs target end");
    }
    Check(KWosa_FileRecordCopy(handle_, target.Handle(), 0, keep), "mmfs record copy");
}

CQXMmfsRecordCopy::~CQXMmfsRecordCopy() {
    target_.reset();  // an unclosed target drops its changes
}

void CQXMmfsRecordCopy::Copy(const char16_t* source, const char16_t* target, std::uint32_t record,
                             std::int16_t subtype, std::int16_t type) {
    CQXmmfsRecordFile src;
    src.bOpen(source, kMmfsModeRead);
    if (!target_) {
        target_ = std::make_unique<CQXmmfsRecordFile>();
        target_->bOpen(target, kMmfsModeWrite);
        target_open_ = true;
    }
    src.SeekRecord(record);
    src.CopyRecordTo(*target_, subtype, type);
    src.Close();
}

void CQXMmfsRecordCopy::Abort() {
    if (target_) target_->Abort();
    if (created_) {
        int rc = QXobm_DeleteSystemFile(owner_, kind_, system_file_.c_str());
        if (rc != 0) tracer(0x10000, 0, "CQXMmfsRecordCopy::Abort: system file not deleted (%d)\n", rc);
        created_ = false;
    }
}

void CQXMmfsRecordCopy::Close() {
    if (target_) target_->Close();
}
