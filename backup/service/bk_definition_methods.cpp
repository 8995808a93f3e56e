// The specification and application definition methods: ".bsp" files in the
// engine's specification folder and ".app" files in its application folder.
#include <memory>

#include "backup/engine/bk_back_app.h"
#include "backup/engine/bk_engine_internal.h"
#include "backup/service/bk_backup_restore.h"
#include "backup/service/bk_com_convert.h"
#include "backup/service/bk_com_frame.h"
#include "backup/service/bk_service_internal.h"
#include "platform/com/com.h"

using qx::backup::engine::JoinPath;
using qx::backup::service::AllocRecords;
using qx::backup::service::ForEachEntry;
using qx::backup::service::IsClientFileName;
using qx::backup::service::kBkSeverityError;
using qx::backup::service::kBkSeverityWarning;

namespace {

// Wraps BKThrowComError so that the exception names this file; the line is passed in by the
// caller, since __LINE__ here would be the same for every failure.
[[noreturn]] void FailWith(std::uint32_t code, const BKString& text, int line) {
    BKThrowComError(code, text, line, __FILE__);
}

// Must run before a client's name is joined into a path, because the name becomes the file name.
// It returns only for a name that IsClientFileName accepts and throws kBkBadArgument otherwise.
void RefuseName(const char16_t* name, int line) {
    if (!IsClientFileName(name))
        FailWith(kBkBadArgument, BKString(u"The name is not a plain file name."), line);
}

// Reads a whole specification file; 0 or the archive's code.
int ReadSpec(const BKString& path, CKWbkp_BSpec* spec) {
    BKArchive ar(path.c_str(), BKArchive::kLoading);
    return spec->Serialize(ar);
}

// 0 or a nonzero code. When the file cannot be opened the thread's last error is returned, or
// kBkInvalidHandle if that is 0; without this fallback a failed open would look like success to
// the callers, which test for nonzero only.
int ReadApplication(const BKString& path, CKWbkp_Application* app) {
    BKArchive ar(path.c_str(), BKArchive::kLoading);
    if (!ar.IsOpen()) return static_cast<int>(::GetLastError() ? ::GetLastError() : kBkInvalidHandle);
    return app->Serialize(ar);
}

using RecordBlock = std::unique_ptr<void, void (*)(void*)>;

}  // namespace

// ---- specifications

