/*
 * Implements the COM object through which clients reach the shared backup engine. Create builds it
 * together with three optional outside objects and a free-threaded marshaler, and QueryInterface
 * forwards their interfaces to them. Methods that take a sid verify it before any other work can
 * fail. Init then binds the object to the engine, and calls that need the engine fail until that
 * has happened. All objects share one engine, so binding and loading its data paths are serialised
 * by a single mutex.
 */
#include "backup/service/bk_backup_restore.h"

#include <mutex>
#include <new>

#include "backup/engine/bk_back_app.h"
#include "backup/service/bk_com_frame.h"
#include "platform/com/com.h"
#include "platform/com/com_server.h"
#include "platform/win/fs/files.h"

namespace {

// The outside objects aggregated at creation, in this order.
constexpr const char16_t* kSpecificationProgId = u"Quorvane.QXBRSpecification2";
constexpr const char16_t* kNodeProgId = u"Quorvane.QXBRNode2";
constexpr const char16_t* kCollectionProgId = u"Quorvane.QXBRCollection2";

constexpr int kDriveLetters = 26;

// Objects bind to the one engine one at a time: the engine's trace start and
// drive table are not made for two first calls at once.
std::mutex g_binding;

// COM requires IID_IUnknown when an outer object is given. The result is the inner object's own
// IUnknown, which does not forward to the outer one; the caller owns this reference, and
// FinalRelease gives it back.
IUnknown* CreateAggregated(const char16_t* progid, IUnknown* outer) {
    CLSID clsid{};
    if (FAILED(CLSIDFromProgID(progid, &clsid))) return nullptr;
    IUnknown* inner = nullptr;
    if (FAILED(CoCreateInstance(clsid, outer, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&inner))))
        return nullptr;
    return inner;
}

}  // namespace

// Each living object holds one lock on the server, released in the destructor, so creation and
// destruction must stay paired.
CQXBackupRestore::CQXBackupRestore(const BKServiceContext& context) : context_(context) {
    if (context_.lock) context_.lock->Lock();
}

CQXBackupRestore::~CQXBackupRestore() {
    if (context_.lock) context_.lock->Unlock();
}

HRESULT CQXBackupRestore::Create(const BKServiceContext& context, IUnknown* outer, REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    auto* obj = new (std::nothrow) CQXBackupRestore(context);
    if (!obj) return E_OUTOFMEMORY;
    // A reference of its own while the hook aggregates: the inner objects may
    // count on it.
    obj->AddRef();
    HRESULT hr = obj->FinalConstruct();
    // On success the reference from QueryInterface keeps the object alive after the Release below.
    // If construction or the query failed, that Release ends the object and frees whatever
    // FinalConstruct had already created.
    if (SUCCEEDED(hr)) hr = obj->QueryInterface(iid, out);
    obj->Release();
    return hr;
}

HRESULT CQXBackupRestore::FinalConstruct() {
    m_pUnkMarshaler = nullptr;
    IUnknown* self = static_cast<IQXBackupRestoreExt*>(this);
    // Outside objects that are not registered, or fail, leave their members null.
    m_pUnkSpecification = CreateAggregated(kSpecificationProgId, self);
    m_pUnkNode = CreateAggregated(kNodeProgId, self);
    m_pUnkCollection = CreateAggregated(kCollectionProgId, self);
    // Only the marshaler decides the result, so creation succeeds even when all three outside
    // objects are absent.
    return CoCreateFreeThreadedMarshaler(self, &m_pUnkMarshaler);
}

void CQXBackupRestore::FinalRelease() {
    for (IUnknown** p : {&m_pUnkSpecification, &m_pUnkNode, &m_pUnkCollection, &m_pUnkMarshaler}) {
        if (*p) (*p)->Release();
        *p = nullptr;
    }
}

HRESULT CQXBackupRestore::QueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    // The object has several interface bases, so IUnknown must come from the same one each time:
    // COM compares these pointers to tell whether two interfaces belong to one object.
    if (iid == IID_IUnknown || iid == IID_IQXBackupRestore2 || iid == IID_IQXBackupRestore3 ||
        iid == IID_IQXBackupRestoreExtA || iid == IID_IQXBackupRestoreExtB) {
        *out = static_cast<IQXBackupRestoreExt*>(this);
    } else if (iid == IID_IConnectionPointContainer) {
        *out = static_cast<IConnectionPointContainer*>(this);
    } else if (iid == IID_IMarshal) {
        return m_pUnkMarshaler ? m_pUnkMarshaler->QueryInterface(iid, out) : E_NOINTERFACE;
    } else if (iid == IID_ISupportErrorInfo) {
        *out = static_cast<ISupportErrorInfo*>(this);
    } else if (iid == IID_IQXBRSpecification || iid == IID_IQXBRSpecificationExt) {
        // Without the inner object the interface is simply not offered, so clients have to expect
        // E_NOINTERFACE here.
        return m_pUnkSpecification ? m_pUnkSpecification->QueryInterface(iid, out) : E_NOINTERFACE;
    } else if (iid == IID_IQXBRNode) {
        return m_pUnkNode ? m_pUnkNode->QueryInterface(iid, out) : E_NOINTERFACE;
    } else if (iid == IID_IQXBRCollection) {
        return m_pUnkCollection ? m_pUnkCollection->QueryInterface(iid, out) : E_NOINTERFACE;
    } else {
        return E_NOINTERFACE;
    }
    // Forwarded queries have returned before this point. An aggregated object counts such a
    // reference on the outer object itself, and adding one here would count it twice.
    AddRef();
    return S_OK;
}

ULONG CQXBackupRestore::AddRef() {
    return refs_.fetch_add(1) + 1;
}

