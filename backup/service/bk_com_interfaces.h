// The backup service's COM class and interfaces as clients call them: the
// identities, and the method table in binary order (slots 0 to 2 IUnknown, 3 to
// 36 IQXBackupRestore2, 37 to 39 IQXBackupRestore3, 40 to 42 the extension
// interfaces, which are the same table). DO NOT REORDER: the slot of a method
// is its binary identity.
//
// Every method of slots 3 to 39 takes the caller's _SecurityID first and
// returns S_OK, E_FAIL with the thread's error object described "code#text",
// E_ACCESSDENIED for a caller that is not entitled, or E_NOTIMPL for an
// operation this build does not serve. Blocks handed out are CoTaskMemAlloc'd;
// the caller frees them with CoTaskMemFree.
//
// Thread-safety: the class is free-threaded: any thread may call any method.
#pragma once

#include "backup/service/bk_com_records.h"
#include "platform/win/win_types.h"

// The only class that DllGetClassObject hands out a factory for; any other CLSID gets
// CLASS_E_CLASSNOTAVAILABLE.
inline constexpr CLSID CLSID_BackupRestore = {
    0x75BE62D3, 0xAA49, 0x41EC, {0x8A, 0x9F, 0xED, 0x85, 0x57, 0x0C, 0xBA, 0x0E}};
inline constexpr GUID LIBID_QXVAULTSRVLib = {
    0x3D8F38C3, 0x0D04, 0x11D5, {0xB1, 0x1F, 0x00, 0xC0, 0x4F, 0x50, 0xFC, 0xA7}};
inline constexpr IID IID_IQXBackupRestore2 = {
    0xC7B04986, 0x135A, 0x4340, {0x9D, 0x22, 0xF3, 0xFB, 0x5A, 0xEC, 0xBE, 0x6A}};
inline constexpr IID IID_IQXBackupRestore3 = {
    0x721A312F, 0xA2F0, 0x4DF6, {0x96, 0x1E, 0x7C, 0x77, 0x42, 0x90, 0x2A, 0x00}};
inline constexpr IID IID_IQXBackupRestoreExtA = {
    0x518F2CE8, 0xD10B, 0x440D, {0xAD, 0xF9, 0xBB, 0x84, 0xB5, 0xA9, 0x41, 0x73}};
inline constexpr IID IID_IQXBackupRestoreExtB = {
    0x1B646871, 0x4CC9, 0x4DEB, {0x91, 0x52, 0x3B, 0x57, 0x66, 0x4E, 0x9A, 0x96}};
inline constexpr IID IID_IQXBRSpecification = {
    0x34796C51, 0x3D80, 0x11D5, {0xB1, 0x2C, 0x00, 0xC0, 0x4F, 0x50, 0xFC, 0xA7}};
inline constexpr IID IID_IQXBRSpecificationExt = {
    0x882F571B, 0xC669, 0x4DC5, {0x94, 0x01, 0x70, 0x57, 0x6D, 0x62, 0x89, 0xC3}};
inline constexpr IID IID_IQXBRNode = {
    0xA18709F3, 0x38BF, 0x11D5, {0xB1, 0x2C, 0x00, 0xC0, 0x4F, 0x50, 0xFC, 0xA7}};
inline constexpr IID IID_IQXBRCollection = {
    0xE29E6173, 0x3983, 0x11D5, {0xB1, 0x2C, 0x00, 0xC0, 0x4F, 0x50, 0xFC, 0xA7}};
inline constexpr IID DIID__IQXBackupRestoreEvents = {
    0x3D8F38D6, 0x0D04, 0x11D5, {0xB1, 0x1F, 0x00, 0xC0, 0x4F, 0x50, 0xFC, 0xA7}};
inline constexpr IID DIID__IQXBRNodeEvents = {
    0xA18709F5, 0x38BF, 0x11D5, {0xB1, 0x2C, 0x00, 0xC0, 0x4F, 0x50, 0xFC, 0xA7}};