HRESULT CQXBackupRestore::GetBackupSpecificationList(_SID sid, BSTR app_id, LONG* size,
                                                     _tBackupSpecification** list) {
    // The caller is checked before anything else, outside the frame. On E_ACCESSDENIED neither
    // *size nor *list has been written, so clients must not read them after that result.
    if (Admit(sid) != S_OK) return E_ACCESSDENIED;
    // Cleared before the frame starts, so that every failure inside it leaves 0 and null. The
    // pointers themselves may be null: that is tested here and reported as kBkBadArgument inside
    // the frame, where a throw becomes E_FAIL.
    if (size) *size = 0;
    if (list) *list = nullptr;
    return BKComFrame(__FILE__, __LINE__, [&] {
        BKBackApp* engine = RequireEngine();
        if (!size || !list)
            FailWith(kBkBadArgument, BKString(u"No specification list is specified."), __LINE__);
        const BKString filter(app_id);
        const BKString& folder = engine->m_strDefinitions;
        // Calls "fn" with each readable selected specification; unreadable
        // files are reported and skipped.
        auto pass = [&](auto fn) {
            // The return value covers all files matching the pattern, including those that the
            // callback skips, so 0 means that the folder has no such file at all.
            return ForEachEntry(folder, u"*.bsp", [&](const WIN32_FIND_DATAW& e) {
                // An empty file is passed over without a report; true lets the walk go on to the
                // next file.
                if (e.nFileSizeLow == 0) return true;
                const BKString path = JoinPath(folder, BKString(e.cFileName));
                CKWbkp_BSpec spec;
                if (ReadSpec(path, &spec) != 0) {
                    // Only a warning, because one bad file does not fail the list: the remaining
                    // specifications are still delivered.
                    engine->Messages().ReportEvent(kBkEventId, kBkReadFailed, 0, kBkSeverityWarning, "%s",
                                                   path.ToUtf8().c_str());
                    return true;
                }
                // An empty filter lets every specification through. With the filter "mail", a
                // specification whose application id is "MAIL" is kept and one with "fax" is
                // skipped.
                if (!filter.IsEmpty() && spec.header.application_id.CompareNoCase(filter.c_str()) != 0)
                    return true;
                return fn(spec);
            });
        };
        // The first pass only counts, so that the block can be allocated in one piece; the second
        // pass reads the files again and fills it.
        std::uint32_t count = 0;
        if (pass([&](CKWbkp_BSpec&) {
                ++count;
                return true;
            }) == 0)
            FailWith(kBkFileMissing, BKString(u"There is no backup specification file on the system."),
                     __LINE__);
        // Owns the block until release() hands it to the caller, so any throw before that frees it
        // with CoTaskMemFree, the function that matches what clients use.
        RecordBlock block(nullptr, &CoTaskMemFree);
        std::uint32_t filled = 0;
        if (count != 0) {
            block.reset(AllocRecords(count, sizeof(_tBackupSpecification)));
            if (!block) FailWith(kBkNoBuffer, BKString(u"Out of memory."), __LINE__);
            auto* records = static_cast<_tBackupSpecification*>(block.get());
            pass([&](CKWbkp_BSpec& spec) {
                // The application's own definition is preferred for the name shown to the client.
                // If it cannot be loaded, the name stored in the specification file stays, and the
                // record is delivered all the same.
                std::unique_ptr<CKWbkp_Application> app;
                if (engine->LoadApplication(spec.header.application_id.c_str(), &app) == 0 && app)
                    spec.header.application_name = app->application_name;
                BSpecToRecord(&records[filled++], &spec);
                // Stops when the block is full. If a file appears between the passes, say 3 were
                // counted and 4 are found, the fourth would otherwise be written past the end.
                return filled < count;
            });
        }
        // Reached when files exist but none could be used: all were empty, unreadable or of
        // another application, or none was left to read in the second pass.
        if (count == 0 || filled == 0) {
            const char* text =
                "There are no backup specification files in the system or these files are corrupted.";
            engine->Messages().ReportEvent(kBkEventId, kBkReadFailed, 0, kBkSeverityWarning, "%s", text);
            FailWith(kBkFileMissing,
                     BKString(u"There are no backup specification files in the system or these "
                              u"files are corrupted."),
                     __LINE__);
        }
        *size = static_cast<LONG>(count);
        *list = static_cast<_tBackupSpecification*>(block.release());
    });
}

HRESULT CQXBackupRestore::GetBackupSpecification(_SID sid, BSTR name, _tBackupSpecification** out) {
    if (Admit(sid) != S_OK) return E_ACCESSDENIED;
    return BKComFrame(__FILE__, __LINE__, [&] {
        BKBackApp* engine = RequireEngine();
        if (!out) FailWith(kBkBadArgument, BKString(u"No backup specification is specified."), __LINE__);
        *out = nullptr;
        std::unique_ptr<CKWbkp_BSpec> spec;
        // A nonzero result is the load's error code. It becomes the code of the thrown exception
        // and is repeated in the text, which goes both to the event log and to the caller.
        if (int c = LoadBSpecByName(name, &spec, &engine->m_tErr, engine, false)) {
            BKString text;
            text.Format("Calling GetBackupSpecification function failed. PLV error code = %d.", c);
            engine->Messages().ReportEvent(kBkEventId, kBkUnexpected, 0, kBkSeverityError, "%s",
                                           text.ToUtf8().c_str());
            FailWith(static_cast<std::uint32_t>(c), text, __LINE__);
        }
        // Allocated only after the specification has been loaded, so the failure of the load has
        // no block to free. The caller owns the record once *out is set.
        auto* record = static_cast<_tBackupSpecification*>(AllocRecords(1, sizeof(_tBackupSpecification)));
        if (!record)
            FailWith(kBkNoBuffer,
                     BKString(u"Calling the function GetBackupSpecification failed due to out of memory"),
                     __LINE__);
        BSpecToRecord(record, spec.get());
        *out = record;
    });
}

