// Application definitions and the support libraries' hooks.
#include "backup/engine/bk_application.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "backup/engine/bk_back_app.h"
#include "backup/engine/bk_engine_internal.h"
#include "platform/text/text.h"
#include "platform/win/fs/files.h"
#include "platform/win/library.h"

using namespace qx::backup::engine;

// The order of the fields is the file's layout, so a change here makes stored definitions
// unreadable. The first failure ends the pass and leaves the later fields as they were.
int CKWbkp_Application::Serialize(BKArchive& ar) {
    if (int rc = BKSerializable::Serialize(ar)) return rc;
    if (int rc = application_id.Serialize(ar)) return rc;
    if (int rc = application_name.Serialize(ar)) return rc;
    return library_path.Serialize(ar);
}

// Only the base name counts; a folder in the definition is dropped. The result can be empty, which
// SetupRuntimeDLL tests for.
std::string qx::backup::SupportLibraryFile(const BKString& library_path) {
    const std::string base = BaseName(library_path).ToUtf8();
    return qx::win::LibraryFileName(base);
}

// Accepts a regular file that belongs to the process's effective user and that neither group nor
// others may write: mode 0755 passes, 0775 gives ERROR_ACCESS_DENIED.
DWORD qx::backup::CheckSupportLibraryFile(const std::string& path) {
    struct stat st {};
    // lstat looks at the entry itself, so a symbolic link is refused as not regular, whatever it
    // points to. Any failure here counts as not found.
    if (::lstat(path.c_str(), &st) != 0) return ERROR_FILE_NOT_FOUND;
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return ERROR_ACCESS_DENIED;
    return 0;
}

// Reads "id.app" from the applications folder. *out is filled only after the whole definition was
// read, so it stays null on every failure. Only a file that cannot be opened leaves its Windows
// error in m_tErr.
int BKBackApp::LoadApplication(const char16_t* id, std::unique_ptr<CKWbkp_Application>* out) {
    m_tErr = {1, 0};
    if (!id || !out) return kBkBadArgument;
    out->reset();
    const BKString file = JoinPath(m_strApplications, BKString(id) + BKString(u".app"));
    // Tested first so that an application without a definition gets its own code, apart from one
    // whose file cannot be opened.
    if (GetFileAttributesW(file.c_str()) == INVALID_FILE_ATTRIBUTES) return kBkFileMissing;
    try {
        BKArchive ar(file.c_str(), BKArchive::kLoading);
        if (!ar.IsOpen()) {
            m_tErr = {3, GetLastError()};
            return kBkAccessFailed;
        }
        auto app = std::make_unique<CKWbkp_Application>();
        const int rc = app->Serialize(ar);
        if (rc != 0) return rc;
        *out = std::move(app);
        return 0;
    } catch (...) {
        out->reset();
        return kBkReadFailed;
    }
}

// Drops only the pointers. The libraries stay loaded in their slots, where SetupRuntimeDLL finds
// them again.
void BKBackApp::ClearRuntimeHooks() {
    m_Hooks = BKRuntimeHooks();
}

