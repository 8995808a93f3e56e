/*
 * Runs the address resolvers and the exports around them on a small invented network, with a fake
 * directory in memory in place of a server. SetUp changes the network, opens the fixture's handle
 * at location 12 and then writes the users; At supplies handles at other locations. Most tests
 * walk a table: one row gives the input and the expected status, type and full address text, and a
 * trace with the row's name marks a failure. Tests that take the lock through an export end with
 * ExpectLockFree, and TearDown checks that no directory connection stays open. Some tests change
 * loaded location or system records in place, so the statements after such a change depend on
 * their order.
 */
#include "address/making/qxadd_resolve.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "address/gr_config.h"
#include "address/making/located_fixture.h"
#include "address/making/qxadd_delivery.h"
#include "address/making/qxadd_dial.h"
#include "address/nad/nad_lock.h"
#include "directory/client/ldap_client_connection.h"
#include "directory/client/ldap_client_fake.h"
#include "platform/text/text.h"

namespace {

using qx::address::testing::LocatedTest;
using qx::text::ToUtf8;

// kUser and kUuid are one id in two spellings, made of the words 1, 2, 3 and 4. The directory form
// lists the bytes with the low byte of each word first (01000000 02000000 ...). The address form
// prints the first word as a number (00000001), then two 16-bit numbers (0002, 0000), then the
// last eight bytes in stored order (0300-000004000000). Change both together.
constexpr char kUser[] = "01000000020000000300000004000000";
constexpr char kUuid[] = "00000001-0002-0000-0300-000004000000";
constexpr std::uint32_t kAll = QXadd_ctAllTypes;

// The user id whose first word is "n" (the id's bytes in the directory's hexadecimal form).
std::string Id(int n) {
    // Holds 32 hexadecimal digits and the ending null. The low byte comes first: 301 is 0x12D, so
    // its id starts with 2D010000 and ends in 24 zeros.
    char text[33];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X000000000000000000000000", n & 0xff, (n >> 8) & 0xff,
                  (n >> 16) & 0xff, (n >> 24) & 0xff);
    return text;
}

// The spelling in which an address shows the id made by Id(n). Only the first word differs from
// zero, so no other group needs its bytes turned: 164 gives A4000000... in the directory and
// 000000a4-0000-... here.
std::string UuidOf(int n) {
    char text[37];
    std::snprintf(text, sizeof text, "%08x-0000-0000-0000-000000000000", n);
    return text;
}

// The network of the full fixture with these changes: 12 the local prime (ESN,
// access code 6, location code 333), 20 the GR partner (CDP steering code 44,
// mailboxes are numbers), 30 a remote SMTP location of another server (mailbox
// prefix 55, SMTP code 93). AMIS prefix 71, SMTP prefix 81, broadcast mailboxes
// 9000 and 9001, network broadcast prefix 90, the DTT prefixes 88 with code 9
// and 87 without code. The public prefixes: local 9, national 1, international 011.
//
// The directory: at 12 users of every entry type (mailboxes 100 to 140, the
// handle's user is 100), the broadcast entries 9000 (512) and 9001 (16384), a
// telephone-only user of extension 4164 and the two users of extension 4500.
class Resolve : public LocatedTest {
  protected:
    void SetUp() override {
        LocatedTest::SetUp();
        dir.Full();
        // Needed for steering code 44 to name a mailbox at 20: 44123 then means mailbox 123 there.
        // NumberToMailboxAndTheSmtpPrefixLocation clears the loaded flag and the same digits find
        // nothing.
        dir.locations[1].mbxmatchdns = 1;
        dir.connections = {{{1, 2}, 5}, {{1, 3}, 4}};
        // The third value is the kind of code: 1 a CDP steering code, 2 an ESN location code, 4 a
        // mailbox prefix, 8 an SMTP code. One location may have codes of several kinds, as 12 has
        // 333 and 91. The open SMTP prefix 95 used by the tests is not in this list, which ties
        // codes to locations.
        dir.codes = {{u"12", u"333", 2, 0}, {u"20", u"44", 1, 0}, {u"30", u"55", 4, 0},
                     {u"12", u"91", 8, 0},  {u"20", u"92", 8, 0}, {u"30", u"93", 8, 0}};
        dir.settings.esnpfx = u"";
        for (int i = 0; i < 5; ++i) {
            // Slot i of dttpfx belongs to slot i of dttdialcode. The resolver drops the prefix and
            // puts the code in front: 88555 becomes 9555, a public number, while 874164 becomes
            // plain 4164.
            dir.settings.dttpfx[i] = i == 0 ? u"88" : i == 1 ? u"87" : u"";
            dir.settings.dttdialcode[i] = i == 0 ? u"9" : u"";
        }
        Open();
        // This user has telephone number 4100 but no callback number. A directory number lookup of
        // 4100 that asks for i therefore ends in m100 with a type mismatch instead of an i
        // address. The spoken name path reappears in the address as the part msn100.
        User(kUser, "100", "8",
             {{"surname", {"Smith"}},
              {"givenname", {"Ann"}},
              {"userextensiondn", {"4100"}},
              {"userdnautologon", {"1"}},
              {"spokennamerecorded", {"1"}},
              {"spokennamepath", {"sn100"}}});
        User(Id(101), "101", "8", {{"surname", {"Callback"}}, {"usercallbackdn", {"5551234"}}});
        User(Id(116), "116", "16", {{"surname", {"Sixteen"}}});
        User(Id(128), "128", "128", {{"entryname", {"Desk"}}});
        // The values of userdnautologon belong to those of userextensiondn by position: 4163 has 0
        // and 4164 has 1. That is why i4163 ends in a0 and i4164 in a1 although both name the same
        // user.
        User(Id(164), "164", "64",
             {{"surname", {"Phone"}},
              {"userextensiondn", {"4163", "4164"}},
              {"userdnautologon", {"0", "1"}},
              {"usercallbackdn", {"4164"}}});
        User(Id(1024), "1024", "1024", {{"surname", {"Guest"}}});
        User(Id(9000), "9000", "512", {{"entryname", {"All"}}});
        User(Id(9001), "9001", "16384", {{"entryname", {"GR all"}}});
        LDAPClientDrainPool();
    }
    void TearDown() override {
        // At stores the pointer even when opening failed, so a null entry is possible and is
        // skipped. The loop variable is a reference because QXadd_CloseHandle takes the address of
        // the handle pointer.
        for (QXadd_tHandle*& h : extra)
            if (h != nullptr) QXadd_CloseHandle(&h);
        // Pooled connections count as open, so the pool is emptied before the count is compared
        // with 0. What is left then was never given back by a resolver.
        LDAPClientDrainPool();
        EXPECT_EQ(fake.OpenConnections(), 0);
        LocatedTest::TearDown();
    }
    // Writes one entry under the id's distinguished name. Attributes in "more" are appended to the
    // common ones and do not replace them, so they should not repeat a name from the list below.
    // The calls here keep the default location, so no mailbox has an entry at 20 or 30.
    void User(const std::string& id, const std::string& mailbox, const std::string& type,
              LDAPClientFake::Attributes more, const std::string& location = "12") {
        LDAPClientFake::Attributes a = {{"objectclass", {"QUORVANEENTRY", "QUORVANEUSER"}},
                                        {"customerid", {"1"}},
                                        {"locationid", {location}},
                                        {"usermailboxnum", {mailbox}},
                                        {"usermbxnumnopfx", {mailbox}},
                                        {"entrytype", {type}},
                                        {"userid", {id}}};
        for (auto& m : more) a.push_back(std::move(m));
        fake.Put("userid=" + id + ",o=quorvane", std::move(a));
    }
    // Returns the fixture's handle for 12 and opens a new one for any other location on each call,
    // so a test may alter such a handle without touching the shared one. The fixture owns the
    // result and closes it in TearDown; a test must not close it.
    QXadd_tHandle* At(const char16_t* location) {
        if (std::u16string_view(location) == u"12") return handle;
        QXadd_tHandle* h = nullptr;
        // The words 1, 2, 3 and 4 are those of kUser, so these handles belong to the same user as
        // the directory entry of mailbox 100.
        EXPECT_EQ(QXadd_OpenHandle(location, 1, 1, 2, 3, 4, &h), 0u);
        extra.push_back(h);
        return h;
    }
    // The lock is free again: a write lock of this thread is had at once.
    void ExpectLockFree() {
        // The timeout turns a lock that was left held into a failed EnterNAD instead of a test
        // that hangs. A write lock is asked for because a read lock could be granted beside a
        // forgotten read lock and would prove nothing.
        qx::address::SetLockTimeoutForTest(2000);
        qx::address::NadToken token;
        ASSERT_EQ(EnterNAD(ctx, kQXadd_LockWrite, 1, &token), 0u);
        EXPECT_EQ(LeaveNAD(ctx, kQXadd_LockWrite, 1, token), 0u);
        qx::address::SetLockTimeoutForTest(0);
    }
    // As a member of the fixture it exists before SetUp runs and until TearDown has returned, so
    // handles are closed and the pool is emptied while the fake directory is still there.
    LDAPClientFake fake;
    std::vector<QXadd_tHandle*> extra;
};

