/*
 * Exercises command-line splitting, child processes and the process listing against real programs,
 * mostly shell scripts written under a temporary root. Tests that use the disk begin with a
 * TempRoot, then put programs or registry values below it, because drive C paths, log files and
 * the program map all resolve from that root. Most then start a child, wait for its end and
 * compare its exit code or log file. Children write to log files, so a test reads the log after
 * the wait, or polls it when the child must stay alive.
 */
#include "platform/win/process/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/text/text.h"
#include "platform/win/process/command_line.h"
#include "platform/win/process/process_list.h"
#include "platform/win/registry.h"
#include "tests/support/temp_root.h"

namespace qx::win::process {
namespace {

namespace stdfs = std::filesystem;

std::string Utf8(const std::u16string& s) {
    return text::ToUtf8(s);
}

// Returns an empty string for a file that is missing or empty. TerminateEndsTheWholeOwnGroup
// relies on this when a /proc entry has vanished. Reading to the end of the stream also suits
// /proc files, whose reported size is zero.
std::string ReadFile(const stdfs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A stand-in program under drive C of the root: C:\tools\NAME.
void WriteScript(const stdfs::path& root, const std::string& name, const std::string& body) {
    stdfs::create_directories(root / "drive_c" / "tools");
    const stdfs::path p = root / "drive_c" / "tools" / name;
    // The unnamed stream closes at the end of this statement, so the script is complete and no
    // longer open for writing before it is made executable and run. Linux refuses to exec a file
    // that is still open for writing.
    std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
    ::chmod(p.c_str(), 0755);
}

// Runs one command line to its end. When the start fails, its error is returned at once and
// neither *log nor *code is touched, so callers assert the result before they look at either.
DWORD RunToEnd(const std::u16string& line, std::string* log = nullptr, DWORD* code = nullptr) {
    std::unique_ptr<Process> p;
    DWORD rc = StartProcess({line, std::nullopt, true}, &p);
    if (rc != ERROR_SUCCESS) return rc;
    EXPECT_EQ(p->Wait(10000), WAIT_OBJECT_0);
    DWORD exit_code = 0;
    EXPECT_TRUE(p->GetExitCode(&exit_code));
    if (code != nullptr) *code = exit_code;
    // Read after the wait, when the child has written all its output.
    if (log != nullptr) *log = ReadFile(p->log_path());
    return rc;
}

TEST(CommandLine, SplitsByTheWindowsRules) {
    struct Case {
        const char* name;
        std::u16string line;
        std::vector<std::u16string> want;
    };
    // The first word follows a simpler rule than the rest: its backslashes are plain text. In
    // later words backslashes matter before a quote: an even number halves and the quote opens or
    // closes a group, an odd number halves and the quote becomes text. So a\\"b c" gives a\b c
    // (two become one), while a\\\"b gives a\"b (one backslash and a literal quote).
    const Case kCases[] = {
        {"blank", u"  \t ", {}},
        {"plain words", u"prog a b\tc", {u"prog", u"a", u"b", u"c"}},
        {"quoted program keeps backslashes",
         u"\"C:\\Program Files\\x.exe\" y",
         {u"C:\\Program Files\\x.exe", u"y"}},
        {"unquoted program keeps backslashes", u"C:\\a\\b.exe\\ z", {u"C:\\a\\b.exe\\", u"z"}},
        {"quotes group a word", u"p \"a b\" c", {u"p", u"a b", u"c"}},
        {"quotes inside a word", u"p a\"b c\"d", {u"p", u"ab cd"}},
        {"backslashes alone stand", u"p a\\\\b\\c", {u"p", u"a\\\\b\\c"}},
        {"two backslashes and a quote", u"p a\\\\\"b c\"", {u"p", u"a\\b c"}},
        {"three backslashes and a quote", u"p a\\\\\\\"b", {u"p", u"a\\\"b"}},
        {"one backslash and a quote", u"p \\\"x\\\"", {u"p", u"\"x\""}},
        {"doubled quote inside quotes", u"p \"a\"\"b\"", {u"p", u"a\"b"}},
        {"empty quoted word", u"p \"\" x", {u"p", u"", u"x"}},
        {"unclosed quote runs to the end", u"p \"a b", {u"p", u"a b"}},
        {"trailing backslashes", u"p a\\\\", {u"p", u"a\\\\"}},
        {"shell text is only text",
         u"p ;rm -rf $(x) `y` |z &w",
         {u"p", u";rm", u"-rf", u"$(x)", u"`y`", u"|z", u"&w"}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SplitCommandLine(c.line), c.want);
    }
}

TEST(CommandLine, QuotedArgumentsComeBackUnchanged) {
    // The awkward inputs for quoting: nothing at all, blanks, quotes, a quote after a backslash,
    // and backslashes at the end, which would swallow a closing quote if they were not doubled.
    const std::u16string kArgs[] = {u"",       u"plain",   u"a b",       u"a\"b",
                                    u"a\\\"b", u"trail\\", u"trail\\\\", u"\\\\server\\share dir\\",
                                    u"\"",     u"\t"};
    for (const std::u16string& a : kArgs) {
        SCOPED_TRACE(Utf8(a));
        // The leading "p " takes the place of the program name, which is split by other rules. The
        // argument under test must be the second word.
        std::vector<std::u16string> got = SplitCommandLine(u"p " + QuoteArgument(a));
        // Stops before got[1] is read when the count is wrong. An empty argument must still count
        // as a word.
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[1], a);
    }
}

TEST(Process, StandInScriptsEndWithTheirCodes) {
    qx::testing::TempRoot root;
    WriteScript(root.path(), "ok.sh", "exit 0");
    WriteScript(root.path(), "three.sh", "exit 3");
    // A start value that neither script returns, so a code that was never filled in shows up as a
    // mismatch.
    DWORD code = 99;
    // The folder was created as "tools"; asking for "TOOLS" also checks that path lookup ignores
    // case.
    ASSERT_EQ(RunToEnd(u"C:\\TOOLS\\ok.sh", nullptr, &code), ERROR_SUCCESS);
    EXPECT_EQ(code, 0u);
    ASSERT_EQ(RunToEnd(u"\"c:\\tools\\three.sh\" x", nullptr, &code), ERROR_SUCCESS);
    EXPECT_EQ(code, 3u);
    // A death by signal reports 128 + the signal.
    ASSERT_EQ(RunToEnd(u"/bin/sh -c \"kill -TERM $$\"", nullptr, &code), ERROR_SUCCESS);
    // SIGTERM is 15 on Linux, so the expected code is 143.
    EXPECT_EQ(code, 128u + SIGTERM);
}

TEST(Process, MissingProgramIsTwoAndMissingFolderIsThree) {
    qx::testing::TempRoot root;
    WriteScript(root.path(), "ok.sh", "exit 0");
    std::unique_ptr<Process> p;
    EXPECT_EQ(StartProcess({u"C:\\tools\\absent.exe", std::nullopt, true}, &p), ERROR_FILE_NOT_FOUND);
    // A bare name with no folder goes through the program search, and must end in the same error
    // as a full path to an absent file.
    EXPECT_EQ(StartProcess({u"qx-no-such-program-anywhere", std::nullopt, true}, &p), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(StartProcess({u"C:\\tools\\ok.sh", u"C:\\no\\such\\folder", true}, &p), ERROR_PATH_NOT_FOUND);
    // A drive letter that maps to nothing counts as a missing folder, even though the program
    // itself exists.
    EXPECT_EQ(StartProcess({u"C:\\tools\\ok.sh", u"Q:\\unmapped", true}, &p), ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(StartProcess({u"", std::nullopt, true}, &p), ERROR_INVALID_PARAMETER);
    // None of the five failed starts may hand out a Process object.
    EXPECT_EQ(p, nullptr);
    // A file that is no program.
    std::ofstream(root.path() / "drive_c" / "tools" / "data.txt") << "text\n";
    ::chmod((root.path() / "drive_c" / "tools" / "data.txt").c_str(), 0644);
    // The file exists but has no execute permission, which must be told apart from a file that is
    // absent.
    EXPECT_EQ(StartProcess({u"C:\\tools\\data.txt", std::nullopt, true}, &p), ERROR_ACCESS_DENIED);
}

TEST(Process, RunsInItsWorkingFolder) {
    qx::testing::TempRoot root;
    WriteScript(root.path(), "pwd.sh", "pwd");
    stdfs::create_directories(root.path() / "drive_c" / "Work Dir");
    std::unique_ptr<Process> p;
    // Asks for "c:\work dir" while the folder on disk is "Work Dir", so the working folder too is
    // found without regard to case.
    ASSERT_EQ(StartProcess({u"C:\\tools\\pwd.sh", u"c:\\work dir", true}, &p), ERROR_SUCCESS);
    ASSERT_EQ(p->Wait(10000), WAIT_OBJECT_0);
    // Compared with the canonical path, because the temporary folder may itself be reached through
    // a symbolic link.
    EXPECT_EQ(ReadFile(p->log_path()),
              stdfs::canonical(root.path() / "drive_c" / "Work Dir").string() + "\n");
}

TEST(Process, SleepIsWaitedForInSlicesAndTerminated) {
    qx::testing::TempRoot root;
    std::unique_ptr<Process> p;
    ASSERT_EQ(StartProcess({u"sleep 30", std::nullopt, false}, &p), ERROR_SUCCESS);
    // A wait that times out must leave the child running and still waitable, so it is repeated
    // three times for 50 ms each.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(p->Wait(50), WAIT_TIMEOUT);
    DWORD code = 0;
    ASSERT_TRUE(p->GetExitCode(&code));
    // Asking a running process for its code succeeds and yields STILL_ACTIVE; it is not an error.
    EXPECT_EQ(code, STILL_ACTIVE);
    ASSERT_TRUE(p->Terminate(77));
    ASSERT_EQ(p->Wait(10000), WAIT_OBJECT_0);
    ASSERT_TRUE(p->GetExitCode(&code));
    // The code handed to Terminate is reported, not 128 plus the signal that ended the child.
    EXPECT_EQ(code, 77u);
    // Signal 0 only probes for the pid. It would still succeed on a zombie, so its failure shows
    // that the child was reaped as well.
    EXPECT_NE(::kill(p->pid(), 0), 0);  // really gone
    DWORD error = 0;
    // A process that has already ended cannot be terminated again, and the reason comes back
    // through the error argument.
    EXPECT_FALSE(p->Terminate(1, &error));
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

TEST(Process, OutputGoesToItsLogFileAndNeverToTheTerminal) {
    qx::testing::TempRoot root;
    // With /dev/null as input, read meets end of file and fails, so the echo after && does not
    // run.
    WriteScript(root.path(), "talk.sh", "echo to-out; echo to-err >&2; read x && echo read-something");
    // Stand a file in for our own terminal while the child runs.
    const stdfs::path ours = root.path() / "ours.txt";
    // Copies of the real output descriptors, needed to restore them once the child is done.
    int saved_out = ::dup(1), saved_err = ::dup(2);
    int f = ::open(ours.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(f, 0);
    ::dup2(f, 1);
    ::dup2(f, 2);
    std::unique_ptr<Process> p;
    // The result is only stored here. An assertion that left the function now would skip the
    // restore below and send the rest of the test run's output into ours.txt.
    DWORD rc = StartProcess({u"C:\\tools\\talk.sh", std::nullopt, true}, &p);
    if (rc == ERROR_SUCCESS) p->Wait(10000);
    ::dup2(saved_out, 1);
    ::dup2(saved_err, 2);
    ::close(saved_out);
    ::close(saved_err);
    ::close(f);
    ASSERT_EQ(rc, ERROR_SUCCESS);
    EXPECT_EQ(ReadFile(ours), "");
    // The log name is the program's file name, the pid and ".log", in the "log" folder of the
    // root.
    const stdfs::path want = root.path() / "log" / ("talk.sh." + std::to_string(p->pid()) + ".log");
    EXPECT_EQ(p->log_path(), want.string());
    EXPECT_EQ(ReadFile(want), "to-out\nto-err\n");  // stdin is /dev/null: nothing read
    struct stat st {};
    ASSERT_EQ(::stat(want.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Process, NoDescriptorOfTheParentCrossesExec) {
    qx::testing::TempRoot root;
    // A descriptor opened without O_CLOEXEC, as careless code elsewhere might.
    int leaky = ::open("/dev/zero", O_RDONLY);
    // Descriptors 0 to 2 are replaced in the child anyway; only a higher number can show a leak.
    ASSERT_GE(leaky, 3);
    std::string log;
    // The shell expands $$ to its own pid, so ls lists the shell's descriptors and not its own,
    // which would include the folder it has open.
    ASSERT_EQ(RunToEnd(u"/bin/sh -c \"ls /proc/$$/fd; readlink /proc/$$/fd/0\"", &log), ERROR_SUCCESS);
    ::close(leaky);
    EXPECT_EQ(log, "0\n1\n2\n/dev/null\n");
}

TEST(Process, OutsideTextNeverChangesWhatRuns) {
    qx::testing::TempRoot root;
    WriteScript(root.path(), "args.sh", "for a in \"$@\"; do echo \"[$a]\"; done");
    // This file appears only if some part of the text below is run as a command.
    const std::string marker = (root.path() / "pwned").string();
    // A product code or file name that carries shell text.
    const std::u16string hostile = text::FromUtf8("x; touch " + marker + " $(touch " + marker + ") `touch " +
                                                  marker + "` | touch " + marker);
    std::string log;
    // The text holds blanks, so it needs quoting to stay one argument. One bracketed line for it
    // and one for "plain" show that exactly two arguments arrived.
    ASSERT_EQ(RunToEnd(u"C:\\tools\\args.sh " + QuoteArgument(hostile) + u" plain", &log), ERROR_SUCCESS);
    EXPECT_EQ(log, "[" + Utf8(hostile) + "]\n[plain]\n");
    EXPECT_FALSE(stdfs::exists(marker));
}

TEST(Process, TheProgramMapNamesTheLinuxCommand) {
    qx::testing::TempRoot root;
    stdfs::create_directories(root.path() / "bin");
    std::ofstream(root.path() / "bin" / "viewer") << "#!/bin/sh\nprintf '%s\\n' \"viewer $*\"\n";
    ::chmod((root.path() / "bin" / "viewer").c_str(), 0755);
    // A mapped command may carry arguments of its own, which go before those of the call. The
    // relative "bin/viewer" is found under the root.
    ASSERT_TRUE(reg::SetString(kProgramMapKey, u"notepad.exe", u"bin/viewer --plain").ok());
    ASSERT_TRUE(
        reg::SetString(kProgramMapKey, u"WINHLP32", u"/usr/bin/printf \"help %s %s %s %s %s\\n\"").ok());
    ASSERT_TRUE(reg::SetString(kProgramMapKey, u"MsiExec.exe", u"bin/absent").ok());
    std::string log;
    ASSERT_EQ(RunToEnd(u"NOTEPAD.EXE C:\\pkg\\readme.txt", &log), ERROR_SUCCESS);
    EXPECT_EQ(log, "viewer --plain C:\\pkg\\readme.txt\n");
    ASSERT_EQ(RunToEnd(u"notepad C:\\x", &log), ERROR_SUCCESS);  // ".exe" optional
    EXPECT_EQ(log, "viewer --plain C:\\x\n");
    // The five %s take the five arguments in order: -W, PROC4, -N, 12 and the path.
    ASSERT_EQ(RunToEnd(u"WINHLP32 -W PROC4 -N 12 C:\\h\\a.hlp", &log), ERROR_SUCCESS);
    EXPECT_EQ(log, "help -W PROC4 -N 12 C:\\h\\a.hlp\n");
    std::unique_ptr<Process> p;
    // A mapping to a program that does not exist fails as not found.
    EXPECT_EQ(StartProcess({u"MsiExec.exe /x {code}", std::nullopt, true}, &p), ERROR_FILE_NOT_FOUND);
}

TEST(Process, ExplicitEnvironmentIsAllTheChildSees) {
    qx::testing::TempRoot root;
    ::setenv("QX_PARENT_ONLY", "1", 1);
    StartRequest req{u"/usr/bin/env", std::nullopt, false};
    // The parent variable set above must be absent from the output, which has to be this one entry
    // and nothing else.
    req.environment = std::vector<std::string>{"QX_PROBE=42"};
    std::unique_ptr<Process> p;
    ASSERT_EQ(StartProcess(req, &p), ERROR_SUCCESS);
    ASSERT_EQ(p->Wait(10000), WAIT_OBJECT_0);
    EXPECT_EQ(ReadFile(p->log_path()), "QX_PROBE=42\n");
    ::unsetenv("QX_PARENT_ONLY");
}

// A child in a group of its own is ended with everything it started.
TEST(Process, TerminateEndsTheWholeOwnGroup) {
    qx::testing::TempRoot root;
    // The script starts a background sleep, prints the pid of that sleep and stays alive in wait,
    // so the group has two members when Terminate is called.
    WriteScript(root.path(), "forker", "sleep 30 &\necho $!\nwait");
    StartRequest req{u"C:\\tools\\forker", std::nullopt, false};
    req.own_group = true;
    std::unique_ptr<Process> p;
    ASSERT_EQ(StartProcess(req, &p), ERROR_SUCCESS);
    // The child leads its own group: group id and pid are equal. This is what lets one signal
    // reach the sleep too.
    EXPECT_EQ(::getpgid(p->pid()), p->pid());
    std::string log;
    // Polls for up to 2 seconds (200 times 10 ms). Waiting for the newline makes sure the pid has
    // been written in full.
    for (int i = 0; i < 200 && log.find('\n') == std::string::npos; ++i) {
        ::usleep(10000);
        log = ReadFile(p->log_path());
    }
    const pid_t grandchild = static_cast<pid_t>(std::atoi(log.c_str()));
    // An empty log turns into 0, and the test stops here instead of probing a pid that means
    // nothing.
    ASSERT_GT(grandchild, 0) << log;
    ASSERT_TRUE(p->Terminate(9));
    ASSERT_EQ(p->Wait(10000), WAIT_OBJECT_0);
    // The grandchild's end is seen when init has reaped it, or as a zombie.
    bool gone = false;
    for (int i = 0; i < 500 && !gone; ++i) {
        std::string stat = ReadFile("/proc/" + std::to_string(grandchild) + "/stat");
        // The state letter stands two characters after the last ')', since a command name may
        // itself hold parentheses. In "123 (sleep) Z 1" the ')' is at index 10 and the Z at 12.
        std::size_t paren = stat.rfind(')');
        gone = stat.empty() || (paren != std::string::npos && stat.compare(paren + 2, 1, "Z") == 0);
        if (!gone) ::usleep(10000);
    }
    EXPECT_TRUE(gone) << "the group's other member still runs";
}

TEST(ProcessList, NamesMatchWithoutCaseAndExe) {
    EXPECT_TRUE(ProcessNameMatches("compviewer", u"COMPVIEWER.EXE"));
    EXPECT_TRUE(ProcessNameMatches("CompViewer.exe", u"compviewer"));
    EXPECT_FALSE(ProcessNameMatches("compviewer2", u"compviewer"));
    // An empty name matches nothing, not even an empty request.
    EXPECT_FALSE(ProcessNameMatches("", u""));
}

TEST(ProcessList, CountsACopiedProgramWhileItRuns) {
    qx::testing::TempRoot root;
    // The test's own pid in the name keeps processes of other test runs out of the count.
    const std::string name = "qxprobe" + std::to_string(::getpid());
    stdfs::create_directories(root.path() / "drive_c" / "tools");
    // A real binary is copied because a process is named after /proc/PID/exe; a script would be
    // listed under its interpreter.
    stdfs::copy_file("/bin/sleep", root.path() / "drive_c" / "tools" / name);
    const std::u16string wanted = text::FromUtf8(name + ".EXE");
    EXPECT_EQ(CountProcessesNamed(wanted), 0u);
    std::unique_ptr<Process> p;
    ASSERT_EQ(StartProcess({u"C:\\tools\\" + text::FromUtf8(name) + u" 30", std::nullopt, true}, &p),
              ERROR_SUCCESS);
    EXPECT_EQ(CountProcessesNamed(wanted), 1u);
    ASSERT_TRUE(p->Terminate(0));
    ASSERT_EQ(p->Wait(10000), WAIT_OBJECT_0);
    EXPECT_EQ(CountProcessesNamed(wanted), 0u);
}

// A tool of another installation on this machine (its own QX_ROOT) is not one
// of ours; a process of our root, or one without a root, is.
TEST(ProcessList, LeavesOutProcessesOfAnotherRoot) {
    qx::testing::TempRoot root;
    qx::testing::TempRoot other;
    const std::string name = "qxrootprobe" + std::to_string(::getpid());
    const stdfs::path program = root.path() / name;
    stdfs::copy_file("/bin/sleep", program);
    const std::u16string wanted = text::FromUtf8(name);
    struct Case {
        const char* what;
        std::string env;  // QX_ROOT entry of the child, empty for none
        std::size_t counted;
    };
    // The second spelling adds "/./" to the root, so folders have to be compared by what they name
    // and not as text.
    const Case cases[] = {
        {"our root", "QX_ROOT=" + root.path().string(), 1},
        {"our root by another spelling", "QX_ROOT=" + (root.path() / "." / "").string(), 1},
        {"another root", "QX_ROOT=" + other.path().string(), 0},
        {"no root", "", 1},
    };
    for (const Case& c : cases) {
        ::setenv("QX_ROOT", root.path().c_str(), 1);
        // Forked by hand, so that the child's environment holds exactly the entry of the case, or
        // nothing.
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("30"), nullptr};
            // For the case without a root, execve is given envp + 1, which points at the closing
            // null: an empty environment.
            char* envp[] = {const_cast<char*>(c.env.c_str()), nullptr};
            ::execve(program.c_str(), argv, c.env.empty() ? envp + 1 : envp);
            ::_exit(127);
        }
        // The child is listed once exec has replaced the forked copy of this test.
        bool seen = false;
        // Until exec is done, the link still names the test program and a count would come too
        // early. The loop gives up after about 5 seconds.
        for (int i = 0; i < 500 && !seen; ++i) {
            std::error_code ec;
            std::string exe = stdfs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).string();
            seen = exe.find(name) != std::string::npos;
            if (!seen) ::usleep(10000);
        }
        EXPECT_TRUE(seen) << c.what;
        EXPECT_EQ(CountProcessesNamed(wanted), c.counted) << c.what;
        ::kill(pid, SIGKILL);
        // The killed child is reaped before the next round, which starts the same program name and
        // must not count this one.
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
}

}  // namespace
}  // namespace qx::win::process