// Returns 0 with empty hooks when the action needs no library, the definition cannot be loaded or
// it names no library; the job then runs without hooks. kBkNoLibrary is the only failure, for a
// library that is named but could not be had. *path is set by then, so the caller's message can
// name it.
int BKBackApp::SetupRuntimeDLL(const BKString& id, BKString* path, _KWbkp_tErr* err) {
    *path = BKString();
    *err = {1, 0};
    // Done before the early returns, so the functions of an earlier job's application cannot be
    // called for this one.
    ClearRuntimeHooks();
    // This one id gets its hooks under any action, the others only for a backup or one of the two
    // kinds of restore.
    const bool wanted = id.CompareNoCase(u"0C54AEA3-E8C6-11d1-910E-00C04FB6F94C") == 0 ||
                        m_nAction == kBkActBackup || m_nAction == kBkActRestore ||
                        m_nAction == kBkActOneStepRestore;
    if (!wanted) return 0;
    std::unique_ptr<CKWbkp_Application> app;
    if (int rc = LoadApplication(id.c_str(), &app)) {
        m_Msg.Trace(kTrace, kLevel, "",
                    "BKBackApp::SetupRuntimeDLL-GetBackupApplication return error%u |%s| |%s|", unsigned(rc),
                    id.ToUtf8().c_str(), app ? app->library_path.ToUtf8().c_str() : "no app");
        return 0;
    }
    if (app->library_path.IsEmpty()) {
        m_Msg.Trace(kTrace, kLevel, "",
                    "BKBackApp::SetupRuntimeDLL-GetBackupApplication return error%u |%s| |%s|", 0u,
                    id.ToUtf8().c_str(), "");
        return 0;
    }
    *path = app->library_path;
    // Slots are keyed by the file actually loaded, so "C:\x\a.dll" and "a.dll"
    // share one slot.
    const std::string file = qx::backup::SupportLibraryFile(*path);
    const BKString key(qx::text::FromUtf8(file));
    int found = -1;
    // A slot counts as taken by its module, not its path, so a path without a module cannot match.
    for (int i = 0; i < kBkRuntimeSlots && found < 0; ++i)
        if (m_RuntimeModules[i] && m_RuntimePaths[i].CompareNoCase(key.c_str()) == 0) found = i;
    m_Msg.Trace(kTrace, kLevel, "", "BKBackApp::SetupRuntimeDLL %u %u |%s|", unsigned(found >= 0),
                unsigned(found >= 0 ? found : 0), path->ToUtf8().c_str());
    DWORD error = 0;
    if (found >= 0) {
        m_Hooks.module = m_RuntimeModules[found];
    } else {
        // The slot count itself stands for "none free". Nothing in this method empties a slot, so
        // once all are taken a new library fails with 277, while one already loaded is still found
        // by the search above.
        int free_slot = kBkRuntimeSlots;
        for (int i = 0; i < kBkRuntimeSlots && free_slot == kBkRuntimeSlots; ++i)
            if (!m_RuntimeModules[i]) free_slot = i;
        m_Msg.Trace(kTrace, kLevel, "", "BKBackApp::SetupRuntimeDLL look for empty slot %u",
                    unsigned(free_slot));
        if (free_slot == kBkRuntimeSlots) {
            error = 277;
        } else if (file.empty()) {
            // Without this test the path checked next would be the library folder itself, and the
            // error would be a denied access instead of a bad parameter.
            error = ERROR_INVALID_PARAMETER;
        } else if ((error = qx::backup::CheckSupportLibraryFile(qx::win::LibraryFolder() + "/" + file)) !=
                   0) {
            m_Msg.Trace(kTrace, kLevel, "",
                        "BKBackApp::SetupRuntimeDLL refuses '%s': not the service's own file", file.c_str());
        } else if (HMODULE m = LoadLibraryA(BaseName(*path).ToUtf8().c_str())) {
            // The slot is filled only after a successful load, so a failed one leaves it free for
            // the next try.
            m_RuntimePaths[free_slot] = key;
            m_RuntimeModules[free_slot] = m;
            m_Hooks.module = m;
        } else {
            error = GetLastError();
        }
    }
    if (!m_Hooks.module) {
        *err = {3, error};
        return kBkNoLibrary;
    }
    // A name the library does not export gives null, so a library may offer just some of these.
    // Callers test a hook before they call it. The lookup also runs for a library found in a slot,
    // since the hooks were cleared above.
    auto get = [&](const char* n) { return reinterpret_cast<void*>(GetProcAddress(m_Hooks.module, n)); };
    m_Hooks.environment = reinterpret_cast<KWbkp_EnvironmentFn>(get("KWbkp_Environment"));
    m_Hooks.start_backup = reinterpret_cast<KWbkp_StartFn>(get("KWbkp_StartBackup"));
    m_Hooks.end_backup = reinterpret_cast<KWbkp_EndFn>(get("KWbkp_EndBackup"));
    m_Hooks.start_restore = reinterpret_cast<KWbkp_StartFn>(get("KWbkp_StartRestore"));
    m_Hooks.end_restore = reinterpret_cast<KWbkp_EndFn>(get("KWbkp_EndRestore"));
    m_Hooks.backup_hook = reinterpret_cast<KWbkp_NodeHookFn>(get("KWbkp_BackupHook"));
    m_Hooks.restore_hook = reinterpret_cast<KWbkp_NodeHookFn>(get("KWbkp_RestoreHook"));
    return 0;
}

namespace {
std::u16string Text(const BKString& s) {
    return std::u16string(s.View());
}
}  // namespace