// The end of an address made from the entry with id Id(n): the user id in its address spelling,
// then the part i1.
std::string U(int n) {
    return "|u" + UuidOf(n) + "|i1";
}

// One table row: an input and what must come out. "rc", "type" and "address" are expected results.
// The address is compared in full, so an added, missing or reordered part fails the row.
struct Made {
    const char* name;
    const char16_t* location;  // of the handle
    const char16_t* text;
    // Passed as the "type" argument of QXadd_MakeAddress. In the mode kQXadd_MakeFromType a single
    // type such as QXadd_ctSMTP selects one way of resolving, and other values act as the mask of
    // allowed types for keyed digits.
    std::uint32_t mask;
    QXadd_tStatus rc;
    std::uint32_t type;
    std::string address;
};

// Digits are read from the left, and each part decides how the rest is read. 6333100 is access
// code 6, location code 333 and mailbox 100 at 12. 906333 is broadcast prefix 90 followed by 6 and
// 333, so it addresses location 12. 8193300 is SMTP prefix 81, code 93 of location 30 and mailbox
// 300, giving m300@30. 81951 is 81 followed by digits of the open prefix 95, so 951 is joined to
// that prefix's host.
TEST_F(Resolve, KeyedDigits) {
    const std::string me = std::string("|u") + kUuid + "|i1";
    // Two digits can name a personal list, as 12 does in the first row. The rows for 71 and 90
    // therefore take d out of the mask; with it, those digits could be read as a list before their
    // prefix counts.
    const Made cases[] = {
        {"a personal list that does not exist", u"12", u"12", QXadd_ctPersonalList | QXadd_ctMailbox, 0,
         QXadd_ctPersonalList, std::string("d12@12|r0|c0|u") + kUuid},
        {"AMIS prefix and a system number", u"12", u"71123", kAll, 0, QXadd_ctAMIS, "a@123"},
        {"AMIS prefix alone", u"12", u"71", kAll & ~QXadd_ctPersonalList, QXadd_eSET_LOCATION, QXadd_ctAMIS,
         "a"},
        {"without a in the mask the AMIS digits are a mailbox", u"12", u"71123", QXadd_ctMailbox,
         QXadd_eFAKE_ADDRESS, QXadd_ctMailbox, "m71123@12"},
        {"network broadcast prefix", u"12", u"90", kAll & ~QXadd_ctPersonalList, 0, QXadd_ctNetBroadcast,
         "n@12"},
        {"network broadcast prefix at the partner's handle", u"20", u"90", kAll & ~QXadd_ctPersonalList, 0,
         QXadd_ctNetBroadcast, "n@20"},
        {"broadcast to the location of ESN code 333", u"12", u"906333", kAll, 0, QXadd_ctLocBroadcast,
         "o@12|lsn12"},
        {"broadcast to a location no code names", u"12", u"90777", QXadd_ctLocBroadcast, QXadd_eNOT_FOUND, 0,
         ""},
        {"local broadcast", u"12", u"9000", kAll, 0, QXadd_ctBroadcast, "b9000@12|tAll|lsn12|a0" + U(9000)},
        {"GR broadcast", u"12", u"9001", kAll, 0, QXadd_ctGRBroadcast, "z9001@12|tGR all|lsn12|a0" + U(9001)},
        {"a user of the prime location", u"12", u"100", kAll, 0, QXadd_ctMailbox,
         "m100@12|sSmith|gAnn|msn100|lsn12|a0" + me},
        {"the same user behind the ESN access and location code", u"12", u"6333100", kAll, 0, QXadd_ctMailbox,
         "m100@12|sSmith|gAnn|msn100|lsn12|a0" + me},
        {"an entry of type 16", u"12", u"116", kAll, 0, QXadd_ctMailbox,
         "m116@12|sSixteen|lsn12|a0" + U(116)},
        {"an entry of type 128", u"12", u"128", kAll, 0, QXadd_ctEntry128, "l128@12|lsn12|a0" + U(128)},
        {"type 1024 is a mailbox", u"12", u"1024", kAll, 0, QXadd_ctMailbox,
         "m1024@12|sGuest|lsn12|a0" + U(1024)},
        {"an entry type outside the mask", u"12", u"128", QXadd_ctMailbox, QXadd_eTYPE_NOT_MATCH,
         QXadd_ctMailbox, "m128@12"},
        {"an unknown local mailbox", u"12", u"777", kAll, QXadd_eFAKE_ADDRESS, QXadd_ctMailbox, "m777@12"},
        {"an unknown mailbox at a remote location", u"30", u"777", kAll, 0, QXadd_ctMailbox, "m777@30"},
        {"the partner's location counts as local", u"20", u"777", kAll, QXadd_eFAKE_ADDRESS, QXadd_ctMailbox,
         "m777@20"},
        {"a CDP steering code names the partner's mailbox", u"12", u"44123", kAll, 0, QXadd_ctMailbox,
         "m123@20"},
        {"a mailbox prefix names the remote mailbox", u"12", u"55123", kAll, 0, QXadd_ctMailbox, "m123@30"},
        {"a DTT prefix makes a public number", u"12", u"88555", kAll, 0, QXadd_ctExternalDN, "x9555"},
        {"a DTT prefix without x in the mask", u"12", u"874164", QXadd_ctDialPlanDN | QXadd_ctMailbox, 0,
         QXadd_ctDialPlanDN, "i4164@12|sPhone|lsn12|a1" + U(164)},
        {"SMTP prefix and the local location's code", u"12", u"8191100", kAll, 0, QXadd_ctSMTP,
         "e91100@local.example"},
        {"SMTP prefix and the remote SMTP location's code", u"12", u"8193300", kAll, 0, QXadd_ctMailbox,
         "m300@30"},
        {"SMTP prefix and an open prefix with the shortcut", u"12", u"81951", kAll, 0, QXadd_ctSMTP,
         "e951@relay.example"},
    };
    for (const Made& c : cases) {
        SCOPED_TRACE(c.name);
        // Both outputs start with values no row expects, so an output the call fails to write is
        // noticed. The row for 90777 relies on this: even when nothing is found, the type must be
        // 0 and the address empty.
        std::uint32_t type = 99;
        QXadd_tAddress out[kQXadd_AddressUnits] = u"junk";
        // The host u"relay" only turns the SMTP shortcut on here. The host in the expected 81951
        // result comes from the open prefix, not from this argument.
        EXPECT_EQ(
            QXadd_MakeAddress(At(c.location), c.text, kQXadd_MakeFromType, 0, c.mask, u"relay", &type, out),
            c.rc);
        EXPECT_EQ(ToUtf8(out), c.address);
        EXPECT_EQ(type, c.type);
    }
    ExpectLockFree();
}

