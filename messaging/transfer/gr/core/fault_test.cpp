// The GR fault report's texts as the fault reporter and the monitor get them.
#include <gtest/gtest.h>

#include <string>

#include "messaging/transfer/gr/core/qxmta_gr_fault.h"
#include "messaging/transfer/transfer_fixture.h"

namespace {

using qx::transfer::testing::MonitoredRoot;

TEST(GRFaultReport, DetailsGoInParenthesesAndNullNamesReadUnknown) {
    struct Case {
        const char* name;
        const char16_t* function;
        const char16_t* step;
        bool with_format;
        std::string text;
    } cases[] = {
        {"step and details", u"UserReplicationBuffer::Add()", u"Add to buffer failed", true,
         "UserReplicationBuffer::Add(), rc=0, Add to buffer failed(LocationID: 1, Mailbox: 1000)"},
        {"no format: the step alone", u"F", u"Step", false, "F, rc=0, Step"},
        {"null step with details", u"F", nullptr, true, "F, rc=0, unknown(LocationID: 1, Mailbox: 1000)"},
        {"null function and step", nullptr, nullptr, false, "unknown, rc=0, unknown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MonitoredRoot root;
        if (c.with_format)
            QXmta_vFaultSendGR(15102, 54104, 17, 0, c.function, c.step, "LocationID: %s, Mailbox: %s", "1",
                               "1000");
        else
            QXmta_vFaultSendGR(15102, 54104, 17, 0, c.function, c.step, nullptr);
        auto events = root.Events();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_NE(events[0].find("comp=15102 event=54104 sev=17 value=0"), std::string::npos) << events[0];
        EXPECT_NE(events[0].find("text=\"" + c.text + "\""), std::string::npos) << events[0];
        auto line = root.monitor().Receive();
        ASSERT_TRUE(line);
        EXPECT_EQ(line->Utf8(), "fault report: error in " + c.text);
    }
}

TEST(GRFaultReport, DetailsLongerThanTheBuffersStillGiveOneReport) {
    MonitoredRoot root;
    std::string details(100000, 'd');
    QXmta_vFaultSendGR(15102, 54104, 33, 7, u"F", u"S", "%s", details.c_str());
    auto events = root.Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_NE(events[0].find("sev=33 value=7"), std::string::npos);
    EXPECT_NE(events[0].find("text=\"F, rc=7, S(" + std::string(1000, 'd')), std::string::npos);
    auto line = root.monitor().Receive();
    ASSERT_TRUE(line);
    EXPECT_EQ(line->units, 4096u);
}

}  // namespace