HRESULT CQXBackupRestore::GetBackupSpecificationEx(_SID sid, BSTR name, LONG* size,
                                                   _tBackupSpecification** list) {
    if (Admit(sid) != S_OK) return E_ACCESSDENIED;
    if (size) *size = 0;
    if (list) *list = nullptr;
    return BKComFrame(__FILE__, __LINE__, [&] {
        BKBackApp* engine = RequireEngine();
        if (!size || !list)
            FailWith(kBkBadArgument, BKString(u"No specification list is specified."), __LINE__);
        const BKString oom(u"Calling the function GetBackupSpecificationEx failed due to out of memory");
        // Here the block is allocated before the specification is loaded, so it needs an owner:
        // when the load fails, the throw below releases it.
        RecordBlock block(AllocRecords(1, sizeof(_tBackupSpecification)), &CoTaskMemFree);
        if (!block || !name) FailWith(kBkNoBuffer, oom, __LINE__);
        std::unique_ptr<CKWbkp_BSpec> spec;
        if (int c = LoadBSpecByName(name, &spec, &engine->m_tErr, engine, false)) {
            BKString text;
            text.Format(
                "Cannot get a backup specification from the system. Calling the function "
                "GetBackupSpecificationEx failed. PLV error code = %d.",
                c);
            // The failure is handed to the caller alone; unlike GetBackupSpecification, this
            // method writes no event for it.
            FailWith(static_cast<std::uint32_t>(c), text, __LINE__);
        }
        // The name selects a single specification, so the block holds exactly one record and *size
        // is 1.
        BSpecToRecord(static_cast<_tBackupSpecification*>(block.get()), spec.get());
        *size = 1;
        *list = static_cast<_tBackupSpecification*>(block.release());
    });
}

// Converts the client's record to a CKWbkp_BSpec and writes that to "<name>.bsp" in the
// specification folder. The name is the key: GetBackupSpecification and DeleteBackupSpecification
// are later called with it.
HRESULT CQXBackupRestore::AddBackupSpecification(_SID sid, _tBackupSpecification* record) {
    if (Admit(sid) != S_OK) return E_ACCESSDENIED;
    return BKComFrame(__FILE__, __LINE__, [&] {
        BKBackApp* engine = RequireEngine();
        if (!record) FailWith(kBkBadArgument, BKString(u"No backup specification is specified."), __LINE__);
        CKWbkp_BSpec spec(BKFieldText(record->tcBackupApplicationID).c_str());
        spec.header.application_id = BKFieldText(record->tcBackupApplicationID);
        RecordToBSpec(&spec, record);
        // The check has to stand between these two steps: RecordToBSpec has filled in the
        // specification, and the next line builds the path from its name.
        RefuseName(spec.header.spec_name.c_str(), __LINE__);
        const BKString path = JoinPath(engine->m_strDefinitions, spec.header.spec_name + BKString(u".bsp"));
        int c = 0;
        {
            // The inner block ends the archive's lifetime before the result is judged, which is
            // why c is declared outside it. Truncate runs only after a complete write, and its
            // code then decides the outcome.
            BKArchive ar(path.c_str(), BKArchive::kStoring);
            c = spec.Serialize(ar);
            if (c == 0) c = ar.Truncate();
        }
        if (c != 0) {
            BKString text;
            text.Format(
                "Calling the function AddBackupSpecification failed. Cannot serialize an object of the "
                "CKWbkp_BSpec class. Win32 error code = %d.",
                c);
            FailWith(static_cast<std::uint32_t>(c), text, __LINE__);
        }
    });
}

HRESULT CQXBackupRestore::DeleteBackupSpecification(_SID sid, BSTR name) {
    if (Admit(sid) != S_OK) return E_ACCESSDENIED;
    return BKComFrame(__FILE__, __LINE__, [&] {
        BKBackApp* engine = RequireEngine();
        // Without this check, the client's text would decide which file the joined path names for
        // deletion.
        RefuseName(name, __LINE__);
        const BKString path = JoinPath(engine->m_strDefinitions, BKString(name) + BKString(u".bsp"));
        BKString text;
        // Tested separately so that a missing file is reported as kBkFileMissing with a text of
        // its own, and not as a failed deletion with a Win32 code.
        if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
            text.Format(
                "Calling the function DeleteBackupSpecification failed. The backup specification file %s "
                "cannot be found.",
                path.ToUtf8().c_str());
            FailWith(kBkFileMissing, text, __LINE__);
        }
        if (!DeleteFileW(path.c_str())) {
            // Read at once, because later calls such as formatting the text can change the
            // thread's last error. This also covers a file that vanished after the test above:
            // DeleteFileW fails and its code is reported.
            const DWORD e = ::GetLastError();
            text.Format(
                "Calling the function DeleteBackupSpecification failed. Cannot delete the specification "
                "file %s. Win32 error code = %d",
                path.ToUtf8().c_str(), int(e));
            FailWith(e, text, __LINE__);
        }
    });
}

// ---- applications