// The partner's location counts as local also when the GR cache exists and
// answers (the call asks it without taking the lock again).
TEST_F(Resolve, ThePartnerRuleWithTheGrCacheMade) {
    ASSERT_TRUE(
        QXadd_ProcessGRConfig(true)->WaitForFirstRead(60000));  // the GR answer, read in the background
    std::uint32_t partner = 0;
    // Shows that the cache really names a partner before the address calls below, so their results
    // are known to come from the path with a cache. The outputs not wanted may be null.
    ASSERT_EQ(QXadd_GetGrPartnerInfo(nullptr, &partner, nullptr), 0u);
    ASSERT_EQ(partner, 2u);
    ASSERT_NE(QXadd_ProcessGRConfig(false), nullptr);
    std::uint32_t type = 0;
    QXadd_tAddress out[kQXadd_AddressUnits];
    // Neither 20 nor 30 has an entry for mailbox 777, so the location alone makes the difference:
    // 20 counts as local and the missing mailbox is reported as a fake address, while 30 is remote
    // and the same digits give status 0.
    EXPECT_EQ(QXadd_MakeAddress(At(u"20"), u"777", kQXadd_MakeFromType, 0, kAll, nullptr, &type, out),
              QXadd_eFAKE_ADDRESS);
    EXPECT_EQ(ToUtf8(out), "m777@20");
    EXPECT_EQ(QXadd_MakeAddress(At(u"30"), u"777", kQXadd_MakeFromType, 0, kAll, nullptr, &type, out), 0u);
    EXPECT_EQ(ToUtf8(out), "m777@30");
    ExpectLockFree();
}

TEST_F(Resolve, TheSmtpShortcutNeedsAHost) {
    std::uint32_t type = 0;
    QXadd_tAddress out[kQXadd_AddressUnits];
    // The elements of a braced list in a range loop must share one type, which a bare nullptr
    // would not have beside the marker, hence the casts.
    for (const char16_t* host :
         {static_cast<const char16_t*>(kQXadd_NoSmtpShortcut), static_cast<const char16_t*>(nullptr)}) {
        // Prefix 81 is still removed, so 951 remains, but the open prefix may not supply its host.
        // The result is e951 without a domain, marked as a fake address; KeyedDigits shows the
        // same digits with the shortcut on.
        EXPECT_EQ(QXadd_MakeAddress(handle, u"81951", kQXadd_MakeFromType, 0, kAll, host, &type, out),
                  QXadd_eFAKE_ADDRESS);
        EXPECT_EQ(ToUtf8(out), "e951");
    }
}

