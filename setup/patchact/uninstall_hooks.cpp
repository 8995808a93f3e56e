// The patch package's uninstall hooks: the checks and the service stops before
// the replay, the backups moved back after it.
#include <vector>

#include "platform/win/sys/system.h"
#include "setup/framework/setup_codes.h"
#include "setup/patchact/package_tarn_code.h"
#include "setup/patchact/patch_checks.h"
#include "setup/patchact/patch_files.h"
#include "setup/pkghelper/pkghelper_text.h"
#include "setup/pkghelper/setup_log.h"

using namespace qx::patchact;
using qx::pkghelper::DetailText;
using qx::pkghelper::FillText;
using qx::pkghelper::Narrow;
using qx::pkghelper::UserText;

namespace {

// Returned for a missing record and for restore failures; its user text is also the title of the
// boxes that Report raises.
constexpr TarnStatus kFailed = qx::setup::kInternalError;
constexpr std::uint16_t kHookCode = 2;
constexpr std::uint16_t kWarningLevel = 5;
constexpr std::uint32_t kInfoIcon = 64;

// Turns a null text into an empty one, since building a std::u16string from a null pointer is
// undefined.
std::u16string Or(const char16_t* s) {
    return s ? std::u16string(s) : std::u16string();
}

// A hook line: the record's package folder holds the log library, "rootOnly"
// takes the root folder for both.
void Log(UninstallServiceTable* record, std::u16string_view text, std::uint16_t level = 6,
         bool rootOnly = false) {
    // A view need not end in a zero, and WriteSetupLog takes a plain pointer, so the text is
    // copied first.
    const std::u16string line(text);
    WriteSetupLog(rootOnly ? record->rootFolder : record->packageFolder, line.c_str(),
                  static_cast<std::uint32_t>(line.size()), level, kHookCode, record->packageVersion,
                  record->rootFolder);
}

// The title stays the same whatever code the caller goes on to return; only the detail tells one
// failure from another.
void Report(UninstallServiceTable* record, const std::u16string& detail) {
    const std::u16string title = UserText(kFailed);
    ReportCallbackError(title.c_str(), detail.c_str(), 0, kHookCode, GetProcessHeap(), kInfoIcon, record);
}

}  // namespace

// Runs the checks one after another and returns the first non-zero result. The service stops come
// last, so a failed check leaves the services as they were. 0 means that the checks passed and
// that the services were either stopped or left alone for High Availability.
TarnStatus PreUninstallHook(UninstallServiceTable* record) {
    if (!record) return kFailed;
    // No parent window means that nobody is there to answer. CheckRunningTools gets this flag as
    // well, so it affects more than the log line.
    const bool silent = record->parentWindow == nullptr;
    const std::u16string version = Or(record->packageVersion);
    std::u16string failure;
    // A failure here is only a warning in the log; the uninstall goes on.
    if (CopySetupLogSetting(&failure) != 0) Log(record, failure, kWarningLevel);
    Log(record, kSeparator);
    Log(record, FillText(u"PEP version %s is being uninstalled (phase 1)", {version}));
    Log(record,
        silent ? u"Setup detected the silent or passive mode" : u"Setup detected the interactive mode");

    // Both lambdas hold the bare record pointer, so the sink must not outlive this call. Lines
    // from the checks are logged with rootOnly set, unlike the hook's own phase lines.
    const CheckSink sink{
        [record](std::u16string_view text, std::uint16_t level) { Log(record, text, level, true); },
        [record](const std::u16string& detail) { Report(record, detail); }};
    // Comes before the first use of Platform() in this hook, because the series and High
    // Availability branches below depend on those values.
    if (TarnStatus r = ReadPlatformSeries(sink); r != 0) return r;
    if (Platform().series == kSeriesWithCondition)
        if (TarnStatus r = CheckHighAvailability(sink); r != 0) return r;
    if (TarnStatus r = CheckRunningTools(PatchTools(), version.c_str(), record->rootFolder, silent); r != 0)
        return r;
    // The error found by the search goes back to the caller unchanged, not as kFailed.
    if (DWORD e = FindOnSearchPath(u"regsvr32.exe"); e != 0) {
        Report(record,
               u"Could not find the file regsvr32.exe in the directories that are listed in the PATH "
               u"environment "
               u"variable");
        return e;
    }
    // With High Availability on, the stops are skipped and the hook still succeeds.
    if (Platform().haEnabled) {
        Log(record, u"High Availability is installed, not stopping services.", 6, true);
    } else {
        Log(record, u"Stopping services");
        // Services are stopped in the order of kPatchServices, and the first one that fails ends
        // the hook with its result.
        for (const char16_t* service : kPatchServices)
            if (TarnStatus r = StopServiceThroughLibrary(service, 0, kStopTimeOutS, kStopPollS,
                                                         GetProcessHeap(), record);
                r != 0)
                return r;
    }
    Log(record, kSeparator);
    return 0;
}