ULONG CQXBackupRestore::Release() {
    // The new count is kept in a local because refs_ no longer exists after the delete. With the
    // count put back to 1, an inner object's AddRef and Release go to 2 and back to 1; from 0 they
    // would reach 0 again and start a second destruction.
    const ULONG n = refs_.fetch_sub(1) - 1;
    if (n == 0) {
        // Inner objects may call back while they go; keep the count up meanwhile.
        refs_.store(1);
        FinalRelease();
        delete this;
    }
    return n;
}

HRESULT CQXBackupRestore::InterfaceSupportsErrorInfo(REFIID iid) {
    return iid == IID_IQXBackupRestore2 || iid == IID_IQXBackupRestore3 ? S_OK : S_FALSE;
}

HRESULT CQXBackupRestore::EnumConnectionPoints(IEnumConnectionPoints** out) {
    return qx::com::EnumNoConnectionPoints(out);
}

HRESULT CQXBackupRestore::FindConnectionPoint(REFIID iid, IConnectionPoint** out) {
    return qx::com::NoConnectionPoint(iid, out);
}

// A context without a verifier refuses every caller, with the same code as a failed check.
HRESULT CQXBackupRestore::Admit(const _SecurityID& sid) {
    if (!context_.verifier || !context_.verifier->Verify(sid)) return E_ACCESSDENIED;
    return S_OK;
}

// Callers use the result without a null test and run inside a BKComFrame body, where the failure
// is reported.
BKBackApp* CQXBackupRestore::RequireEngine() {
    BKBackApp* engine = m_pEngine.load();
    if (!engine) BK_COM_FAIL(kBkUnexpected, BKString(u"Init has not been called on this object."));
    return engine;
}

HRESULT CQXBackupRestore::NotBuiltHere(const _SecurityID& sid) {
    // Access is checked first, so a caller that is not admitted does not learn that the call is
    // not implemented.
    if (Admit(sid) != S_OK) return E_ACCESSDENIED;
    return E_NOTIMPL;
}

// ---- Init, GetLastError and the flags

HRESULT CQXBackupRestore::Init(_SID sid) {
    if (Admit(sid) != S_OK) return E_ACCESSDENIED;
    return BKComFrame(__FILE__, __LINE__, [&] {
        // A second Init on the same object skips the binding, and with it the drive scan and the
        // cancel reset, but still reloads the data paths.
        BKBackApp* engine = m_pEngine.load();
        if (!engine) {
            std::lock_guard<std::mutex> lock(g_binding);
            engine = context_.engine ? context_.engine() : nullptr;
            if (!engine) BK_COM_FAIL(kBkUnexpected, BKString(u"The backup engine is not available."));
            engine->StartTrace();
            std::uint32_t* sizes = engine->m_dwBytesPerSector;
            // Index 0 is A and index 2 is C. All entries are cleared first, so a letter without a
            // usable drive reads 0 instead of a size from an earlier scan.
            for (int i = 0; i < kDriveLetters; ++i) sizes[i] = 0;
            for (int i = 0; i < kDriveLetters; ++i) {
                const char16_t root[] = {static_cast<char16_t>(u'A' + i), u':', u'\\', 0};
                const UINT type = GetDriveTypeW(root);
                if (type == DRIVE_UNKNOWN || type == DRIVE_NO_ROOT_DIR) continue;
                DWORD spc = 0, bps = 0, free_clusters = 0, clusters = 0;
                // A drive can exist and still give no answer, for example with no medium inserted;
                // its entry then stays 0.
                if (GetDiskFreeSpaceW(root, &spc, &bps, &free_clusters, &clusters)) sizes[i] = bps;
            }
            engine->ResetCancel();
            BKBackApp* expected = nullptr;
            // Two threads may both have seen null above. The later one finds the pointer already
            // set and goes on with the engine stored there.
            if (!m_pEngine.compare_exchange_strong(expected, engine)) engine = expected;
        }
        // The binding lock ended with the block above, and it has to: std::mutex is not recursive,
        // so taking it again while held would not work.
        std::lock_guard<std::mutex> lock(g_binding);
        engine->LoadDataPaths();
    });
}

HRESULT CQXBackupRestore::GetLastError(_SID sid, _KWbkp_tErr* error) {
    if (Admit(sid) != S_OK) return E_ACCESSDENIED;
    return BKComFrame(__FILE__, __LINE__, [&] {
        BKBackApp* engine = RequireEngine();
        // The record copied below belongs to the shared engine, so it may stem from a call made
        // through another object.
        if (!error) BK_COM_FAIL(kBkBadArgument, BKString(u"No error record is given."));
        *error = engine->m_tErr;
    });
}

// The flag calls take no sid and need no engine, so they answer even before Init.
HRESULT CQXBackupRestore::GetExtensionFlagA(LONG* out) {
    if (!out) return E_POINTER;
    *out = 1;
    return S_OK;
}

HRESULT CQXBackupRestore::GetExtensionFlagB(LONG* out) {
    if (!out) return E_POINTER;
    *out = 1;
    return S_OK;
}

// ---- the deleted-user lists: not served by this build

HRESULT CQXBackupRestore::GetDeletedUsersList(_SID sid, _tBackupDevice2*, BSTR, LONG* size,
                                              _QXbkpusr_tDelUser** list) {
    // The outputs are cleared before the access check, so a refused caller also gets an empty list
    // rather than stale values.
    if (size) *size = 0;
    if (list) *list = nullptr;
    return NotBuiltHere(sid);
}
HRESULT CQXBackupRestore::RestoreDeletedUsersList(_SID sid, _tBackupDevice2*, BSTR, LONG,
                                                  _QXbkpusr_tDelUser**) {
    return NotBuiltHere(sid);
}
