// Test helpers shared by every test executable: a fresh runtime root (QX_ROOT)
// in a temporary folder for the life of one test, removed afterwards, and a
// bounded run of a function in a child process. Header-only.
//
// Thread-safety: sets the process environment; construct before starting threads.
#pragma once

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

#include "tests/support/address_worker.h"

namespace qx::testing {

// A folder for roots whose free space must not be the host disk's: /dev/shm
// when it can be written, else the temporary folder. (The mailbox volume
// choice skips a file system with 2 percent or less free, which a nearly full
// test machine reaches.)
inline std::filesystem::path MemoryTempBase() {
    return ::access("/dev/shm", W_OK) == 0 ? std::filesystem::path("/dev/shm")
                                           : std::filesystem::temp_directory_path();
}

class TempRoot {
  public:
    TempRoot() : TempRoot(std::filesystem::temp_directory_path()) {}
    // The root in a folder of "base".
    explicit TempRoot(const std::filesystem::path& base) {
        std::string tmpl = (base / "qxroot.XXXXXX").string();
        char* dir = ::mkdtemp(tmpl.data());
        path_ = dir ? dir : "";
        std::filesystem::create_directories(path_ / "log");
        std::filesystem::create_directories(path_ / "run");
        ::setenv("QX_ROOT", path_.c_str(), 1);
    }
    ~TempRoot() {
        // A loaded address module's GR worker reads the root: it ends before the root goes away.
        StopAddressModuleWorker();
        ::unsetenv("QX_ROOT");
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempRoot(const TempRoot&) = delete;
    TempRoot& operator=(const TempRoot&) = delete;

    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

inline constexpr unsigned kChildAlarmSeconds = 20;  // a hung child must not hang the test run

// Runs "body" in a forked child (ended by SIGALRM after kChildAlarmSeconds) and
// returns its exit code: body's result, 128 + signal when killed, -1 when the
// fork or the wait failed.
template <typename Fn>
int RunInChild(Fn body) {
    pid_t kid = ::fork();
    if (kid == 0) {
        ::alarm(kChildAlarmSeconds);
        ::_exit(body());
    }
    int status = 0;
    if (kid < 0 || ::waitpid(kid, &status, 0) != kid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace qx::testing
