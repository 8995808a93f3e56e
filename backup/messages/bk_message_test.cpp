/*
 * Drives BKMessage, the string table and BKLogFile against a temporary root folder and compares
 * the results with exact texts. The fixture hands BKMessage fake trace and reporter functions, a
 * fixed clock and two log files, so one call can be followed to each place it may reach. The fakes
 * are plain function pointers without state and record through g_rec, which is valid only between
 * SetUp and TearDown. Log lines are read back from disk rather than from the object, and one test
 * raises an event through the real reporter library.
 */
#include "backup/messages/bk_message.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "backup/kit/bk_datetime.h"
#include "backup/messages/bk_log_file.h"
#include "backup/messages/bk_strings.h"
#include "platform/base/root.h"
#include "platform/text/text.h"
#include "tests/support/temp_root.h"

namespace {

// What the fakes caught during one test, in call order; the fixture owns it, so each test starts
// with empty lists.
struct Recorded {
    std::vector<std::string> traces;
    struct Event {
        unsigned long component, mode, flags, event, severity, value;
        std::string text;
    };
    std::vector<Event> events;
};
// Write and Report use this pointer unchecked, so they may run only while a fixture has it set.
Recorded* g_rec = nullptr;

int Enabled(void*) {
    return 1;
}
int Write(void*, unsigned long thread, unsigned long mask, int level, int kind, const char* format, ...) {
    EXPECT_STREQ(format, "%s");  // finished text travels as data
    EXPECT_EQ(thread, 0u);
    EXPECT_EQ(mask, static_cast<unsigned long>(-1));
    // The library gets level 2 whatever level the message came with: the tests pass 0, 1 and 131
    // and all arrive here as 2.
    EXPECT_EQ(level, 2);
    EXPECT_EQ(kind, 2);
    va_list args;
    va_start(args, format);
    // Since the format is "%s", exactly one string argument follows. It is copied into the vector
    // at once, so nothing depends on how long the caller's buffer lives.
    g_rec->traces.push_back(va_arg(args, const char*));
    va_end(args);
    return 0;
}
// The argument order is the reporter's own: the error code of the message arrives as "event", and
// the "second" number as "value".
unsigned long Report(unsigned long component, const KWflt_EventRecord* record, unsigned long mode,
                     unsigned long flags, unsigned long event, unsigned long severity, unsigned long value,
                     const KWflt_Parm* parm) {
    EXPECT_EQ(record, nullptr);
    EXPECT_EQ(parm->component, component);
    g_rec->events.push_back({component, mode, flags, event, severity, value, qx::text::ToUtf8(parm->text3)});
    return 0;
}
// The day is the fourth number and the third is not used as one: this gives 7 March 2005, 14:32,
// which the logs stamp as "050307 1432 - ".
std::uint64_t Fixed() {
    return BKDateTime::FromCalendar({2005, 3, 1, 7, 14, 32, 0, 0});
}

// A file that does not exist yields an empty vector, just as an empty file does, so "no line was
// written" can be checked without the log having been created.
std::vector<std::string> Lines(const std::string& path) {
    std::ifstream f(path);
    std::vector<std::string> out;
    for (std::string l; std::getline(f, l);) out.push_back(l);
    return out;
}

class BKMessageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        g_rec = &rec_;
        // The clock is set outside the message object and would outlast the test, which is why
        // TearDown puts it back.
        qx::backup::SetClockForTest(Fixed);
        std::size_t n = 0;
        const BKStringEntry* table = BKStringTable(&n);
        msg_.SetResourceModule(table, n);
        msg_.SetTrace(this, Write, Enabled);
        msg_.SetReportEventForTest(Report);
        // Paths on D: land in the temporary root, so D:\detail.log is the detail.log that
        // Detailed() reads.
        detailed_.SetPath(BKString(u"D:\\detail.log"));
        summary_.SetPath(BKString(u"D:\\custsummary.log"));
        msg_.SetDetailedLog(&detailed_);
        msg_.SetSummaryLog(&summary_);
    }
    void TearDown() override {
        qx::backup::SetClockForTest(nullptr);
        g_rec = nullptr;
    }
    std::vector<std::string> Detailed() { return Lines(root_.path().string() + "/detail.log"); }
    std::vector<std::string> Summary() { return Lines(root_.path().string() + "/custsummary.log"); }

    // The order matters at destruction: msg_ goes first, while the logs it borrows still exist,
    // and the root folder goes last.
    qx::testing::TempRoot root_;
    Recorded rec_;
    BKLogFile detailed_, summary_;
    BKMessage msg_;
};