// The ".1" names one version of the class; the name below, without it, is the version-independent
// form that COM registration pairs with it.
inline constexpr const char16_t* kBkProgId = u"Quorvane.BackupRestore2.1";
inline constexpr const char16_t* kBkProgIdIndependent = u"Quorvane.BackupRestore2";

using _SID = _SecurityID;

// Slots follow declaration order, so a method's number can be counted from here:
// GetBackupSpecificationList is 3, GetBackupApplicationList 13, CheckBackupDeviceReady 36. A
// virtual destructor or a method inserted in the middle would shift every slot behind it, so
// additions belong at the end of a further derived interface. Parameter types are just as fixed,
// since callers are compiled against them.
struct IQXBackupRestore2 : IUnknown {
    // An empty app_id selects the specifications of all applications; otherwise ids are compared
    // without regard to case. *list is one block of *size records, freed with a single call.
    // Finding nothing is E_FAIL, not S_OK with a size of 0.
    virtual HRESULT GetBackupSpecificationList(_SID sid, BSTR app_id, LONG* size,
                                               _tBackupSpecification** list) = 0;
    virtual HRESULT GetBackupSpecification(_SID sid, BSTR name, _tBackupSpecification** spec) = 0;
    // The lookup of GetBackupSpecification in list form: the name selects one specification, so
    // *size is 1 on success.
    virtual HRESULT GetBackupSpecificationEx(_SID sid, BSTR name, LONG* size,
                                             _tBackupSpecification** list) = 0;
    virtual HRESULT AddBackupSpecification(_SID sid, _tBackupSpecification* spec) = 0;
    virtual HRESULT DeleteBackupSpecification(_SID sid, BSTR name) = 0;
    virtual HRESULT GetBackupDeviceList(_SID sid, LONG* size, _tBackupDevice2** list) = 0;
    virtual HRESULT GetBackupDevice(_SID sid, BSTR name, _tBackupDevice2** device) = 0;
    virtual HRESULT GetBackupDeviceEx(_SID sid, BSTR name, LONG* size, _tBackupDevice2** list) = 0;
    virtual HRESULT AddBackupDevice(_SID sid, _tBackupDevice2* device) = 0;
    virtual HRESULT DeleteBackupDevice(_SID sid, BSTR name) = 0;
    // All or nothing: one unreadable definition file fails the whole call, whereas
    // GetBackupSpecificationList skips such files.
    virtual HRESULT GetBackupApplicationList(_SID sid, LONG* size, _tBackupApplication** list) = 0;
    virtual HRESULT GetBackupApplication(_SID sid, BSTR id, _tBackupApplication** app) = 0;
    virtual HRESULT GetBackupDeviceDirectoryAsync(_SID sid, _tBackupDevice2* device) = 0;
    virtual HRESULT QueryBackupDeviceDirectory(_SID sid, _tBackupDevice2* device, BSTR app_id, LONG* size,
                                               _tBackupSpecification** list, LONG* more_to_come) = 0;
    virtual HRESULT GetBackupDeviceDirectoryItem(_SID sid, _tBackupDevice2* device, BSTR operation_id,
                                                 _tBackupSpecification** spec) = 0;
    virtual HRESULT GetBackupDeviceDirectoryItemAsync(_SID sid, _tBackupDevice2* device,
                                                      BSTR operation_id) = 0;
    virtual HRESULT GetOperationHistory(_SID sid, BSTR app_id, LONG is_backup, LONG* size,
                                        _tBackupSpecification** list) = 0;
    virtual HRESULT GetDetailedOperationHistory(_SID sid, BSTR operation_id, LONG is_backup,
                                                _tBackupSpecification** spec) = 0;
    virtual HRESULT InitiateBackupOperation(_SID sid, _tBackupSpecification* spec, _tBackupDevice2* device,
                                            LONG auto_format, LONG overwrite) = 0;
    virtual HRESULT InitiateRestoreAllOperation(_SID sid, BSTR operation_id, _tBackupDevice2* device,
                                                LONG is_system_restore) = 0;
    virtual HRESULT GetOperationStatus(_SID sid, _tOperationStatus** status) = 0;
    virtual HRESULT CancelOperation(_SID sid) = 0;
    virtual HRESULT FormatTape(_SID sid, _tBackupDevice2* device) = 0;
    virtual HRESULT EraseTape(_SID sid, _tBackupDevice2* device) = 0;
    virtual HRESULT RetensionTape(_SID sid, _tBackupDevice2* device) = 0;
    // Fails with code 41819 when a definition with both the same id and the same name exists
    // already.
    virtual HRESULT AddBackupApplication(_SID sid, _tBackupApplication* app) = 0;
    virtual HRESULT DeleteBackupApplication(_SID sid, BSTR id) = 0;
    // Inside the implementing class this name hides the Win32 function, so method bodies there
    // must write ::GetLastError() to reach the thread's last error.
    virtual HRESULT GetLastError(_SID sid, _KWbkp_tErr* error) = 0;
    virtual HRESULT Init(_SID sid) = 0;
    // *items points to rows of 50 UTF-16 units, 100 bytes each: row i is (*items)[i], so row 1
    // begins 100 bytes into the block.
    virtual HRESULT GetBackedUpItemsFromDisk(_SID sid, _tBackupDevice2* device, LONG* size,
                                             char16_t (**items)[50]) = 0;
    virtual HRESULT GetDeletedUsersList(_SID sid, _tBackupDevice2* device, BSTR operation_id, LONG* size,
                                        _QXbkpusr_tDelUser** list) = 0;
    // The size goes in by value here, so the call cannot change the caller's count; the list keeps
    // the double pointer of GetDeletedUsersList.
    virtual HRESULT RestoreDeletedUsersList(_SID sid, _tBackupDevice2* device, BSTR operation_id, LONG size,
                                            _QXbkpusr_tDelUser** list) = 0;
    virtual HRESULT GetBSpecListFromRemoteDisk(_SID sid, BSTR app_id, _tBackupDevice2* device, LONG* size,
                                               _tBackupSpecification** list) = 0;
    virtual HRESULT CheckBackupDeviceReady(_SID sid, _tBackupDevice2* device) = 0;
};

