// The delivery notifications on the recording store and the address stand-in:
// notices per sub type with their lists, parts and tag, the skip reasons, the
// registry marks, and every export under a failing store call.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "messaging/transfer/notify/qxmta_msgkeys.h"
#include "messaging/transfer/notify/qxmta_notify.h"
#include "messaging/transfer/routing/routing_fakes.h"
#include "messaging/transfer/transfer_fixture.h"
#include "platform/text/text.h"

namespace {

using qx::transfer::testing::FakeAddresses;
using qx::transfer::testing::FakeMsgLibrary;
using qx::transfer::testing::MonitoredRoot;
using Message = FakeMsgLibrary::Message;
using Names = std::vector<std::u16string>;

// The path holds a backslash because a message's registry key name carries the folder path with
// each backslash turned into a dot. Key() spells the result out as "f.out", so the two must change
// together.
constexpr char16_t kFolder[] = u"f\\out";
constexpr char16_t kSender[] = u"m2000@loc1";

// Puts the two fakes behind the library for one test. A test usually adds a message with Msg(),
// records the outcome of an attempt with MarkLocal(), calls an export, then checks the deposited
// notices in store_ and reads the registry marks back with Value().
class NotifyTest : public ::testing::Test {
  public:  // the failure loop's table reaches into the fixture
    void SetUp() override {
        addresses_.locations[u"loc1"] = FakeAddresses::Location{true, 1, 2, u""};
        // The host is spelled "host.Example" while the remote test asks for "HOST.example", so a
        // match there needs a comparison that ignores case. r2 has another host and serves as the
        // recipient to be left out.
        addresses_.locations[u"r1"] = FakeAddresses::Location{false, 5, 4, u"host.Example"};
        addresses_.locations[u"r2"] = FakeAddresses::Location{false, 6, 4, u"other.example"};
        store_.folders[kFolder];
        qx::transfer::SetAddressServices(&addresses_);
        qx::transfer::SetMsgLibrary(&store_);
    }
    void TearDown() override {
        // The library holds plain pointers to members of this fixture, so they are taken back
        // before those members are destroyed. The two counts then make each test fail that leaves
        // a store handle open or an address list allocated.
        qx::transfer::SetAddressServices(nullptr);
        qx::transfer::SetMsgLibrary(nullptr);
        EXPECT_EQ(store_.open_handles, 0);
        EXPECT_EQ(addresses_.live_lists, 0);
    }
    // A message from kSender with local recipients "local" and remote ones "remote".
    Message& Msg(const std::u16string& name, Names local, Names remote = {}) {
        // Kind 8 is the return path that the notices are addressed to, kind 4 the local and kind 5
        // the remote recipients. An empty argument sets no list, so the kind is not stored as an
        // empty one. Tests go on changing the message through the reference.
        Message& m = store_.Add(kFolder, name);
        m.lists[8] = {kSender};
        if (!local.empty()) m.lists[4] = local;
        if (!remote.empty()) m.lists[5] = remote;
        m.parts = {u"header", u"audio"};
        return m;
    }
    // Builds the key text by hand instead of calling the library, so that a change in the key
    // layout shows up. Key(u"m1", u"2") gives SOFTWARE\Dravik\KTRZ\QXMTAf.out\m1\2, the key of
    // scheduler class 2; no separator stands between QXMTA and f.out.
    static std::u16string Key(const std::u16string& message, const std::u16string& rest) {
        return u"SOFTWARE\\Dravik\\KTRZ\\QXMTAf.out\\" + message + u"\\" + rest;
    }
    // Reads the registry directly, since QXmta_GetDeliveryStatusInRegKey gives 2 for a missing
    // value and would hide the difference between "2 recorded" and "nothing recorded". A missing
    // key, a missing value or a wrong type gives -1, which no 32-bit status can equal. A null name
    // reads the default value, the overall status.
    static long long Value(const std::u16string& key, const char16_t* name = nullptr) {
        HKEY k = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return -1;
        DWORD type = 0, size = 4, v = 0;
        LSTATUS rc = RegQueryValueExW(k, name, nullptr, &type, reinterpret_cast<BYTE*>(&v), &size);
        RegCloseKey(k);
        return rc == ERROR_SUCCESS && type == REG_DWORD ? static_cast<long long>(v) : -1;
    }
    // Records a local attempt's statuses as the agent does.
    void MarkLocal(const std::u16string& message, const char16_t* name, std::uint32_t value) {
        HKEY k = nullptr;
        // Method 2 takes an open key in place of a destination text, so the key of class 2 is
        // created first. A failing ASSERT leaves only this helper; the calling test runs on
        // without the mark.
        ASSERT_EQ(MMmta_OpenRegKey(2, kFolder, message.c_str(), nullptr, &k, kQXmtaKeyReadSetCreate), 0);
        EXPECT_EQ(QXmta_ulMarkRecipient(kFolder, message.c_str(), k, 2, name, value), 0u);
        RegCloseKey(k);
    }
    // Keeps the order of deposit, which the tests compare as well: the notices of one request are
    // expected in rising order of sub type.
    std::vector<std::uint16_t> Subtypes() const {
        std::vector<std::uint16_t> out;
        for (const Message& d : store_.deposited) out.push_back(d.sub_type);
        return out;
    }

