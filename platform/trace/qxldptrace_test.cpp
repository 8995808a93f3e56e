/*
 * Tests the trace library from the outside, through stderr captured by gtest and the log files
 * read back from a temporary runtime root. The fixture points QX_ROOT at a new directory and
 * resets the trace before each test, since mask, console switch and held-back lines outlive a
 * single test. Tests of held-back lines send levels that the current mask rejects, then call
 * QXldpTrace_LogStored inside a capture and compare the exact text. Setting the thread's key is
 * their way of emptying the store first, so a capture holds just the lines sent since.
 */
#include "platform/trace/qxldptrace.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <syslog.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/flt/kwflt.h"

namespace {

// A file that cannot be opened gives an empty string, so a log that was never written shows up as
// a failed comparison in the test.
std::string ReadFile(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A fresh runtime root per test, console output captured, trace reset.
class TraceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/qxtrace_XXXXXX";
        // mkdtemp replaces the X's in place, so from here on tmpl holds the directory's real name.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        setenv("QX_ROOT", tmpl, 1);
        QXldpTrace_Init(1);
        // The tests run on one thread, so lines held back by an earlier test could still be in its
        // store; a new key drops them.
        QXldpTrace_SetKey(0);
    }
    void TearDown() override {
        // The trace file lies under root_, so it is closed before the directory is removed.
        QXldpTrace_DisableFileLog();
        QXldpTrace_SetDebugLevel(0);
        unsetenv("QX_ROOT");
        std::filesystem::remove_all(root_);
    }
    std::string TraceFile() { return ReadFile(root_ / "log" / "qxdirsrv.trace"); }
    std::filesystem::path root_;
};

