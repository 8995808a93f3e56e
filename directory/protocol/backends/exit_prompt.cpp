#include "directory/protocol/backends/exit_prompt.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "directory/protocol/backends/bei.h"

void clExitPrompt::Run() {
    if (bei_IsService()) return;
    if (done_.exchange(true)) return;
    PromptOn(STDIN_FILENO, stdout);
}

int clExitPrompt::PromptOn(int in_fd, std::FILE* out) {
    termios saved{};
    if (!::isatty(in_fd) || ::tcgetattr(in_fd, &saved) != 0) return 0;
    std::fprintf(out, "%s\n", kExitPromptText);
    std::fflush(out);
    termios raw = saved;
    // One byte, no echo, and no signal keys: Ctrl-C is a key press like any
    // other here, so the terminal is always restored.
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ISIG));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (::tcsetattr(in_fd, TCSANOW, &raw) != 0) return 1;
    char key;
    ssize_t n;
    do {
        n = ::read(in_fd, &key, 1);
    } while (n < 0 && errno == EINTR);
    ::tcsetattr(in_fd, TCSANOW, &saved);
    return 1;
}
