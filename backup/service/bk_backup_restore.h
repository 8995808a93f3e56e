// CQXBackupRestore: the one COM class of the backup service (coclass
// BackupRestore). A client creates it by ProgID, calls Init, which binds it to
// the process's engine, and then manages definitions and operations through
// IQXBackupRestore2/3 (bk_com_interfaces.h). The object answers, in this
// order: the two declared interfaces and the two extension interfaces (one
// table), IConnectionPointContainer (no connection points), IMarshal (the
// aggregated free-threaded marshaler), ISupportErrorInfo, and the interfaces of
// the aggregated outside specification, node and collection objects when
// their classes are registered (this system registers none of them).
//
// Every method of slots 3 to 39, and the extended backup request, first asks the verifier (bk_security.h): a
// refused caller gets E_ACCESSDENIED and nothing is touched. A method other
// than Init called before Init fails (41814, "Init has not been called on this
// object.") without touching anything. The two deleted-user methods answer
// E_NOTIMPL in this build.
//
// Thread-safety: free-threaded; the object keeps no lock of its own (the file
// methods run unserialised; the last writer of a definition wins).
// Ownership: the object owns its aggregated inner objects; the engine is the
// process's and is never deleted here.
#pragma once

#include <atomic>
#include <memory>

#include "backup/service/bk_com_interfaces.h"
#include "backup/service/bk_host_facts.h"
#include "backup/service/bk_security.h"

class BKBackApp;

namespace qx::com {
class ModuleLock;
}

// Modes of CheckBackupDevice.
inline constexpr int kBkCheckExisting = 0;  // an existing file of the name is expected
inline constexpr int kBkCheckNew = 1;       // the name must be new
inline constexpr int kBkCheckVerify = 2;    // verification only

// What an object is built with: the engine's source, the verifier and the host
// facts (all borrowed; they outlive every object), and the library's lock.
struct BKServiceContext {
    BKBackApp* (*engine)() = nullptr;
    BKSecurityVerifier* verifier = nullptr;
    BKHostFacts* host = nullptr;
    qx::com::ModuleLock* lock = nullptr;
};

