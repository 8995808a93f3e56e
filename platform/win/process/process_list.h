// The list of running processes, as the process checks of setup read it.
// A process's name is the base name of /proc/PID/exe, else of its argv[0]
// (a process whose program cannot be read, such as a zombie, has none and is
// left out). Names compare without case and with a trailing ".exe" ignored on
// either side, so "COMPVIEWER.EXE" finds a program file named "compviewer".
//
// Thread-safety: every call may be made from any thread. Ownership: values.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/win/win_types.h"

namespace qx::win::process {

struct ProcessEntry {
    pid_t pid = 0;
    std::string name;  // UTF-8 base name
};

// Returns every process this user may see that has a name. With QX_ROOT set,
// a process whose own QX_ROOT names another folder is left out: it belongs to
// another installation on this machine, not to ours. Processes without a
// QX_ROOT, or whose environment cannot be read, are listed.
std::vector<ProcessEntry> ListProcesses();

// Returns true when the listed "name" stands for "wanted" (rules above).
bool ProcessNameMatches(std::string_view name, std::u16string_view wanted);

// Returns how many listed processes match "wanted".
std::size_t CountProcessesNamed(std::u16string_view wanted);

// The Windows form of the listing: fills "ids" (room for "bytes" / 4 ids)
// with the process ids of the machine and *needed with the bytes used. False
// when /proc cannot be read.
bool EnumProcesses(DWORD* ids, DWORD bytes, DWORD* needed);
// The base name of the program of process "pid" (its first module), by the
// rules above. False when the process is gone or its program cannot be read.
bool GetProcessBaseName(DWORD pid, std::u16string* name);

}  // namespace qx::win::process
