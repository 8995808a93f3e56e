// The records and enum types that clients of the backup service exchange with
// its COM object. Records without pointers keep the type library's 32-bit
// layout byte for byte (DO NOT CHANGE: clients read them at these offsets;
// every size and the offsets that follow padding are asserted below). A text
// field of N units holds at most N - 1 UTF-16 units and a 0 unit. Records that
// hold BSTRs or pointers (_SecurityID, _tTagDataByteList) keep their field
// order with this platform's native widths (8-byte pointers): they never leave
// the process.
//
// Thread-safety: plain data.
#pragma once

#include <cstddef>
#include <cstdint>

#include "backup/devices/bk_tape.h"
#include "backup/engine/bk_status.h"
#include "backup/spec/bk_spec.h"
#include "platform/com/com_types.h"

using KWbkp_eDeviceType = std::uint32_t;  // KWbkp_cDEVICE_* of bk_tape.h; 0 = KWbkp_cDEVICE_NONE
inline constexpr std::uint32_t KWbkp_cDEVICE_NONE = 0;
// A second spelling of the same value, so the two names can be compared and mixed freely.
inline constexpr std::uint32_t KWbkp_cDEVICE_REMOTETAPE = KWbkp_cDEVICE_REMOTE_TAPE;

// The fixed underlying type keeps a value at 4 bytes, the width of the int32 field that carries it
// in _tApplicationVersion.
enum eRevisionType : std::int32_t { REVTYPE_NONE = 0, REVTYPE_ALPHA = 1, REVTYPE_NUMERIC = 2 };

// Distinct values, not a set of flags, though several are powers of two: 11 has the bits of 8, 2
// and 1. Compare for equality and do not mask.
enum _QXbkpusr_eSUB_NODE_TYPE : std::int32_t {
    QXbkpusr_cUSER = 0,
    QXbkpusr_cFOLDER = 1,
    QXbkpusr_cMESSAGE = 2,
    QXbkpusr_cGREETINGS = 4,
    QXbkpusr_cPDLS = 8,
    QXbkpusr_cPDLSTEMP = 16,
    QXbkpusr_cUSER_DELETED = 11,
    QXbkpusr_cUSER_NOT_DELETED = 12,
    QXbkpusr_cCUSTOMCOMMANDSFOLDER = 32,
    QXbkpusr_cCUSTOMCOMMANDSFILE = 33,
    QXbkpusr_cPERSONALVERIFICATION = 34,
    QXbkpusr_cADMIN_RIGHTS = 36,
    QXbkpusr_cREMOTENOTIFICATIONS = 38,
};
enum _QXbkpcpt_ePROMPT_TYPE : std::int32_t {
    QXbkpcpt_cCUSTOMER = 0,
    QXbkpcpt_cLANGUAGE = 1,
    QXbkpcpt_cLANGUAGETEMP = 2,
    QXbkpcpt_cLANGUAGESYS = 3,
};
// The numbers match those of _QXbkpvf_eRESTORE_PREF, but the two are separate types, each
// belonging to its own root node record.
enum _QXbkpabd_eRESTORE_PREF : std::int32_t {
    QXbkpabd_cPREF_CREATE_AS_NEW = 10,
    QXbkpabd_cPREF_OVERWRITE = 20,
    QXbkpabd_cPREF_SKIP = 30,
};
enum _QXbkpvf_eRESTORE_PREF : std::int32_t {
    QXbkpvf_cPREF_CREATE_AS_NEW = 10,
    QXbkpvf_cPREF_OVERWRITE = 20,
    QXbkpvf_cPREF_SKIP = 30,
};

// Text field sizes in UTF-16 units (DO NOT CHANGE).
inline constexpr std::size_t kBkNameUnits = 81;
// 65 units take 130 bytes and leave room for 64 units of text.
inline constexpr std::size_t kBkPathUnits = 65;
inline constexpr std::size_t kBkAccountUnits = 257;
inline constexpr std::size_t kBkVersionUnits = 17;
inline constexpr std::size_t kBkDelUserUnits = 256;

// The text takes 34 bytes and the three 16-bit numbers end at 40, already a multiple of 4, so
// enRevisionType follows without padding and the size is 44.
struct _tApplicationVersion {
    char16_t tcFullVersion[kBkVersionUnits];
    std::int16_t nMajorVersion;
    std::int16_t nMinorVersion;
    std::int16_t nRevision;
    std::int32_t enRevisionType;  // eRevisionType
};

// Two 4-byte fields and the 8-byte error record make 16 bytes. The specification embeds it twice,
// so a change of size here moves RestoreStatus there.
struct _tBackupRestoreStatus {
    std::uint32_t enStatus;  // KWbkp_eStatus
    std::int32_t Error;
    _KWbkp_tErr tExtendedErrorInfo;
};