TEST_F(BKMessageTest, TheFilterRuleDecidesWhatPasses) {
    // The trace bit alone passes only with level 0 or 1, so level 131 drops the message before
    // anything is written.
    msg_.Trace(1, 131, "", "dropped");
    EXPECT_TRUE(rec_.traces.empty());
    msg_.Trace(1, 1, "", "trace only %d", 5);
    ASSERT_EQ(rec_.traces.size(), 1u);
    EXPECT_EQ(rec_.traces[0], "trace only 5");
    EXPECT_TRUE(Detailed().empty());
    // 257 on Report is filtered out; the same flags on Trace write the summary.
    msg_.Report(257, 131, 41814, 0, u"event", 16, "report %s", "x");
    // The error code is not 0, so an event would have been raised had the call passed. Its absence
    // shows that the filter comes before the event as well as before the logs.
    EXPECT_TRUE(Summary().empty());
    EXPECT_TRUE(rec_.events.empty());
    // 257 is 0x101, trace and summary. The summary bit lets Trace through despite level 131, and
    // with the detailed bit clear only the summary log gets the line.
    msg_.Trace(257, 131, "", "to the summary");
    EXPECT_EQ(Summary(), std::vector<std::string>{"050307 1432 - to the summary"});
    EXPECT_TRUE(Detailed().empty());
}

TEST_F(BKMessageTest, PrefixesSuffixesAndStringTexts) {
    // 0x203 is warning, detailed and trace together. The suffix has a bare "%" followed by " d",
    // which would read an argument if it were taken as part of the format.
    msg_.Trace(0x203, 131, " 100% done", "Copy of %s", "a.txt");
    msg_.Trace(0x007, 131, "", "note");
    // The id form puts "Warning" directly before the text, without the colon and space that Trace
    // adds.
    msg_.TraceId(0x203, 131, 48, "", "Tape0", 5);
    // For an unknown id the error text replaces the whole message, so the "%s" of the suffix never
    // looks for its missing argument.
    msg_.TraceId(3, 131, 9999, "", "never applied %s");
    // Both stages add their prefix: the first builds "WarningTape drive is opened." and Trace then
    // puts "Warning: " before it.
    msg_.TraceIdTwoStage(0x203, 131, 41, "");
    // The first stage turns "%d%%" into "50%". The second must take that as data, since a second
    // formatting would meet a lone "%".
    msg_.TraceTwoStage(3, 131, "", "%d%%", 50);
    EXPECT_EQ(Detailed(), (std::vector<std::string>{
                              "050307 1432 - Warning: Copy of a.txt 100% done",
                              "050307 1432 - Info: note",
                              "050307 1432 - WarningCould not open the device 'Tape0', Win32 rc=5.",
                              "050307 1432 - BKMessage::Trace-get_string error 9999 1814",
                              "050307 1432 - Warning: WarningTape drive is opened.",
                              "050307 1432 - 50%",
                          }));
}

TEST_F(BKMessageTest, LongTextsAreCutToTheirRoom) {
    const std::string long_text(3000, 'x');
    msg_.Trace(3, 131, "", "%s", long_text.c_str());
    ASSERT_EQ(rec_.traces.size(), 1u);
    EXPECT_EQ(rec_.traces[0].size(), kBkFormatRoom);
    ASSERT_EQ(Detailed().size(), 1u);
    // 1950 characters and the 14 of the stamp make 1964, still below the line room of 1969, so
    // here the format room alone does the cutting.
    EXPECT_EQ(Detailed()[0].size(), kBkFormatRoom + 14);  // "050307 1432 - " and the text
    msg_.DoTrace(std::u16string(3000, u'y'), 3, 131);
    // DoTrace has no format room, so the line room applies: the stamp's 14 and 1955 of the 3000
    // characters are kept.
    EXPECT_EQ(Detailed().back().size(), kBkLineRoom);
    // Report formats into the smaller room of 260, so the same text comes out far shorter than
    // through Trace.
    msg_.Report(3, 131, 0, 0, u"", 16, "%s", long_text.c_str());
    EXPECT_EQ(rec_.traces.back().size(), kBkStringRoom);
}