HRESULT CQXBackupRestore::GetBackupApplicationList(_SID sid, LONG* size, _tBackupApplication** list) {
    if (Admit(sid) != S_OK) return E_ACCESSDENIED;
    if (size) *size = 0;
    if (list) *list = nullptr;
    return BKComFrame(__FILE__, __LINE__, [&] {
        BKBackApp* engine = RequireEngine();
        if (!size || !list)
            FailWith(kBkBadArgument, BKString(u"No application list is specified."), __LINE__);
        const BKString& folder = engine->m_strApplications;
        // Counts the files without reading them, so unreadable ones are included; they show up
        // only in the pass that fills the records.
        const std::uint32_t count =
            ForEachEntry(folder, u"*.app", [](const WIN32_FIND_DATAW&) { return true; });
        if (count == 0)
            FailWith(kBkFileMissing,
                     BKString(u"There is no backup application file on the system. Calling the function "
                              u"GetBackupApplicationList failed."),
                     __LINE__);
        // From here on the block is freed by its owner on every throw, also when a file in the
        // middle of the list cannot be read.
        RecordBlock block(AllocRecords(count, sizeof(_tBackupApplication)), &CoTaskMemFree);
        if (!block)
            FailWith(kBkNoBuffer,
                     BKString(u"Calling the function GetBackupApplicationList failed due to out of memory"),
                     __LINE__);
        auto* records = static_cast<_tBackupApplication*>(block.get());
        std::uint32_t filled = 0;
        int failure = 0;
        // Returning false ends the walk. The first unreadable file does so and leaves its code in
        // failure; a full block does so as well, which keeps a file added since the count from
        // being written beyond the last record.
        ForEachEntry(folder, u"*.app", [&](const WIN32_FIND_DATAW& e) {
            CKWbkp_Application app(u"", u"", u"");
            if (int c = ReadApplication(JoinPath(folder, BKString(e.cFileName)), &app)) {
                failure = c;
                return false;
            }
            ApplicationToRecord(app, &records[filled++]);
            return filled < count;
        });
        // The check waits until the walk is over, so the throw starts here and not inside the
        // callback. The exception's code is kBkReadFailed, while the file's own code appears only
        // in the text.
        if (failure != 0) {
            BKString text;
            text.Format(
                "Calling the function GetBackupApplicationList failed. Cannot serialize an object of the "
                "CKWbkp_Application class. Win32 error code = %d, PLV error code = %d",
                failure, kBkReadFailed);
            FailWith(kBkReadFailed, text, __LINE__);
        }
        *size = static_cast<LONG>(count);
        *list = static_cast<_tBackupApplication*>(block.release());
    });
}

// The id is also the file name: id "mail" is looked up as "mail.app" in the application folder.
// Failures have three distinct forms: a refused name, a missing file and a file that cannot be
// read.
HRESULT CQXBackupRestore::GetBackupApplication(_SID sid, BSTR id, _tBackupApplication** out) {
    if (Admit(sid) != S_OK) return E_ACCESSDENIED;
    if (out) *out = nullptr;
    return BKComFrame(__FILE__, __LINE__, [&] {
        BKBackApp* engine = RequireEngine();
        if (!out) FailWith(kBkBadArgument, BKString(u"No backup application is specified."), __LINE__);
        RefuseName(id, __LINE__);
        const BKString path = JoinPath(engine->m_strApplications, BKString(id) + BKString(u".app"));
        BKString text;
        if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
            text.Format(
                "The backup application file %s cannot be found. Calling the function GetBackupApplication "
                "failed.",
                path.ToUtf8().c_str());
            FailWith(kBkFileMissing, text, __LINE__);
        }
        CKWbkp_Application app(u"", u"", u"");
        // The caller gets kBkReadFailed whatever went wrong in the file; the code that says more,
        // c, is only in the text.
        if (int c = ReadApplication(path, &app)) {
            text.Format(
                "Calling the function GetBackupApplication failed. Cannot serialize an object of the "
                "CKWbkp_Application class. Win32 error code = %d, PLV error code = %d",
                c, kBkReadFailed);
            FailWith(kBkReadFailed, text, __LINE__);
        }
        auto* record = static_cast<_tBackupApplication*>(AllocRecords(1, sizeof(_tBackupApplication)));
        if (!record)
            FailWith(kBkNoBuffer,
                     BKString(u"Calling the function GetBackupApplication failed due to out of memory"),
                     __LINE__);
        ApplicationToRecord(app, record);
        *out = record;
    });
}

