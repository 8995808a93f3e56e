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

namespace qx::win::process {

struct ProcessEntry {
    pid_t pid = 0;
    std::string name;  // UTF-8 base name
};

// Returns every process this user may see that has a name.
std::vector<ProcessEntry> ListProcesses();

// Returns true when the listed "name" stands for "wanted" (rules above).
bool ProcessNameMatches(std::string_view name, std::u16string_view wanted);

// Returns how many listed processes match "wanted".
std::size_t CountProcessesNamed(std::u16string_view wanted);

}  // namespace qx::win::process
