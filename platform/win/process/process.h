// Starting, waiting for and ending child programs, as setup and the backup jobs
// need them, from one Windows command line.
//
// The line is split by the Windows rules (command_line.h) into one argument
// vector that goes straight to execve: no shell anywhere, so no text inside the
// line (a product code, a path, a file name) can change what runs. The program
// word is found in this order:
//   1. a bare name (no "\", "/" or ":") listed in the program map, the registry
//      key kProgramMapKey (value name = program, e.g. "MsiExec.exe"; compared
//      without case, ".exe" optional): its REG_SZ value is a Linux command line
//      split the same way, whose first word is an absolute path or one relative
//      to the root, and whose further words go before the caller's arguments;
//   2. a Windows path ("C:\...") through the drive map of the file layer, or an
//      absolute Linux path; ".exe" is tried after the name as given;
//   3. another bare name as Windows looks it up: this program's folder, the
//      current folder, the system and the Windows folders, then PATH.
// The child gets the working folder (a Windows or absolute Linux path), the
// caller's environment (or the request's own), an empty signal mask, its own
// process group when asked, and only descriptors 0 to 2:
// standard input from /dev/null, output and errors appended to
// log/NAME.PID.log of the root (NAME: the program's base name). It never shares
// the caller's terminal; "show" is recorded and does nothing else.
//
// Thread-safety: StartProcess may be called from any thread; one Process object
// is used by one thread at a time. Ownership: the caller owns the Process; its
// destruction does not end the child (as closing a handle does not on Windows),
// and a child not waited for stays a zombie after its end until this process
// ends (no reaper thread: the layer may live in a library that is unloaded).
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win/named_event.h"
#include "platform/win/win_types.h"

inline constexpr DWORD STILL_ACTIVE = 259;
inline constexpr LSTATUS ERROR_BAD_EXE_FORMAT = 193;

namespace qx::win::process {

inline constexpr char16_t kProgramMapKey[] = u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Dravik\\Setup\\Programs";
// Named limit: longest command line taken (UTF-16 units), Windows' own limit.
inline constexpr std::size_t kMaxCommandLineChars = 32767;

struct StartRequest {
    StartRequest() = default;
    // The common form: a line, its folder and the show flag (the rest defaulted).
    StartRequest(std::u16string line, std::optional<std::u16string> folder = std::nullopt,
                 bool show_window = true)
        : command_line(std::move(line)), working_folder(std::move(folder)), show(show_window) {}

    std::u16string command_line;
    std::optional<std::u16string> working_folder;  // none: the caller's folder
    bool show = true;                              // kept for the caller's records only
    // Exactly these "NAME=value" texts as the child's environment; none: the caller's.
    std::optional<std::vector<std::string>> environment;
    // A process group of its own, which Terminate then ends as a whole.
    bool own_group = false;
};

class Process {
  public:
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t pid() const { return pid_; }
    // The Linux program that was run and the file that holds its output.
    const std::string& program_path() const { return program_path_; }
    const std::string& log_path() const { return log_path_; }

    // Waits up to "timeout_ms" (0: a look; INFINITE: no limit) for the child to
    // end. Returns WAIT_OBJECT_0 when it has ended, WAIT_TIMEOUT, or WAIT_FAILED.
    DWORD Wait(DWORD timeout_ms);

    // Returns true with *code: STILL_ACTIVE while the child runs; after its end
    // the exit status, 128 + the signal for a death by signal, or the code given
    // to Terminate when the layer ended it.
    bool GetExitCode(DWORD* code);

    // Ends the child (its group when it has one) at once with SIGKILL, its exit
    // code then being "exit_code".
    // Returns false with ERROR_ACCESS_DENIED in *error when it had already ended.
    bool Terminate(DWORD exit_code, DWORD* error = nullptr);

  private:
    friend DWORD StartProcess(const StartRequest&, std::unique_ptr<Process>*);
    Process() = default;
    bool Reap(bool block);

    pid_t pid_ = -1;
    int pidfd_ = -1;
    bool reaped_ = false;
    bool own_group_ = false;
    DWORD exit_code_ = STILL_ACTIVE;
    std::optional<DWORD> terminate_code_;
    std::string program_path_;
    std::string log_path_;
};

// Starts "request". Returns ERROR_SUCCESS and *out; ERROR_INVALID_PARAMETER for
// an empty or over-long line or one with invalid UTF-16 or a NUL;
// ERROR_FILE_NOT_FOUND (2) when the program is not found; ERROR_PATH_NOT_FOUND
// (3) when the working folder is missing; ERROR_ACCESS_DENIED when the program
// may not be run; ERROR_BAD_EXE_FORMAT when it is no program; another Windows
// error when the child could not be made. Nothing runs on error.
DWORD StartProcess(const StartRequest& request, std::unique_ptr<Process>* out);

// Starts "request" as StartProcess does, but detached: in a session of its own
// and adopted by init, so it outlives the caller and nobody reaps it (the
// form services are started in). Returns ERROR_SUCCESS with *pid and, when
// asked, *log_path; the errors of StartProcess otherwise.
DWORD StartDetached(const StartRequest& request, pid_t* pid, std::string* log_path = nullptr);

// Resolves the program word "program" as StartProcess does. Returns the Linux
// path and, for a mapped name, the words the map puts before the arguments;
// ERROR_FILE_NOT_FOUND when nothing fits.
DWORD ResolveProgram(std::u16string_view program, std::string* path, std::vector<std::string>* prefix);

}  // namespace qx::win::process