// Derives from IQXBackupRestore2 so that its three methods land on slots 37 to 39 and a pointer to
// it also serves callers that know only the older table.
struct IQXBackupRestore3 : IQXBackupRestore2 {
    virtual HRESULT SetTapeRetension(_SID sid, LONG retension) = 0;
    virtual HRESULT EditBackupDevice(_SID sid, BSTR previous_name, _tBackupDevice2* device) = 0;
    virtual HRESULT VerifyBackupDevice(_SID sid, _tBackupDevice2* device, LONG* good_device) = 0;
};

// IQXBackupRestoreExtA and IQXBackupRestoreExtB: the same table going on.
struct IQXBackupRestoreExt : IQXBackupRestore3 {
    // Slot 40. It takes no _SecurityID, unlike the methods of slots 3 to 39, so the call itself
    // carries no caller identity to check.
    virtual HRESULT GetExtensionFlagA(LONG* out) = 0;
    // Slot 41. The parameters of InitiateBackupOperation in the same order, followed by cycle and
    // cycle_name. Being a method of its own, it leaves the signature at slot 21 as older callers
    // know it.
    virtual HRESULT InitiateBackupOperationEx(_SID sid, _tBackupSpecification* spec, _tBackupDevice2* device,
                                              LONG auto_format, LONG overwrite, LONG cycle,
                                              BSTR cycle_name) = 0;
    virtual HRESULT GetExtensionFlagB(LONG* out) = 0;
};
