/*
 * Checks both sides of QX_ROOT: the process end without it and the paths built with it. The first
 * case needs a child process, since RootDir does not return there; the second changes the
 * environment of the test process and puts it back.
 */
#include "platform/base/root.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace {

// A process without QX_ROOT refuses to go on, says why, and leaves nothing in
// the folder it was started in.
TEST(RootRegression, NoRootEndsWithAMessageNamingQxRootAndNothingInTheCurrentFolder) {
    char tmpl[] = "/tmp/qx_noroot_XXXXXX";
    std::string dir = ::mkdtemp(tmpl);
    int pipefd[2];
    ASSERT_EQ(::pipe(pipefd), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child leaves by _exit, so it never runs on into the test framework. 100 and 101 mark a
    // failed set-up, apart from the expected status 2.
    if (pid == 0) {
        ::dup2(pipefd[1], 2);
        if (::chdir(dir.c_str()) != 0) ::_exit(100);
        ::unsetenv("QX_ROOT");
        if (qx::RootIsSet()) ::_exit(101);
        // Must not return: the _exit(0) after it would fail the status check.
        qx::EnsureRootSubdir("run");
        ::_exit(0);
    }
    ::close(pipefd[1]);
    std::string err;
    char buf[512];
    // Ends only when no write end is open, hence the parent's close above. Reading before waitpid
    // keeps a child from blocking on a full pipe.
    for (ssize_t n; (n = ::read(pipefd[0], buf, sizeof buf)) > 0;)
        err.append(buf, static_cast<std::size_t>(n));
    ::close(pipefd[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), qx::kNoRootExitStatus);
    EXPECT_NE(err.find("QX_ROOT is not set"), std::string::npos) << err;
    EXPECT_TRUE(std::filesystem::is_empty(dir));
    std::filesystem::remove_all(dir);
}

TEST(Root, PathsAreUnderQxRoot) {
    const char* saved = std::getenv("QX_ROOT");
    // A copy, because setenv may invalidate the pointer from getenv.
    std::string keep = saved ? saved : "";
    ::setenv("QX_ROOT", "/srv/qx-root", 1);
    EXPECT_TRUE(qx::RootIsSet());
    EXPECT_EQ(qx::RootPath("registry.db"), std::filesystem::path("/srv/qx-root/registry.db"));
    ::setenv("QX_ROOT", "", 1);
    EXPECT_FALSE(qx::RootIsSet());
    if (saved)
        ::setenv("QX_ROOT", keep.c_str(), 1);
    else
        ::unsetenv("QX_ROOT");
}

}  // namespace