// Shared first step of StartBackup and StartRestore: it fills m_Hooks and hands the library its
// environment before any start hook runs. Only a missing library stops the job.
int BKBackApp::LoadSupportLibrary(CKWbkp_BSpec* spec, _KWbkp_tErr* err, const char* environment_failure) {
    BKString path;
    const int rc = SetupRuntimeDLL(spec->header.application_id, &path, err);
    if (rc != 0) {
        m_Msg.Trace(kBoth, kLevel, "",
                    "Backup/Restore process stopped due to missing Backup/Restore support DLL %s",
                    path.ToUtf8().c_str());
        m_Msg.ReportId(kBoth, kLevel, kBkJobFailed, kBkNoLibrary, Text(spec->header.description), 0, 141, "",
                       path.ToUtf8().c_str(), unsigned(err->code));
        return rc;
    }
    if (m_Hooks.environment) {
        // The structure lives only for this call, so a library must copy the members it wants to
        // keep.
        KWbkp_tEnvironment env{&m_OpLog, &m_CustLog, m_TraceHandle, m_KWtrc_TraceText,
                               m_KWtrc_ifTraceEnabled};
        try {
            m_Hooks.environment(&env);
        } catch (...) {
            // An exception here is logged and the job goes on; the text comes from the caller, as
            // it differs between backup and restore.
            m_Msg.Trace(kBoth, kLevel, "", "%s", environment_failure);
        }
    }
    return 0;
}

// Returns 0 when there is no start hook or it agrees. A cancel comes back as kBkCancelledByLib and
// an exception as kBkUnexpected; other codes are returned as the library gave them.
int BKBackApp::StartBackup(CKWbkp_BSpec* spec, _KWbkp_tErr* err, std::uint8_t* context) {
    *err = {1, 0};
    if (spec->header.application_id.CompareNoCase(kBkSystemApp) == 0) {
        // The scan's error goes to a local pair, so a failed scan neither stops the backup nor
        // shows in the caller's pair.
        _KWbkp_tErr ignored;
        ScanForLanguages(spec->RootNode(), &ignored);
    }
    int rc = LoadSupportLibrary(spec, err, "Exception setting up runtime DLL environment");
    if (rc != 0) return rc;
    if (!m_Hooks.start_backup) return 0;
    try {
        rc = m_Hooks.start_backup(spec, context);
    } catch (...) {
        m_Msg.Report(kBoth, kLevel, kBkUnexpected, 0, u"StartBackup(). See log for details.", 0,
                     "Unexpected exception in run-time DLL StartBackup().  Backup has failed.");
        spec->SetResult(KWbkp_cFAILURE, kBkUnexpected, nullptr);
        return kBkUnexpected;
    }
    switch (rc) {
        case 0:
            break;
        case kBkLibCancelled:
            m_Msg.Report(kBoth, kLevel, kBkJobFailed, kBkCancelledByLib, Text(spec->header.description), 0,
                         "Backup cancelled within application support DLL");
            spec->SetResult(KWbkp_cFAILURE, kBkCancelledByLib, nullptr);
            rc = kBkCancelledByLib;
            break;
        // A postponed backup is no failure, so no failure result is set; the caller learns of it
        // from the returned code.
        case kBkLibPostponed:
            m_Msg.Report(kBoth, kLevel, kBkPostponedEvent, 0, Text(spec->header.spec_name), 0,
                         "Backup postponed by application support DLL");
            break;
        case kBk41802:
            m_Msg.Report(kBoth, kLevel, kBk41802, 0, u"Invalid user search filter.", 0,
                         "Backup cancelled by application support DLL, rc=%d", rc);
            break;
        // The library's own code goes into the result while the report carries kBkCancelledByLib:
        // an rc of 5 is stored and returned as 5.
        default:
            m_Msg.Report(kBoth, kLevel, kBkJobFailed, kBkCancelledByLib, Text(spec->header.spec_name), 0,
                         "Backup cancelled by application support DLL, rc=%d", rc);
            spec->SetResult(KWbkp_cFAILURE, std::uint32_t(rc), nullptr);
    }
    return rc;
}

