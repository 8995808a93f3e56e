// Trace lines to the monitor, fault reports in log/events.log and the log
// prefix of the transfer utilities.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <thread>

#include "messaging/transfer/mta_clock.h"
#include "messaging/transfer/qxmta_report.h"
#include "messaging/transfer/transfer_fixture.h"
#include "platform/base/thread_id.h"

namespace {

using qx::transfer::testing::MonitoredRoot;

TEST(MonitorTrace, EachLineCarriesModuleThreadAndUtf16Text) {
    MonitoredRoot root;
    ASSERT_NE(MonitorClass, nullptr);
    QXmta_vTrace(15102, "first %s %u", "line", 7u);
    std::uint32_t other_thread = 0;
    std::thread([&] {
        other_thread = static_cast<std::uint32_t>(qx::CurrentThreadId());
        QXmta_vTrace(15101, "from %s: \xc3\xa9t\xc3\xa9", "another thread");
    }).join();
    auto first = root.monitor().Receive();
    auto second = root.monitor().Receive();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->module, 15102u);
    EXPECT_EQ(first->thread, static_cast<std::uint32_t>(qx::CurrentThreadId()));
    EXPECT_EQ(first->Utf8(), "first line 7");
    EXPECT_EQ(first->units, first->text.size() + 1) << "the terminator travels with the text";
    EXPECT_EQ(second->module, 15101u);
    EXPECT_EQ(second->thread, other_thread);
    EXPECT_EQ(second->text, u"from another thread: \u00e9t\u00e9");
}

TEST(MonitorTrace, LongTextIsCutAt4096UnitsWithTerminator) {
    MonitoredRoot root;
    std::string long_text(5000, 'x');
    QXmta_vTrace(15102, "%s", long_text.c_str());
    auto line = root.monitor().Receive();
    ASSERT_TRUE(line);
    EXPECT_EQ(line->units, 4096u);
    EXPECT_EQ(line->text, std::u16string(4095, u'x'));
}

// A format argument that would crash if it were formatted.
TEST(MonitorTrace, NullMonitorFormatsAndSendsNothing) {
    MonitoredRoot root;
    HWND saved = MonitorClass;
    MonitorClass = nullptr;
    QXmta_vTrace(15102, "%s", reinterpret_cast<const char*>(1));
    MonitorClass = saved;
    EXPECT_TRUE(root.monitor().Drain().empty());
}

TEST(MonitorTrace, StalledMonitorCostsAtMostTheTimeOutPerLine) {
    qx::testing::TempRoot temp;
    qx::transfer::testing::MonitorSocket stalled(temp.path(), 4096, true);
    MonitorClass = qx::win::OpenMonitorWindow(stalled.path());
    ASSERT_NE(MonitorClass, nullptr);
    qx::win::SetMonitorSendTimeoutCapForTesting(20);
    // The monitor reads nothing: its queue fills, and every further line
    // gives up after the time-out instead of blocking the caller.
    std::string text(1000, 'y');
    for (int i = 0; i < 40; ++i) QXmta_vTrace(15102, "%d %s", i, text.c_str());
    COPYDATASTRUCT data{1, 4, u"ab"};
    EXPECT_EQ(
        SendMessageTimeoutW(MonitorClass, WM_COPYDATA, 1, reinterpret_cast<LPARAM>(&data), 0, 10000, nullptr),
        0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
    qx::win::SetMonitorSendTimeoutCapForTesting(0);
    // What was queued before the monitor stalled arrives intact and in order.
    auto first = stalled.Receive();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->Utf8().substr(0, 2), "0 ");
    HWND window = MonitorClass;
    MonitorClass = nullptr;
    qx::win::CloseMonitorWindow(window);
}