    MonitoredRoot root_;
    FakeAddresses addresses_;
    FakeMsgLibrary store_;
};

TEST_F(NotifyTest, ALocalAttemptWithOverallStatus4MakesOnePositiveNoticeAndMarksTheKey) {
    // The five suffixes separate what a recipient asked for. A success is reported for n3 and n2
    // only, not for n0, n1 or an address without a suffix.
    Msg(u"m1", {u"m1000@loc1|n3", u"m1001@loc1|n2", u"m1002@loc1", u"m1003@loc1|n0", u"m1004@loc1|n1"});
    MarkLocal(u"m1", nullptr, 4);

    // A non-delivery request for a success reports nobody.
    EXPECT_EQ(QXmta_ulGenerateNDN(nullptr, kFolder, u"m1", nullptr, 2), 0u);
    EXPECT_TRUE(store_.deposited.empty());
    // The request that reported nobody must leave the 4 in place; had it written 43, the positive
    // request below would find the attempt already notified.
    EXPECT_EQ(Value(Key(u"m1", u"2")), 4);

    EXPECT_EQ(QXmta_ulGeneratePDN(nullptr, kFolder, u"m1", nullptr, 2), 0u);
    ASSERT_EQ(store_.deposited.size(), 1u);
    const Message& n = store_.deposited[0];
    EXPECT_EQ(n.type, 2);
    EXPECT_EQ(n.sub_type, 6);
    // The return path of the message becomes the notice's kind 0 list, and the reported recipients
    // go into kind 3 with their suffixes kept. Sub type 6 above is the one for a successful
    // delivery.
    EXPECT_EQ(n.lists.at(0), Names{kSender});
    EXPECT_EQ(n.lists.at(2), Names{u"s"});
    EXPECT_EQ(n.lists.at(3), (Names{u"m1000@loc1|n3", u"m1001@loc1|n2"}));
    EXPECT_EQ(n.client_tags & 0x8000u, 0x8000u);
    EXPECT_EQ(n.parts, (Names{u"header", u"m1:header", u"m1:audio"}));
    EXPECT_EQ(Value(Key(u"m1", u"2")), 43);

    // Reported once: 43 gives no notice.
    EXPECT_EQ(QXmta_ulGeneratePDN(nullptr, kFolder, u"m1", nullptr, 2), 0u);
    EXPECT_EQ(store_.deposited.size(), 1u);
}

TEST_F(NotifyTest, PerRecipientStatusesMakeOneNoticePerSubtypeAndMarkOnlyTheReported) {
    // The value name of a recipient drops the leading letter and the suffix and is in lower case:
    // m1000@LOC1 is looked up as 1000@loc1.
    Msg(u"m1", {u"m1000@LOC1", u"m1001@loc1|n2", u"m1002@loc1|n3", u"m1003@loc1", u"m1005@loc1"});
    MarkLocal(u"m1", u"1000@loc1", 33);  // sub type 35; the name is lowered
    MarkLocal(u"m1", u"1001@loc1", 28);  // success-only level: not reported
    MarkLocal(u"m1", u"1002@loc1", 28);  // sub type 10
    MarkLocal(u"m1", u"1003@loc1", 42);  // no notice
    // 1005 has no value: reads as 2, not reported.

    EXPECT_EQ(QXmta_ulGenerateNDN(nullptr, kFolder, u"m1", nullptr, 2), 0u);
    // The status 28 gives sub type 10 and 33 gives 35. The notice of sub type 10 comes first
    // although its recipient stands after m1000 in the list, so the order follows the sub type and
    // not the recipients.
    EXPECT_EQ(Subtypes(), (std::vector<std::uint16_t>{10, 35}));
    EXPECT_EQ(store_.deposited[0].lists.at(3), Names{u"m1002@loc1|n3"});
    EXPECT_EQ(store_.deposited[1].lists.at(3), Names{u"m1000@LOC1"});
    const std::u16string key = Key(u"m1", u"2");
    EXPECT_EQ(Value(key, u"1000@loc1"), 43);
    EXPECT_EQ(Value(key, u"1002@loc1"), 43);
    EXPECT_EQ(Value(key, u"1001@loc1"), 28);
    EXPECT_EQ(Value(key, u"1003@loc1"), 42);
    // Looking up a recipient without a value must not create one: the status reads as 2 inside the
    // library while the registry still holds nothing.
    EXPECT_EQ(Value(key, u"1005@loc1"), -1);
    EXPECT_EQ(Value(key), -1);  // the overall status stays unrecorded
}

TEST_F(NotifyTest, ARemoteAttemptReportsItsDestinationWithoutRegardToCase) {
    // One of three recipients is left for the notice: mann is at another host, and mbob's n2 asks
    // for successes only.
    Msg(u"m1", {}, {u"mjoe@r1", u"mann@r2", u"mbob@r1|n2"});
    // For method 8 the third argument is the destination text, and the call opens the key itself.
    // Method 8 belongs to class 7, and the key keeps the spelling of the destination, hence
    // 7\HOST.example below.
    ASSERT_EQ(QXmta_ulMarkRecipient(kFolder, u"m1", u"HOST.example", 8, nullptr, 28), 0u);
    EXPECT_EQ(QXmta_ulGenerateNDN(nullptr, kFolder, u"m1", u"HOST.example", 8), 0u);
    ASSERT_EQ(store_.deposited.size(), 1u);
    EXPECT_EQ(store_.deposited[0].sub_type, 10);
    EXPECT_EQ(store_.deposited[0].lists.at(3), Names{u"mjoe@r1"});
    EXPECT_EQ(Value(Key(u"m1", u"7\\HOST.example")), 43);
    // No remote recipients at all: nothing was due.
    Msg(u"m2", {u"m1000@loc1"});
    ASSERT_EQ(QXmta_ulMarkRecipient(kFolder, u"m2", u"HOST.example", 8, nullptr, 28), 0u);
    EXPECT_EQ(QXmta_ulGenerateNDN(nullptr, kFolder, u"m2", u"HOST.example", 8), 0u);
    // The inner call tells "nothing was due" apart with 55328, which QXmta_ulGenerateNDN turns
    // into 0 for its caller.
    EXPECT_EQ(QXmta_ulMakeDelivNotif(nullptr, kFolder, u"m2", u"HOST.example", 8, 0), 55328u);
    EXPECT_EQ(store_.deposited.size(), 1u);
    // A message that is not there is a failure.
    EXPECT_NE(QXmta_ulGenerateNDN(nullptr, kFolder, u"gone", u"HOST.example", 8), 0u);
    // A remote method without a destination is refused.
    EXPECT_EQ(QXmta_ulMakeDelivNotif(nullptr, kFolder, u"m1", u"", 8, 0), 54158u);
    // Method 3 has no scheduler class and is refused even with a destination; an empty folder path
    // is refused in the same way.
    EXPECT_EQ(QXmta_ulMakeDelivNotif(nullptr, kFolder, u"m1", u"x", 3, 0), 54158u);
    EXPECT_EQ(QXmta_ulMakeDelivNotif(nullptr, u"", u"m1", u"x", 8, 0), 54158u);
}

TEST_F(NotifyTest, ANoticeThatIsNotDepositedLeavesItsRecipientsForTheNextRequest) {
    // Two statuses with different sub types call for two notices, so a failing call has to be
    // survived twice within one request.
    Msg(u"m1", {u"m1000@loc1", u"m1002@loc1"});
    MarkLocal(u"m1", u"1000@loc1", 33);
    MarkLocal(u"m1", u"1002@loc1", 28);
    struct Case {
        const char* call;
    } cases[] = {{"DepositToMTA"}, {"SetHandleTag"}, {"CreatePart"}, {"CreateMessage"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        // Replaces the whole table, so just one named call fails in each pass. That call fails for
        // both notices, which is why nothing at all may be deposited.
        store_.fail = {{c.call, 55301}};
        EXPECT_NE(QXmta_ulGenerateNDN(nullptr, kFolder, u"m1", nullptr, 2), 0u);
        EXPECT_TRUE(store_.deposited.empty());
        EXPECT_TRUE(store_.pending.empty());  // discarded, never left half made
        EXPECT_EQ(Value(Key(u"m1", u"2"), u"1000@loc1"), 33);
        EXPECT_EQ(Value(Key(u"m1", u"2"), u"1002@loc1"), 28);
    }
    store_.fail.clear();
    // The marks are not renewed after the four failing passes. Both notices can go out here only
    // because none of those passes turned a status into 43.
    EXPECT_EQ(QXmta_ulGenerateNDN(nullptr, kFolder, u"m1", nullptr, 2), 0u);
    EXPECT_EQ(Subtypes(), (std::vector<std::uint16_t>{10, 35}));
    EXPECT_EQ(Value(Key(u"m1", u"2"), u"1000@loc1"), 43);
    EXPECT_EQ(Value(Key(u"m1", u"2"), u"1002@loc1"), 43);
}

TEST_F(NotifyTest, TheSixSkipReasonsMakeNoNotice) {
    struct Case {
        const char* name;
        std::function<void(Message&, FakeAddresses&)> setup;
        bool notice_for_all;  // the notice for all recipients goes out for broadcasts to n and o
    } cases[] = {
        {"system sender", [](Message& m, FakeAddresses&) { m.lists[8] = {u"s@loc1"}; }, false},
        {"disposition notification", [](Message& m, FakeAddresses&) { m.type = 3; }, false},
        {"broadcast without a broadcast address", [](Message& m, FakeAddresses&) { m.client_tags = 0x200; },
         false},
        {"network broadcast",
         [](Message& m, FakeAddresses&) {
             m.client_tags = 0x200;
             m.lists[0] = {u"nall@loc1"};
         },
         true},
        {"relayed with a GR partner",
         [](Message& m, FakeAddresses& a) {
             m.client_tags = 0x400000 | 0x10000;
             a.partner_id = 2;
             a.partner_name = u"partner";
         },
         false},
        {"to the partner's mailbox",
         [](Message& m, FakeAddresses& a) {
             m.lists[4] = {u"eQV-GR-Partner@x.example"};
             m.lists[0] = {u"eqv-gr-partner@x.example"};
             a.partner_id = 2;
             a.partner_name = u"partner";
         },
         false},
        {"sender asked for none",
         [](Message& m, FakeAddresses&) {
             // The n0 suffix stands on the return path here, not on a recipient, and the message
             // carries the incoming tag.
             m.client_tags = 0x10000;
             m.lists[8] = {u"m2000@loc1|n0"};
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one fixture and the message name s1. A partner set by one case would
        // otherwise still be there in the next and could be the real cause of its skip.
        addresses_.partner_id = 0;
        store_.deposited.clear();
        Message& m = Msg(u"s1", {u"m1000@loc1"});
        // Type, tags and the kind 0 list go back to plain values before the case's setup runs, so
        // each case differs from an ordinary message only by what its setup changes.
        m.type = 1;
        m.client_tags = 0;
        m.lists[0] = {u"m1000@loc1"};
        c.setup(m, addresses_);
        MarkLocal(u"s1", nullptr, 28);
        // The inner call answers a skip with 54158, while QXmta_ulGenerateNDN reports 0. The
        // status has to stay 28, since 43 would claim a notice that was never made.
        EXPECT_EQ(QXmta_ulMakeDelivNotif(nullptr, kFolder, u"s1", nullptr, 2, 0), 54158u);
        EXPECT_EQ(QXmta_ulGenerateNDN(nullptr, kFolder, u"s1", nullptr, 2), 0u);  // a skip is no failure
        EXPECT_TRUE(store_.deposited.empty());
        EXPECT_EQ(Value(Key(u"s1", u"2")), 28);
        EXPECT_EQ(QXmta_ulGenerateNDNForAll(nullptr, kFolder, u"s1", 9), 0u);
        EXPECT_EQ(store_.deposited.size(), c.notice_for_all ? 1u : 0u);
    }
    // A broadcast to one location is notified all the same (reason 5), except for method 14.
    store_.deposited.clear();
    addresses_.partner_id = 0;
    Message& m = Msg(u"s1", {u"m1000@loc1"});
    m.type = 1;
    m.client_tags = 0x200;
    m.lists[0] = {u"oall@loc1"};
    m.lists.erase(8);
    m.lists[2] = {kSender};  // no return path: the originator
    // No status is recorded for this message here: the request reads the 28 that the last skipped
    // case left under class 2. The notice goes to kSender through the kind 2 list because kind 8
    // was erased.
    EXPECT_EQ(QXmta_ulGenerateNDN(nullptr, kFolder, u"s1", nullptr, 2), 0u);
    EXPECT_EQ(Subtypes(), std::vector<std::uint16_t>{10});
    EXPECT_EQ(store_.deposited[0].lists.at(0), Names{kSender});
    HKEY k = nullptr;
    // Method 14 keeps its status under class 3, so it is marked through a key of its own and is
    // not affected by the notice just made for class 2.
    ASSERT_EQ(MMmta_OpenRegKey(3, kFolder, u"s1", nullptr, &k, kQXmtaKeyReadSetCreate), 0);
    ASSERT_EQ(QXmta_ulMarkRecipient(kFolder, u"s1", k, 14, nullptr, 28), 0u);
    RegCloseKey(k);
    EXPECT_EQ(QXmta_ulGenerateNDN(nullptr, kFolder, u"s1", nullptr, 14), 0u);
    EXPECT_EQ(store_.deposited.size(), 1u);
    EXPECT_EQ(Value(Key(u"s1", u"3")), 28);
}

TEST_F(NotifyTest, ReturnHeaderOnlyCopiesTheHeaderAndAFaxBatchGetsItsPages) {
    Message& plain = Msg(u"h1", {u"m1000@loc1"});
    // This tag asks for the header only: the notice then carries a copy of the header in place of
    // the attached header and audio parts.
    plain.client_tags = 0x20000;
    MarkLocal(u"h1", nullptr, 28);
    EXPECT_EQ(QXmta_ulGenerateNDN(nullptr, kFolder, u"h1", nullptr, 2), 0u);
    ASSERT_EQ(store_.deposited.size(), 1u);
    EXPECT_EQ(store_.deposited[0].parts, (Names{u"header", u"copy of header of h1"}));

    Message& fax = Msg(u"x1", {u"m1000@loc1"});
    // For this type the notice takes the pages in their order, and neither the original header nor
    // its audio part is added.
    fax.type = 4;
    fax.fax_pages = {u"page1", u"page2"};
    MarkLocal(u"x1", nullptr, 28);
    EXPECT_EQ(QXmta_ulGenerateNDN(nullptr, kFolder, u"x1", nullptr, 2), 0u);
    ASSERT_EQ(store_.deposited.size(), 2u);
    EXPECT_EQ(store_.deposited[1].parts, (Names{u"header", u"fax:page1", u"fax:page2"}));

    // An attach that fails falls back to the header copy.
    store_.fail = {{"Attach", 55305}};
    Msg(u"a1", {u"m1000@loc1"});
    MarkLocal(u"a1", nullptr, 28);
    // The failed attach is absorbed: the export still returns 0 and the notice goes out with less
    // of the original in it.
    EXPECT_EQ(QXmta_ulGenerateNDN(nullptr, kFolder, u"a1", nullptr, 2), 0u);
    ASSERT_EQ(store_.deposited.size(), 3u);
    EXPECT_EQ(store_.deposited[2].parts, (Names{u"header", u"copy of header of a1"}));
}

TEST_F(NotifyTest, TheNoticeForAllRecipientsLeavesOutStatus42AndKeepsDuplicates) {
    Message& m = Msg(u"m1", {});
    // The recipients are gathered from kinds 0, 1, 7 and 11 in this order, and the notice keeps
    // it. m1000@loc1 stands in kinds 0 and 1 and is named twice. The statuses come from the x
    // suffixes of the addresses, so no registry mark is set up here.
    m.lists[0] = {u"m1000@loc1", u"mjoe@r1"};
    m.lists[1] = {u"m1000@loc1"};
    m.lists[7] = {u"m1001@loc1|x42", u"m1006@nowhere"};  // an undefined location is reported
    m.lists[11] = {u"m1002@loc1|x33", u"?bad"};          // a failing delivery lookup is not
    EXPECT_EQ(QXmta_ulGenerateNDNForAll(nullptr, kFolder, u"m1", 41), 0u);
    ASSERT_EQ(store_.deposited.size(), 1u);
    EXPECT_EQ(store_.deposited[0].sub_type, 41);
    EXPECT_EQ(store_.deposited[0].lists.at(3),
              (Names{u"m1000@loc1", u"mjoe@r1", u"m1000@loc1", u"m1006@nowhere", u"m1002@loc1|x33"}));

    // The caller chooses the sub type, and 41 above is the highest one; 42 is the first value to
    // be refused.
    EXPECT_EQ(QXmta_ulGenerateNDNForAll(nullptr, kFolder, u"m1", 42), 54158u);
    EXPECT_EQ(QXmta_ulGenerateNDNForAll(nullptr, kFolder, u"m1", 0xFFFF), 54158u);
    EXPECT_EQ(store_.deposited.size(), 1u);
    // A notice due and not deposited is a failure.
    store_.fail = {{"DepositToMTA", 55301}};
    EXPECT_NE(QXmta_ulGenerateNDNForAll(nullptr, kFolder, u"m1", 9), 0u);
    // Neither return path nor originator: no notice, and the call says so.
    store_.fail.clear();
    m.lists.erase(8);
    // Msg() sets kind 8 but no kind 2, so erasing kind 8 leaves nobody to address the notice to.
    // Unlike a skip, this is returned as 54154.
    EXPECT_EQ(QXmta_ulGenerateNDNForAll(nullptr, kFolder, u"m1", 9), 54154u);
    EXPECT_EQ(store_.deposited.size(), 1u);
}

TEST_F(NotifyTest, InvalidRecipientsAreReportedOnceAndTheHeaderPartIsOpenAgain) {
    // Runs once for a notice with the whole message and once for the header only. The invalid list
    // is filled again in each pass because the export removes it.
    for (std::uint32_t tags : {0u, 0x20000u}) {
        SCOPED_TRACE(tags);
        store_.deposited.clear();
        Message& m = Msg(u"i1", {});
        m.client_tags = tags;
        // Traced: x33 gives sub type 35, x28 gives 10, an address without a status gives 1, and
        // x42 gives no notice. The fifth address has x28 but wants successes only. A remote
        // address is treated like a local one, so the notice of sub type 10 names two recipients.
        m.lists[11] = {u"m1000@loc1|x33", u"m1001@loc1|x28",    u"m1002@loc1",
                       u"m1003@loc1|x42", u"m1004@loc1|x28|n2", u"mjoe@r1|x28"};
        QXmsg_tFolderEnv env{};
        QXmsg_tFolderHandle* folder = nullptr;
        QXmsg_tMessageHandle* message = nullptr;
        QXmsg_tPartHandle* part = nullptr;
        ASSERT_EQ(store_.OpenFolder(kFolder, &env, &folder), 0);
        ASSERT_EQ(store_.OpenMessage(folder, u"i1", 1, &message), 0);
        ASSERT_EQ(store_.OpenPart(message, 1, &part), 0);

        // The part goes in by address: the caller has it open before the call and must find an
        // open part in the same variable after it.
        EXPECT_EQ(QXmta_ulGenerateNDNForInvalidRecip(nullptr, kFolder, u"i1", message, folder, &part), 0u);
        EXPECT_EQ(Subtypes(), (std::vector<std::uint16_t>{1, 10, 35}));
        EXPECT_EQ(store_.deposited[1].lists.at(3), (Names{u"m1001@loc1|x28", u"mjoe@r1|x28"}));
        const Names want_parts = tags != 0 ? Names{u"header", u"copy of header of i1"}
                                           : Names{u"header", u"i1:header", u"i1:audio"};
        EXPECT_EQ(store_.deposited[0].parts, want_parts);
        // Removing the list is what makes the report a single one. The second call below finds no
        // invalid recipients and returns 55328 without a further notice.
        EXPECT_EQ(m.lists.count(11), 0u);
        EXPECT_EQ(m.mode, 2);
        ASSERT_NE(part, nullptr);
        EXPECT_EQ(QXmta_ulGenerateNDNForInvalidRecip(nullptr, kFolder, u"i1", message, folder, &part),
                  55328u);
        EXPECT_EQ(store_.deposited.size(), 3u);
        // Closed from the inside out, part before message before folder; TearDown() counts what is
        // still open.
        store_.ClosePart(&part);
        store_.CloseMessage(&message, 0);
        store_.CloseFolder(&folder);
    }
    // A disposition notification keeps its invalid list.
    Message& d = Msg(u"d1", {});
    d.type = 3;
    d.lists[11] = {u"m1000@loc1|x33"};
    QXmsg_tFolderEnv env{};
    QXmsg_tFolderHandle* folder = nullptr;
    QXmsg_tMessageHandle* message = nullptr;
    QXmsg_tPartHandle* part = nullptr;
    ASSERT_EQ(store_.OpenFolder(kFolder, &env, &folder), 0);
    ASSERT_EQ(store_.OpenMessage(folder, u"d1", 1, &message), 0);
    ASSERT_EQ(store_.OpenPart(message, 1, &part), 0);
    // The loop leaves the notices of its last pass in the store, so they are dropped before the
    // check that nothing is deposited.
    store_.deposited.clear();
    EXPECT_EQ(QXmta_ulGenerateNDNForInvalidRecip(nullptr, kFolder, u"d1", message, folder, &part), 0u);
    EXPECT_TRUE(store_.deposited.empty());
    EXPECT_EQ(d.lists.at(11), Names{u"m1000@loc1|x33"});
    store_.ClosePart(&part);
    store_.CloseMessage(&message, 0);
    store_.CloseFolder(&folder);
}

TEST_F(NotifyTest, AnUrgentLoopbackMessageGetsAnUrgentReplyWithTheWholeMessage) {
    Message& m = Msg(u"l1", {u"m1000@loc1"});
    m.client_tags = 0x1;
    EXPECT_EQ(QXmta_ulGenerateLoopbackReply(nullptr, kFolder, u"l1"), 0u);
    ASSERT_EQ(store_.deposited.size(), 1u);
    const Message& r = store_.deposited[0];
    EXPECT_EQ(r.type, 1);
    EXPECT_EQ(r.sub_type, 1);
    // The urgent bit 0x1 is taken over from the message and 0x8000 is added, the bit that the
    // delivery notices carry as well: 0x1 | 0x8000 = 0x8001. Kind 3 stays absent, since a reply
    // reports no recipients.
    EXPECT_EQ(r.client_tags, 0x8001u);
    EXPECT_EQ(r.lists.at(0), Names{kSender});
    EXPECT_EQ(r.lists.at(2), Names{u"s"});
    EXPECT_EQ(r.lists.count(3), 0u);
    EXPECT_EQ(r.parts, (Names{u"header", u"l1:header", u"l1:audio"}));
    EXPECT_EQ(m.parts, (Names{u"header", u"audio"}));  // the test message is unchanged

    Msg(u"l2", {});  // no local recipients: no reply
    EXPECT_NE(QXmta_ulGenerateLoopbackReply(nullptr, kFolder, u"l2"), 0u);
    EXPECT_EQ(store_.deposited.size(), 1u);
}

// Every export under a store whose Nth call fails: nothing is left open or
// allocated, a notice that is not deposited makes the export fail, and only
// deposited recipients are marked.
TEST_F(NotifyTest, EveryExportSurvivesAFailureOfEachStoreCall) {
    // One row for each way into the library: "prepare" sets up the message and its marks while no
    // failure is armed, and "run" makes the call whose store calls are counted and made to fail.
    struct Export {
        const char* name;
        std::function<void(NotifyTest&)> prepare;
        std::function<std::uint32_t(NotifyTest&)> run;
    } exports[] = {
        {"GenerateNDN per recipient",
         [](NotifyTest& t) {
             t.Msg(u"n1", {u"m1000@loc1", u"m1002@loc1"});
             t.MarkLocal(u"n1", u"1000@loc1", 33);
             t.MarkLocal(u"n1", u"1002@loc1", 28);
         },
         [](NotifyTest&) { return QXmta_ulGenerateNDN(nullptr, kFolder, u"n1", nullptr, 2); }},
        {"GeneratePDN overall",
         [](NotifyTest& t) {
             t.Msg(u"n1", {u"m1000@loc1|n3"});
             t.MarkLocal(u"n1", nullptr, 4);
         },
         [](NotifyTest&) { return QXmta_ulGeneratePDN(nullptr, kFolder, u"n1", nullptr, 2); }},
        {"GenerateNDNForAll",
         [](NotifyTest& t) {
             Message& m = t.Msg(u"n1", {});
             m.lists[0] = {u"m1000@loc1"};
             m.lists[11] = {u"m1001@loc1|x33"};
         },
         [](NotifyTest&) { return QXmta_ulGenerateNDNForAll(nullptr, kFolder, u"n1", 9); }},
        {"GenerateLoopbackReply", [](NotifyTest& t) { t.Msg(u"n1", {u"m1000@loc1"}); },
         [](NotifyTest&) { return QXmta_ulGenerateLoopbackReply(nullptr, kFolder, u"n1"); }},
        {"GenerateNDNForInvalidRecip",
         [](NotifyTest& t) {
             Message& m = t.Msg(u"n1", {});
             m.client_tags = 0x20000;
             m.lists[11] = {u"m1000@loc1|x33", u"m1001@loc1|x28"};
         },
         [](NotifyTest& t) {
             QXmsg_tFolderEnv env{};
             QXmsg_tFolderHandle* folder = nullptr;
             QXmsg_tMessageHandle* message = nullptr;
             QXmsg_tPartHandle* part = nullptr;
             const int saved = t.store_.fail_nth;
             // Only calls made by the export itself are meant to fail. Were one of these opens to
             // fail, the export would be handed a null handle.
             t.store_.fail_nth = 0;  // the caller's own opens do not fail
             t.store_.OpenFolder(kFolder, &env, &folder);
             t.store_.OpenMessage(folder, u"n1", 1, &message);
             t.store_.OpenPart(message, 1, &part);
             t.store_.fail_nth = saved;
             // Counting starts again after the opens, so that call 1 is the first one the export
             // makes.
             t.store_.counted = 0;
             std::uint32_t rc =
                 QXmta_ulGenerateNDNForInvalidRecip(nullptr, kFolder, u"n1", message, folder, &part);
             // Failures are switched off before the clean-up, otherwise a close could fail and be
             // counted against the export. The part may be null here if the export could not open
             // it again.
             t.store_.fail_nth = 0;
             if (part != nullptr) t.store_.ClosePart(&part);
             t.store_.CloseMessage(&message, 0);
             t.store_.CloseFolder(&folder);
             return rc;
         }},
    };
    for (const Export& e : exports) {
        SCOPED_TRACE(e.name);
        // A clean run: how many calls and notices it takes.
        store_ = FakeMsgLibrary();
        store_.folders[kFolder];
        // Marks of 43 from an earlier run would suppress the notices of the next one, so the
        // registry tree goes before the new marks are set.
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Dravik\\KTRZ");
        e.prepare(*this);
        // A number far beyond what a run reaches, so the calls are counted and none of them fails.
        store_.fail_nth = 1 << 30;
        store_.counted = 0;
        ASSERT_EQ(e.run(*this), 0u);
        const int calls = store_.counted;
        const std::size_t notices = store_.deposited.size();
        // With no notice in the clean run, the comparisons below would hold for an export that
        // does nothing.
        ASSERT_GT(notices, 0u);
        for (int n = 1; n <= calls; ++n) {
            SCOPED_TRACE(n);
            store_ = FakeMsgLibrary();
            store_.folders[kFolder];
            RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Dravik\\KTRZ");
            e.prepare(*this);
            store_.fail_nth = n;
            store_.counted = 0;
            const std::uint32_t rc = e.run(*this);
            EXPECT_EQ(store_.open_handles, 0);
            EXPECT_EQ(addresses_.live_lists, 0);
            EXPECT_TRUE(store_.pending.empty());
            // The rule goes one way: a missing notice must give an error, but an error may also
            // come with the full number, as when a call fails after the last deposit. A return of
            // 0 demands the full number, which leaves room for failures that are absorbed.
            if (store_.deposited.size() < notices) EXPECT_NE(rc, 0u);
            if (rc == 0) EXPECT_EQ(store_.deposited.size(), notices);
            // The marks: a recipient is 43 only when a notice naming it went out.
            std::set<std::u16string> reported;
            // Turns the addresses in the notices back into value names: m1002@loc1|x33 gives the
            // four characters 1002 and so 1002@loc1.
            for (const Message& d : store_.deposited)
                if (d.lists.count(3))
                    for (const auto& a : d.lists.at(3)) reported.insert(a.substr(1, 4) + u"@loc1");
            for (const char16_t* name : {u"1000@loc1", u"1002@loc1"})
                if (Value(Key(u"n1", u"2"), name) == 43)
                    EXPECT_TRUE(reported.count(name)) << qx::text::ToUtf8(name);
            // The overall status names no recipient, so one deposited notice is enough to justify
            // its mark.
            if (Value(Key(u"n1", u"2")) == 43) EXPECT_FALSE(store_.deposited.empty());
        }
    }
}

TEST(RecipientValueName, LowersTheMailboxAndKeepsAtMost31CharactersOfTheHost) {
    FakeAddresses addresses;
    qx::transfer::SetAddressServices(&addresses);
    // 40 characters, 26 capitals and 14 small letters. Cut to 31 they leave the 26 capitals,
    // lowered, and abcde.
    const std::u16string host40 = u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmn";
    // The host comes from the address and the mailbox from its own argument, which need not agree
    // with the address. Classes 2, 3 and 6 add the host; classes 4, 7 and 11 give the lowered
    // mailbox alone.
    struct Case {
        std::u16string address, mailbox;
        std::uint32_t scheduler;
        std::u16string want;
    } cases[] = {
        {u"m1000@Loc1", u"Joe.X", 2, u"joe.x@loc1"},
        {u"m1000@Loc1", u"Joe.X", 3, u"joe.x@loc1"},
        {u"a9@" + host40, u"9", 6, u"9@abcdefghijklmnopqrstuvwxyzabcde"},
        {u"m1000@Loc1", u"ÄBC", 7, u"Äbc"},  // only A to Z are lowered
        {u"m1000@Loc1", u"Joe", 4, u"joe"},
        {u"m1000@Loc1", u"Joe", 11, u"joe"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(qx::transfer::MakeRecipientValueName(c.address.c_str(), c.mailbox, c.scheduler), c.want)
            << qx::text::ToUtf8(c.want);
    qx::transfer::SetAddressServices(nullptr);
}

}  // namespace

namespace {

// A local attempt named with a destination reads that destination's key.
TEST_F(NotifyTest, ALocalAttemptWithADestinationReadsThatDestinationsKey) {
    Msg(u"m1", {u"m1000@loc1"});
    HKEY k = nullptr;
    // Creates 3\Box, the key of one destination below class 3. The 28 is stored there, and the
    // class key above it gets no value.
    ASSERT_EQ(MMmta_OpenRegKey(3, kFolder, u"m1", u"Box", &k, kQXmtaKeyReadSetCreate), 0);
    ASSERT_EQ(QXmta_ulMarkRecipient(kFolder, u"m1", k, 14, nullptr, 28), 0u);
    RegCloseKey(k);
    // Without a destination the class key is read, where the missing value counts as 2. That is no
    // status to report, so the call succeeds without a notice and the 28 under Box stays for the
    // next call.
    EXPECT_EQ(QXmta_ulGenerateNDN(nullptr, kFolder, u"m1", nullptr, 14), 0u);  // the class key: no status
    EXPECT_TRUE(store_.deposited.empty());
    EXPECT_EQ(QXmta_ulGenerateNDN(nullptr, kFolder, u"m1", u"Box", 14), 0u);
    EXPECT_EQ(Subtypes(), std::vector<std::uint16_t>{10});
    // The mark goes back to the key the status was read from, the one of the destination.
    EXPECT_EQ(Value(Key(u"m1", u"3\\Box")), 43);
}

}  // namespace