// The five probes each carry bits from a different part of the mask. At level 0, for example,
// 65535 & 0x10001 is 1 and shows, while 2 & 0x10001 is 0 and stays hidden; 512 passes only
// 0x1FFFF.
TEST_F(TraceTest, DebugLevelsGiveTheirMasks) {
    struct Case {
        int level;
        unsigned long mask;
        bool failure, flow, detail, fine, guard;
    } cases[] = {
        {-1, kTraceMaskOff, false, false, false, false, false},
        {0, kTraceMaskLevel0, true, false, false, false, true},
        {1, kTraceMaskLevel1, true, true, false, false, true},
        {2, kTraceMaskLevel2, true, true, true, false, true},
        {3, kTraceMaskLevel3, true, true, true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("level " + std::to_string(c.level));
        QXldpTrace_SetDebugLevel(c.level);
        EXPECT_EQ(QXldpTrace_GetDebugLevel(), c.level);
        EXPECT_EQ(QXldpTrace_GetMask(), c.mask);
        testing::internal::CaptureStderr();
        tracer(65535, 0, "failure line\n");
        tracer(2, 0, "flow line\n");
        tracer(8, 0, "detail line\n");
        tracer(512, 0, "fine line\n");
        tracer(65536, 0, "guard line\n");
        std::string out = testing::internal::GetCapturedStderr();
        EXPECT_EQ(out.find("failure line") != std::string::npos, c.failure) << out;
        EXPECT_EQ(out.find("flow line") != std::string::npos, c.flow) << out;
        EXPECT_EQ(out.find("detail line") != std::string::npos, c.detail) << out;
        EXPECT_EQ(out.find("fine line") != std::string::npos, c.fine) << out;
        EXPECT_EQ(out.find("guard line") != std::string::npos, c.guard) << out;
    }
}

TEST_F(TraceTest, OutOfRangeLevelsAreIgnored) {
    // Starts from 2, not the default 0, so that a bad value falling back to the default would be
    // noticed. -2 and 4 are the nearest values outside the range.
    QXldpTrace_SetDebugLevel(2);
    for (int bad : {-2, 4, 12}) {
        QXldpTrace_SetDebugLevel(bad);
        EXPECT_EQ(QXldpTrace_GetDebugLevel(), 2) << bad;
        EXPECT_EQ(QXldpTrace_GetMask(), kTraceMaskLevel2) << bad;
    }
}

TEST_F(TraceTest, FileLogCarriesTimeThreadLineAndKey) {
    QXldpTrace_SetConsole(0);
    QXldpTrace_EnableFileLog();
    QXldpTrace_SetKey(-7);
    QXldpTrace_SetLine(4242);
    // The line end inside the argument must come out as "?", while the one closing the format ends
    // the record; the file therefore holds a single line.
    tracer(65535, 0, "bind refused for %s\n", "cn=a\nforged line");
    QXldpTrace_SetConsole(1);
    std::string file = TraceFile();
    EXPECT_TRUE(std::regex_search(
        file,
        std::regex(
            R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[line 4242\] key -7: bind refused for cn=a\?forged line\n$)")))
        << file;
    auto perms = std::filesystem::status(root_ / "log" / "qxdirsrv.trace").permissions();
    EXPECT_EQ(perms & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(TraceTest, HeldBackLinesAreWrittenOnDemandOnce) {
    QXldpTrace_SetDebugLevel(0);
    testing::internal::CaptureStderr();
    // Neither 8 nor 2 shares a bit with the level 0 mask 0x10001, so both lines go to the store
    // and the first capture stays empty.
    tracer(8, 0, "detail of the failed operation\n");
    tracer(2, 0, "flow of the failed operation\n");
    std::string before = testing::internal::GetCapturedStderr();
    EXPECT_EQ(before, "");
    testing::internal::CaptureStderr();
    QXldpTrace_LogStored();
    QXldpTrace_LogStored();  // nothing left the second time
    std::string after = testing::internal::GetCapturedStderr();
    EXPECT_EQ(after,
              "(held back) detail of the failed operation\n(held back) flow of the failed operation\n");
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
// Holds back one line of "format" and shows it; returns the text shown, and
// in "want" what vsnprintf makes of the same format and arguments.
template <typename... Args>
std::string HeldBackText(std::string* want, const char* format, Args... args) {
    char buf[kMaxTraceLineBytes];
    // snprintf returns the length the whole text would have had, so it is limited to the 4095
    // bytes that fit in buf. For 4106 b's and a line end it returns 4107; the line end is lost in
    // the cut, and the step below puts it back.
    int n = std::snprintf(buf, sizeof buf, format, args...);
    *want = "(held back) " + std::string(buf, n < 0 ? 0 : std::min<std::size_t>(n, sizeof buf - 1));
    if (want->empty() || want->back() != '\n') *want += '\n';
    // Drops what earlier calls left in the store, so the capture holds this line alone. The caller
    // must have set a level whose mask rejects 8, or the line would be shown at once, outside the
    // capture.
    QXldpTrace_SetKey(1);
    tracer(8, 0, format, args...);
    testing::internal::CaptureStderr();
    QXldpTrace_LogStored();
    return testing::internal::GetCapturedStderr();
}
#pragma GCC diagnostic pop

// Held-back lines are kept unformatted; shown, they must be the very text an
// immediate format gives, for every kind of conversion.
TEST_F(TraceTest, HeldBackLinesShowTheTextOfAnImmediateFormat) {
    QXldpTrace_SetDebugLevel(0);
    std::string want;
    const char* none = nullptr;
    std::string big(kMaxTraceLineBytes + 10, 'b');
    char unterminated[4] = {'a', 'b', 'c', 'd'};  // read only up to a precision
    std::vector<std::pair<std::string, std::string>> cases;
    // The HeldBackText call is evaluated as the argument before this body runs, so "want" already
    // belongs to the same case when it is copied.
    auto add = [&](std::string got) { cases.emplace_back(std::move(got), want); };
    add(HeldBackText(&want, "[%d]----------> do_work: item: %d, bytes: %d %d\n", 4711, 3, -1, 0));
    add(HeldBackText(&want, "%5d|%-5d|%05d|%+d|% d|%x|%#X|%o|%u\n", 42, 42, 42, 42, 42, 255u, 255u, 8u,
                     3000000000u));
    add(HeldBackText(&want, "%ld %lu %lld %llu %zu %zd %jd %td\n", -5L, 7UL, -9LL, 18446744073709551615ULL,
                     std::size_t{12}, static_cast<ssize_t>(-3), std::intmax_t{-77}, std::ptrdiff_t{-8}));
    // The values do not fit the narrow types on purpose: 70000 shows as 4464 (less 65536) and 300
    // as 44 (less 256), so the length modifier has to survive the storing.
    add(HeldBackText(&want, "%hd %hu %hhd %hhu\n", 70000, 70000, 300, 300));
    // Each "*" takes an int of its own ahead of the text: 3 with "abcdef" gives "abc", and 5, 2
    // with "xyz" gives "xy" padded to five cells.
    add(HeldBackText(&want, "%s|%10s|%-10s|%.2s|%.*s|%*s|%*.*s\n", "text", "right", "left", "cut", 3,
                     "abcdef", 6, "w", 5, 2, "xyz"));
    // What a null text prints is left to the C library: the expected text comes from snprintf, not
    // from a constant here.
    add(HeldBackText(&want, "null %s and %.3s\n", none, none));
    // The array has no terminator, so the copy may read no further than the precision, 2 and then
    // 4 bytes; looking for the end of the text would run past it.
    add(HeldBackText(&want, "unterminated %.*s %.4s\n", 2, unterminated, unterminated));
    // By the printf rules a negative precision counts as none, so "whole" appears in full, and a
    // negative width means left-aligned: 5 followed by five spaces.
    add(HeldBackText(&want, "negative precision %.*s|%*d\n", -1, "whole", -6, 5));
    add(HeldBackText(&want, "%c%c%c 100%% %p %p\n", 'a', 'b', 'c', static_cast<void*>(&want), none));
    add(HeldBackText(&want, "%f %.3e %g %G %a\n", 3.25, 12345.678, 0.0001, 1e30, 1.5));
    add(HeldBackText(&want, "%s\n", big.c_str()));                                // cut, formatted at once
    add(HeldBackText(&want, "%.5000s tail\n", big.c_str()));                      // cut
    // Each text fits by itself, 2106 and 3106 bytes, but together they pass the limit, so the cut
    // falls inside the second.
    add(HeldBackText(&want, "%s %s\n", big.c_str() + 2000, big.c_str() + 1000));  // cut across two
    // One small int grows past the limit through its width alone, so the size of the arguments
    // does not bound the size of the line.
    add(HeldBackText(&want, "%5000d after\n", 1));
    add(HeldBackText(&want, "no newline %d", 1));
    add(HeldBackText(&want, "positions are formatted at once: %2$s %1$s\n", "one", "two"));
    add(HeldBackText(&want, "so is wide text: %ls %d\n", L"wide", 3));
    for (const auto& [got, expected] : cases) EXPECT_EQ(got, expected);
}

// The arguments are copied when a line is held back: a text changed or freed
// after the call does not change the line.
TEST_F(TraceTest, HeldBackLinesKeepTheirArgumentsAsTheyWere) {
    QXldpTrace_SetDebugLevel(0);
    QXldpTrace_SetKey(2);
    char* text = strdup("before");
    int n = 7;
    tracer(2, 0, "conn %d logindn %s\n", n, text);
    // "AFTER!" has the six characters of "before", so it fits the strdup block. A store that kept
    // the pointer would show this text or read freed memory.
    std::strcpy(text, "AFTER!");
    std::free(text);
    testing::internal::CaptureStderr();
    QXldpTrace_LogStored();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "(held back) conn 7 logindn before\n");
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
// A format is read once per thread and address; one that is not a literal may
// hold another text at the same address later, and a thread may pass more
// formats than it keeps read: every line still shows its own text.
TEST_F(TraceTest, HeldBackLinesOfFormatsThatAreNotLiterals) {
    QXldpTrace_SetDebugLevel(0);
    QXldpTrace_SetKey(4);
    char format[32];
    std::strcpy(format, "first %d\n");
    tracer(8, 0, format, 1);
    // A plan looked up by address alone would now read a pointer as an int; the third call goes
    // back to the first text to check the change in the other direction.
    std::strcpy(format, "second %s\n");  // other conversions at the same address
    tracer(8, 0, format, "x");
    std::strcpy(format, "first %d\n");
    tracer(8, 0, format, 3);
    testing::internal::CaptureStderr();
    QXldpTrace_LogStored();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "(held back) first 1\n(held back) second x\n(held back) first 3\n");

    std::vector<std::string> formats;
    // All strings are built before the first is used, so the vector no longer moves them and each
    // format keeps an address of its own. There are 1034, ten more than a thread keeps read.
    for (std::size_t i = 0; i < kMaxFormatPlans + 10; ++i)
        formats.push_back("format " + std::to_string(i) + " %d\n");
    std::string out;
    for (std::size_t i = 0; i < formats.size(); ++i) {
        QXldpTrace_SetKey(5);
        tracer(8, 0, formats[i].c_str(), static_cast<int>(i));
        testing::internal::CaptureStderr();
        QXldpTrace_LogStored();
        out = testing::internal::GetCapturedStderr();
        // Stops at the first wrong line and leaves it in "out", so the check after the loop fails
        // and prints it; a full run ends with "format 1033 1033".
        if (out != "(held back) format " + std::to_string(i) + " " + std::to_string(i) + "\n") break;
    }
    EXPECT_EQ(out, "(held back) format " + std::to_string(formats.size() - 1) + " " +
                       std::to_string(formats.size() - 1) + "\n");
}
#pragma GCC diagnostic pop

TEST_F(TraceTest, NewOperationDropsHeldBackLinesAndTheStoreIsBounded) {
    tracer(8, 0, "previous operation\n");
    QXldpTrace_SetKey(3);  // the next request of the thread
    // 250 lines into a store of 200 push out 0 to 49 and leave 50 to 249. The line end in the
    // searched texts keeps a number from matching the start of a longer one.
    for (std::size_t i = 0; i < kMaxHeldBackLines + 50; ++i) tracer(8, 0, "line %zu\n", i);
    testing::internal::CaptureStderr();
    QXldpTrace_LogStored();
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out.find("previous operation"), std::string::npos);
    EXPECT_EQ(out.find("line 49\n"), std::string::npos);  // the oldest went first
    EXPECT_NE(out.find("line 50\n"), std::string::npos);
    EXPECT_NE(out.find("line 249\n"), std::string::npos);
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), static_cast<long>(kMaxHeldBackLines));
}

TEST_F(TraceTest, HeldBackLinesBelongToTheirThread) {
    tracer(8, 0, "main thread detail\n");
    testing::internal::CaptureStderr();
    // The new thread has an empty store of its own, so it writes nothing although the main thread
    // is holding a line back.
    std::thread([] { QXldpTrace_LogStored(); }).join();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    QXldpTrace_SetKey(0);
}

TEST_F(TraceTest, EventsReachTheEventLogWhateverTheLevel) {
    QXldpTrace_SetDebugLevel(0);
    testing::internal::CaptureStderr();
    // 0x1000FFFF shares bit 1 with the level 0 mask 0x10001 and so shows on the console as well;
    // the mask 2 of the next event does not.
    tracerEventCode(0x1000FFFF, 19101, 36204, 0, "%s", "1");
    tracerEventCode(2, 19101, 36200, 0, "%u", 4711u);
    std::string console = testing::internal::GetCapturedStderr();
    std::string log = ReadFile(root_ / "log" / "events.log");
    std::istringstream lines(log);
    std::string first, second;
    std::getline(lines, first);
    std::getline(lines, second);
    EXPECT_NE(first.find("19101"), std::string::npos) << log;
    EXPECT_NE(first.find("36204"), std::string::npos) << log;
    EXPECT_NE(second.find("36200"), std::string::npos) << log;
    EXPECT_NE(second.find("4711"), std::string::npos) << log;
    // At level 0 the failure shows in the trace too, the start message does not.
    EXPECT_NE(console.find("36204"), std::string::npos) << console;
    EXPECT_EQ(console.find("36200"), std::string::npos) << console;
}

// Syslog priorities of the events of a test.
std::vector<int> g_priorities;
// A plain function cannot capture a test's locals, so the priorities go to a global, which the
// test clears before use.
void CapturePriority(int priority, const char*) {
    g_priorities.push_back(priority);
}

TEST_F(TraceTest, FailureEventsReachSyslogAsErrors) {
    g_priorities.clear();
    qx::flt::SetSyslogSinkForTesting(CapturePriority);
    tracerEventCode(0x1000FFFF, 19102, 36207, 0, "%s", "failure");
    // A mask other than 0x1000FFFF is logged as a notice, even the guards' 0x10000, which passes
    // the trace mask at level 0.
    tracerEventCode(0x10000, 19102, 36210, 0, "%s", "other");
    tracerEventCode(2, 19101, 36200, 0, "%u", 4711u);
    qx::flt::SetSyslogSinkForTesting(nullptr);
    EXPECT_EQ(g_priorities, (std::vector<int>{LOG_ERR, LOG_NOTICE, LOG_NOTICE}));
}

TEST_F(TraceTest, ConcurrentLinesNeverInterleave) {
    QXldpTrace_SetConsole(0);
    QXldpTrace_EnableFileLog();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            // The key is a tag of the thread, so giving it the thread's number lets the reader
            // below match the prefix of a line with its text.
            QXldpTrace_SetKey(t);
            for (int i = 0; i < 200; ++i)
                tracer(65535, 0, "thread %d line %d %s\n", t, i, std::string(100, 'x').c_str());
        });
    for (auto& th : threads) th.join();
    QXldpTrace_SetConsole(1);
    std::istringstream in(TraceFile());
    std::regex shape(R"(^\S+ \S+ \[line \d+\] key (\d): thread (\d) line \d+ x{100}$)");
    int count = 0;
    for (std::string line; std::getline(in, line); ++count) {
        std::smatch m;
        // The whole line must match, so a piece of another thread's line, or a missing part, fails
        // here; 4 threads of 200 lines make the 800 counted at the end.
        ASSERT_TRUE(std::regex_match(line, m, shape)) << line;
        EXPECT_EQ(m[1], m[2]);
    }
    EXPECT_EQ(count, 800);
}

