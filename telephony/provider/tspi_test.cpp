/*
 * Calls the provider's entry points directly, as TAPI would, and checks their return codes and the
 * structures they fill. The fixture starts a provider on test lines whose ids begin at 100, and
 * those lines and calls note in a journal what they were asked to do. Expected values therefore
 * come in two kinds: an error code with no work passed on, or success with a journal entry or
 * filled structure. Requests that complete later return their own request id, so a positive result
 * means accepted. Several tests run the same checks before and after the start, since the entry
 * points must also answer without a provider.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "telephony/provider/provider_test_util.h"

namespace {

using namespace kwtl_test;
using Strings = std::vector<std::string>;

// Does nothing; it only gives TSPI_lineOpen an event callback that is not null.
void NoEvent(HTAPILINE, HTAPICALL, DWORD, DWORD_PTR, DWORD_PTR, DWORD_PTR) {}

// Runs one table without a provider and again with one, because the answers must not depend on the
// start. Device 7 is unknown both times: first there are no lines, then the ids are 100 and 101.
TEST_F(ProviderFixture, VersionNegotiationAgreesOnlyOnTwoPointZero) {
    const struct {
        const char* name;
        DWORD device;
        DWORD low, high;
        LONG want;
    } cases[] = {
        {"range over 2.0", INITIALIZE_NEGOTIATION, 0x00010004, 0x00030000, 0},
        {"exactly 2.0", INITIALIZE_NEGOTIATION, 0x00020000, 0x00020000, 0},
        {"highest 1.4", INITIALIZE_NEGOTIATION, 0x00010004, 0x00010004, LINEERR_INCOMPATIBLEAPIVERSION},
        {"lowest 3.0", INITIALIZE_NEGOTIATION, 0x00030000, 0x00030000, LINEERR_INCOMPATIBLEAPIVERSION},
        {"unknown device", 7, 0x00010004, 0x00030000, LINEERR_BADDEVICEID},
    };
    for (bool started : {false, true}) {
        if (started) {
            ASSERT_EQ(Start({2}), (std::pair<LONG, LONG>{0, 0}));
        }
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << (started ? " after init" : " before init"));
            // Reset for each case, so a version left by an earlier one cannot satisfy the check.
            DWORD v = 0;
            EXPECT_EQ(TSPI_lineNegotiateTSPIVersion(c.device, c.low, c.high, &v), c.want);
            if (c.want == 0) {
                EXPECT_EQ(v, kTAPI_VERSION_2_0);
            }
        }
    }
    DWORD v = 0;
    EXPECT_EQ(TSPI_lineNegotiateTSPIVersion(101, 0x00010004, 0x00030000, &v), 0);  // a line of the provider
    EXPECT_EQ(TSPI_lineNegotiateTSPIVersion(INITIALIZE_NEGOTIATION, 0, 0x30000, nullptr),
              LINEERR_INVALPOINTER);
    EXPECT_EQ(TSPI_lineNegotiateExtVersion(100, 0x20000, 0, 5, &v), 0);
    EXPECT_EQ(v, 0u);
    EXPECT_EQ(TSPI_lineNegotiateExtVersion(100, 0x20000, 1, 5, &v), LINEERR_INCOMPATIBLEEXTVERSION);
    // The null handle plays no part here: the version alone decides, with 0 accepted and 1
    // refused.
    EXPECT_EQ(TSPI_lineSelectExtVersion(nullptr, 1), LINEERR_OPERATIONUNAVAIL);
    EXPECT_EQ(TSPI_lineSelectExtVersion(nullptr, 0), 0);
}

TEST_F(ProviderFixture, LineOpenChecksTheDeviceThenPointersThenVersion) {
    ASSERT_EQ(Start({2}), (std::pair<LONG, LONG>{0, 0}));
    HDRVLINE hd = nullptr;
    // Id 99 lies just below the first line, 100. An open reports it as a resource error, whereas
    // TSPI_lineGetExtensionID below calls the same id a bad device.
    EXPECT_EQ(TSPI_lineOpen(99, nullptr, &hd, kTAPI_VERSION_2_0, &NoEvent), LINEERR_RESOURCEUNAVAIL);
    EXPECT_EQ(TSPI_lineOpen(100, nullptr, nullptr, kTAPI_VERSION_2_0, &NoEvent), LINEERR_INVALPOINTER);
    EXPECT_EQ(TSPI_lineOpen(100, nullptr, &hd, kTAPI_VERSION_2_0, nullptr), LINEERR_INVALPOINTER);
    EXPECT_EQ(TSPI_lineOpen(100, nullptr, &hd, kTAPI_VERSION_1_4, &NoEvent), LINEERR_INCOMPATIBLEAPIVERSION);
    EXPECT_EQ(TSPI_lineOpen(101, nullptr, &hd, kTAPI_VERSION_2_0, &NoEvent), 0);
    // The handle is the address of the line's CLine part. Other tests rely on this and make
    // handles from Line() without opening the line.
    EXPECT_EQ(hd, static_cast<CLine*>(Line(101)));
    LINEEXTENSIONID ext{};
    EXPECT_EQ(TSPI_lineGetExtensionID(99, 0x20000, &ext), LINEERR_BADDEVICEID);
    EXPECT_EQ(TSPI_lineGetExtensionID(100, 0x20000, nullptr), LINEERR_INVALPOINTER);
    EXPECT_EQ(TSPI_lineGetExtensionID(100, 0x20000, &ext), 0);
    EXPECT_EQ(ext.dwExtensionID0, 0x48653F81u);
    EXPECT_EQ(ext.dwExtensionID3, 0x00000006u);
}

// The longest destination accepted is 33 characters. Each call breaks one or two rules, and the
// code returned shows which check comes first.
TEST_F(ProviderFixture, MakeCallRefusesALongDestinationBeforeLookingAtTheLine) {
    ASSERT_EQ(Start({1}), (std::pair<LONG, LONG>{0, 0}));
    HDRVCALL hd = nullptr;
    const std::u16string d33(33, u'5'), d34(34, u'5');
    // The length is fine here, so the missing place for the call handle is what gets reported.
    EXPECT_EQ(TSPI_lineMakeCall(1, nullptr, nullptr, nullptr, d33.c_str(), 1, nullptr), LINEERR_INVALPOINTER);
    // Both the destination and the line are bad; the address error must win. The next call
    // shortens the destination to 33, and only then does the null line show.
    EXPECT_EQ(TSPI_lineMakeCall(1, nullptr, nullptr, &hd, d34.c_str(), 1, nullptr), LINEERR_INVALADDRESS);
    EXPECT_EQ(TSPI_lineMakeCall(1, nullptr, nullptr, &hd, d33.c_str(), 1, nullptr), LINEERR_INVALLINEHANDLE);
    HDRVLINE line = static_cast<CLine*>(Line(100));
    EXPECT_EQ(TSPI_lineMakeCall(2, line, nullptr, &hd, d34.c_str(), 1, nullptr), LINEERR_INVALADDRESS);
    EXPECT_EQ(TSPI_lineMakeCall(3, line, nullptr, &hd, d33.c_str(), 1, nullptr), 3);
    // A null destination is allowed and reaches the line as null, not as an empty string.
    EXPECT_EQ(TSPI_lineMakeCall(4, line, nullptr, &hd, nullptr, 1, nullptr), 4);
    EXPECT_EQ(journal.Get().back(), "MakeCall null");
    EXPECT_EQ(journal.Get()[journal.Get().size() - 2], "MakeCall " + std::string(33, '5'));
}

TEST_F(ProviderFixture, NullLineHandlesAndUnknownCallHandlesAreRefused) {
    // Its address is a handle that is not null but belongs to no call. The entry points have to
    // look it up among the live calls and may not read through it.
    int not_a_call = 0;
    for (bool started : {false, true}) {
        SCOPED_TRACE(started ? "after init" : "before init");
        if (started) {
            ASSERT_EQ(Start({1}), (std::pair<LONG, LONG>{0, 0}));
        }
        DWORD w = 0;
        LINEDEVSTATUS status{};
        LINECALLINFO info{};
        LINECALLSTATUS cs{};
        // The full size is given so that a size error cannot hide the handle error.
        cs.dwTotalSize = sizeof cs;
        HDRVCALL out = nullptr;
        // Begins with 0x80001, a type the line accepts in the dispatch test below, so the refusal
        // is down to the handle.
        int block[4] = {0x80001, 0, 0, 0};
        EXPECT_EQ(TSPI_lineClose(nullptr), LINEERR_INVALLINEHANDLE);
        EXPECT_EQ(TSPI_lineDevSpecific(1, nullptr, 0, nullptr, block, sizeof block), LINEERR_INVALLINEHANDLE);
        EXPECT_EQ(TSPI_lineGetAddressID(nullptr, &w, LINEADDRESSMODE_DIALABLEADDR, u"1", 4),
                  LINEERR_INVALLINEHANDLE);
        EXPECT_EQ(TSPI_lineGetLineDevStatus(nullptr, &status), LINEERR_INVALLINEHANDLE);
        EXPECT_EQ(TSPI_lineGetNumAddressIDs(nullptr, &w), LINEERR_INVALLINEHANDLE);
        EXPECT_EQ(TSPI_lineSetDefaultMediaDetection(nullptr, 1), LINEERR_INVALLINEHANDLE);
        EXPECT_EQ(TSPI_lineSetLineDevStatus(1, nullptr, LINEDEVSTATUSFLAGS_INSERVICE, 1),
                  LINEERR_INVALLINEHANDLE);
        EXPECT_EQ(TSPI_lineSetStatusMessages(nullptr, 0, 0), LINEERR_INVALLINEHANDLE);

        HDRVCALL bogus = &not_a_call;  // no call of the provider lives there
        EXPECT_EQ(TSPI_lineAnswer(1, bogus, nullptr, 0), LINEERR_INVALCALLHANDLE);
        EXPECT_EQ(TSPI_lineCloseCall(bogus), LINEERR_INVALCALLHANDLE);
        EXPECT_EQ(TSPI_lineCompleteTransfer(1, bogus, bogus, nullptr, &out, LINETRANSFERMODE_TRANSFER),
                  LINEERR_INVALCALLHANDLE);
        // The same bad handles now give a different code: the transfer mode is checked before the
        // calls are looked up.
        EXPECT_EQ(TSPI_lineCompleteTransfer(1, bogus, bogus, nullptr, &out, LINETRANSFERMODE_CONFERENCE),
                  LINEERR_OPERATIONUNAVAIL);
        EXPECT_EQ(TSPI_lineDial(1, bogus, u"1", 1), LINEERR_INVALCALLHANDLE);
        EXPECT_EQ(TSPI_lineDrop(1, bogus, nullptr, 0), LINEERR_INVALCALLHANDLE);
        EXPECT_EQ(TSPI_lineGetCallAddressID(bogus, &w), LINEERR_INVALCALLHANDLE);
        EXPECT_EQ(TSPI_lineGetCallInfo(bogus, &info), LINEERR_INVALCALLHANDLE);
        EXPECT_EQ(TSPI_lineGetCallStatus(bogus, &cs), LINEERR_INVALCALLHANDLE);
        EXPECT_EQ(TSPI_lineSetupTransfer(1, bogus, nullptr, &out, nullptr), LINEERR_INVALCALLHANDLE);
        EXPECT_EQ(TSPI_lineUnhold(1, bogus), LINEERR_INVALCALLHANDLE);
    }
    // A call that is gone is no call either.
    auto call = std::make_unique<TestCall>(Line(100));
    // Keeps the handle's value beyond the life of the call, to be tried again after the reset.
    HDRVCALL hd = call->handle();
    EXPECT_EQ(TSPI_lineUnhold(5, hd), 5);
    call.reset();
    // Same pointer value as two lines up, opposite answer: a handle is valid only while its call
    // lives.
    EXPECT_EQ(TSPI_lineUnhold(6, hd), LINEERR_INVALCALLHANDLE);
}

// The first word of a block is its type; for 0x80002 and 0x80005 the second selects the operation.
// The byte count must cover the words an operation uses, so "make rx" is refused with 8 bytes and
// accepted with 12.
TEST_F(ProviderFixture, DevSpecificChecksTheBlockSizeAndDispatchesOnTheType) {
    ASSERT_EQ(Start({1}), (std::pair<LONG, LONG>{0, 0}));
    HDRVLINE line = static_cast<CLine*>(Line(100));
    const struct {
        const char* name;
        std::vector<DWORD> block;
        // Passed on as it stands and can be less than the vector holds: 3 bytes are not even one
        // whole word.
        DWORD size;  // bytes given
        LONG want;
        const char* did;  // what the line was asked, or ""
    } cases[] = {
        {"empty block", {0x80001}, 0, LINEERR_INVALPARAM, ""},
        {"part of a word", {0x80001}, 3, LINEERR_INVALPARAM, ""},
        {"message waiting", {0x80001, 1, 2}, 12, 1, "SetMwi size=12"},
        {"conn without sub-operation", {0x80002}, 4, LINEERR_INVALPARAM, ""},
        {"make rx without value", {0x80002, 2}, 8, LINEERR_INVALPARAM, ""},
        {"make rx", {0x80002, 2, 9}, 12, 1, "MakeRxConn 9"},
        {"free rx", {0x80002, 4}, 8, 1, "FreeRxConn"},
        {"get tx without room", {0x80002, 5}, 8, LINEERR_INVALPARAM, ""},
        {"get tx", {0x80002, 5, 0}, 12, 1, "GetTxConn"},
        {"conn sub-operation 3", {0x80002, 3, 0}, 12, LINEERR_OPERATIONUNAVAIL, ""},
        {"type 0x80003", {0x80003}, 4, LINEERR_OPERATIONUNAVAIL, ""},
        {"type 0x80004", {0x80004}, 4, LINEERR_OPERATIONUNAVAIL, ""},
        {"mainte short", {0x80005, 1}, 8, LINEERR_INVALPARAM, ""},
        {"mainte op 0", {0x80005, 0, 7}, 12, LINEERR_OPERATIONUNAVAIL, ""},
        {"mainte op 3", {0x80005, 3, 7}, 12, LINEERR_OPERATIONUNAVAIL, ""},
        {"mainte op 2", {0x80005, 2, 7}, 12, 1, "LinkMainte 7 2"},
        {"line specific", {0x80006, 5}, 8, 1, "LineSpecificOperation size=8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Emptied for each case, so an empty journal means that the line was never asked.
        journal.Clear();
        // The block sits at the end of a guarded buffer's known size only.
        std::vector<DWORD> block = c.block;
        // The request id is 1, which is why accepted cases expect 1.
        EXPECT_EQ(TSPI_lineDevSpecific(1, line, 0, nullptr, block.data(), c.size), c.want);
        Strings got = journal.Get();
        EXPECT_EQ(got.empty() ? std::string() : got.back(), c.did);
        // This operation answers inside the caller's block: the third word goes from 0 to 77. That
        // is why it needs 12 bytes.
        if (std::string(c.name) == "get tx") {
            EXPECT_EQ(block[2], 77u);
        }
    }
    EXPECT_EQ(TSPI_lineDevSpecific(1, line, 0, nullptr, nullptr, 8), LINEERR_INVALPOINTER);
}

// Follows two requests to their completions: 21 is accepted and answered twice, 22 is refused and
// answered anyway. TAPI may see a single completion, the first one for 21.
TEST_F(ProviderFixture, RequestRepliesReachTapiOnceAndRefusedRequestsNever) {
    ASSERT_EQ(Start({1}), (std::pair<LONG, LONG>{0, 0}));
    TestLine* tl = Line(100);
    HDRVLINE line = static_cast<CLine*>(tl);
    DWORD block[3] = {0x80002, 4, 0};
    // With the answer arriving inside the call, the request must be pending before the line is
    // asked; registered later, its completion would be lost.
    tl->reply_now = true;  // answered before the entry point returns
    EXPECT_EQ(TSPI_lineDevSpecific(21, line, 0, nullptr, block, sizeof block), 21);
    KWtl_GetProvider()->AsyncReply(21, LINEERR_OPERATIONFAILED);  // a late second answer
    tl->reply_now = false;
    // The line now turns the request down. Its error goes straight back to the caller, so id 22
    // must not remain pending.
    tl->refuse = LINEERR_INVALLINESTATE;
    EXPECT_EQ(TSPI_lineDevSpecific(22, line, 0, nullptr, block, sizeof block), LINEERR_INVALLINESTATE);
    KWtl_GetProvider()->AsyncReply(22, 0);  // refused at once: TAPI waits for nothing
    EXPECT_EQ(Completions::Get(), (std::vector<std::pair<DWORD, LONG>>{{21, 0}}));
    EXPECT_EQ(TSPI_lineSetLineDevStatus(23, line, LINEDEVSTATUSFLAGS_CONNECTED, 1), LINEERR_INVALPARAM);
}

// The structure is a fixed part of 228 bytes followed by the number in UTF-16: 7 digits and a
// terminator make 8 units, 16 bytes, 244 in all.
TEST_F(ProviderFixture, AddressCapsReportTheNeededSizeAndAppendTheNumber) {
    ASSERT_EQ(Start({1}), (std::pair<LONG, LONG>{0, 0}));
    // Aligned because the bytes are read through a LINEADDRESSCAPS pointer.
    alignas(8) BYTE buf[512] = {};
    auto* caps = reinterpret_cast<LINEADDRESSCAPS*>(buf);
    const DWORD needed = 228 + 8 * 2;  // "5551234" and its terminator
    EXPECT_EQ(TSPI_lineGetAddressCaps(100, 0, 0x20000, 0, nullptr), LINEERR_INVALPOINTER);
    EXPECT_EQ(TSPI_lineGetAddressCaps(99, 0, 0x20000, 0, caps), LINEERR_BADDEVICEID);
    // Address 0 is valid on this line and 1 is not.
    EXPECT_EQ(TSPI_lineGetAddressCaps(100, 1, 0x20000, 0, caps), LINEERR_INVALADDRESSID);
    // Room for the fixed part but not the number. The call fails yet still reports 244, so a
    // caller can allocate that much and try again.
    caps->dwTotalSize = 228;
    EXPECT_EQ(TSPI_lineGetAddressCaps(100, 0, 0x20000, 0, caps), LINEERR_STRUCTURETOOSMALL);
    EXPECT_EQ(caps->dwNeededSize, needed);
    caps->dwTotalSize = sizeof buf;
    EXPECT_EQ(TSPI_lineGetAddressCaps(100, 0, 0x20000, 0, caps), 0);
    // The total size belongs to the caller and must survive the filling of the structure; needed
    // and used sizes are the provider's to set.
    EXPECT_EQ(caps->dwTotalSize, sizeof buf);
    EXPECT_EQ(caps->dwNeededSize, needed);
    EXPECT_EQ(caps->dwUsedSize, needed);
    EXPECT_EQ(caps->dwLineDeviceID, 100u);
    EXPECT_EQ(caps->dwAddressSharing, 1u);  // from the template
    EXPECT_EQ(caps->dwAddressOffset, 228u);
    EXPECT_EQ(caps->dwAddressSize, 16u);
    std::u16string dn(reinterpret_cast<const char16_t*>(buf + 228));
    EXPECT_EQ(dn, u"5551234");
}

// Asks for the device id by line, by address and by call. The class name is compared without
// regard to case, and a class other than tapi/line has no device.
TEST_F(ProviderFixture, GetIdAnswersTheLineDeviceForTapiLineOnly) {
    ASSERT_EQ(Start({2}), (std::pair<LONG, LONG>{0, 0}));
    HDRVLINE line = static_cast<CLine*>(Line(101));
    alignas(8) BYTE buf[64] = {};
    auto* vs = reinterpret_cast<VARSTRING*>(buf);
    vs->dwTotalSize = sizeof buf;
    const struct {
        const char* name;
        HDRVLINE line;
        DWORD address;
        DWORD select;
        const char16_t* cls;
        LONG want;
    } cases[] = {
        {"line, capitals", line, 0, LINECALLSELECT_LINE, u"TAPI/LINE", 0},
        {"address 0", line, 0, LINECALLSELECT_ADDRESS, u"tapi/line", 0},
        {"address 1", line, 1, LINECALLSELECT_ADDRESS, u"tapi/line", LINEERR_INVALADDRESSID},
        {"wave/in", line, 0, LINECALLSELECT_LINE, u"wave/in", LINEERR_NODEVICE},
        {"select 0", line, 0, 0, u"tapi/line", LINEERR_INVALCALLSELECT},
        {"null line", nullptr, 0, LINECALLSELECT_LINE, u"tapi/line", LINEERR_INVALLINEHANDLE},
        {"no call", line, 0, LINECALLSELECT_CALL, u"tapi/line", LINEERR_INVALCALLHANDLE},
        {"no class", line, 0, LINECALLSELECT_LINE, nullptr, LINEERR_INVALPOINTER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears old results but spares the first 4 bytes, which hold dwTotalSize, the caller's
        // input.
        std::memset(buf + 4, 0, sizeof buf - 4);
        EXPECT_EQ(TSPI_lineGetID(c.line, c.address, nullptr, c.select, vs, c.cls, nullptr), c.want);
        if (c.want != 0) continue;
        // 24 bytes of VARSTRING header plus the 4-byte id, which starts at offset 24.
        EXPECT_EQ(vs->dwUsedSize, 28u);
        EXPECT_EQ(vs->dwStringFormat, STRINGFORMAT_BINARY);
        EXPECT_EQ(vs->dwStringOffset, 24u);
        DWORD id = 0;
        std::memcpy(&id, buf + 24, 4);
        EXPECT_EQ(id, 101u);
    }
    TestCall call(Line(100));
    // The line handle is null, so the id can come only from the call; its line is 100, unlike the
    // 101 used above.
    EXPECT_EQ(TSPI_lineGetID(nullptr, 0, call.handle(), LINECALLSELECT_CALL, vs, u"tapi/line", nullptr), 0);
    DWORD id = 0;
    std::memcpy(&id, buf + 24, 4);
    EXPECT_EQ(id, 100u);
    // The header fits but the id does not; the size needed, 28, is reported all the same.
    vs->dwTotalSize = 24;
    EXPECT_EQ(TSPI_lineGetID(line, 0, nullptr, LINECALLSELECT_LINE, vs, u"tapi/line", nullptr),
              LINEERR_STRUCTURETOOSMALL);
    EXPECT_EQ(vs->dwNeededSize, 28u);
}

TEST_F(ProviderFixture, CallStatusNeedsTheFixedPartAndFillsStateAndFeatures) {
    ASSERT_EQ(Start({1}), (std::pair<LONG, LONG>{0, 0}));
    TestCall call(Line(100));
    LINECALLSTATUS cs{};
    // One byte short of the 56-byte fixed part, to pin the limit exactly.
    cs.dwTotalSize = 55;
    EXPECT_EQ(TSPI_lineGetCallStatus(call.handle(), nullptr), LINEERR_INVALPOINTER);
    EXPECT_EQ(TSPI_lineGetCallStatus(call.handle(), &cs), LINEERR_STRUCTURETOOSMALL);
    cs.dwTotalSize = sizeof cs;
    EXPECT_EQ(TSPI_lineGetCallStatus(call.handle(), &cs), 0);
    EXPECT_EQ(cs.dwNeededSize, 56u);
    EXPECT_EQ(cs.dwUsedSize, 56u);
    EXPECT_EQ(cs.dwCallState, LINECALLSTATE_CONNECTED);
    EXPECT_EQ(cs.dwCallStateMode, 3u);
    EXPECT_EQ(cs.dwCallFeatures, 0x55u);
    DWORD address = 9;
    EXPECT_EQ(TSPI_lineGetCallAddressID(call.handle(), &address), LINEERR_OPERATIONFAILED);
}

// No Start here: these calls have to work without a provider.
TEST_F(ProviderFixture, InstallCallsAndTheUiLibraryAnswerPlainly) {
    EXPECT_EQ(TSPI_providerConfig(nullptr, 5), 0);
    EXPECT_EQ(TSPI_providerInstall(nullptr, 5), 0);
    EXPECT_EQ(TSPI_providerRemove(nullptr, 5), 0);
    EXPECT_EQ(TUISPI_providerInstall(nullptr, nullptr, 5), 0);
    EXPECT_EQ(TUISPI_providerRemove(nullptr, nullptr, 5), 0);
    char16_t name[kTAPI_MaxPath];
    // Filled with a non-zero character so that the string built below ends only where the entry
    // point wrote a terminator.
    std::fill(std::begin(name), std::end(name), u'x');
    EXPECT_EQ(TSPI_providerUIIdentify(name), 0);
    const std::u16string path(name);
    EXPECT_LT(path.size(), kTAPI_MaxPath);
    // The path is expected to be absolute, so that it does not depend on the current directory.
    EXPECT_EQ(path.front(), u'/');
    EXPECT_EQ(TSPI_providerUIIdentify(nullptr), LINEERR_INVALPOINTER);
}

}  // namespace
