#include "platform/win/process/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

using qx::win::ChildProcess;

TEST(SplitCommandLine, QuotesGroupAndNothingIsAShell) {
    struct Case {
        const char* name;
        std::u16string line;
        bool ok;
        std::vector<std::string> want;
    } cases[] = {
        {"plain", u"/bin/echo a  b", true, {"/bin/echo", "a", "b"}},
        {"quoted blank", u"\"/opt/my tool\" \"x y\"", true, {"/opt/my tool", "x y"}},
        {"doubled quote", u"/bin/echo \"say \"\"hi\"\"\"", true, {"/bin/echo", "say \"hi\""}},
        {"escaped quote", u"/bin/echo a\\\"b", true, {"/bin/echo", "a\"b"}},
        {"shell text stays text", u"/bin/echo $(id);rm -rf /", true, {"/bin/echo", "$(id);rm", "-rf", "/"}},
        {"unbalanced", u"/bin/echo \"open", false, {}},
        {"empty", u"   ", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> argv;
        EXPECT_EQ(qx::win::SplitCommandLine(c.line, &argv), c.ok);
        if (c.ok) EXPECT_EQ(argv, c.want);
    }
    std::u16string many = u"/bin/true";
    for (int i = 0; i < 300; ++i) many += u" x";
    std::vector<std::string> argv;
    EXPECT_FALSE(qx::win::SplitCommandLine(many, &argv));
}

TEST(ChildProcess, ExitStatusIsRead) {
    for (auto [program, want] : {std::pair{"/bin/true", 0}, std::pair{"/bin/false", 1}}) {
        ChildProcess child;
        ASSERT_EQ(child.Start({program}, {}, true), 0u) << program;
        ASSERT_EQ(child.Wait(10000), 0u);
        EXPECT_EQ(child.ExitStatus(), want) << program;
    }
}

TEST(ChildProcess, RefusesWhatItCannotRunPlainly) {
    ChildProcess child;
    EXPECT_EQ(child.Start({"true"}, {}, true), DWORD(ERROR_INVALID_PARAMETER));  // no PATH search
    EXPECT_EQ(child.Start({}, {}, true), DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(child.Start({"/no/such/program"}, {}, true), DWORD(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(child.Start({"/etc/hostname"}, {}, true), DWORD(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(child.Running());
}

TEST(ChildProcess, GetsOnlyItsOwnEnvironmentAndNoDescriptors) {
    ::setenv("QX_SECRET_OF_PARENT", "x", 1);
    const int leaked = ::open("/dev/null", O_RDONLY);  // not close-on-exec
    ASSERT_GE(leaked, 3);
    const std::string script =
        "[ \"$ONLY\" = yes ] && [ -z \"$QX_SECRET_OF_PARENT\" ] && [ ! -e /proc/self/fd/" +
        std::to_string(leaked) + " ]";
    ChildProcess child;
    ASSERT_EQ(child.Start({"/bin/sh", "-c", script}, {"ONLY=yes"}, true), 0u);
    ASSERT_EQ(child.Wait(10000), 0u);
    EXPECT_EQ(child.ExitStatus(), 0);
    ::close(leaked);
    ::unsetenv("QX_SECRET_OF_PARENT");
}

TEST(ChildProcess, OwnGroupTimeLimitAndKill) {
    ChildProcess child;
    ASSERT_EQ(child.Start({"/bin/sleep", "30"}, {}, true), 0u);
    EXPECT_EQ(::getpgid(child.Pid()), child.Pid());
    EXPECT_EQ(child.Wait(50), 258u);
    EXPECT_TRUE(child.Running());
    const pid_t pid = child.Pid();
    child.Kill();
    EXPECT_FALSE(child.Running());
    EXPECT_NE(::kill(pid, 0), 0);  // reaped: no zombie left behind
}

}  // namespace