// The clock hook is a plain function pointer and cannot capture, so the time that a test sets has
// to be global.
std::atomic<std::uint64_t> g_now{0};
std::uint64_t Settable() {
    return g_now;
}

// The stamp is kept from line to line within a minute: it still follows the
// clock to the minute, forward and back, and the rest of the line is the text's
// own UTF-8, cut at the line's room in UTF-16 units.
TEST_F(BKMessageTest, EachLinesStampIsItsOwnMinute) {
    qx::backup::SetClockForTest(Settable);
    const auto at = [](int day, int hour, int minute, int second, int ms) {
        g_now = BKDateTime::FromCalendar({2005, 3, 1, day, hour, minute, second, ms});
    };
    // The last millisecond of 14:32; the next call is one millisecond later and must already show
    // 14:33.
    at(7, 14, 32, 59, 999);
    msg_.Trace(3, 131, "", "caf\xc3\xa9 %d", 1);
    at(7, 14, 33, 0, 0);
    msg_.Trace(3, 131, "", "two");
    at(7, 14, 33, 59, 0);
    msg_.Trace(3, 131, "", "three");
    // A stamp renewed only when the minute grows would still print 1433 here, so this step needs a
    // comparison for any change.
    at(6, 23, 59, 0, 0);  // the clock set back a day
    msg_.Trace(3, 131, "", "four");
    at(7, 14, 33, 1, 0);
    msg_.Trace(3, 131, "", "five");
    // Two-unit characters across the cut: the line holds whole units only.
    std::u16string wide(kBkLineRoom - 14 - 1, u'a');
    // The stamp and 1954 letters fill 1968 units, leaving room for one more. The first of these
    // two characters is kept whole, although it takes two bytes in UTF-8, and the second is
    // dropped.
    wide += u"\u00e9\u00e9";
    msg_.DoTrace(wide, 3, 131);
    const std::vector<std::string> lines = Detailed();
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], "050307 1432 - caf\xc3\xa9 1");
    EXPECT_EQ(lines[1], "050307 1433 - two");
    EXPECT_EQ(lines[2], "050307 1433 - three");
    EXPECT_EQ(lines[3], "050306 2359 - four");
    EXPECT_EQ(lines[4], "050307 1433 - five");
    EXPECT_EQ(lines[5], "050307 1433 - " + std::string(kBkLineRoom - 14 - 1, 'a') + "\xc3\xa9");
}

TEST_F(BKMessageTest, ReportsRaiseEventsOnlyForNonZeroCodes) {
    msg_.ReportId(3, 131, 41814, 7, u"the event text", 32, 136, "", "Weekly");
    // A zero error still logs its line but raises no event, hence two events and three lines after
    // these three calls.
    msg_.Report(3, 131, 0, 0, u"none", 16, "no event");
    msg_.ReportInfo(3, 131, 41800, 0, u"info", 0, "started");
    ASSERT_EQ(rec_.events.size(), 2u);
    const auto& e = rec_.events[0];
    EXPECT_EQ(e.component, kBkEventId);
    EXPECT_EQ(e.mode, 1u);
    EXPECT_EQ(e.flags, 1u);
    EXPECT_EQ(e.event, 41814u);
    EXPECT_EQ(e.severity, 32u);
    EXPECT_EQ(e.value, 7u);
    EXPECT_EQ(e.text, "the event text");
    // ReportInfo adds 4 to the severity it was given, here 0.
    EXPECT_EQ(rec_.events[1].severity, 4u);
    EXPECT_EQ(Detailed()[0], "050307 1432 - The backup of 'Weekly' failed.");
    msg_.ReportEvent(1810, 41884, 0, 16, "only %s", "the event");
    EXPECT_EQ(rec_.events.back().text, "only the event");
    // ReportEvent writes no log line, so the count stays at the three lines from before.
    EXPECT_EQ(Detailed().size(), 3u);
    EXPECT_EQ(msg_.ReportEventDeprecated(1, 2, "old"), 0);
    EXPECT_EQ(Detailed().back(), "050307 1432 - Error: Reporting Event with Deprecated funtion. 1 2 old");
}