// Reads all existing definitions first to look for a duplicate, then writes "<id>.app". Since the
// whole folder is read, one unreadable definition stops the addition of any other application.
HRESULT CQXBackupRestore::AddBackupApplication(_SID sid, _tBackupApplication* record) {
    if (Admit(sid) != S_OK) return E_ACCESSDENIED;
    return BKComFrame(__FILE__, __LINE__, [&] {
        BKBackApp* engine = RequireEngine();
        if (!record) FailWith(kBkBadArgument, BKString(u"No backup application is specified."), __LINE__);
        const BKString id = BKFieldText(record->tcApplicationID);
        const BKString name = BKFieldText(record->tcApplicationName);
        RefuseName(id.c_str(), __LINE__);
        const BKString& folder = engine->m_strApplications;
        int failure = 0;
        bool duplicate = false;
        // Walks on after a duplicate is found, because an unreadable file further along still has
        // to be noticed.
        ForEachEntry(folder, u"*.app", [&](const WIN32_FIND_DATAW& e) {
            CKWbkp_Application app;
            if (int c = ReadApplication(JoinPath(folder, BKString(e.cFileName)), &app)) {
                failure = c;
                return false;
            }
            // Both id and name must match, ignoring case: "mail"/"Post" duplicates "MAIL"/"post".
            // The same id with another name is no duplicate, and it is written to the path formed
            // from that id.
            if (app.application_name.CompareNoCase(name.c_str()) == 0 &&
                app.application_id.CompareNoCase(id.c_str()) == 0)
                duplicate = true;
            return true;
        });
        BKString text;
        // Judged before the duplicate: with a file unreadable, the comparison did not cover the
        // whole folder. The exception carries the file's own code here, not kBkReadFailed as in
        // GetBackupApplicationList.
        if (failure != 0) {
            text.Format(
                "Calling the function AddBackupApplication failed. Cannot serialize an object of the "
                "CKWbkp_Application class, win32 error code = %d.",
                failure);
            FailWith(static_cast<std::uint32_t>(failure), text, __LINE__);
        }
        if (duplicate)
            FailWith(
                41819,
                BKString(u"This backup application already exists. Calling the function AddBackupApplication "
                         u"failed."),
                __LINE__);
        CKWbkp_Application app(id.c_str(), name.c_str(),
                               BKFieldText(record->tcPathToApplicationExecutable).c_str());
        const BKString path = JoinPath(folder, id + BKString(u".app"));
        int c = 0;
        {
            // The same pattern as in AddBackupSpecification: write, truncate only if the write
            // succeeded, and close the scope before c is examined.
            BKArchive ar(path.c_str(), BKArchive::kStoring);
            c = app.Serialize(ar);
            if (c == 0) c = ar.Truncate();
        }
        if (c != 0) {
            text.Format(
                "Calling the function AddBackupApplication failed. Cannot serialize an object of the "
                "CKWbkp_Application class. Win32 error code = %d.",
                c);
            FailWith(static_cast<std::uint32_t>(c), text, __LINE__);
        }
    });
}

// Removes only the application's definition file. Specifications that name this application stay
// in their folder, and GetBackupSpecificationList then shows the application name stored in them
// if the definition cannot be loaded.
HRESULT CQXBackupRestore::DeleteBackupApplication(_SID sid, BSTR id) {
    if (Admit(sid) != S_OK) return E_ACCESSDENIED;
    return BKComFrame(__FILE__, __LINE__, [&] {
        BKBackApp* engine = RequireEngine();
        RefuseName(id, __LINE__);
        const BKString path = JoinPath(engine->m_strApplications, BKString(id) + BKString(u".app"));
        BKString text;
        // A missing file gives kBkFileMissing, so a second deletion of the same id fails and does
        // not pass as done.
        if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
            text.Format(
                "The application file %s cannot be found. Calling the function DeleteBackupApplication "
                "failed.",
                path.ToUtf8().c_str());
            FailWith(kBkFileMissing, text, __LINE__);
        }
        if (!DeleteFileW(path.c_str())) {
            // Saved before Format and ToUtf8 run, either of which could replace the last error; e
            // is used both as the exception's code and in its text.
            const DWORD e = ::GetLastError();
            text.Format(
                "Cannot delete the application file %s. Calling the function DeleteBackupApplication "
                "failed. Win32 error code = %d",
                path.ToUtf8().c_str(), int(e));
            FailWith(e, text, __LINE__);
        }
    });
}
