// srv_ExitPrompt: at the end of a console run, asks the operator to press a key
// before the console window's process goes away, so the last lines stay
// readable. It waits only when standard input is a terminal: scripts, CI and a
// service never wait (and see nothing).
//
// Thread-safety: Run prompts once per process, whichever thread calls first.
#pragma once

#include <atomic>
#include <cstdio>

inline constexpr const char kExitPromptText[] = "Press almost any key...";

class clExitPrompt {
  public:
    constexpr clExitPrompt() = default;
    // The run time's exit processing ends here too.
    ~clExitPrompt() { Run(); }

    // In console mode (bei_IsService 0), the first call prompts on standard
    // input and output; later calls and service mode do nothing.
    void Run();

    // When "in_fd" is a terminal: writes the prompt and a line end to "out",
    // waits for one key press without echo and restores the terminal; returns
    // 1. Otherwise writes nothing and returns 0 at once.
    static int PromptOn(int in_fd, std::FILE* out);

  private:
    std::atomic<bool> done_{false};
};

// The process's one prompt (defined in the adapters' unit, constructed before main).
extern clExitPrompt srv_ExitPrompt;