// Moves each backup to its installed path, provided that path is free. One file's failure sets the
// result but does not end the loop, so a single run shows the state of the whole list.
TarnStatus PostUninstallHook(UninstallServiceTable* record) {
    if (!record) return kFailed;
    const std::u16string version = Or(record->packageVersion);
    Log(record, kSeparator);
    Log(record, FillText(u"PEP version %s is being uninstalled (phase 2)", {version}));
    std::vector<PatchFile> files = PatchFiles();
    // Both conditions edit the list in place. They must run before the loop, because BackupPath
    // gets the whole list together with an index into it.
    ApplySeriesCondition(&files, Platform().series);
    ApplyT1Condition(&files, Platform().t1);
    Log(record, u"Restoring original (backed up) files.");
    // Every file is tried; a backup left in the backup folder fails the removal,
    // so the operator learns that an original is not back in place.
    TarnStatus result = 0;
    // A first entry without a name counts as an empty list. The loop is then skipped and the
    // result stays 0.
    const bool noFiles = files.empty() || files[0].name.empty();
    for (std::size_t i = 0; !noFiles && i < files.size(); ++i) {
        // Entries without a folder are passed over silently, but they still take up an index, so i
        // stays the position in the full list.
        if (files[i].folder.empty()) continue;
        const std::u16string installed = InstalledPath(files[i]);
        const std::u16string backup = BackupPath(files, i, version);
        const std::string name = Narrow(files[i].name.c_str());
        // FileExists gives 0 for a file that is there and an error code otherwise; IsAbsent picks
        // out the codes that mean "not there" from real failures.
        const DWORD backupState = FileExists(backup);
        // A missing backup is a warning and leaves the result alone. With three files, one lacking
        // a backup and two moved back, the hook still returns 0 and logs success.
        if (IsAbsent(backupState)) {
            Log(record,
                DetailText("Setup is not able to restore the original version of the file \"%s\" due to the "
                           "error %u "
                           "with the file \"%s\".",
                           name.c_str(), static_cast<unsigned>(backupState), Narrow(backup.c_str()).c_str()),
                kWarningLevel);
            continue;
        }
        if (backupState != 0) {
            Report(record, DetailText("Setup is not able to see if restore file \"%s\" exists due to %u ",
                                      Narrow(backup.c_str()).c_str(), static_cast<unsigned>(backupState)));
            result = kFailed;
            continue;
        }
        // The backup is moved only when nothing is at the installed path. A file still there is
        // not overwritten: the backup stays where it is and the removal fails.
        const DWORD installedState = FileExists(installed);
        if (IsAbsent(installedState)) {
            Log(record, FillText(u"Moving file %s to %s.", {backup, installed}));
            if (DWORD e = MoveDurably(backup, installed, false); e != 0) {
                Report(record, DetailText("Setup is not able to restore file \"%s\" to \"%s\" due to %u ",
                                          Narrow(backup.c_str()).c_str(), Narrow(installed.c_str()).c_str(),
                                          static_cast<unsigned>(e)));
                result = kFailed;
            }
        } else if (installedState != 0) {
            Report(record,
                   DetailText("Setup is not able to see if file \"%s\" exists due to %u ",
                              Narrow(installed.c_str()).c_str(), static_cast<unsigned>(installedState)));
            result = kFailed;
        } else {
            // This case goes to the log alone, without the Report call that the other failing
            // cases make.
            Log(record,
                DetailText(
                    "Setup is not able to restore the original version of the file \"%s\" due to the file "
                    "\"%s\" exists ",
                    name.c_str(), Narrow(installed.c_str()).c_str()),
                kWarningLevel);
            result = kFailed;
        }
    }
    if (result == 0) Log(record, FillText(u"PEP version %s has successfully been removed ", {version}));
    Log(record, kSeparator);
    return result;
}
