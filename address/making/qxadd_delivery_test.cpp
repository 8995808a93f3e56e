/*
 * Checks the delivery questions against a standard configuration whose location 30 is rewritten
 * from case to case. The SetUp codes give locations 12 and 30 their SMTP data; most tests then
 * patch the record of location 30 through Loc(), call the function and compare status and outputs.
 * Table rows carry the protocol they need, so no row depends on the one before it. Locations 12,
 * 20 and 30 stand for this server, the GR partner and a remote site.
 */
#include "address/making/qxadd_delivery.h"

#include <gtest/gtest.h>

#include <string>

#include "address/making/located_fixture.h"
#include "address/nad/deca_tree.h"
#include "address/nad/nad_segments.h"
#include "address/qxadd_handle.h"
#include "platform/text/text.h"

namespace {

using qx::address::testing::LocatedTest;
using qx::text::ToUtf8;

// The standard configuration with SMTP codes at 12 and 30; the protocol of
// the remote location is set by each case.
class Delivery : public LocatedTest {
  protected:
    // The codes have to be in the directory before Open(), since the assertion right after it
    // already expects location 30 to have an SMTP record. Location 12 gets prefix 55 with overlap
    // 0, location 30 gets 67 with overlap 1; the expected texts below rest on these two. Location
    // 20 gets no code on purpose and serves as the case without SMTP data.
    void SetUp() override {
        LocatedTest::SetUp();
        dir.codes = {{u"12", u"55", kQXadd_CodeSmtp, 0}, {u"30", u"67", kQXadd_CodeSmtp, 1}};
        Open();
        ASSERT_NE(Loc(u"30")->SMTPLocIndex, 0) << "the SMTP code gives location 30 its SMTP record";
    }
    // Holds the status and all four outputs of one call, so that a table row can state the full
    // result, including what a failing call leaves behind.
    struct Answer {
        QXadd_tStatus rc;
        std::uint32_t type;
        std::string id;
        std::string text;
        std::uint32_t method;
    };
    // The outputs start as 99 and "junk", so a row that expects 0 or an empty text proves that the
    // call wrote them, even when it failed.
    Answer Info(const char16_t* address) {
        std::uint32_t type = 99, method = 99;
        char16_t id[kQXadd_AddressUnits] = u"junk";
        char16_t text[kQXadd_AddressUnits] = u"junk";
        QXadd_tStatus rc = QXadd_GetAdrDeliveryInfo(handle, address, &type, id, text, &method);
        return {rc, type, ToUtf8(id), ToUtf8(text), method};
    }
};

// The ids are not the location numbers: 12, 20 and 30 answer "1", "2" and "3". With SMTP, mailbox
// 78 begins with the last digit of prefix 67, which is its overlap of 1, so the text is 6 + 78 =
// 678. Mailbox 88 does not, and the call still succeeds with an empty text. The failing rows also
// fix what remains set: protocol 3 for type m leaves method 0, while type n at protocol 0 keeps
// its id and method 3.
TEST_F(Delivery, EveryTypeAndProtocolHasItsMethod) {
    struct Case {
        const char* name;
        std::uint32_t protocol;  // of location 30
        const char16_t* address;
        Answer want;
    } cases[] = {
        {"u", 0, u"u12@34", {0, QXadd_ctUnresolved, "", "", 0}},
        {"x", 0, u"x5551234", {0, QXadd_ctExternalDN, "5551234", "", 9}},
        {"a", 0, u"a123@4567", {0, QXadd_ctAMIS, "4567", "123", 5}},
        {"e", 0, u"ejoe@example.com", {0, QXadd_ctSMTP, "example.com", "joe", 7}},
        {"e NAN agent",
         0,
         u"eQV-NAN-Agent@peer.example",
         {0, QXadd_ctSMTP, "peer.example", "QV-NAN-Agent", 8}},
        {"e GR partner",
         0,
         u"eQV-GR-Partner@peer.example",
         {0, QXadd_ctSMTP, "peer.example", "QV-GR-Partner", 8}},
        {"e other case",
         0,
         u"eqv-nan-agent@peer.example",
         {0, QXadd_ctSMTP, "peer.example", "qv-nan-agent", 7}},
        {"m local", 0, u"m100@12|sSmith", {0, QXadd_ctMailbox, "1", "100", 1}},
        {"d local", 0, u"d5@12", {0, QXadd_ctPersonalList, "1", "5", 1}},
        {"c GR partner", 0, u"c7@20", {0, QXadd_ctSharedList, "2", "7", 1}},
        {"s GR partner", 0, u"s1@20", {0, QXadd_ctSystem, "2", "1", 1}},
        {"m protocol 1", 1, u"m100@30", {0, QXadd_ctMailbox, "3", "100", 6}},
        {"l protocol 2", 2, u"l100@30", {0, QXadd_ctEntry128, "3", "100", 4}},
        {"m protocol 3", 3, u"m100@30", {QXadd_eFAILED, QXadd_ctMailbox, "", "", 0}},
        {"c SMTP prefix 67 overlap 1", 4, u"c78@30", {0, QXadd_ctSharedList, "other.example", "678", 8}},
        {"c SMTP no prefix fits", 4, u"c88@30", {0, QXadd_ctSharedList, "other.example", "", 8}},
        {"s SMTP", 4, u"s78@30", {0, QXadd_ctSystem, "other.example", "", 8}},
        {"i", 0, u"i5551234@30", {0, QXadd_ctDialPlanDN, "5551234", "", 9}},
        {"b", 0, u"b99@20", {0, QXadd_ctBroadcast, "2", "99", 2}},
        {"z", 0, u"z0@12", {0, QXadd_ctGRBroadcast, "1", "grbcast", 11}},
        {"o", 0, u"o@12", {0, QXadd_ctLocBroadcast, "1", "bcast.55", 3}},
        {"n", 4, u"n@30", {0, QXadd_ctNetBroadcast, "3", "netwidebcast.67", 3}},
        {"n protocol 1", 1, u"n@30", {0, QXadd_ctNetBroadcast, "3", "netwidebcast.67", 3}},
        {"n protocol 0", 0, u"n@30", {QXadd_eFAILED, QXadd_ctNetBroadcast, "3", "", 3}},
        {"o without SMTP data", 0, u"o@20", {0, QXadd_ctLocBroadcast, "2", "", 3}},
        {"m unknown location", 0, u"m100@12ab", {QXadd_eUNDEFINED_LOCATION, QXadd_ctMailbox, "", "", 0}},
        {"m absent location", 0, u"m100@31", {QXadd_eUNDEFINED_LOCATION, QXadd_ctMailbox, "", "", 0}},
        {"m no host", 0, u"m100", {QXadd_eINVALID_ADDRESS, QXadd_ctMailbox, "", "", 0}},
        {"no type letter", 0, u"q100@12", {QXadd_eINVALID_ADDRESS, 0, "", "", 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Written straight into the record before each call, as the same location has to appear
        // with protocols 0 to 4 within one table.
        Loc(u"30")->Protocol = c.protocol;
        const Answer a = Info(c.address);
        EXPECT_EQ(a.rc, c.want.rc);
        EXPECT_EQ(a.type, c.want.type);
        EXPECT_EQ(a.id, c.want.id);
        EXPECT_EQ(a.text, c.want.text);
        EXPECT_EQ(a.method, c.want.method);
    }
}

TEST_F(Delivery, ADestinationTextThatDoesNotFitIsRefused) {
    Loc(u"30")->Protocol = kQXadd_ProtocolSMTP;
    // A directory code of 30 digits without overlap fits any mailbox that the
    // location's own prefix (67, overlap 1) does not.
    dir.codes.push_back({u"30", std::u16string(30, u'9'), kQXadd_CodeSmtp, 0});
    // The address itself has just 485 characters here and 486 below, so it is the composed text
    // that reaches the limit, not the input. 511 characters and the terminator fill the buffer;
    // with 482 digits the text has 512 and no room is left for the terminator.
    const std::u16string fits = u"c" + std::u16string(481, u'1') + u"@30";  // 30 + 481 = 511
    Answer a = Info(fits.c_str());
    EXPECT_EQ(a.rc, 0u);
    EXPECT_EQ(a.text, std::string(30, '9') + std::string(481, '1'));
    const std::u16string over = u"c" + std::u16string(482, u'1') + u"@30";
    a = Info(over.c_str());
    EXPECT_EQ(a.rc, QXadd_eBUFFER_SIZE);
    // A text that is too long comes back empty, not cut off, so a caller cannot mistake a
    // shortened number for a valid one.
    EXPECT_EQ(a.text, "");
}

// An index of 0 means that the location has no SMTP record. The method and the mailbox text are
// already set when the conflict is noticed, so they come back with the error, while the id stays
// empty.
TEST_F(Delivery, ARemoteSmtpLocationWithoutItsRecordIsInconsistent) {
    QXadd_tLocationRec* loc = Loc(u"30");
    loc->Protocol = kQXadd_ProtocolSMTP;
    const std::uint16_t index = loc->SMTPLocIndex;
    loc->SMTPLocIndex = 0;
    const Answer a = Info(u"m78@30");
    // Put back before the expectations, so the record is whole again whatever they report.
    loc->SMTPLocIndex = index;
    EXPECT_EQ(a.rc, QXadd_eCONFLICT);
    EXPECT_EQ(a.method, 8u);
    EXPECT_EQ(a.id, "");
    EXPECT_EQ(a.text, "78");
    EXPECT_NE(Events().find("QXadd_GetAdrDeliveryInfo - Network config inconsistent with internal counter"),
              std::string::npos);
}

// A null argument, a null handle and an empty address each have their own status.
TEST_F(Delivery, ArgumentsAreCheckedBeforeAnyLock) {
    std::uint32_t type = 0, method = 0;
    char16_t id[kQXadd_AddressUnits], text[kQXadd_AddressUnits];
    EXPECT_EQ(QXadd_GetAdrDeliveryInfo(handle, nullptr, &type, id, text, &method), QXadd_eBAD_PARAMETER);
    EXPECT_EQ(QXadd_GetAdrDeliveryInfo(handle, u"m1@12", &type, nullptr, text, &method),
              QXadd_eBAD_PARAMETER);
    EXPECT_EQ(QXadd_GetAdrDeliveryInfo(nullptr, u"m1@12", &type, id, text, &method), QXadd_eINVALID_HANDLE);
    EXPECT_EQ(QXadd_GetAdrDeliveryInfo(handle, u"", &type, id, text, &method), QXadd_eINVALID_ADDRESS);
}

// The four questions differ on bad hosts. QXadd_IsAddressLocal answers 0 for an unknown or absent
// location, where the remote and GR questions return a status. QXadd_IsAddressPrime reads the
// leading number, so 12ab counts as 12, while the others take the whole host. The 20-digit host is
// beyond 64 bits and must not wrap round to a known location. As a status is nonzero too, a caller
// has to compare with 1.
TEST_F(Delivery, WhereAnAddressLives) {
    struct Case {
        const char16_t* address;
        QXadd_tStatus local, remote, gr, prime;
    } cases[] = {
        {u"m1@12", 1, 0, 0, 1},
        {u"m1@20", 1, 1, 1, 0},  // the GR partner's location is local, remote and GR at once
        {u"m1@30", 0, 1, 0, 0},
        {u"m1@12ab", 0, QXadd_eUNDEFINED_LOCATION, QXadd_eUNDEFINED_LOCATION,
         1},  // prime reads the number 12
        {u"m1@31", 0, QXadd_eUNDEFINED_LOCATION, QXadd_eUNDEFINED_LOCATION, 0},
        {u"x555", 0, QXadd_eNO_LOCATION, QXadd_eNO_LOCATION, 0},
        {u"", QXadd_eINVALID_ADDRESS, QXadd_eINVALID_ADDRESS, QXadd_eINVALID_ADDRESS, QXadd_eINVALID_ADDRESS},
        {u"m1@99999999999999999999", 0, QXadd_eUNDEFINED_LOCATION, QXadd_eUNDEFINED_LOCATION, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ToUtf8(c.address));
        EXPECT_EQ(QXadd_IsAddressLocal(handle, c.address), c.local);
        EXPECT_EQ(QXadd_IsAddressRemote(handle, c.address), c.remote);
        EXPECT_EQ(QXadd_IsAddressGR(handle, c.address), c.gr);
        EXPECT_EQ(QXadd_IsAddressPrime(handle, c.address), c.prime);
    }
    // The partner's location also answers 1 to the remote question, yet its delivery method is the
    // local one.
    EXPECT_EQ(Info(u"m1@20").method, 1u);
    // The four functions share one signature, so the same argument checks can run over pointers to
    // them.
    for (auto* f : {QXadd_IsAddressLocal, QXadd_IsAddressRemote, QXadd_IsAddressGR, QXadd_IsAddressPrime}) {
        EXPECT_EQ(f(handle, nullptr), QXadd_eBAD_PARAMETER);
        EXPECT_EQ(f(nullptr, u"m1@12"), QXadd_eINVALID_HANDLE);
    }
}

// The host must equal a stored name in full, case included. The name of 300 characters is longer
// than kQXadd_HostNameUnits and is expected to be a plain no, not an error; an empty name, in
// contrast, is refused.
TEST_F(Delivery, VpimDestinationsAreTheSmtpRecordsHosts) {
    EXPECT_EQ(QXadd_IsVPIMDesination(handle, u"other.example"), 1u);
    EXPECT_EQ(QXadd_IsVPIMDesination(handle, u"local.example"), 1u);
    EXPECT_EQ(QXadd_IsVPIMDesination(handle, u"OTHER.example"), 0u) << "compared with case";
    EXPECT_EQ(QXadd_IsVPIMDesination(handle, u"partner.example"), 0u) << "no SMTP code at 20";
    EXPECT_EQ(QXadd_IsVPIMDesination(handle, std::u16string(300, u'a').c_str()), 0u);
    EXPECT_EQ(QXadd_IsVPIMDesination(handle, u""), QXadd_eINVALID_ADDRESS);
    EXPECT_EQ(QXadd_IsVPIMDesination(handle, nullptr), QXadd_eBAD_PARAMETER);
    EXPECT_EQ(QXadd_IsVPIMDesination(nullptr, u"x"), QXadd_eINVALID_HANDLE);
}

// With skip set, the mailbox is not compared with the codes, so protocol 1 succeeds for any
// mailbox. Without it, 78 fits prefix 67 by its overlap digit 7 and 88 fits nothing; type s
// succeeds with the same 88 because its mailbox is not matched.
TEST_F(Delivery, LocationSmtpData) {
    char16_t pfx[kQXadd_SmtpPrefixUnits], host[kQXadd_HostNameUnits];
    std::uint16_t overlap = 0;
    struct Case {
        const char* name;
        std::uint32_t location, protocol, type;
        const char16_t* mailbox;
        bool skip;
        QXadd_tStatus rc;
        const char* pfx;
        const char* host;
    } cases[] = {
        {"local location", 12, 0, QXadd_ctMailbox, u"55", true, 0, "55", "local.example"},
        {"no SMTP record", 20, 0, QXadd_ctMailbox, u"1", true, QXadd_eINSUFFICIENT_DATA, "", ""},
        {"remote SMTP, mailbox fits", 30, 4, QXadd_ctMailbox, u"78", false, 0, "67", "other.example"},
        {"remote SMTP, nothing fits", 30, 4, QXadd_ctMailbox, u"88", false, QXadd_eINSUFFICIENT_DATA, "67",
         "other.example"},
        {"remote SMTP, type s", 30, 4, QXadd_ctSystem, u"88", false, 0, "67", "other.example"},
        {"protocol 1", 30, 1, QXadd_ctMailbox, u"78", true, 0, "67", "other.example"},
        {"protocol 3", 30, 3, QXadd_ctMailbox, u"78", true, QXadd_eFAILED, "", ""},
        {"unknown", 31, 0, QXadd_ctMailbox, u"78", true, QXadd_eUNDEFINED_LOCATION, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Loc(u"30")->Protocol = c.protocol;
        EXPECT_EQ(GetLocationSMTPData(handle, c.location, c.type, c.mailbox, c.skip, pfx, host, &overlap),
                  c.rc);
        // Prefix and host are compared for successful rows; the texts in failing rows are not
        // looked at.
        if (c.rc == 0) {
            EXPECT_EQ(ToUtf8(pfx), c.pfx);
            EXPECT_EQ(ToUtf8(host), c.host);
        }
    }
    EXPECT_EQ(GetLocationSMTPData(nullptr, 12, 64, u"", true, pfx, host, &overlap), QXadd_eINVALID_HANDLE);
    EXPECT_EQ(GetLocationSMTPData(handle, 12, 64, u"", true, nullptr, host, &overlap), QXadd_eBAD_PARAMETER);
}

// Walks down the fallbacks for a host name missing from the SMTP record: the name of the
// location's server in the directory, then the local server's name when that one is empty, and a
// failure when the server entry itself is gone.
TEST_F(Delivery, AnEmptyHostOfAProtocolLocationComesFromItsServer) {
    QXadd_tLocationRec* loc = Loc(u"30");
    loc->Protocol = kQXadd_Protocol2;
    // The accessor returns a const record, and the cast lets the test empty the host name in
    // place.
    auto* smtp = const_cast<QXadd_tSMTPRec*>(QXadd_SMTPRecord(ctx, loc->SMTPLocIndex));
    smtp->FQDN[0] = 0;
    char16_t pfx[kQXadd_SmtpPrefixUnits], host[kQXadd_HostNameUnits];
    std::uint16_t overlap = 0;
    dir.servers[3].netwsrvfqdn = u"renamed.example";
    EXPECT_EQ(GetLocationSMTPData(handle, 30, QXadd_ctMailbox, u"78", true, pfx, host, &overlap), 0u);
    EXPECT_EQ(ToUtf8(host), "renamed.example");
    dir.servers[3].netwsrvfqdn.clear();
    EXPECT_EQ(GetLocationSMTPData(handle, 30, QXadd_ctMailbox, u"78", true, pfx, host, &overlap), 0u);
    EXPECT_EQ(ToUtf8(host), "local.example") << "the local server's FQDN stands in";
    dir.servers.erase(3);
    EXPECT_EQ(GetLocationSMTPData(handle, 30, QXadd_ctMailbox, u"78", true, pfx, host, &overlap),
              QXadd_eFAILED);
    dir.fail = true;
    EXPECT_EQ(GetLocationSMTPData(handle, 30, QXadd_ctMailbox, u"78", true, pfx, host, &overlap),
              QXadd_eFAILED);
    dir.fail = false;
}

}  // namespace