class CQXBackupRestore final : public IQXBackupRestoreExt,
                               public ISupportErrorInfo,
                               public IConnectionPointContainer {
  public:
    // The class factory's creation: the object on "context", queried for
    // "iid". Aggregation is refused (CLASS_E_NOAGGREGATION).
    static HRESULT Create(const BKServiceContext& context, IUnknown* outer, REFIID iid, void** out);

    // ---- IUnknown (every base's)
    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override;
    ULONG Release() override;

    // ---- ISupportErrorInfo
    HRESULT InterfaceSupportsErrorInfo(REFIID iid) override;
    // ---- IConnectionPointContainer
    HRESULT EnumConnectionPoints(IEnumConnectionPoints** out) override;
    HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** out) override;

    // ---- IQXBackupRestore2
    HRESULT GetBackupSpecificationList(_SID sid, BSTR app_id, LONG* size,
                                       _tBackupSpecification** list) override;
    HRESULT GetBackupSpecification(_SID sid, BSTR name, _tBackupSpecification** spec) override;
    HRESULT GetBackupSpecificationEx(_SID sid, BSTR name, LONG* size, _tBackupSpecification** list) override;
    HRESULT AddBackupSpecification(_SID sid, _tBackupSpecification* spec) override;
    HRESULT DeleteBackupSpecification(_SID sid, BSTR name) override;
    HRESULT GetBackupDeviceList(_SID sid, LONG* size, _tBackupDevice2** list) override;
    HRESULT GetBackupDevice(_SID sid, BSTR name, _tBackupDevice2** device) override;
    HRESULT GetBackupDeviceEx(_SID sid, BSTR name, LONG* size, _tBackupDevice2** list) override;
    HRESULT AddBackupDevice(_SID sid, _tBackupDevice2* device) override;
    HRESULT DeleteBackupDevice(_SID sid, BSTR name) override;
    HRESULT GetBackupApplicationList(_SID sid, LONG* size, _tBackupApplication** list) override;
    HRESULT GetBackupApplication(_SID sid, BSTR id, _tBackupApplication** app) override;
    HRESULT GetBackupDeviceDirectoryAsync(_SID sid, _tBackupDevice2* device) override;
    HRESULT QueryBackupDeviceDirectory(_SID sid, _tBackupDevice2* device, BSTR app_id, LONG* size,
                                       _tBackupSpecification** list, LONG* more_to_come) override;
    HRESULT GetBackupDeviceDirectoryItem(_SID sid, _tBackupDevice2* device, BSTR operation_id,
                                         _tBackupSpecification** spec) override;
    HRESULT GetBackupDeviceDirectoryItemAsync(_SID sid, _tBackupDevice2* device, BSTR operation_id) override;
    HRESULT GetOperationHistory(_SID sid, BSTR app_id, LONG is_backup, LONG* size,
                                _tBackupSpecification** list) override;
    HRESULT GetDetailedOperationHistory(_SID sid, BSTR operation_id, LONG is_backup,
                                        _tBackupSpecification** spec) override;
    HRESULT InitiateBackupOperation(_SID sid, _tBackupSpecification* spec, _tBackupDevice2* device,
                                    LONG auto_format, LONG overwrite) override;
    HRESULT InitiateRestoreAllOperation(_SID sid, BSTR operation_id, _tBackupDevice2* device,
                                        LONG is_system_restore) override;
    HRESULT GetOperationStatus(_SID sid, _tOperationStatus** status) override;
    HRESULT CancelOperation(_SID sid) override;
    HRESULT FormatTape(_SID sid, _tBackupDevice2* device) override;
    HRESULT EraseTape(_SID sid, _tBackupDevice2* device) override;
    HRESULT RetensionTape(_SID sid, _tBackupDevice2* device) override;
    HRESULT AddBackupApplication(_SID sid, _tBackupApplication* app) override;
    HRESULT DeleteBackupApplication(_SID sid, BSTR id) override;
    HRESULT GetLastError(_SID sid, _KWbkp_tErr* error) override;
    HRESULT Init(_SID sid) override;
    HRESULT GetBackedUpItemsFromDisk(_SID sid, _tBackupDevice2* device, LONG* size,
                                     char16_t (**items)[50]) override;
    HRESULT GetDeletedUsersList(_SID sid, _tBackupDevice2* device, BSTR operation_id, LONG* size,
                                _QXbkpusr_tDelUser** list) override;
    HRESULT RestoreDeletedUsersList(_SID sid, _tBackupDevice2* device, BSTR operation_id, LONG size,
                                    _QXbkpusr_tDelUser** list) override;
    HRESULT GetBSpecListFromRemoteDisk(_SID sid, BSTR app_id, _tBackupDevice2* device, LONG* size,
                                       _tBackupSpecification** list) override;
    HRESULT CheckBackupDeviceReady(_SID sid, _tBackupDevice2* device) override;
    // ---- IQXBackupRestore3
    HRESULT SetTapeRetension(_SID sid, LONG retension) override;
    HRESULT EditBackupDevice(_SID sid, BSTR previous_name, _tBackupDevice2* device) override;
    HRESULT VerifyBackupDevice(_SID sid, _tBackupDevice2* device, LONG* good_device) override;
    // ---- the extension interfaces
    HRESULT GetExtensionFlagA(LONG* out) override;
    HRESULT InitiateBackupOperationEx(_SID sid, _tBackupSpecification* spec, _tBackupDevice2* device,
                                      LONG auto_format, LONG overwrite, LONG cycle, BSTR cycle_name) override;
    HRESULT GetExtensionFlagB(LONG* out) override;

    // ---- internal operations
    // 0 when "device" may be stored or used in "mode"; else E_FAIL with the
    // thread's error object and *code, *text (when given) describing the rule
    // that failed. Leaves no file behind.
    HRESULT CheckBackupDevice(const _tBackupDevice2* device, int mode, std::uint32_t* code = nullptr,
                              BKString* text = nullptr);
    // Writes the record's definition under a temporary name and renames it
    // into place. "keep_password_of": when the record's password is empty, the
    // password stored in this file is kept (null: none). 0 or 41806 with *text.
    int WriteDeviceFile(const _tBackupDevice2* device, BKString* text,
                        const BKString* keep_password_of = nullptr);
    int DeleteDeviceFile(const BKString& name, BKString* text);
    // The readiness test of "device" before a job or a query touches it: a
    // disk's share connects and takes a file; the local tape drive opens and
    // reports its medium (one retry after the "TapeMediaWaitMs" setting, 30000
    // by default); a remote tape is not tested. S_OK, or E_FAIL with the
    // thread's error object and *code, *text (when given).
    HRESULT QueryBackupDeviceBeforeStart(const _tBackupDevice2* device, std::uint32_t* code = nullptr,
                                         BKString* text = nullptr);
    BKBackApp* Engine() const { return m_pEngine; }

  private:
    explicit CQXBackupRestore(const BKServiceContext& context);
    ~CQXBackupRestore();
    HRESULT FinalConstruct();
    void FinalRelease();
    // E_ACCESSDENIED, or S_OK for an entitled caller.
    HRESULT Admit(const _SecurityID& sid);
    // Fails through the frame when Init has not bound the engine.
    BKBackApp* RequireEngine();
    HRESULT NotBuiltHere(const _SecurityID& sid);
    enum class TapeJob { kFormat, kErase, kRetension };
    // Format and erase run at once and give the slot back; a retension started
    // leaves it to the worker.
    HRESULT RunTapeJob(const _SecurityID& sid, _tBackupDevice2* device, TapeJob job);
    BKString DevicePath(const BKString& name) const;

    std::atomic<ULONG> refs_{0};
    BKServiceContext context_;
    IUnknown* m_pUnkMarshaler = nullptr;
    IUnknown* m_pUnkSpecification = nullptr;
    IUnknown* m_pUnkNode = nullptr;
    IUnknown* m_pUnkCollection = nullptr;
    std::atomic<BKBackApp*> m_pEngine{nullptr};
};

namespace qx::backup::service {
// The registration of the class: the ProgID keys and the class key (the class
// key is removed whole first), with "library_path" as InprocServer32 and the
// type library's keys. 0 or a Windows error.
LSTATUS RegisterBackupRestore(const std::u16string& library_path);
// Removes the ProgID keys and everything under the class key but the key
// itself, and the type library's keys. 0 or a Windows error.
LSTATUS UnregisterBackupRestore();
}  // namespace qx::backup::service
