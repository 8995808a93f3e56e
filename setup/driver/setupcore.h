// The exports of setupcore, which the product installer calls: InstallPEPs
// installs the patch packages of a package folder and hands back the MSI
// uninstall commands of the installed PEPs it removed; InstallPrecheck refuses
// while a maintenance tool runs. Both keep "setupcore.log" (UTF-16LE, no
// byte-order mark, owner-only, created anew per call) in the root folder and
// mirror every report into the installer's log through "iandchelper".
//
// Modes: 3 or less is silent or passive (reports go to the logs only); above 3
// interactive (message boxes, dialogs of the packages in the terminal).
// The caller allocates both buffers with the capacities below, in UTF-16
// units with the terminator; a command or a tool name that does not fit is
// left out with a line in setupcore.log.
//
// Unattended answers: when the environment variable QX_SETUP_ANSWERS names a
// response file, every package's silent answer list is filled from it before
// the package runs (after the answers of its own unfinished record).
//
// Thread-safety: one call at a time per process (the state is process-wide).
#pragma once

#include <cstddef>

#define SETUPCORE_EXPORT extern "C" __attribute__((visibility("default")))

// DO NOT LOWER: installers allocate buffers of these sizes.
inline constexpr std::size_t kUninstallCommandsCapacity = 8192;
inline constexpr std::size_t kRunningToolsCapacity = 2048;
// The setting that names the response file.
inline constexpr char kAnswersVariable[] = "QX_SETUP_ANSWERS";

// "uninstallCommands" holds a terminated text (of at most
// kUninstallCommandsCapacity units with the terminator); one command and ";"
// is appended per removed MSI package. Returns 1 when the run succeeded or
// nothing had to be done, 0 on a failure or when the operator said No.
SETUPCORE_EXPORT int InstallPEPs(int mode, const char16_t* packageFolder, char16_t* uninstallCommands);

// Returns 0 when no maintenance tool runs; 41982 with the display names of the
// running ones, each followed by ";", in "runningTools" (capacity
// kRunningToolsCapacity, always terminated); 41935 when the process library is
// missing; else the code of the failed process query.
SETUPCORE_EXPORT int InstallPrecheck(int mode, char16_t* runningTools);