TEST_F(Resolve, ArgumentsAndTheSimpleTypes) {
    std::uint32_t type = 0;
    QXadd_tAddress out[kQXadd_AddressUnits];
    EXPECT_EQ(QXadd_MakeAddress(nullptr, u"1", 1, 0, kAll, nullptr, &type, out), QXadd_eINVALID_HANDLE);
    EXPECT_EQ(QXadd_MakeAddress(handle, u"1", 1, 0, kAll, nullptr, nullptr, out), QXadd_eBAD_PARAMETER);
    EXPECT_EQ(QXadd_MakeAddress(handle, u"1", 1, 0, kAll, nullptr, &type, nullptr), QXadd_eBAD_PARAMETER);
    // A null text is refused for a mask of keyed digits. The type s accepts it, as the row "the
    // system mailbox without text" shows.
    EXPECT_EQ(QXadd_MakeAddress(handle, nullptr, 1, 0, kAll, nullptr, &type, out), QXadd_eBAD_PARAMETER);
    // Mode 2 is neither kQXadd_MakeFromDN (0) nor kQXadd_MakeFromType (1).
    EXPECT_EQ(QXadd_MakeAddress(handle, u"1", 2, 0, kAll, nullptr, &type, out), QXadd_eBAD_PARAMETER);
    // In the SMTP rows the leading digits count before the host. 93+300 loses its plus sign and
    // names mailbox 300 of location 30, whatever host follows. The code 91 alone leaves no
    // mailbox: at the local host, compared without regard to case, that gives an unresolved
    // address at 12, and at another host the text stays an SMTP address.
    const Made cases[] = {
        {"an empty text", u"12", u"", QXadd_ctMailbox, 0, QXadd_ctUnresolved, "u"},
        {"the system mailbox", u"12", u"77", QXadd_ctSystem, 0, QXadd_ctSystem, "s77@12"},
        {"the system mailbox without text", u"12", nullptr, QXadd_ctSystem, 0, QXadd_ctSystem, "s@12"},
        {"an AMIS mailbox", u"12", u"123", QXadd_ctAMIS, 0, QXadd_ctAMIS, "a123@relay"},
        {"an AMIS address without mailbox", u"12", u"", QXadd_ctAMIS, QXadd_eFAKE_ADDRESS, QXadd_ctAMIS,
         "a@relay"},
        {"an SMTP text", u"12", u"ann@example.org", QXadd_ctSMTP, 0, QXadd_ctSMTP, "eann@example.org"},
        {"an SMTP text without domain", u"12", u"ann", QXadd_ctSMTP, QXadd_eFAKE_ADDRESS, QXadd_ctSMTP,
         "eann"},
        {"digits of the remote SMTP location at its host", u"12", u"93+300@other.example", QXadd_ctSMTP, 0,
         QXadd_ctMailbox, "m300@30"},
        {"only the SMTP code at the local host", u"12", u"91@LOCAL.example", QXadd_ctSMTP,
         QXadd_eFAKE_ADDRESS, QXadd_ctUnresolved, "u@12|lsn12"},
        {"only the SMTP code at another host", u"12", u"91@other.example", QXadd_ctSMTP, 0, QXadd_ctSMTP,
         "e91@other.example"},
        {"an open prefix without the shortcut", u"12", u"951@x.example", QXadd_ctSMTP, 0, QXadd_ctSMTP,
         "e951@x.example"},
    };
    for (const Made& c : cases) {
        SCOPED_TRACE(c.name);
        QXadd_tAddress o[kQXadd_AddressUnits] = u"junk";
        // For an AMIS address the host is the system part, as in a123@relay. The other rows pass
        // the marker, which keeps the shortcut off, so 951 stays with the host written in its
        // text.
        const char16_t* host = c.mask == QXadd_ctAMIS ? u"relay" : kQXadd_NoSmtpShortcut;
        EXPECT_EQ(QXadd_MakeAddress(handle, c.text, kQXadd_MakeFromType, 0, c.mask, host, &type, o), c.rc);
        EXPECT_EQ(ToUtf8(o), c.address);
        EXPECT_EQ(type, c.type);
    }
    // A handle of its own is spoiled here, so the fixture's handle keeps its location. TearDown
    // can still close it, since only the location text is emptied.
    QXadd_tHandle* empty = At(u"30");
    empty->location[0] = 0;
    EXPECT_EQ(QXadd_MakeAddress(empty, u"100", 1, 0, kAll, nullptr, &type, out), QXadd_eSET_LOCATION);
    ExpectLockFree();
}

// The mask decides what one number becomes. 9555 begins with the local public prefix 9, so it is x
// when x is allowed and otherwise i at the handle's location. An unknown number such as 4999 still
// succeeds, but its address has no user part. 44234 keeps its steering code in the address,
// although 44 moves the location to 20.
TEST_F(Resolve, DirectoryNumbers) {
    const Made cases[] = {
        {"a telephone-only user", u"12", u"4164", QXadd_ctDialPlanDN | QXadd_ctExternalDN, 0,
         QXadd_ctDialPlanDN, "i4164@12|sPhone|lsn12|a1" + U(164)},
        {"the other number of that user", u"12", u"4163", QXadd_ctDialPlanDN, 0, QXadd_ctDialPlanDN,
         "i4163@12|sPhone|lsn12|a0" + U(164)},
        {"a user without callback number", u"12", u"4100", QXadd_ctDialPlanDN, QXadd_eTYPE_NOT_MATCH,
         QXadd_ctMailbox, "m100@12"},
        {"an unknown number", u"12", u"4999", QXadd_ctDialPlanDN | QXadd_ctExternalDN, 0, QXadd_ctDialPlanDN,
         "i4999@12|lsn12"},
        {"a local public number", u"12", u"9555", QXadd_ctDialPlanDN | QXadd_ctExternalDN, 0,
         QXadd_ctExternalDN, "x9555"},
        {"a public number without x", u"12", u"9555", QXadd_ctDialPlanDN, 0, QXadd_ctDialPlanDN,
         "i9555@12|lsn12"},
        {"only x", u"12", u"4164", QXadd_ctExternalDN, 0, QXadd_ctExternalDN, "x4164"},
        {"not a dial string", u"12", u"41a", QXadd_ctDialPlanDN, 0, QXadd_ctUnresolved, "u41a"},
        {"a number of the partner's CDP location", u"12", u"44234", QXadd_ctDialPlanDN, 0, QXadd_ctDialPlanDN,
         "i44234@20"},
    };
    for (const Made& c : cases) {
        SCOPED_TRACE(c.name);
        std::uint32_t type = 99;
        QXadd_tAddress out[kQXadd_AddressUnits] = u"junk";
        EXPECT_EQ(
            QXadd_MakeAddress(At(c.location), c.text, kQXadd_MakeFromType, 0, c.mask, nullptr, &type, out),
            c.rc);
        EXPECT_EQ(ToUtf8(out), c.address);
        EXPECT_EQ(type, c.type);
    }
    // No i and no x: nothing is made.
    std::uint32_t type = 0;
    QXadd_tAddress out[kQXadd_AddressUnits];
    // Called directly because the export would treat a mask of m alone as keyed digits and not as
    // a directory number.
    EXPECT_EQ(DN_To_DTT_Adr(handle, Loc(u"12"), u"4164", QXadd_ctMailbox, &type, out), QXadd_eTYPE_NOT_MATCH);
    ExpectLockFree();
}

