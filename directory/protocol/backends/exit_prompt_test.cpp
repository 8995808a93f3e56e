#include "directory/protocol/backends/exit_prompt.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <future>
#include <string>

#include "directory/protocol/backends/bei.h"

namespace {

std::string ReadFor(int fd, int timeout_ms) {
    std::string out;
    char buf[256];
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, timeout_ms) == 1) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
        timeout_ms = 50;  // the rest follows at once
    }
    return out;
}

TEST(ExitPrompt, WithoutATerminalItNeitherWritesNorWaits) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* out = ::open_memstream(&text, &size);
    EXPECT_EQ(clExitPrompt::PromptOn(fds[0], out), 0);
    std::fclose(out);
    EXPECT_EQ(size, 0u);
    std::free(text);
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST(ExitPrompt, OnATerminalItWaitsForOneKeyWithoutEchoAndRestoresTheTerminal) {
    int master = -1, slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    termios before{};
    ASSERT_EQ(::tcgetattr(slave, &before), 0);
    std::FILE* out = ::fdopen(::dup(slave), "w");
    ASSERT_NE(out, nullptr);
    auto waiting = std::async(std::launch::async, [&] { return clExitPrompt::PromptOn(slave, out); });

    EXPECT_NE(ReadFor(master, 5000).find(kExitPromptText), std::string::npos);
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    ASSERT_EQ(::write(master, "q", 1), 1);
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(waiting.get(), 1);
    EXPECT_EQ(ReadFor(master, 100), "");  // the key was not echoed

    termios after{};
    ASSERT_EQ(::tcgetattr(slave, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    std::fclose(out);
    ::close(slave);
    ::close(master);
}

TEST(ExitPrompt, AServiceNeverPrompts) {
    bei_SetServiceMode(1);
    clExitPrompt prompt;
    prompt.Run();  // standard input may be a terminal here: a service must not wait on it
    SUCCEED();
}

}  // namespace
