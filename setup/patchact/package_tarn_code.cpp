// The patch package's object, its identity and its two install phases.
#include "setup/patchact/package_tarn_code.h"

#include <algorithm>
#include <vector>

#include "platform/ui/ui.h"
#include "platform/win/fs/files.h"
#include "platform/win/sys/system.h"
#include "setup/framework/setup_codes.h"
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

constexpr TarnStatus kFailed = qx::setup::kInternalError;
constexpr std::uint16_t kWarningLevel = 5;
constexpr std::uint16_t kErrorLevel = 0;
constexpr std::uint32_t kInfoIcon = 64;
constexpr char16_t kUpdatingMessage[] = u"Please wait as Setup updates Quorvane files...";
constexpr char16_t kRebootPrompt[] =
    u"In order for the changes to come into effect, setup must reboot the system.  Reboot now?";

std::u16string Or(const char16_t* s) {
    return s ? std::u16string(s) : std::u16string();
}

}  // namespace

CPackageTarnCode::CPackageTarnCode() {
    installedVersion = CTarnText(u"");
    logBaseName = CTarnText(u"kw");
    mifFileName = CTarnText(u"qvs.mif");
    packageType = 1;
    patchVersion = CTarnText(u"05.00.41");
    patchType = CTarnText(u"TEMPORARY");
    backupWholeFolder = 0;
    uninstallPhase2 = &PostUninstallHook;
    uninstallPhase1 = &PreUninstallHook;
}

void CPackageTarnCode::LogEvent(const char16_t* text, std::uint32_t length, std::uint16_t level) {
    const char16_t* installed = GetHostInstalledVersion();
    const char16_t* version = GetPackageVersion();
    std::uint16_t kind = 0;
    if (installed) kind = version && std::u16string_view(installed) == version ? 4 : 3;
    WriteSetupLog(GetSetupRoot(), text, length, level, kind, version, GetSetupRoot());
}

void CPackageTarnCode::Log(std::u16string_view text, std::uint16_t level) {
    const std::u16string line(text);
    WriteSetupLog(GetSetupRoot(), line.c_str(), static_cast<std::uint32_t>(line.size()), level, 0,
                  GetPackageVersion(), GetSetupRoot());
}

void CPackageTarnCode::ReportFailure(const std::u16string& detail) {
    Report(UserText(kFailed), detail, GetProcessHeap());
}

TarnStatus CPackageTarnCode::CheckPayload() {
    const std::vector<PatchFile> files = PatchFiles();
    if (files.empty() || files[0].name.empty()) return 0;
    const std::u16string source = Or(GetPackageFolder());
    std::u16string missing;
    const std::size_t count = std::min(files.size(), static_cast<std::size_t>(fileTextCount / 2));
    for (std::size_t i = 0; i < count; ++i) {
        const std::u16string path = source + files[i].name;
        if (FileExists(path) == 0) continue;
        Log(FillText(u"The file %s is missing from the PEP source directory.", {path}), kErrorLevel);
        missing += u"\n\t" + path;
    }
    if (missing.empty()) return 0;
    Report(
        u"The PEP install process has found that the following file(s) is/are missing from the PEP source "
        u"directory.",
        missing, GetProcessHeap());
    return kFailed;
}

TarnStatus CPackageTarnCode::InstallPhase1() {
    int silent = 0;
    (void)IsSilent(&silent);
    const std::u16string version = Or(GetPackageVersion());
    std::u16string failure;
    if (CopySetupLogSetting(&failure) != 0) Log(failure, kWarningLevel);
    Log(kSeparator);
    Log(FillText(u"PEP %s is being installed (phase 1)", {version}));
    Log(silent ? u"Setup detected the silent or passive mode" : u"Setup detected the interactive mode");

    if (fileTextCount % 2 != 0 || fileTextCount < 1) {
        std::uint32_t answer = 0;
        (void)MessageBox(u"Setup is not able to recognize the list of patch files", nullptr, kInfoIcon,
                         &answer, 1);
        return kFailed;
    }
    if (TarnStatus r = CheckRunningTools(PatchTools(), version.c_str(), GetSetupRoot(), silent != 0); r != 0)
        return r;
    for (const char16_t* tool : {u"regsvr32.exe", u"regedit.exe"}) {
        if (DWORD e = FindOnSearchPath(tool); e != 0) {
            ReportFailure(
                FillText(u"Could not find the file %s in the directories that are listed in the PATH "
                         u"environment variable ",
                         {tool}));
            return e;
        }
    }
    if (TarnStatus r = CheckPayload(); r != 0) return r;

    const CheckSink sink{[this](std::u16string_view text, std::uint16_t level) { Log(text, level); },
                         [this](const std::u16string& detail) { ReportFailure(detail); }};
    if (TarnStatus r = ReadPlatformSeries(sink); r != 0) return r;
    if (Platform().series == kSeriesWithT1Check) {
        Platform().t1 = FileExists(kT1Marker) == 0 ? 1 : 0;
        Log(Platform().t1 ? u"System uses T1 connectivity." : u"System does not use T1 connectivity.");
    }
    if (Platform().series == kSeriesWithCondition)
        if (TarnStatus r = CheckHighAvailability(sink); r != 0) return r;
    Log(kSeparator);
    return 0;
}

