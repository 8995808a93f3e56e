// The platform checks the patch package runs before it installs and before it
// is removed: the log setting copy, the tools that must not run, the platform
// series and the high-availability mode. The install phase and the
// pre-uninstall hook report and log differently; a CheckSink says how.
//
// Thread-safety: the setup thread only (the platform values are process-wide).
// Ownership: the sink's functions are borrowed for the length of the call.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win/win_types.h"
#include "setup/framework/setup_codes.h"
#include "setup/uninstall/running_tools.h"

namespace qx::patchact {

inline constexpr char16_t kPlatformKey[] = u"Software\\Dravik\\Base\\Configuration\\Platform";
inline constexpr char16_t kConfigWizardKey[] = u"Software\\Dravik\\Quorvane\\ConfigWizard";
inline constexpr char16_t kT1Marker[] = u"D:\\Dialogic\\Data\\spandti.prm";
inline constexpr std::uint32_t kSeriesWithT1Check = 1002;
// The tool table file of a root, relative to it, and its size bound.
inline constexpr char kToolTableFile[] = "etc/setup/patchact_tools";
inline constexpr std::size_t kMaxToolTableBytes = 64 * 1024;

// How a check logs a line (text, level) and reports a failure (detail; the
// title is the setup text 41982).
struct CheckSink {
    std::function<void(std::u16string_view, std::uint16_t)> log;
    std::function<void(const std::u16string&)> report;
};

// Copies the "Log" value of HKLM "Software\Dravik\Setup\QVServer" to HKLM
// "Software\Dravik\Setup". 0, or the registry error with *failure the text of
// the step that failed.
LSTATUS CopySetupLogSetting(std::u16string* failure);

// The tools that must not run while the package installs or is removed: the
// root's etc/setup/patchact_tools (at most kMaxToolTableBytes read), else the
// table built in from data/.
std::vector<MaintenanceTool> PatchTools();

// Looks for running tools until none runs, the operator aborts or ignores
// (an Abort/Retry/Ignore box), or in silent mode at the first finding
// (41982). Lines go to "logFolder"'s log library with "versionText". 41935
// without the "kw" library or its KWsop_FindProcess; a failing lookup's result
// is returned at once.
qx::setup::Code CheckRunningTools(const std::vector<MaintenanceTool>& tools, const char16_t* versionText,
                                  const char16_t* logFolder, bool silent);

// Reads "Series" into Platform().series and logs it. 41982 after a report
// when the key or the value cannot be read.
qx::setup::Code ReadPlatformSeries(const CheckSink& sink);
// The high-availability check of series 1005: sets Platform().haInstalled and
// haEnabled. The key's open error; 41982 for another read error or a mode
// other than 0 and 1; 0 otherwise (an absent mode included).
qx::setup::Code CheckHighAvailability(const CheckSink& sink);

}  // namespace qx::patchact