// A filter value from digits never widens a search: the text reaches no filter
// unless it is a number, and a number is escaped.
TEST_F(Resolve, OnlyNumbersReachAFilter) {
    std::uint32_t type = 0;
    QXadd_tAddress out[kQXadd_AddressUnits];
    // A bare wildcard, a text that closes a filter group, and one that tries to add a condition of
    // its own.
    for (const char16_t* text : {u"*", u"4*)(", u"1)(objectclass=*"}) {
        SCOPED_TRACE(ToUtf8(text));
        // The fake keeps every search since it was made, so only those after this count belong to
        // the three calls below.
        const std::size_t before = fake.Searches().size();
        // The three calls take different ways to a filter: a directory number, a number with DN
        // type 8, and a keyed mailbox. Their statuses do not matter here, and a text that leads to
        // no search passes too.
        QXadd_MakeAddress(handle, text, kQXadd_MakeFromType, 0, QXadd_ctDialPlanDN, nullptr, &type, out);
        QXadd_MakeAddress(handle, text, kQXadd_MakeFromDN, 8, kAll, nullptr, &type, out);
        QXadd_MakeAddress(handle, text, kQXadd_MakeFromType, 0, QXadd_ctMailbox, nullptr, &type, out);
        for (std::size_t i = before; i < fake.Searches().size(); ++i) {
            const std::string f = fake.Searches()[i].filter;
            // In an LDAP filter an escaped star is written \2a, so "=*" can only be an unescaped
            // one. The check also means that no filter these calls build may use a presence test
            // itself, or the test fails.
            EXPECT_EQ(f.find("=*"), std::string::npos) << f;
            EXPECT_EQ(f.find(")(objectclass"), std::string::npos) << f;
        }
    }
}

