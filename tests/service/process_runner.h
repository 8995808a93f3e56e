// Test support: start a program of the build as a child process with its own
// environment, its standard input a pipe that never delivers data (so it is no
// terminal and never ends), its output in a file; wait for it with a limit;
// kill it at the end whatever happened. Also a datagram socket that plays
// systemd's notify socket.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qx::test {

class ChildProcess {
  public:
    // Starts "argv" (argv[0] is the program path) with the current environment
    // plus "env" ("NAME=value"; "NAME=" alone removes NAME). Standard output and
    // error go to "output_path". Returns null when the process cannot start.
    static std::unique_ptr<ChildProcess> Start(const std::vector<std::string>& argv,
                                               const std::vector<std::string>& env,
                                               const std::string& output_path);
    ~ChildProcess();  // kills the process (SIGKILL) when it still runs

    void Signal(int sig);
    // Waits up to "timeout_ms" for the end. Returns true and the wait status in
    // *status when it ended (at once, with the same status, once it has been reaped).
    bool WaitExit(int timeout_ms, int* status);
    pid_t pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
    int stdin_fd_ = -1;
    bool reaped_ = false;
    int status_ = 0;  // the wait status, once reaped_
};

// Returns the content of "path" ("" when missing).
std::string ReadFile(const std::string& path);
// Waits up to "timeout_ms" until "path" holds "text". Returns whether it does.
bool WaitForText(const std::string& path, const std::string& text, int timeout_ms);

// Runs a shell command line; returns its exit status (-1 when it did not exit).
int RunCommand(const std::string& command);

// A datagram socket at "path" that collects what is sent to it, read on a
// thread of its own as systemd reads its notify socket.
class NotifySink {
  public:
    explicit NotifySink(const std::string& path);
    ~NotifySink();
    // Waits up to "timeout_ms" until the collected text holds "text". Returns
    // whether it does.
    bool WaitFor(const std::string& text, int timeout_ms);
    std::string received();

  private:
    void Read();
    int fd_ = -1;
    std::string path_;
    std::atomic<bool> stop_{false};
    std::mutex mu_;
    std::string received_;  // guarded by mu_
    std::thread reader_;
};

}  // namespace qx::test
