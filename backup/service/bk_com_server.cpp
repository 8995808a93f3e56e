// The four entry points of the in-process server libqxvaultsrv.so. Built into
// the library itself (not an archive) so that its exports stay visible.
#include <dlfcn.h>

#include <string>

#include "backup/engine/bk_vault_server.h"
#include "backup/service/bk_backup_restore.h"
#include "platform/com/com_server.h"
#include "platform/text/text.h"

#define QXVAULT_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

qx::com::ModuleLock g_lock;
BKAllowListVerifier g_verifier;
BKSystemHostFacts g_host;

// Each object gets pointers to the same globals, so the engine, the verifier, the host facts and
// the lock are shared by all clients in the process.
HRESULT CreateBackupRestore(IUnknown* outer, REFIID iid, void** out) {
    BKServiceContext context;
    context.engine = &QXVault_Engine;
    context.verifier = &g_verifier;
    context.host = &g_host;
    context.lock = &g_lock;
    return CQXBackupRestore::Create(context, outer, iid, out);
}

qx::com::ClassFactory g_factory(&g_lock, &CreateBackupRestore);

// The absolute path of this library, as registration writes it.
std::u16string LibraryPath() {
    // Looks up the module that contains a function of this library, which gives this library's
    // file and not that of the host program.
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&CreateBackupRestore), &info) || !info.dli_fname) return {};
    return qx::text::FromUtf8(info.dli_fname);
}

}  // namespace

QXVAULT_EXPORT HRESULT DllCanUnloadNow() {
    return g_lock.CanUnloadNow();
}

QXVAULT_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    // *out is already null here, so a refused class leaves no stale pointer with the caller.
    if (!(clsid == CLSID_BackupRestore)) return CLASS_E_CLASSNOTAVAILABLE;
    return g_factory.QueryInterface(iid, out);
}

QXVAULT_EXPORT HRESULT DllRegisterServer() {
    const std::u16string path = LibraryPath();
    // The loader can report a relative name, which would depend on the current directory, so only
    // an absolute path is registered. The test for empty must come first, before path[0] is read.
    if (path.empty() || path[0] != u'/') return SELFREG_E_CLASS;
    const LSTATUS rc = qx::backup::service::RegisterBackupRestore(path);
    return rc == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(static_cast<std::uint32_t>(rc));
}

QXVAULT_EXPORT HRESULT DllUnregisterServer() {
    const LSTATUS rc = qx::backup::service::UnregisterBackupRestore();
    return rc == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(static_cast<std::uint32_t>(rc));
}