TEST_F(Resolve, DirectoryFailuresAreReportedAndReleaseTheLock) {
    std::uint32_t type = 0;
    QXadd_tAddress out[kQXadd_AddressUnits];
    // "fail_at" counts directory operations from 1: the connect is the first and the search the
    // second. A connect failure is reported with the function's name, which the longer search
    // report also contains, so a connect row proves which function reported but not which step
    // failed.
    struct Case {
        const char* name;
        const char16_t* text;
        std::uint32_t mode, dn_type, mask;
        int fail_at;
        const char* report;
    } cases[] = {
        {"mailbox connect", u"777", 1, 0, QXadd_ctMailbox, 1, "MakeMailboxAdr"},
        {"mailbox search", u"777", 1, 0, QXadd_ctMailbox, 2, "MakeMailboxAdr - LDAP Search failed."},
        {"number connect", u"4164", 1, 0, QXadd_ctDialPlanDN, 1, "DN_To_DTT_Adr"},
        {"number search", u"4164", 1, 0, QXadd_ctDialPlanDN, 2, "DN_To_DTT_Adr - LDAP Search failed."},
        {"broadcast search", u"9000", 1, 0, kAll, 2, "MakeAdrFromKeypadString (BDL) - LDAP Search failed."},
        {"by type connect", u"4164", 0, 8, kAll, 1, "MakeAdrByDNType"},
        {"by type search", u"4164", 0, 8, kAll, 2, "MakeAdrByDNType - LDAP Search failed."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without an empty pool the resolver could reuse a connection. The search would then be
        // operation 1, and the rows for a failing connect would test something else.
        LDAPClientDrainPool();
        fake.FailAt(c.fail_at);
        EXPECT_EQ(QXadd_MakeAddress(handle, c.text, c.mode, c.dn_type, c.mask, nullptr, &type, out),
                  QXadd_eFAILED);
        EXPECT_NE(Events().find(c.report), std::string::npos);
        fake.FailAt(0);
        // Checked inside the loop, so that a lock left held is tied to the row whose failure
        // caused it.
        ExpectLockFree();
    }
}

TEST_F(Resolve, NumbersByDNType) {
    dir.settings.captureclid = 1;
    // For a user's number m is chosen before i. For an unknown one the order is i, then x, then u
    // with a type mismatch: 4999 runs through all three as the mask shrinks. Public types put the
    // dialling prefix in front, 9 for local (95551) and 011 for international (01144207). The
    // national 6135551 loses its own area code 613 but keeps the prefix 1, giving 15551.
    const Made cases[] = {
        {"a network number of a user", u"12", u"4100", kAll, 0, QXadd_ctMailbox,
         "m100@12|sSmith|gAnn|msn100|lsn12|a1" + std::string("|u") + kUuid + "|i1"},
        {"a network number of a telephone-only user", u"12", u"4164", kAll, 0, QXadd_ctDialPlanDN,
         "i4164@12|sPhone|lsn12|a1" + U(164)},
        {"an unknown network number of this location", u"12", u"4999", kAll, 0, QXadd_ctDialPlanDN,
         "i4999@12|lsn12"},
        {"an unknown network number without i", u"12", u"4999", QXadd_ctExternalDN | QXadd_ctMailbox, 0,
         QXadd_ctExternalDN, "x4999"},
        {"an unknown network number, only m", u"12", u"4999", QXadd_ctMailbox, QXadd_eTYPE_NOT_MATCH,
         QXadd_ctUnresolved, "u4999"},
        {"a local number", u"12", u"5551", kAll, 0, QXadd_ctExternalDN, "x95551"},
        {"a national number of the local area", u"12", u"6135551", kAll, 0, QXadd_ctExternalDN, "x15551"},
        {"an international number", u"12", u"44207", kAll, 0, QXadd_ctExternalDN, "x01144207"},
        {"a mask without m, i and x", u"12", u"4100", QXadd_ctSMTP, 0, QXadd_ctUnresolved, "u4100"},
        {"marks are dropped", u"12", u"4*1#00", kAll, 0, QXadd_ctMailbox,
         "m100@12|sSmith|gAnn|msn100|lsn12|a1" + std::string("|u") + kUuid + "|i1"},
        {"not a number", u"12", u"41x", kAll, 0, QXadd_ctUnresolved, "u41x"},
    };
    // The DN type of each row above, matched by position through k. A new row needs its type at
    // the same place here, or later rows get the wrong one and the last reads past the end.
    const std::uint32_t types[] = {8, 8, 8, 8, 8, 4, 2, 1, 8, 8, 8};
    std::size_t k = 0;
    for (const Made& c : cases) {
        SCOPED_TRACE(c.name);
        std::uint32_t type = 99;
        QXadd_tAddress out[kQXadd_AddressUnits] = u"junk";
        EXPECT_EQ(QXadd_MakeAddress(At(c.location), c.text, kQXadd_MakeFromDN, types[k++], c.mask, nullptr,
                                    &type, out),
                  c.rc);
        EXPECT_EQ(ToUtf8(out), c.address);
        EXPECT_EQ(type, c.type);
    }
    ExpectLockFree();
}

TEST_F(Resolve, TheDefaultDNTypeAndNumbersSharedByUsers) {
    std::uint32_t type = 0;
    QXadd_tAddress out[kQXadd_AddressUnits];
    // Changes the loaded system record in place, so the next call sees the new value without a
    // reload. Each block below sets what it needs, because the changes last until the test ends.
    QXadd_tSystemInfoRec* sys = const_cast<QXadd_tSystemInfoRec*>(QXadd_SystemInfo(ctx));
    // Type 0 without capture: the number stays as dialled.
    sys->CaptureUnknownCLID = 0;
    // TranslateDNByType answers this setting with QXadd_eINSUFFICIENT_DATA, but the address call
    // does not pass that on: it succeeds with the number unchanged.
    EXPECT_EQ(QXadd_MakeAddress(handle, u"5551", kQXadd_MakeFromDN, 0, kAll, nullptr, &type, out), 0u);
    EXPECT_EQ(ToUtf8(out), "x5551");
    // Type 0 with capture and the default type local.
    sys->CaptureUnknownCLID = 1;
    sys->DefltDNType = 4;
    EXPECT_EQ(QXadd_MakeAddress(handle, u"5551", kQXadd_MakeFromDN, 0, kAll, nullptr, &type, out), 0u);
    EXPECT_EQ(ToUtf8(out), "x95551");
    // Two users of one number: the first, marked 55553.
    User(Id(201), "201", "8", {{"userextensiondn", {"4500"}}});
    User(Id(202), "202", "8", {{"userextensiondn", {"4500"}}});
    // 55553 is a nonzero status that comes with a usable result: type and address are written as
    // for a single user. A caller must not discard the address just because the status is not 0.
    EXPECT_EQ(QXadd_MakeAddress(handle, u"4500", kQXadd_MakeFromDN, 8, kAll, nullptr, &type, out),
              QXadd_eDR_ENTRIES_FOUND);
    EXPECT_EQ(type, QXadd_ctMailbox);
    EXPECT_EQ(ToUtf8(out).substr(0, 8), "m201@12|");
    ExpectLockFree();
}

TEST_F(Resolve, SharedDirectoryNumbers) {
    // One flat array of 9 * 513 = 4617 units. Slot k begins at unit k * 513, so slot 8 begins at
    // 4104; slots from count upwards are not read.
    char16_t slots[kQXadd_SharedDNMax * kQXadd_SharedDNUnits];
    std::uint32_t count = 99;
    auto slot = [&](std::uint32_t k) { return ToUtf8(slots + k * kQXadd_SharedDNUnits); };
    // Three users in the order of their initialisation; one set up before the
    // cut-off time is left out.
    User(Id(301), "301", "8", {{"userextensiondn", {"4600"}}, {"userinitializationtime", {"400000003"}}});
    User(Id(302), "302", "64",
         {{"userextensiondn", {"4600"}},
          {"usercallbackdn", {"4600"}},
          {"userinitializationtime", {"400000001"}}});
    // Entry type 40 is 32 + 8, and the expected m303 shows that such an entry is handled like a
    // mailbox user of type 8.
    User(Id(303), "303", "40", {{"userextensiondn", {"4600"}}, {"userinitializationtime", {"400000002"}}});
    User(Id(304), "304", "8", {{"userextensiondn", {"4600"}}, {"userinitializationtime", {"100"}}});
    ASSERT_EQ(QXadd_MakeSharedDNAddresses(handle, u"4600", 8, kAll, slots, &count), 0u);
    ASSERT_EQ(count, 3u);
    EXPECT_EQ(slot(0), "i4600@12|lsn12|a0" + U(302));
    EXPECT_EQ(slot(1), "m303@12|lsn12|a0" + U(303));
    EXPECT_EQ(slot(2), "m301@12|lsn12|a0" + U(301));
    // Mailbox users give m even when the mask asks only for i; the others follow the mask.
    ASSERT_EQ(QXadd_MakeSharedDNAddresses(handle, u"4600", 8, QXadd_ctDialPlanDN, slots, &count), 0u);
    ASSERT_EQ(count, 3u);
    EXPECT_EQ(slot(0), "i4600@12|lsn12|a0" + U(302));
    EXPECT_EQ(slot(1), "m303@12|lsn12|a0" + U(303));
    // Only u: the number itself.
    ASSERT_EQ(QXadd_MakeSharedDNAddresses(handle, u"4*600", 8, QXadd_ctUnresolved, slots, &count), 0u);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(slot(0), "u4600");
    // Ten users on one number.
    for (int i = 0; i < 10; ++i)
        User(Id(400 + i), std::to_string(400 + i), "8",
             {{"userextensiondn", {"4700"}}, {"userinitializationtime", {std::to_string(400000000 + i)}}});
    // Set to 99 again so that the 0 below proves the call wrote the count when it refused.
    count = 99;
    EXPECT_EQ(QXadd_MakeSharedDNAddresses(handle, u"4700", 8, kAll, slots, &count), QXadd_eDR_CONFLICT);
    EXPECT_EQ(count, 0u);
    // Nine still fit.
    fake.Put("userid=" + Id(409) + ",o=quorvane", {{"objectclass", {"OTHER"}}});
    EXPECT_EQ(QXadd_MakeSharedDNAddresses(handle, u"4700", 8, kAll, slots, &count), 0u);
    EXPECT_EQ(count, 9u);
    EXPECT_EQ(slot(8).substr(0, 8), "m408@12|");
    // Arguments.
    EXPECT_EQ(QXadd_MakeSharedDNAddresses(handle, u"47a0", 8, kAll, slots, &count), QXadd_eINVALID_DN);
    EXPECT_EQ(QXadd_MakeSharedDNAddresses(handle, u"", 8, kAll, slots, &count), QXadd_eINVALID_DN);
    EXPECT_EQ(QXadd_MakeSharedDNAddresses(nullptr, u"4700", 8, kAll, slots, &count), QXadd_eINVALID_HANDLE);
    EXPECT_EQ(QXadd_MakeSharedDNAddresses(handle, u"4700", 8, kAll, nullptr, &count), QXadd_eBAD_PARAMETER);
    QXadd_tHandle* gone = At(u"30");
    // 31 is a location text the network does not know. That gives a different status from an empty
    // location text, which ArgumentsAndTheSimpleTypes covers.
    qx::text::CopyBounded(gone->location, kQXadd_LocationChars, u"31");
    EXPECT_EQ(QXadd_MakeSharedDNAddresses(gone, u"4700", 8, kAll, slots, &count), QXadd_eUNDEFINED_LOCATION);
    ExpectLockFree();
}

TEST_F(Resolve, NumberToMailboxAndTheSmtpPrefixLocation) {
    // QXadd_eOVERLAP is the usual success here: a code matched and digits are left in "rest", as
    // 100 is after 6 and 333. Status 0 means the code used up all digits. When nothing matches,
    // "rest" is the whole number and the location is the one it was dialled from, so the location
    // is set in each row.
    struct Case {
        const char* name;
        const char16_t* from;
        const char16_t* number;
        QXadd_tStatus rc;
        std::uint32_t kind;
        std::uint32_t location;
        const char* rest;
    } cases[] = {
        {"ESN behind the access code", u"12", u"6333100", QXadd_eOVERLAP, kQXadd_KindEsn, 12, "100"},
        {"ESN code without the access code", u"12", u"333100", QXadd_eNOT_FOUND, 0, 12, "333100"},
        {"CDP steering code", u"12", u"44123", QXadd_eOVERLAP, kQXadd_KindCdp, 20, "123"},
        {"CDP code alone", u"12", u"44", 0, kQXadd_KindCdp, 20, ""},
        {"mailbox prefix", u"12", u"55123", QXadd_eOVERLAP, kQXadd_KindMboxPrefix, 30, "123"},
        {"nothing", u"12", u"777", QXadd_eNOT_FOUND, 0, 12, "777"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QXadd_tLocationRec* loc = nullptr;
        std::u16string rest;
        std::uint8_t overlap = 9;
        std::uint32_t kind = 9;
        EXPECT_EQ(NumberToMailbox(handle, c.number, Loc(c.from), &loc, &rest, &overlap, &kind), c.rc);
        EXPECT_EQ(kind, c.kind);
        ASSERT_NE(loc, nullptr);
        EXPECT_EQ(loc->KTRZLocation, c.location);
        EXPECT_EQ(ToUtf8(rest), c.rest);
    }
    // A steering code of a location whose mailboxes are no numbers names nothing.
    Loc(u"20")->MBoxMatchDN = 0;
    const QXadd_tLocationRec* loc = nullptr;
    std::u16string rest;
    std::uint8_t overlap = 0;
    std::uint32_t kind = 9;
    EXPECT_EQ(NumberToMailbox(handle, u"44123", Loc(u"12"), &loc, &rest, &overlap, &kind), QXadd_eNOT_FOUND);
    EXPECT_EQ(kind, 0u);
    // Puts the flag back, so the calls below run on the network as SetUp made it.
    Loc(u"20")->MBoxMatchDN = 1;

    EXPECT_EQ(FindSmtpPrefixLocation(handle, u"92", &loc), 0u);
    EXPECT_EQ(loc->KTRZLocation, 20u);
    EXPECT_EQ(FindSmtpPrefixLocation(handle, u"921", &loc), QXadd_eNOT_FOUND);  // only a prefix matched
    EXPECT_EQ(FindSmtpPrefixLocation(handle, u"95", &loc), QXadd_eNOT_FOUND);   // an open prefix
    EXPECT_EQ(FindSmtpPrefixLocation(handle, u"96", &loc), QXadd_eNOT_FOUND);
    EXPECT_EQ(FindSmtpPrefixLocation(handle, u"9a", &loc), QXadd_eNOT_FOUND);
    // The first call of this group had set the location to 20, so null here shows that a failed
    // lookup clears the output and leaves no earlier location behind.
    EXPECT_EQ(loc, nullptr);
}

TEST_F(Resolve, TranslateByType) {
    // "network" is the number as its location knows it, "dial" what is dialled from 12. 1613555
    // keeps its full network form, but country 1 and area 613 are the caller's own, so it is
    // dialled as 1555. 333100 becomes 100 at 12, and 44234 becomes 234 at 20 but is still dialled
    // with its code. The unknown 777100 returns an error and yet fills both outputs, with access
    // code 6 put in front for dialling.
    struct Case {
        const char* name;
        const char16_t* number;
        std::uint32_t dn_type;
        QXadd_tStatus rc;
        std::uint32_t type;
        std::uint32_t location;
        const char* network;
        const char* dial;
    } cases[] = {
        {"international of this country", u"1613555", 1, 0, 1, 12, "1613555", "1555"},
        {"international abroad", u"44207", 1, 0, 1, 12, "44207", "01144207"},
        {"national", u"819555", 2, 0, 2, 12, "819555", "1819555"},
        {"national alike", u"819555", 15, 0, 15, 12, "819555", "1819555"},
        {"local", u"555", 4, 0, 4, 12, "555", "9555"},
        {"ESN of this location", u"333100", 5, 0, 5, 12, "100", "100"},
        {"ESN of no location", u"777100", 5, QXadd_eNOT_FOUND, 5, 12, "777100", "6777100"},
        {"CDP of the partner", u"44234", 6, 0, 6, 20, "234", "44234"},
        {"network at this location", u"4100", 8, 0, 8, 12, "4100", "4100"},
        {"another type", u"4100", 3, 0, 3, 12, "4100", "4100"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::uint32_t type = 0;
        const QXadd_tLocationRec* loc = nullptr;
        std::u16string network, dial;
        EXPECT_EQ(TranslateDNByType(handle, c.number, c.dn_type, Loc(u"12"), &type, &loc, &network, &dial),
                  c.rc);
        EXPECT_EQ(type, c.type);
        ASSERT_NE(loc, nullptr);
        EXPECT_EQ(loc->KTRZLocation, c.location);
        EXPECT_EQ(ToUtf8(network), c.network);
        EXPECT_EQ(ToUtf8(dial), c.dial);
    }
    QXadd_tSystemInfoRec* sys = const_cast<QXadd_tSystemInfoRec*>(QXadd_SystemInfo(ctx));
    std::uint32_t type = 0;
    const QXadd_tLocationRec* loc = nullptr;
    std::u16string network, dial;
    sys->CaptureUnknownCLID = 0;
    EXPECT_EQ(TranslateDNByType(handle, u"555", 0, Loc(u"12"), &type, &loc, &network, &dial),
              QXadd_eINSUFFICIENT_DATA);
    sys->CaptureUnknownCLID = 1;
    // The type returned stays 0 and the number is not changed, yet the status is 0, unlike the
    // case without capture above.
    sys->DefltDNType = 3;  // no usable default: nothing changes
    EXPECT_EQ(TranslateDNByType(handle, u"555", 0, Loc(u"12"), &type, &loc, &network, &dial), 0u);
    EXPECT_EQ(type, 0u);
    EXPECT_EQ(ToUtf8(dial), "555");
    sys->DefltDNType = 4;
    EXPECT_EQ(TranslateDNByType(handle, u"555", 0, Loc(u"12"), &type, &loc, &network, &dial), 0u);
    EXPECT_EQ(type, 4u);
    EXPECT_EQ(ToUtf8(dial), "9555");
}

TEST_F(Resolve, NumToMBox) {
    // Type 64 reads keyed mailbox digits and type 2 SMTP digits. A code is cut off only when it
    // names a location: 93300 becomes 300 at 30. For the open prefix, 951 stays whole and the
    // location output receives the host name. Texts that cannot be split, such as 7*7 or one
    // containing @, come back unchanged with the handle's location and status 0.
    struct Case {
        const char* name;
        const char16_t* number;
        std::uint32_t type;
        QXadd_tStatus rc;
        const char* mailbox;
        const char* location;
    } cases[] = {
        {"ESN access and location code", u"6333100", 64, 0, "100", "12"},
        {"CDP code of the partner", u"44123", 64, 0, "123", "20"},
        {"mailbox prefix", u"55123", 64, 0, "123", "30"},
        {"no code", u"777", 64, 0, "777", "12"},
        {"not digits", u"7*7", 64, 0, "7*7", "12"},
        {"an SMTP text with @", u"93300@other.example", 2, 0, "93300@other.example", "12"},
        {"SMTP digits of the remote location", u"93300", 2, 0, "300", "30"},
        {"SMTP digits of an open prefix", u"951", 2, 0, "951", "relay.example"},
        {"SMTP digits of no prefix", u"777", 2, 0, "777", "12"},
        {"another type", u"777", 3, QXadd_eBAD_PARAMETER, "", ""},
        {"empty", u"", 64, QXadd_eINVALID_DN, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The location buffer has the size of an address, not of a location number, because it may
        // receive a host name. Both start empty, so the two refused rows expect them still empty.
        char16_t mailbox[kQXadd_AddressUnits] = u"", location[kQXadd_AddressUnits] = u"";
        EXPECT_EQ(QXadd_NumToMBox(handle, c.number, c.type, mailbox, location), c.rc);
        EXPECT_EQ(ToUtf8(mailbox), c.mailbox);
        EXPECT_EQ(ToUtf8(location), c.location);
    }
    char16_t m[kQXadd_AddressUnits], l[kQXadd_AddressUnits];
    EXPECT_EQ(QXadd_NumToMBox(nullptr, u"1", 64, m, l), QXadd_eINVALID_HANDLE);
    EXPECT_EQ(QXadd_NumToMBox(handle, u"1", 64, nullptr, l), QXadd_eBAD_PARAMETER);
    ExpectLockFree();
}

TEST_F(Resolve, GetDNLocation) {
    // Where no location can be found, the handle's own location is returned with "on_server" 0, as
    // for 777100 and for public numbers. The invalid number 55a also leaves the handle's location,
    // but with 1, so "on_server" means something only together with status 0.
    struct Case {
        const char* name;
        const char16_t* handle_location;
        const char16_t* number;
        std::uint32_t dn_type;
        QXadd_tStatus rc;
        const char* location;
        std::uint32_t on_server;
    } cases[] = {
        {"network type: the handle's location", u"30", u"4100", 8, 0, "30", 1},
        {"ESN of this server's location", u"12", u"333100", 5, 0, "12", 1},
        {"CDP of the partner's location", u"12", u"44123", 6, 0, "20", 0},
        {"ESN of no location", u"12", u"777100", 5, 0, "12", 0},
        {"default type local: public", u"12", u"555", 0, 0, "12", 0},
        {"another type", u"12", u"555", 4, 0, "12", 0},
        {"an empty number", u"12", u"", 5, 0, "12", 0},
        {"not a number", u"12", u"55a", 5, QXadd_eINVALID_DN, "12", 1},
    };
    QXadd_tSystemInfoRec* sys = const_cast<QXadd_tSystemInfoRec*>(QXadd_SystemInfo(ctx));
    // Used by the row with DN type 0: the default 4 makes 555 a local public number, which belongs
    // to no location of the network.
    sys->DefltDNType = 4;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char16_t location[kQXadd_LocationChars] = u"";
        std::uint32_t on = 9;
        EXPECT_EQ(QXadd_GetDNLocation(At(c.handle_location), c.number, c.dn_type, location, &on), c.rc);
        EXPECT_EQ(ToUtf8(location), c.location);
        EXPECT_EQ(on, c.on_server);
    }
    char16_t location[kQXadd_LocationChars];
    std::uint32_t on = 0;
    EXPECT_EQ(QXadd_GetDNLocation(nullptr, u"1", 8, location, &on), QXadd_eINVALID_HANDLE);
    EXPECT_EQ(QXadd_GetDNLocation(handle, nullptr, 8, location, &on), QXadd_eBAD_PARAMETER);
    ExpectLockFree();
}

// Every output is bounded: a built address that would pass 511 characters gives
// 55525 and an empty address.
TEST_F(Resolve, LongResultsDoNotFit) {
    std::uint32_t type = 0;
    QXadd_tAddress out[kQXadd_AddressUnits];
    // Each part of 300 characters would fit on its own. Joined with the type letter and the @ they
    // make 602, more than the 511 that fit before the ending null, so it is the built address that
    // is refused, not an input.
    const std::u16string local(300, u'a');
    const std::u16string host(300, u'b');
    EXPECT_EQ(
        QXadd_MakeAddress(handle, (local + u"@" + host).c_str(), 1, 0, QXadd_ctSMTP, nullptr, &type, out),
        QXadd_eBUFFER_SIZE);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(QXadd_MakeAddress(handle, local.c_str(), 1, 0, QXadd_ctAMIS, host.c_str(), &type, out),
              QXadd_eBUFFER_SIZE);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(type, 0u);
}

}  // namespace