// Uses the hooks that StartBackup left in m_Hooks and loads nothing itself, so no other
// SetupRuntimeDLL call may come between the two.
int BKBackApp::EndBackup(CKWbkp_BSpec* spec, _KWbkp_tErr* err, std::uint8_t* context) {
    *err = {1, 0};
    if (!m_Hooks.end_backup) return 0;
    int rc = 0;
    try {
        // The library sees the backup's result so far and can still turn a good backup into a
        // failed one, as any code but 0 sets a failure below. Postponing has no special case here.
        rc = m_Hooks.end_backup(spec->backup_result.error, spec, context);
    } catch (...) {
        m_Msg.Report(kBoth, kLevel, kBkUnexpected, 0, u"run-time DLL EndBackup(). See log for details.", 0,
                     "Backup failed due to an internal error in a run-time DLL");
        spec->SetResult(KWbkp_cFAILURE, kBkUnexpected, nullptr);
        return kBkUnexpected;
    }
    if (rc == kBkLibCancelled) {
        m_Msg.Trace(kBoth, kLevel, "", "Backup cancelled by application support DLL");
        spec->SetResult(KWbkp_cFAILURE, kBkCancelledByLib, nullptr);
        rc = kBkCancelledByLib;
    } else if (rc != 0) {
        m_Msg.Trace(kBoth, kLevel, "", "Backup cancelled by application support DLL, rc=%d", rc);
        spec->SetResult(KWbkp_cFAILURE, std::uint32_t(rc), nullptr);
    }
    return rc;
}

// Follows the steps of StartBackup, without the language scan and with a changed backup id for an
// upgrade restore.
int BKBackApp::StartRestore(CKWbkp_BSpec* spec, _KWbkp_tErr* err, std::uint8_t* context) {
    *err = {1, 0};
    int rc = LoadSupportLibrary(spec, err, "Unexpected exception in run-time DLL Environment()");
    if (rc != 0) return rc;
    if (!m_Hooks.start_restore) return 0;
    if (m_bUpgradeRestore) {
        // A bounded text: an id near its limit is cut, never written past.
        std::u16string id(spec->header.backup_id.View());
        // An id of "A1" becomes "A1#upgraderestore". The suffix takes 15 units, so a longer id
        // than the limit less 15 loses the end of the suffix. The changed id stays in the
        // specification after this call.
        id += u"#upgraderestore";
        if (id.size() > kBkUpgradeIdUnits) id.resize(kBkUpgradeIdUnits);
        spec->header.backup_id = BKString(std::u16string_view(id));
    }
    // Copied before the hook runs, since the hook gets the specification itself; the reports below
    // name the id that was passed in.
    const std::u16string id_text = Text(spec->header.backup_id);
    try {
        rc = m_Hooks.start_restore(spec, context);
    } catch (...) {
        m_Msg.ReportId(kBoth, kLevel, kBkJobFailed, kBkUnexpected, id_text, 0, kBkUnexpected,
                       " run-time DLL StartRestore()");
        spec->SetResult(KWbkp_cFAILURE, kBkCancelledByLib, nullptr);
        return kBkUnexpected;
    }
    switch (rc) {
        case 0:
            break;
        case kBkLibPostponed:
            m_Msg.Report(kBoth, kLevel, kBkPostponedEvent, 0, id_text, 0,
                         "Restore postponed by application support DLL");
            break;
        case kBkLibCancelled:
            m_Msg.Report(kBoth, kLevel, kBkJobFailed, kBkCancelledByLib, id_text, 0,
                         "Restore cancelled by application support DLL");
            spec->SetResult(KWbkp_cFAILURE, kBkCancelledByLib, nullptr);
            rc = kBkCancelledByLib;
            break;
        // Keeps its own code in the report, the result and the return value, where the default
        // case reports a plain failed job.
        case kBkDbVersion:
            m_Msg.Report(kBoth, kLevel, kBkDbVersion, kBkCancelledByLib, id_text, 0,
                         "Restore cancelled by application support DLL, rc=%d", rc);
            spec->SetResult(KWbkp_cFAILURE, kBkDbVersion, nullptr);
            break;
        default:
            m_Msg.Report(kBoth, kLevel, kBkJobFailed, kBkCancelledByLib, id_text, 0,
                         "Restore cancelled by application support DLL, rc=%d", rc);
            spec->SetResult(KWbkp_cFAILURE, std::uint32_t(rc), nullptr);
    }
    return rc;
}