// Each 81-unit text takes 162 bytes. Two of them put the version at 324; its 44 bytes put the next
// text at 368, and two more put nTypeFlag at 692. The seven texts from tcBackupID at 708 end at
// 1842, so 2 bytes of padding bring lElapsedBackupTime to 1844. Four numbers and two 16-byte
// status records then end at 1892.
struct _tBackupSpecification {
    char16_t tcBackupApplicationID[kBkNameUnits];
    char16_t tcBackupApplicationName[kBkNameUnits];
    _tApplicationVersion BackupApplicationVersion;
    char16_t tcBackupSpecificationName[kBkNameUnits];
    char16_t tcBackupSpecificationDesc[kBkNameUnits];
    std::int32_t nTypeFlag;
    std::int32_t IsMasterTemplate;
    std::uint32_t ulEstimatedSize;
    std::int32_t lEstimatedTime;
    char16_t tcBackupID[kBkNameUnits];
    char16_t tcRestoreID[kBkNameUnits];
    char16_t tcBackupDeviceName[kBkNameUnits];
    char16_t tcBackupStartDate[kBkNameUnits];
    char16_t tcBackupEndDate[kBkNameUnits];
    char16_t tcRestoreStartDate[kBkNameUnits];
    char16_t tcRestoreEndDate[kBkNameUnits];
    std::int32_t lElapsedBackupTime;
    std::int32_t lElapsedRestoreTime;
    std::uint32_t ulActualBackupSize;
    std::uint32_t ulActualRestoreSize;
    _tBackupRestoreStatus BackupStatus;
    _tBackupRestoreStatus RestoreStatus;
};

// The name ends at 162 and 2 bytes of padding align DeviceType at 164. The path starts at 168, the
// user name at 298 and the password at 812; that ends at 1326 and is padded to 1328, so that in an
// array the next record's DeviceType is aligned too.
struct _tBackupDevice2 {
    char16_t tcDeviceName[kBkNameUnits];
    KWbkp_eDeviceType DeviceType;
    char16_t tcDevicePath[kBkPathUnits];
    char16_t tcUserName[kBkAccountUnits];
    char16_t tcUserPassword[kBkAccountUnits];  // a secret: only ever read from a client
};

#pragma pack(push, 2)
// Texts only: 162 + 162 + 130 = 454 bytes with an alignment of 2. Records in a list therefore
// follow each other every 454 bytes, with no rounding up to a multiple of 4.
struct _tBackupApplication {
    char16_t tcApplicationID[kBkNameUnits];
    char16_t tcApplicationName[kBkNameUnits];
    char16_t tcPathToApplicationExecutable[kBkPathUnits];
};
#pragma pack(pop)

// The type and the name end at 166, so 2 bytes of padding put enCurrentStatus at 168. Ten 4-byte
// fields from there give 208.
struct _tOperationStatus {
    std::uint32_t enOperationType;  // KWbkp_eOperationType
    char16_t tcOperationName[kBkNameUnits];
    std::uint32_t enCurrentStatus;  // KWbkp_eOperationState
    std::uint32_t ulSizeCompleted;
    std::uint32_t ulSizeTotal;
    std::int32_t lTimeCompleted;
    std::int32_t lTimeTotal;
    std::uint32_t ulItemsCompleted;
    std::uint32_t ulItemsTotal;
    std::uint32_t ulItemsSkipped;
    std::uint32_t ulItemsInError;
    std::uint32_t ulNumberOfErrors;
};

// Two texts end at 324, a multiple of 4, so the four numbers follow without padding and end at
// 340.
struct _tOperationStatistics {
    char16_t tcStartOperationDate[kBkNameUnits];
    char16_t tcEndOperationDate[kBkNameUnits];
    std::int32_t lEstimatedOperationDuration;
    std::int32_t lActualOperationDuration;
    std::uint32_t ulEstimatedSize;
    std::uint32_t ulActualSize;
};

// The caller's security context (native widths: BSTRs).
struct _SecurityID {
    BSTR m_bstrContextID;
    BSTR m_bstrUUID;
    BSTR m_bstrAppId;
};

struct _QXbkp_tDiagnose {
    std::int32_t bIsDiagnose;
    std::int32_t bIsBackup;
};

// 256 units fill 512 bytes exactly, so the flag follows at once and the size is 516.
struct _QXbkpusr_tDelUser {
    char16_t szDelUserName[kBkDelUserUnits];
    std::int32_t bNeedRestore;
};

// Native widths: a pointer.
struct _tTagDataByteList {
    // With 8-byte pointers, 4 bytes of padding follow this count, so the record takes 16 bytes and
    // not the 8 of a 32-bit layout.
    std::int32_t m_lNumBytes;
    std::uint8_t* pByteData;
};