TEST_F(BKMessageTest, MissingPiecesLoseOnlyTheirPart) {
    msg_.SetReportEventForTest(nullptr);
    msg_.Report(3, 131, 41814, 0, u"lost", 16, "logged anyway");
    EXPECT_EQ(Detailed().size(), 1u);
    EXPECT_TRUE(rec_.events.empty());
    // The folder is absent, so the log cannot be opened; the Trace call below must simply return.
    BKLogFile nowhere(BKString(u"D:\\no\\such\\folder\\x.log"));
    msg_.SetDetailedLog(&nowhere);
    msg_.Trace(3, 131, "", "dropped silently");
    msg_.SetResourceModule(nullptr, 0);
    char16_t buf[8];
    EXPECT_EQ(msg_.GetString(18, buf, 8), kBkNoResourceModule);
    // Points msg_ back at the fixture's log, both to read the next line there and because
    // "nowhere" ends with this test body, before msg_ does.
    msg_.SetDetailedLog(&detailed_);
    msg_.TraceId(3, 131, 18, "");
    EXPECT_EQ(Detailed().back(), "050307 1432 - BKMessage::Trace-get_string error 18 126");
    // Half of a surrogate pair has no UTF-8 form, so the trace gets a fixed text instead. Flags
    // and level 0 show that DoTrace itself applies no filter.
    msg_.DoTrace(std::u16string(1, char16_t(0xD800)), 0, 0);
    EXPECT_EQ(rec_.traces.back(), "BKMessage::DoTrace T2M conversion fails");
}

TEST_F(BKMessageTest, TheRealReporterIsFoundByNameAndWritesTheEventLog) {
    // Must be set before the BKMessage below is made, because its constructor loads the reporter
    // by name.
    setenv("QX_LIB_DIR", QX_BINARY_DIR "/lib", 1);
    {
        BKMessage real;
        // This object has no logs and no trace function, so the event is the only thing that can
        // come of the call.
        real.Report(3, 131, 41814, 0, u"Backup of Weekly failed", 16, "x");
    }
    unsetenv("QX_LIB_DIR");
    std::ifstream f(root_.path().string() + "/log/events.log");
    std::stringstream all;
    all << f.rdbuf();
    EXPECT_NE(all.str().find("comp=1810 event=41814 sev=16"), std::string::npos) << all.str();
    EXPECT_NE(all.str().find("Backup of Weekly failed"), std::string::npos) << all.str();
}

// Every table entry is a well-formed format of %s, %d and %u only, so that no
// text can read an argument it was not given a kind for.
TEST(BKStringsTest, EveryEntryHasWellFormedConversions) {
    std::size_t n = 0;
    const BKStringEntry* t = BKStringTable(&n);
    ASSERT_GT(n, 100u);
    // Accepts "%%" and s, d or u with an optional point and digits, such as "%5d" or "%.20s".
    // Anything else, such as "%x" or "%-5s", leaves its "%" behind for the check below.
    const std::regex conv("%(%|\\.?[0-9]*[sdu])");
    for (std::size_t i = 0; i < n; ++i) {
        SCOPED_TRACE(t[i].id);
        if (i) {
            // Strictly rising ids also rule out duplicates.
            EXPECT_LT(t[i - 1].id, t[i].id);
        }
        std::string rest = std::regex_replace(t[i].text, conv, "");
        EXPECT_EQ(rest.find('%'), std::string::npos) << t[i].text;
    }
    EXPECT_STREQ(BKFindString(140), "Couldn't replace file '%s', Win32 rc=%u.");
    // The ids have gaps, and a gap must give null rather than a neighbour's text.
    EXPECT_EQ(BKFindString(47), nullptr);
}

