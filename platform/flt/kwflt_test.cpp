/*
 * Runs the reporter under a temporary root and checks both places an event goes: the lines read
 * back from log/events.log, and the syslog copy, caught by capture functions installed as sinks.
 * The captures append to globals, so a test that uses them clears them first and sets the sink
 * back to null at its end. The cases cover the line format, escaping and cutting, priorities,
 * concurrent writers, a missing or blocked log folder, and raw data.
 */
#include "platform/flt/kwflt.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_root.h"

namespace {

using qx::testing::TempRoot;

// A file that does not exist gives an empty list, which the callers' count checks then catch. The
// lines come back without their newline.
std::vector<std::string> Lines(const TempRoot& root) {
    std::ifstream in(root.path() / "log" / "events.log");
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

TEST(FaultReporter, SkeletonEventsCarrySourceStepAndCodes) {
    TempRoot root;
    KWflt_EventRecord rec;
    KWflt_ClearEventRecord(&rec);
    KWflt_SetEventRecord(&rec, u"QXDirSrv", u"KWosa_EventSet(Stop)");
    KWflt_Parm parm;
    KWflt_DfltParm(&parm);
    parm.text1 = u"Grüße";
    // The value is the largest 32-bit number, so it shows that codes print unsigned and not as -1.
    EXPECT_EQ(KWflt_ReportEvent(600, &rec, 1, 1, 41504, 4, 4294967295ul, &parm), 0u);
    // Neither record is required; the line then carries empty source, step and text fields.
    EXPECT_EQ(KWflt_ReportEvent(600, nullptr, 1, 1, 41501, 4, 0, nullptr), 0u);

    auto lines = Lines(root);
    ASSERT_EQ(lines.size(), 2u);
    std::regex head(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z pid=\d+ comp=600 )");
    EXPECT_TRUE(std::regex_search(lines[0], head)) << lines[0];
    EXPECT_NE(lines[0].find("event=41504 sev=4 value=4294967295 mode=1 flags=1"), std::string::npos)
        << lines[0];
    EXPECT_NE(lines[0].find("source=\"QXDirSrv\" step=\"KWosa_EventSet(Stop)\" text=\"Grüße\""),
              std::string::npos)
        << lines[0];
    EXPECT_NE(lines[1].find("event=41501"), std::string::npos);
    EXPECT_NE(lines[1].find("pid=" + std::to_string(getpid())), std::string::npos);

    struct stat st;
    ASSERT_EQ(stat((root.path() / "log" / "events.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Syslog messages of the test, by priority.
std::vector<std::pair<int, std::string>> g_syslog;
// Copies the text, because the pointer leads into a string that ends with the writer's call.
void CaptureSyslog(int priority, const char* text) {
    g_syslog.emplace_back(priority, text);
}

TEST(FaultReporter, FailuresReachSyslogAsErrors) {
    TempRoot root;
    g_syslog.clear();
    qx::flt::SetSyslogSinkForTesting(CaptureSyslog);
    struct Case {
        const char* name;
        bool failure;
        int want;
    } cases[] = {{"a failure", true, LOG_ERR}, {"another message", false, LOG_NOTICE}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_syslog.clear();
        EXPECT_EQ(qx::flt::WriteEventLog(19102, 36207, c.name, c.failure), 0);
        ASSERT_EQ(g_syslog.size(), 1u);
        EXPECT_EQ(g_syslog[0].first, c.want);
        EXPECT_NE(g_syslog[0].second.find(c.name), std::string::npos) << g_syslog[0].second;
    }
    g_syslog.clear();
    EXPECT_EQ(KWflt_ReportEvent(600, nullptr, 1, 1, 41501, 4, 0, nullptr), 0u);
    ASSERT_EQ(g_syslog.size(), 1u);
    // The priority is a notice whatever the severity argument, here 4.
    EXPECT_EQ(g_syslog[0].first, LOG_NOTICE);
    // The sink is global to the process, so left in place it would also catch the messages of
    // later tests.
    qx::flt::SetSyslogSinkForTesting(nullptr);
}

TEST(FaultReporter, OutsideTextStaysOnOneLine) {
    TempRoot root;
    KWflt_EventRecord rec;
    KWflt_ClearEventRecord(&rec);
    KWflt_SetEventRecord(&rec, u"evil\nsource", nullptr);
    std::u16string long_step(500, u's');
    // A null source leaves the earlier one in the record, so the two calls together fill it. The
    // step of 500 units is cut to 127, leaving room for the terminator.
    KWflt_SetEventRecord(&rec, nullptr, long_step.c_str());
    KWflt_Parm parm;
    KWflt_DfltParm(&parm);
    // The carriage return and the line feed each become one "?", hence the two in the expected
    // text.
    std::snprintf(parm.message, sizeof parm.message, "%s rc=%lu", "say \"hi\"\r\nforged line", 5ul);
    EXPECT_EQ(KWflt_ReportEvent(16500, &rec, 1, 1, 54158, 1, 5, &parm), 0u);
    // 10000 characters exceed the line limit and force the cut; the newline near the start shows
    // that escaping applies here too.
    EXPECT_EQ(qx::flt::WriteEventLog(19101, 36204, std::string("1\n") + std::string(10000, 'x')), 0);

    auto lines = Lines(root);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("source=\"evil?source\""), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("step=\"" + std::string(kFltStepChars - 1, 's') + "\""), std::string::npos);
    EXPECT_NE(lines[0].find("text=\"say \\\"hi\\\"??forged line rc=5\""), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("comp=19101 event=36204 text=\"1?xxx"), std::string::npos);
    EXPECT_LE(lines[1].size(), kMaxEventLineBytes);
}

TEST(FaultReporter, ConcurrentWritersNeverMixLines) {
    TempRoot root;
    constexpr int kThreads = 4, kPerThread = 50;
    // Forks before any writer thread starts: a child gets only the calling thread, and a lock held
    // by another thread at that moment would stay locked in it for good.
    pid_t kid = fork();
    ASSERT_GE(kid, 0);
    auto write_some = [](int who) {
        for (int i = 0; i < kPerThread; ++i) {
            // Each writer repeats a letter of its own: 0 to 3 use "a" to "d" in the parent, 10 to
            // 13 use "k" to "n" in the child.
            qx::flt::WriteEventLog(19102, 36207,
                                   "writer " + std::to_string(who) + " " + std::string(300, 'a' + who));
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) threads.emplace_back(write_some, (kid == 0 ? 10 : 0) + t);
    for (auto& t : threads) t.join();
    // Leaves without running destructors or exit handlers, so the child neither destroys the
    // parent's TempRoot nor goes on to the remaining tests.
    if (kid == 0) _exit(0);
    int status = 0;
    // The child's lines are complete only once it has ended, so the file is read after this.
    ASSERT_EQ(waitpid(kid, &status, 0), kid);

    auto lines = Lines(root);
    // Two processes with 4 threads of 50 lines each make 400 lines.
    EXPECT_EQ(lines.size(), 2u * kThreads * kPerThread);
    // The back-reference asks for 299 more of the first letter, 300 in all, up to the end of the
    // line, so a piece of another writer's line breaks the match.
    std::regex whole(R"(text="writer (\d+) ([a-z])\2{299}"$)");
    for (const auto& line : lines) ASSERT_TRUE(std::regex_search(line, whole)) << line;
}

TEST(FaultReporter, MissingLogFolderIsMadeAndAnUnwritableOneReported) {
    TempRoot root;
    std::filesystem::remove_all(root.path() / "log");
    EXPECT_EQ(qx::flt::WriteEventLog(19101, 36200, "1234"), 0);
    EXPECT_EQ(Lines(root).size(), 1u);
    std::filesystem::remove_all(root.path() / "log");
    // A plain file named "log" keeps the folder from being made even when the tests run with root
    // rights, which would bypass a permission bit.
    std::ofstream(root.path() / "log") << "a file in the folder's place";
    EXPECT_NE(qx::flt::WriteEventLog(19101, 36200, "1234"), 0);
}

}  // namespace

namespace {

std::vector<std::string> g_ident_lines;
void CaptureIdent(const char* ident, int priority, const char* text) {
    g_ident_lines.push_back(std::string(ident) + "|" + std::to_string(priority) + "|" + text);
}

TEST(FaultReporter, SourcedEventsCarryTheirSourceTypeAndData) {
    TempRoot root;
    g_ident_lines.clear();
    qx::flt::SetSyslogIdentSinkForTesting(CaptureIdent);
    // The zero byte shows that the data is taken by size, not as a string, and that leading zero
    // digits are kept.
    const unsigned char raw[] = {0x00, 0xAB, 0xFD};
    EXPECT_EQ(
        qx::flt::WriteSourcedEvent("PLV_VX300_TSP", 2, 5, 0x8001A5BCu, "systemRc=\"5\"", raw, sizeof raw), 0);
    // The size of 12 must be ignored, since there is no data to read.
    EXPECT_EQ(qx::flt::WriteSourcedEvent("PLV_VX300_TSP_CRITICAL", 1, 4, 0xC001A5BBu, "x", nullptr, 12), 0);
    qx::flt::SetSyslogIdentSinkForTesting(nullptr);

    auto lines = Lines(root);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("source=\"PLV_VX300_TSP\" type=2 category=5 event=2147591612 "
                            "text=\"systemRc=\\\"5\\\"\" size=3 data=\"00ABFD\""),
              std::string::npos)
        << lines[0];
    EXPECT_NE(lines[1].find("source=\"PLV_VX300_TSP_CRITICAL\" type=1 category=4"), std::string::npos);
    EXPECT_NE(lines[1].find("size=0 data=\"\""), std::string::npos) << "null data reports size 0";
    ASSERT_EQ(g_ident_lines.size(), 2u);
    // rfind from position 0 can only match at the start, so this tests a prefix.
    EXPECT_EQ(g_ident_lines[0].rfind("PLV_VX300_TSP|" + std::to_string(LOG_WARNING) + "|", 0), 0u)
        << g_ident_lines[0];
    EXPECT_EQ(g_ident_lines[1].rfind("PLV_VX300_TSP_CRITICAL|" + std::to_string(LOG_ERR) + "|", 0), 0u);
}

}  // namespace