// Padding occurs twice: after szuuid (66 to 68) and after szMsgName (114 to 116). The last two
// texts need none: szMailboxNumber runs from 128 to 190 and szFilter from there to 3692, a
// multiple of 4.
struct _QXbkpusr_tAppTagData {
    char16_t szuuid[33];
    std::int32_t type;  // _QXbkpusr_eSUB_NODE_TYPE
    char16_t szMsgName[21];
    std::int32_t greetings[3];
    char16_t szMailboxNumber[31];
    char16_t szFilter[1751];
};
struct _QXbkpcpt_tAppTagData {
    std::int32_t CustID;
    std::int32_t DravikLangID;
    std::int32_t type;  // _QXbkpcpt_ePROMPT_TYPE
};
// The title runs from 8 to 130, so VolumeID sits at 132 after 2 bytes of padding.
struct _QXbkpabd_tAppTagData {
    std::int32_t CustID;
    std::int32_t AppID;
    char16_t AppTitle[61];
    std::int32_t VolumeID;
};
// VolumeID is unsigned here but signed in _QXbkpabd_tAppTagData; the width is the same, so only
// comparisons and conversions between the two need care.
struct _QXbkpabd_tRootNodeAppTagData {
    std::int32_t RestorePref;  // _QXbkpabd_eRESTORE_PREF
    std::uint32_t VolumeID;
};
// Three numbers and an 82-byte title end at 94; padding puts VolumeID at 96 and the size at 100.
struct _QXbkpvf_tAppTagData {
    std::int32_t CustID;
    std::int32_t VFProfileID;
    std::int32_t VFID;
    char16_t VFTitle[41];
    std::int32_t VolumeID;
};
struct _QXbkpvf_tRootNodeAppTagData {
    std::int32_t RestorePref;  // _QXbkpvf_eRESTORE_PREF
    std::uint32_t VolumeID;
};

// The layouts clients read (DO NOT CHANGE).
static_assert(sizeof(_KWbkp_tErr) == 8);
// When one of these assertions fails, a field's type, order or text size has changed: restore the
// field, since the numbers describe what clients already read.
static_assert(sizeof(_tApplicationVersion) == 44 && offsetof(_tApplicationVersion, nMajorVersion) == 34 &&
              offsetof(_tApplicationVersion, enRevisionType) == 40);
static_assert(sizeof(_tBackupRestoreStatus) == 16 &&
              offsetof(_tBackupRestoreStatus, tExtendedErrorInfo) == 8);
static_assert(sizeof(_tBackupSpecification) == 1892);
static_assert(offsetof(_tBackupSpecification, BackupApplicationVersion) == 324 &&
              offsetof(_tBackupSpecification, tcBackupSpecificationName) == 368 &&
              offsetof(_tBackupSpecification, nTypeFlag) == 692 &&
              offsetof(_tBackupSpecification, tcBackupID) == 708 &&
              offsetof(_tBackupSpecification, tcRestoreEndDate) == 1680 &&
              offsetof(_tBackupSpecification, lElapsedBackupTime) == 1844 &&
              offsetof(_tBackupSpecification, BackupStatus) == 1860 &&
              offsetof(_tBackupSpecification, RestoreStatus) == 1876);
static_assert(sizeof(_tBackupDevice2) == 1328 && offsetof(_tBackupDevice2, DeviceType) == 164 &&
              offsetof(_tBackupDevice2, tcDevicePath) == 168 &&
              offsetof(_tBackupDevice2, tcUserName) == 298 &&
              offsetof(_tBackupDevice2, tcUserPassword) == 812);
static_assert(sizeof(_tBackupApplication) == 454 && alignof(_tBackupApplication) == 2 &&
              offsetof(_tBackupApplication, tcPathToApplicationExecutable) == 324);
static_assert(sizeof(_tOperationStatus) == 208 && offsetof(_tOperationStatus, enCurrentStatus) == 168 &&
              offsetof(_tOperationStatus, ulNumberOfErrors) == 204);
static_assert(sizeof(_tOperationStatistics) == 340 &&
              offsetof(_tOperationStatistics, lEstimatedOperationDuration) == 324);
static_assert(sizeof(_QXbkp_tDiagnose) == 8);
static_assert(sizeof(_QXbkpusr_tDelUser) == 516 && offsetof(_QXbkpusr_tDelUser, bNeedRestore) == 512);
static_assert(sizeof(_QXbkpusr_tAppTagData) == 3692 && offsetof(_QXbkpusr_tAppTagData, type) == 68 &&
              offsetof(_QXbkpusr_tAppTagData, szMsgName) == 72 &&
              offsetof(_QXbkpusr_tAppTagData, greetings) == 116 &&
              offsetof(_QXbkpusr_tAppTagData, szMailboxNumber) == 128 &&
              offsetof(_QXbkpusr_tAppTagData, szFilter) == 190);
static_assert(sizeof(_QXbkpcpt_tAppTagData) == 12);
static_assert(sizeof(_QXbkpabd_tAppTagData) == 136 && offsetof(_QXbkpabd_tAppTagData, VolumeID) == 132);
static_assert(sizeof(_QXbkpabd_tRootNodeAppTagData) == 8 && sizeof(_QXbkpvf_tRootNodeAppTagData) == 8);
static_assert(sizeof(_QXbkpvf_tAppTagData) == 100 && offsetof(_QXbkpvf_tAppTagData, VolumeID) == 96);
// Counted in pointers, because this record has native widths: three BSTRs without padding, 24
// bytes when pointers take 8.
static_assert(sizeof(_SecurityID) == 3 * sizeof(void*));