TEST_F(TraceTest, OverlongTextIsCut) {
    std::string big(3 * kMaxTraceLineBytes, 'y');
    testing::internal::CaptureStderr();
    tracer(65535, 0, "%s", big.c_str());
    std::string out = testing::internal::GetCapturedStderr();
    // Of the 12288 characters 4095 remain, and the line end, which the format does not supply,
    // brings the size to exactly 4096.
    EXPECT_EQ(out.size(), kMaxTraceLineBytes);  // cut text plus the line end
}

TEST_F(TraceTest, GlobalLogWritesIntoTheTrace) {
    ASSERT_NE(QXldpTrace_GetGlobLog(), nullptr);
    // The global log writes at level 2, which the mask of level 0 would hold back; level 1 is the
    // lowest that shows it.
    QXldpTrace_SetDebugLevel(1);
    testing::internal::CaptureStderr();
    QXldpTrace_GetGlobLog()->Log0("sql %d\n", 5);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "sql 5\n");
}

TEST_F(TraceTest, RethrowFollowsTheEnvironment) {
    unsetenv("QX_TRACE_RETHROW");
    EXPECT_EQ(QXldpTrace_ShouldRethrowException(), 0);
    setenv("QX_TRACE_RETHROW", "1", 1);
    EXPECT_NE(QXldpTrace_ShouldRethrowException(), 0);
    // The value counts, not the mere presence of the variable: "0" behaves like unset.
    setenv("QX_TRACE_RETHROW", "0", 1);
    EXPECT_EQ(QXldpTrace_ShouldRethrowException(), 0);
    unsetenv("QX_TRACE_RETHROW");
}

}  // namespace