TEST(MonitorTrace, MonitorThatWentAwayIsNoFault) {
    qx::testing::TempRoot temp;
    HWND window = nullptr;
    {
        qx::transfer::testing::MonitorSocket gone(temp.path());
        window = qx::win::OpenMonitorWindow(gone.path());
        ASSERT_NE(window, nullptr);
    }
    MonitorClass = window;
    QXmta_vTrace(15102, "nobody listens");
    COPYDATASTRUCT data{1, 4, u"ab"};
    EXPECT_EQ(SendMessageTimeoutW(window, WM_COPYDATA, 1, reinterpret_cast<LPARAM>(&data), 0, 100, nullptr),
              0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
    MonitorClass = nullptr;
    qx::win::CloseMonitorWindow(window);
}

struct FaultCase {
    const char* name;
    unsigned long event;
    const char16_t* function;
    const char16_t* step;
    bool with_format;
    std::string trace;
    std::string text;
};

TEST(FaultReport, TextsAndTracesOfEveryForm) {
    const FaultCase cases[] = {
        {"error with arguments", 54103, u"QXmta_netGetServerList", u"LDAPSearch", true,
         "fault report: error in QXmta_netGetServerList, rc=5901, LDAPSearch(12,ab)",
         "QXmta_netGetServerList, rc=5901, LDAPSearch(12,ab)"},
        {"exception 54100", 54100, u"F", u"S", true, "fault report: exception in F, rc=5901, S(12,ab)",
         "F, rc=5901, S(12,ab)"},
        {"exception 54101 without format", 54101, u"F", u"S", false,
         "fault report: exception in F, rc=5901, S", "F, rc=5901, S"},
        {"null names read unknown", 54104, nullptr, nullptr, false,
         "fault report: error in unknown, rc=5901, unknown", "unknown, rc=5901, unknown"},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        MonitoredRoot root;
        if (c.with_format)
            QXmta_vFault(15102, c.event, 17, 5901, c.function, c.step, "%d,%s", 12, "ab");
        else
            QXmta_vFault(15102, c.event, 17, 5901, c.function, c.step, nullptr);
        auto line = root.monitor().Receive();
        ASSERT_TRUE(line);
        EXPECT_EQ(line->module, 15102u);
        EXPECT_EQ(line->Utf8(), c.trace);
        auto events = root.Events();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_NE(events[0].find("comp=15102 event=" + std::to_string(c.event) +
                                 " sev=17 value=5901 mode=1 flags=1"),
                  std::string::npos)
            << events[0];
        EXPECT_NE(events[0].find("source=\"MTA\""), std::string::npos) << events[0];
        EXPECT_NE(events[0].find("text=\"" + c.text + "\""), std::string::npos) << events[0];
    }
}

TEST(FaultReport, LongFaultTextIsNotCutAtTheMessageSize) {
    MonitoredRoot root;
    std::string arguments(1500, 'z');
    QXmta_vFault(15102, 54103, 17, 1, u"F", u"S", "%s", arguments.c_str());
    auto events = root.Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_NE(events[0].find("S(" + arguments + ")"), std::string::npos);
}

TEST(FaultReport, NdnFormFillsItsTextsByCount) {
    struct Case {
        int count;
        std::string text;
    } cases[] = {
        {0, ""},
        {1, "Fn(Step(one))"},
        {2, "Fn(Step(one)) | two"},
        {3, "three | Fn(Step(one)) | two"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        MonitoredRoot root;
        QXmta_vNDNFault(15102, 54103, 33, 77, u"Fn", u"Step", c.count, u"one", u"two", u"three");
        auto line = root.monitor().Receive();
        ASSERT_TRUE(line);
        EXPECT_EQ(line->Utf8(), "fault report: error in Fn,77,Step()");
        auto events = root.Events();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_NE(events[0].find("event=54103 sev=33 value=77"), std::string::npos) << events[0];
        EXPECT_NE(events[0].find("text=\"" + c.text + "\""), std::string::npos) << events[0];
    }
}

TEST(FaultReport, NdnFormWithBadCountOrNullNamesDoesNothing) {
    struct Case {
        int count;
        const char16_t* function;
        const char16_t* step;
    } cases[] = {{4, u"F", u"S"}, {-1, u"F", u"S"}, {1, u"F", nullptr}, {1, nullptr, u"S"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        MonitoredRoot root;
        QXmta_vNDNFault(15102, 54103, 17, 1, c.function, c.step, c.count, u"a", u"b", u"c");
        EXPECT_TRUE(root.monitor().Drain().empty());
        EXPECT_TRUE(root.Events().empty());
    }
}

qx::transfer::LocalStamp TestClock() {
    return {2009, 2, 3, 14, 5, 6, 7};
}

TEST(OvuLog, PrefixOfTheTestClock) {
    MonitoredRoot root;
    qx::transfer::SetClockForTesting(TestClock);
    EXPECT_EQ(QXmta_LogOVUMsg("mta.log", "hello", 7), 1);
    EXPECT_EQ(QXmta_LogOVUMsg("mta.log", "second", 123), 1);
    EXPECT_EQ(QXmta_LogOVUUnifiedTrace("traced text", 7), 1);
    qx::transfer::SetClockForTesting(nullptr);
    std::ifstream in(root.path() / "log" / "mta.log", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(all, "020309-14:05:06.007 Line: 7 hello\r\n020309-14:05:06.007 Line:123 second\r\n");
    std::ifstream trace(root.path() / "log" / "OVU_Unified_Trace.trace");
    std::string lines((std::istreambuf_iterator<char>(trace)), std::istreambuf_iterator<char>());
    EXPECT_NE(lines.find("020309-14:05:06.007 Line: 7 "), std::string::npos) << lines;
    EXPECT_NE(lines.find("traced text"), std::string::npos) << lines;
    EXPECT_LT(lines.find("OVU Client - BEGIN (DllMain)"), lines.find("Line: 7")) << lines;
}

TEST(OvuLog, PathsOutsideTheLogFolderAreRefused) {
    MonitoredRoot root;
    std::filesystem::create_directories(root.path() / "log" / "sub");
    EXPECT_EQ(QXmta_LogOVUMsg("sub\\inner.log", "ok", 1), 1);
    EXPECT_TRUE(std::filesystem::exists(root.path() / "log" / "sub" / "inner.log"));
    EXPECT_EQ(QXmta_LogOVUMsg((root.path() / "log" / "abs.log").c_str(), "ok", 1), 1);
    const std::string refused[] = {
        "../escape.log",        "sub/../../escape.log", "/tmp/qx-outside-root.log", "",
        "missing-folder/x.log", std::string(300, 'a')};
    for (const std::string& path : refused) {
        SCOPED_TRACE(path);
        EXPECT_EQ(QXmta_LogOVUMsg(path.c_str(), "no", 1), 0);
    }
    EXPECT_FALSE(std::filesystem::exists(root.path() / "escape.log"));
    // A link planted in the log folder is not followed.
    std::filesystem::create_symlink(root.path() / "target.txt", root.path() / "log" / "link.log");
    EXPECT_EQ(QXmta_LogOVUMsg("link.log", "no", 1), 0);
    std::filesystem::create_directories(root.path() / "elsewhere");
    std::filesystem::create_directory_symlink(root.path() / "elsewhere", root.path() / "log" / "linked");
    EXPECT_EQ(QXmta_LogOVUMsg("linked\\x.log", "no", 1), 0);
    EXPECT_FALSE(std::filesystem::exists(root.path() / "elsewhere" / "x.log"));
    EXPECT_FALSE(std::filesystem::exists(root.path() / "target.txt"));
    EXPECT_EQ(QXmta_LogOVUMsg(nullptr, "no", 1), 0);
}

}  // namespace
