/*
 * Tests the provider's diagnostic helpers: code texts, trace slots, random steps, the event log,
 * the table of pending requests and the trace. The log and trace tests write through the real
 * functions into a temporary root and then read the files back. Trace slots and the random seed
 * belong to the whole process, so the tests that depend on them set them first.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "telephony/async_requests.h"
#include "telephony/code_texts.h"
#include "telephony/dbg_trc.h"
#include "telephony/event_log.h"
#include "telephony/random.h"
#include "tests/support/temp_root.h"

namespace {

using qx::testing::TempRoot;

// A missing file gives an empty list, so a log that was never written shows up as a wrong line
// count.
std::vector<std::string> EventLines(const TempRoot& root) {
    std::ifstream in(root.path() / "log" / "events.log");
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

TEST(CodeTexts, LookupsGiveTheTextsAndUnknownErrorForMissingCodes) {
    KWtl_InitCodeTexts();
    // The codes are picked at the edges and gaps of the maps: 56 is the last rc with a text and 57
    // is past it, while 16 is a hole in the middle. The texts are compared letter by letter.
    const struct {
        const char* name;
        const char* (*lookup)(std::uint32_t);
        std::uint32_t code;
        const char* want;
    } cases[] = {
        {"rc 0", KWtl_GetRcText, 0, "Success"},
        {"rc 16 is not used", KWtl_GetRcText, 16, "Unknown error"},
        {"rc 56", KWtl_GetRcText, 56, "Failed to clear result"},
        {"rc 57", KWtl_GetRcText, 57, "Unknown error"},
        {"event 0x6003", KWtl_GetEventText, 0x6003, "Timeout event for seizure operation"},
        {"event 0x2009", KWtl_GetEventText, 0x2009, "Unknown error"},
        {"mainte state 5", KWtl_GetMainteStateText, 5,
         "DTMF outpulsed: started CPTD for confirmation/silent"},
        {"mainte op 2", KWtl_GetMainteOpText, 2, "Code disable"},
        {"pipe 13", KWtl_GetPipeMsgText, 13, "Vard Process Incoming Voice Packets"},
        {"pipe 0", KWtl_GetPipeMsgText, 0, "Unknown error"},
        {"hal 8265", KWtl_GetHalEventText, 8265, "T1 error condition event"},
        {"alarm 27", KWtl_GetAlarmText, 27, "Red alarm condition recovered"},
        {"alarm 12", KWtl_GetAlarmText, 12, "Unknown error"},
        {"signal 255", KWtl_GetCptdSignalText, 255, "Unknown"},
        {"mode 0x31", KWtl_GetCptdModeText, 0x31, "Error"},
        {"mode 0x39", KWtl_GetCptdModeText, 0x39, "SpecialInfo: Vacant Circiut"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_STREQ(c.lookup(c.code), c.want);
    }
}

TEST(CodeTexts, ASecondInitChangesNothing) {
    KWtl_InitCodeTexts();
    // The expected size of each map, by map index; adding or removing a text means changing its
    // number here.
    const int want[kKWtl_CodeMapCount] = {56, 31, 6, 3, 13, 12, 24, 9, 33};
    const char* before = KWtl_GetAlarmText(0);
    KWtl_InitCodeTexts();
    for (int m = 0; m < kKWtl_CodeMapCount; ++m) EXPECT_EQ(KWtl_CodeMapSize(m), want[m]) << "map " << m;
    // On two char pointers this compares addresses, not letters, so it fails if the second init
    // built the text anew with the same words.
    EXPECT_EQ(KWtl_GetAlarmText(0), before) << "the same text object";
}

TEST(TraceSlots, GetSlotFindsTheThreadsOwnSlot) {
    KWtl_CDbgTrc::ResetForTesting();
    // GetSlot returns 0 to 5, so a variable still at 99 shows that its thread never stored an
    // answer.
    unsigned seen_unnamed = 99, seen_right = 99, seen_wrong = 99, seen_far = 99;
    // A fresh thread has its own id and no slot. The join makes its result visible here and keeps
    // the threads from running at the same time.
    std::thread([&] { seen_unnamed = KWtl_CDbgTrc::GetSlot(4); }).join();
    std::thread([&] {
        KWtl_CDbgTrc::SetSlot(4);
        seen_right = KWtl_CDbgTrc::GetSlot(4);
        seen_wrong = KWtl_CDbgTrc::GetSlot(3);
        // 77 lies outside the table, so the hint must be checked against the slot count before it
        // is used as an index.
        seen_far = KWtl_CDbgTrc::GetSlot(77);
        // 6 is the first index past the six slots; storing it would write beyond the array.
        KWtl_CDbgTrc::SetSlot(6);  // ignored
    }).join();
    EXPECT_EQ(seen_unnamed, 0u) << "a thread without a slot";
    EXPECT_EQ(seen_right, 4u);
    EXPECT_EQ(seen_wrong, 4u) << "a wrong hint still finds the thread's slot";
    EXPECT_EQ(seen_far, 4u);
    KWtl_CDbgTrc::ResetForTesting();
}

TEST(RandomInRange, GivesOnlyTheStepsOfTheRange) {
    // The fixed seed makes the draws repeat from run to run. There are (15000 - 3000) / 1000 + 1 =
    // 13 values, so 2000 draws leave practically no chance of missing one.
    KWtl_SeedRandomForTesting(12345);
    std::set<std::uint32_t> seen;
    for (int i = 0; i < 2000; ++i) seen.insert(KWtl_RandomInRange(3000, 15000, 1000));
    std::set<std::uint32_t> want;
    for (std::uint32_t v = 3000; v <= 15000; v += 1000) want.insert(v);
    EXPECT_EQ(seen, want) << "all thirteen values and nothing else";

    // Each range here has one possible answer, its top, so the seed plays no part. In the last
    // case 0xFFFFFFF0 + 0x20 wraps to 0x10 in 32 bits, which is below the top and would make the
    // step look as if it fitted.
    const struct {
        std::uint32_t low, high, step, want;
    } edges[] = {
        {5, 5, 1, 5},      // no range
        {10, 12, 5, 12},   // the step passes the top
        {12, 10, 1, 10},   // inverted
        {0, 100, 0, 100},  // a step of 0 has no values: the top, never a division by 0
        {0xFFFFFFF0u, 0xFFFFFFFFu, 0x20, 0xFFFFFFFFu},  // low + step would wrap
    };
    for (const auto& e : edges) {
        EXPECT_EQ(KWtl_RandomInRange(e.low, e.high, e.step), e.want)
            << e.low << " " << e.high << " " << e.step;
    }
    // The pinned seed repeats its draws.
    KWtl_SeedRandomForTesting(7);
    std::uint32_t a = KWtl_RandomInRange(0, 1000000, 1);
    KWtl_SeedRandomForTesting(7);
    // With 1,000,001 possible values, two equal draws are very unlikely unless the seed really
    // restarts the sequence.
    EXPECT_EQ(KWtl_RandomInRange(0, 1000000, 1), a);
}

TEST(EventLog, SourcesCutsAndRawDataInTheRootsEventLog) {
    TempRoot root;
    const unsigned char raw[] = {0xFD, 0x01, 0x7F};
    // The error type selects the critical source. The log shows the event id in decimal, so
    // 0xC001A5BE is looked for as 3221333438.
    EventLog(4, kKWtl_EvError, 0xC001A5BEu, sizeof raw, raw,
             "Failed to create I/O completion port. System Rc=%d", 24);
    // A size without data: the record must report 0 bytes, not 12.
    EventLog(7, kKWtl_EvInformation, 0x4001A5C3u, 12, nullptr, "Data is not valid");
    std::string long_text(600, 'x');
    EventLog(5, kKWtl_EvWarning, 0x4001A5C1u, 0, nullptr, "%s", long_text.c_str());
    std::string wide_text;  // 300 two-unit characters: the cut counts UTF-16 units
    // Each character is four bytes in UTF-8 and two units in UTF-16. 255 of them make 510 units,
    // and one more would need 512, over the limit of 511, so the cut stops one unit short.
    for (int i = 0; i < 300; ++i) wide_text += "\xF0\x9F\x93\x9E";
    EventLog(5, kKWtl_EvWarning, 0x4001A5C1u, 0, nullptr, "%s", wide_text.c_str());
    const char16_t* strings[] = {u"first", u"zwei\u00df"};
    EventLogEx(6, kKWtl_EvInformation, 0x8001A5A5u, 2, strings, u"AB");

    auto lines = EventLines(root);
    // Fatal, because the checks below index the five lines.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_NE(
        lines[0].find("source=\"PLV_VX300_TSP_CRITICAL\" type=1 category=4 event=3221333438 "
                      "text=\"Failed to create I/O completion port. System Rc=24\" size=3 data=\"FD017F\""),
        std::string::npos)
        << lines[0];
    EXPECT_NE(lines[1].find("source=\"PLV_VX300_TSP\" type=4 category=7"), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find("size=0 data=\"\""), std::string::npos) << "null data with a size reports size 0";
    EXPECT_NE(lines[2].find("text=\"" + std::string(511, 'x') + "\" "), std::string::npos) << "cut at 511";
    std::string cut_wide;
    for (int i = 0; i < 255; ++i) cut_wide += "\xF0\x9F\x93\x9E";
    EXPECT_NE(lines[3].find("text=\"" + cut_wide + "\" "), std::string::npos) << "255 pairs: 510 units";
    // The raw text "AB" is logged as its two UTF-16 units, low byte first and without the
    // terminator: four bytes, 41 00 42 00.
    EXPECT_NE(lines[4].find("source=\"PLV_VX300_TSP\" type=4 category=6 event=2147591589 "
                            "text=\"first | zwei\xC3\x9F\" size=4 data=\"41004200\""),
              std::string::npos)
        << lines[4];
}

TEST(AsyncRequests, EachRequestIsAnsweredAtMostOnce) {
    std::vector<std::pair<DWORD, LONG>> replies;
    // The callback records each reply, so the test sees what was really sent as well as what the
    // calls return.
    KWtl_AsyncRequests table([&](DWORD id, LONG result) { replies.emplace_back(id, result); });
    EXPECT_TRUE(table.Begin(7));
    // An id that is still pending cannot be started again.
    EXPECT_FALSE(table.Begin(7));
    EXPECT_TRUE(table.Complete(7, 0));
    EXPECT_FALSE(table.Complete(7, -1)) << "answered already";
    EXPECT_FALSE(table.Complete(8, 0)) << "never pending";
    ASSERT_EQ(replies.size(), 1u);
    // The single reply carries the first result, 0; the later -1 never reached the callback.
    EXPECT_EQ(replies[0], (std::pair<DWORD, LONG>{7, 0}));
}

TEST(Trace, LinesGoToTheKwtlTraceTaggedWithTheSlot) {
    TempRoot root;
    // Opened after the root is made, because the trace file is read back from that root's log
    // directory.
    KWtl_TraceOpen();
    KWtl_CDbgTrc::ResetForTesting();
    // A thread of its own takes slot 5, so the tag "thread 5" in the file comes from the slot
    // table and not from the test's main thread.
    std::thread([] {
        KWtl_CDbgTrc::SetSlot(5);
        KWtl_Trace(5, kKWtl_TrcFlow, 2, "CTimerSS MainProc");
    }).join();
    KWtl_TraceClose();
    // The handle is null by now, so the line goes nowhere. The word "dropped" occurs in this
    // message alone, which is what the last check relies on.
    KWtl_Trace(0, kKWtl_TrcFlow, 2, "after close: dropped");
    std::ifstream in(root.path() / "log" / "kwtl.trace");
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(all.find("kwtl [thread 5] mask 0x00000001 level 2: CTimerSS MainProc"), std::string::npos)
        << all;
    EXPECT_EQ(all.find("dropped"), std::string::npos);
    KWtl_CDbgTrc::ResetForTesting();
}

}  // namespace