TarnStatus CPackageTarnCode::ReplaceFiles() {
    HANDLE heap = GetProcessHeap();
    std::vector<PatchFile> files = PatchFiles();
    if (files.empty() || files[0].name.empty()) return 0;
    const std::u16string version = Or(GetPackageVersion());
    const std::u16string source = Or(GetPackageFolder());
    const std::size_t count = std::min(files.size(), static_cast<std::size_t>(fileTextCount / 2));
    ApplySeriesCondition(&files, Platform().series);
    ApplyT1Condition(&files, Platform().t1);
    for (std::size_t i = 0; i < count; ++i) {
        if (files[i].folder.empty()) continue;
        const std::u16string installed = InstalledPath(files[i]);
        const std::u16string backup = BackupPath(files, i, version);
        const int checkPoint = static_cast<int>(2 * i);
        if (QueryCheckPoint(checkPoint) != 0) {
            // No check point: this run backs the file up, unless an interrupted
            // run already moved it and stopped before its check point; that
            // backup is then the only original and stays.
            const DWORD installedState = FileExists(installed);
            if (IsAbsent(installedState) && FileExists(backup) == 0) {
                Log(FillText(u"Keeping the backup %s of the file %s.", {backup, installed}));
            } else {
                Log(FillText(u"Moving file %s to %s.", {installed, backup}));
                const DWORD e = MoveDurably(installed, backup, true);
                if (e != 0 && !IsAbsent(e)) {
                    ReportFailure(
                        DetailText("setup is not able to back up patch file \"%s\" to \"%s\" due to %u ",
                                   Narrow(installed.c_str()).c_str(), Narrow(backup.c_str()).c_str(),
                                   static_cast<unsigned>(e)));
                    return kFailed;
                }
            }
            if (TarnStatus r = KWCheckPoint(checkPoint, heap); r != 0) return r;
        }
        const std::u16string from = source + files[i].name;
        Log(FillText(u"Copying file %s to %s.", {from, installed}));
        if (TarnStatus r = KWCopyFile(from.c_str(), installed.c_str(), heap); r != 0) {
            ReportFailure(DetailText("Setup is not able to copy file \"%s\" to \"%s\" due to %u ",
                                     Narrow(from.c_str()).c_str(), Narrow(installed.c_str()).c_str(),
                                     static_cast<unsigned>(r)));
            return r;
        }
    }
    return 0;
}

TarnStatus CPackageTarnCode::InstallPhase2() {
    HANDLE heap = GetProcessHeap();
    const std::u16string version = Or(GetPackageVersion());
    Log(kSeparator);
    Log(FillText(u"PEP version %s is being installed (phase 2)", {version}));
    TarnStatus result = 0;
    [&] {
        (void)CreateDirectoryW(BackupParent().c_str(), nullptr);
        if (!CreateDirectoryW(BackupFolder().c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
            ReportFailure(DetailText("Setup is not able to create directory \"%s\" due to %u",
                                     Narrow(BackupFolder().c_str()).c_str(),
                                     static_cast<unsigned>(GetLastError())));
            result = kFailed;
            return;
        }
        TarnFontRecord font{};
        font.lfHeight = 20;
        font.lfWeight = 700;
        const std::u16string face = u"Arial";
        std::copy(face.begin(), face.end(), font.lfFaceName);
        std::uint32_t colour = 0xFFFF;
        const std::u16string title = FillText(u"Installing PEP %s ", {version});
        if (TarnStatus r = KWSetTitle(title.c_str(), &font, &colour, heap); r != 0) {
            result = r;
            return;
        }
        (void)NoOpHostCall();
        if (Platform().haEnabled) {
            Log(u"High Availability is installed, not stopping services.");
        } else {
            for (const char16_t* service : kPatchServices)
                if (StopServiceThroughLibrary(service, 0, kStopTimeOutS, kStopPollS, heap) != 0) {
                    result = kCannotStopService;
                    return;
                }
        }
        (void)KWShowMsg(kUpdatingMessage, 1, heap);
        if (TarnStatus r = ReplaceFiles(); r != 0) {
            result = r;
            return;
        }
        (void)KWShowMsg(kUpdatingMessage, 0, heap);
        int components = 0, index = 0;
        if (TarnStatus r = GetComponentCount(&components, &index); r != 0) {
            ReportFailure(
                DetailText("Setup is not able to find the number of components in this operation due to %u ",
                           static_cast<unsigned>(r)));
            result = kFailed;
        } else if (TarnStatus s = UnInstShutDown(); s != 0) {
            ReportFailure(
                DetailText("Setup is not able to register a shutdown for uninstall operation due to %d ",
                           static_cast<int>(s)));
            result = kFailed;
        }
        // Success is logged only for a run that did succeed.
        if (result == 0) Log(FillText(u"PEP version %s has successfully been installed", {version}));
    }();
    (void)SetRebootRequired(1, kRebootPrompt);
    Log(kSeparator);
    return result;
}