std::string ReadAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream all;
    all << f.rdbuf();
    return all.str();
}

// A job's log stays open for the job: every line is in the file as soon as
// it is written (another reader sees it before the log closes), a log opened
// for a new job starts empty, and lines of two writers at once never mix.
TEST(BKLogFileTest, AnOpenLogHasEachLineInTheFileAsItIsWritten) {
    qx::testing::TempRoot root;
    const std::string path = root.path().string() + "/job.log";
    { std::ofstream(path) << "an earlier job's line\n"; }
    BKLogFile log(BKString(u"D:\\job.log"));
    ASSERT_TRUE(log.Open(true));
    EXPECT_TRUE(log.IsOpen());
    EXPECT_EQ(ReadAll(path), "");
    log.WriteLine("first");
    EXPECT_EQ(ReadAll(path), "first\n");
    log.WriteLine("second");
    EXPECT_EQ(ReadAll(path), "first\nsecond\n");
    std::thread other([&] {
        for (int i = 0; i < 200; ++i) log.WriteLine(std::string(300, 'b'));
    });
    for (int i = 0; i < 200; ++i) log.WriteLine(std::string(300, 'a'));
    other.join();
    log.Close();
    EXPECT_FALSE(log.IsOpen());
    log.WriteLine("after the job");  // opened and closed around the line
    std::istringstream lines(ReadAll(path));
    std::size_t count = 0;
    for (std::string l; std::getline(lines, l); ++count) {
        if (count >= 2 && count < 402) {
            EXPECT_TRUE(l == std::string(300, 'a') || l == std::string(300, 'b'));
        }
    }
    EXPECT_EQ(count, 403u);
    EXPECT_NE(ReadAll(path).find("second\n"), std::string::npos);
    EXPECT_EQ(ReadAll(path).substr(ReadAll(path).size() - 14), "after the job\n");
    // Open without truncating keeps what is there.
    ASSERT_TRUE(log.Open(false));
    log.WriteLine("kept");
    log.Close();
    EXPECT_EQ(ReadAll(path).substr(ReadAll(path).size() - 19), "after the job\nkept\n");
}

// A log is written only as a plain file of its own: a symbolic link, a file
// with a second name or a folder in its place, or a read-only log, takes no
// line, open or not, and what the link or the other name points at is
// untouched.
TEST(BKLogFileTest, ALogInPlaceOfALinkOrASharedFileTakesNoLine) {
    qx::testing::TempRoot root;
    const std::string dir = root.path().string();
    {
        std::ofstream(dir + "/target.txt") << "target\n";
        std::ofstream(dir + "/readonly.log") << "ro\n";
    }
    ASSERT_EQ(::symlink((dir + "/target.txt").c_str(), (dir + "/link.log").c_str()), 0);
    // A second hard link gives target.txt and second.log the same contents, so a write or a
    // truncation through either would show in the other.
    ASSERT_EQ(::link((dir + "/target.txt").c_str(), (dir + "/second.log").c_str()), 0);
    ASSERT_EQ(::mkdir((dir + "/folder.log").c_str(), 0755), 0);
    ASSERT_EQ(::chmod((dir + "/readonly.log").c_str(), 0444), 0);
    for (const char16_t* name :
         {u"D:\\link.log", u"D:\\second.log", u"D:\\folder.log", u"D:\\readonly.log"}) {
        SCOPED_TRACE(qx::text::ToUtf8(name));
        BKLogFile log{BKString(name)};
        EXPECT_FALSE(log.Open(true));
        // Open has failed, so WriteLine has to try the path by itself, and it must refuse for the
        // same reasons.
        log.WriteLine("refused");
        EXPECT_FALSE(log.Append());
    }
    // Open(true) asks for an empty file, so this also shows that nothing is truncated before the
    // file is refused.
    EXPECT_EQ(ReadAll(dir + "/target.txt"), "target\n");
    EXPECT_EQ(ReadAll(dir + "/readonly.log"), "ro\n");
}

}  // namespace
