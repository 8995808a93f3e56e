#include "platform/obm/qxobm.h"

#include <cstring>
#include <ctime>
#include <string>

#include "platform/mmfs/kwosa_file.h"
#include "platform/mmfs/mmfs_admin.h"
#include "platform/text/text.h"

namespace {

constexpr std::uint32_t kSystemCategory = 1000;  // not a message folder: no message callbacks

void SetName(KWosa_tFileInfo& info, std::u16string_view name) {
    char16_t buf[KWosa_kNameChars] = {};
    qx::text::CopyBounded(buf, KWosa_kNameChars, name);
    std::memcpy(reinterpret_cast<char*>(&info) + offsetof(KWosa_tFileInfo, name), buf, sizeof buf);
}

// Opens cabinet "parent\name", making it first when it is missing. Two
// processes that make it at once both end up with the one cabinet.
int OpenOrMake(const std::u16string& parent, const std::u16string& name, std::uint32_t access,
               KWosa_tCabHandle* cab) {
    std::u16string path = parent + u"\\" + name;
    int rc = KWosa_FileCabinetOpen(path.c_str(), access, 0, KWosa_NilClientID, cab);
    if (rc != KWosa_eFILE_NOT_FOUND) return rc;
    KWosa_tCabHandle p = KWosa_NilCabHandle;
    rc = KWosa_FileCabinetOpen(parent.c_str(), KWosa_kAccessRead, 0, KWosa_NilClientID, &p);
    if (rc != 0) return rc;
    KWosa_tFileInfo info = KWosa_NilFileInfo;
    SetName(info, name);
    info.attributes = kSystemCategory;
    info.creationTime = static_cast<std::uint32_t>(::time(nullptr));
    rc = KWosa_FileCabinetCreate(p, 0, KWosa_NilClientID, &info);
    KWosa_FileCabinetClose(p, 0);
    if (rc != 0 && rc != KWosa_eDUPLICATE_NAME) return rc;
    return KWosa_FileCabinetOpen(path.c_str(), access, 0, KWosa_NilClientID, cab);
}

std::u16string Customer(std::uint32_t customer) {
    return u"cust" + qx::text::FormatUInt(customer);
}

}  // namespace

extern "C" {

int QXobm_CreateSystemFile(std::uint32_t customer, std::uint32_t kind, char16_t* id) {
    if (!id || kind > kObmMaxKind) return KWosa_eINVALID_ARG;
    id[0] = 0;
    auto volumes = qx::mmfs::ListVolumes();
    if (volumes.empty()) return KWosa_eNO_VOLUME;
    std::u16string volume = u"_F" + qx::text::FormatUInt(volumes.front());
    KWosa_tCabHandle system = KWosa_NilCabHandle, cab = KWosa_NilCabHandle;
    int rc = OpenOrMake(volume, u"system", KWosa_kAccessRead, &system);
    if (rc != 0) return rc;
    KWosa_FileCabinetClose(system, 0);
    rc = OpenOrMake(volume + u"\\system", Customer(customer), KWosa_kAccessWrite, &cab);
    if (rc != 0) return rc;
    KWosa_tFileHandle file = KWosa_NilFileHandle;
    rc = KWosa_FileCreate(volume.c_str(), KWosa_kAccessWrite, &file);
    KWosa_tFileInfo info = KWosa_NilFileInfo;
    if (rc == 0) rc = KWosa_FileRecordCreate(file, kObmAudioRecordType, 2, 0, nullptr, 0);
    if (rc == 0) rc = KWosa_FileGetInfo(file, 0x27, &info);
    char16_t name[KWosa_kFIDNameChars] = {};
    if (rc == 0) {
        KWosa_tFID fid = info.fid;
        rc = KWosa_FileEncodeFID(8, u"", u"", u"", &fid, 0, 0, 0, 0, 0, name);
    }
    if (rc == 0) {
        KWosa_tFileInfo entry = KWosa_NilFileInfo;
        // The entry name carries the kind, so an operator's listing tells the files apart.
        SetName(entry, u"k" + qx::text::FormatUInt(kind) + std::u16string(name + 2));
        entry.creationTime = entry.changeTime = static_cast<std::uint32_t>(::time(nullptr));
        rc = KWosa_FileAdd(cab, file, &entry, 0);
    }
    if (file != KWosa_NilFileHandle) {
        int close_rc = KWosa_FileClose(file, rc == 0 ? 0 : KWosa_kCloseDiscard);
        if (rc == 0) rc = close_rc;
    }
    KWosa_FileCabinetClose(cab, 0);
    if (rc == 0) qx::text::CopyBounded(id, kObmIdChars, name);
    return rc;
}

int QXobm_DeleteSystemFile(std::uint32_t customer, std::uint32_t kind, const char16_t* id) {
    (void)kind;
    if (!id) return KWosa_eINVALID_ARG;
    std::uint16_t volume = 0;
    KWosa_tFID fid = KWosa_NilFID;
    int rc = KWosa_FileSplitFID(id, &volume, &fid);
    if (rc != 0) return rc;
    std::u16string path = u"_F" + qx::text::FormatUInt(volume) + u"\\system\\" + Customer(customer);
    KWosa_tCabHandle cab = KWosa_NilCabHandle;
    rc = KWosa_FileCabinetOpen(path.c_str(), KWosa_kAccessWrite, 0, KWosa_NilClientID, &cab);
    if (rc != 0) return rc;
    KWosa_tFileInfo info = KWosa_NilFileInfo;
    info.fid = fid;
    rc = KWosa_FileRemove(cab, KWosa_NilFileHandle, &info, 0);
    KWosa_FileCabinetClose(cab, 0);
    return rc;
}

}  // extern "C"
