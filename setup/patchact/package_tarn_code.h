// CPackageTarnCode: the script object of the patch package that replaces
// eleven server files. Its first phase checks the platform (no running tools,
// the registry tools on the search path, every payload file present, the
// platform series and high-availability mode); its second stops the services,
// moves each installed file to the backup folder under a check point and
// copies the new one in its place. The uninstall hooks stop the services again
// and move the backups back after the package's files were removed.
//
// A backup is never lost: a resumed run that finds the installed file gone and
// its backup present keeps the backup and records the check point, and every
// move is durable before its check point is written.
//
// Thread-safety: the host's setup thread, one phase or hook at a time.
// Ownership: the host owns the object (KWTarnCodeEntryPoint makes it); the
// hooks keep nothing of the record they get.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "setup/pkghelper/service_tarn_code.h"
#include "setup/shared/uninstall_services.h"

namespace qx::patchact {
// The services stopped before files are replaced, in order.
inline constexpr const char16_t* kPatchServices[] = {u"kwsm", u"kwsm_dae", u"KTRZSNT"};
inline constexpr DWORD kStopTimeOutS = 180;
inline constexpr DWORD kStopPollS = 1;
inline constexpr char16_t kSeparator[] = u"-----------------------------------------------------------";
}  // namespace qx::patchact

class CPackageTarnCode : public CServiceTarnCodeBase {
  public:
    // The package's identity: log "kw", "qvs.mif", type 1, "05.00.41",
    // "TEMPORARY", no whole-folder backup, both uninstall hooks.
    CPackageTarnCode();
    ~CPackageTarnCode() override = default;

    // 0, or 41982 and the other codes of the checks (nothing changed).
    TarnStatus InstallPhase1() override;
    // 0, 41994 (a service did not stop), 41982, or a host service's status;
    // the reboot request is always made. Files already replaced stay replaced
    // with their backups and check points.
    TarnStatus InstallPhase2() override;
    // The helper layer's log line, with the log library of the setup root.
    void LogEvent(const char16_t* text, std::uint32_t length, std::uint16_t level) override;

    // Two texts per file; a count that is odd or below 1 stops phase 1.
    QX_TARN_WORD std::int32_t fileTextCount = 22;

  private:
    // A progress line: setup root as library and location, code 0.
    void Log(std::u16string_view text, std::uint16_t level = 6);
    // ReportError with the setup text 41982 as title.
    void ReportFailure(const std::u16string& detail);
    TarnStatus CheckPayload();
    // Step by step through the file table; the first failure's status.
    TarnStatus ReplaceFiles();
};

// Before the replay: the platform checks again, then the services stop.
// 0, or the first failure's code (the services then keep running).
TarnStatus PreUninstallHook(UninstallServiceTable* record);
// After the replay: every backup is moved back where the installed file is
// gone. 0, or 41982 when a backup exists (or may) that was not put back; a file
// that never had a backup is a log line only.
TarnStatus PostUninstallHook(UninstallServiceTable* record);
