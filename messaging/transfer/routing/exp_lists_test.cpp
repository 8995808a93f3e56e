// The working lists, the job list, the final address lists and the broadcast
// check of a stored message.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "messaging/transfer/routing/qxmta_exprecips.h"
#include "messaging/transfer/routing/routing_fakes.h"
#include "messaging/transfer/transfer_fixture.h"
#include "platform/text/text.h"

namespace {

using qx::transfer::AddJobList;
using qx::transfer::ulAdd1AddrToExpandedList;
using qx::transfer::testing::FakeAddresses;
using qx::transfer::testing::FakeMsgLibrary;
using qx::transfer::testing::MonitoredRoot;

// Installs its own fake address services for as long as it lives and takes them out again at the
// end. When a test holds two of these at once, the fake of the later one answers for both, and the
// first one to end leaves no services installed, so all adds must be done by then.
struct Lists {
    Lists() {
        qx::transfer::SetAddressServices(&addresses);
        EXPECT_EQ(qx::transfer::CreateWorkingList(&work), 0u);
        EXPECT_EQ(QXmta_ulListCreate(&jobs, sizeof(QXmta_tJobDest), 0, 0), 0u);
    }
    ~Lists() {
        QXmta_vListDestroy(&work);
        QXmta_vListDestroy(&jobs);
        qx::transfer::SetAddressServices(nullptr);
    }
    std::vector<QXmta_tExpRecip*> Elements() {
        std::vector<QXmta_tExpRecip*> out;
        // Walks from the first node to the last, so an index into the result is the position in
        // the list. The pointers refer to the list's own nodes and are of no use once the list is
        // destroyed.
        for (void* p = QXmta_pvListGetFirst(work); p != nullptr; p = QXmta_pvListGetNext(p))
            out.push_back(static_cast<QXmta_tExpRecip*>(p));
        return out;
    }
    // The job entries as the agent reads them at their offsets: key, destination, method.
    std::vector<std::tuple<std::u16string, std::u16string, std::uint32_t>> Jobs() {
        std::vector<std::tuple<std::u16string, std::u16string, std::uint32_t>> out;
        for (void* p = QXmta_pvListGetFirst(jobs); p != nullptr; p = QXmta_pvListGetNext(p)) {
            const auto* bytes = static_cast<const unsigned char*>(p);
            std::uint32_t method = 0;
            // The three fields sit at bytes 0, 514 and 1028. Each text field is 514 bytes, which
            // is 257 units of two bytes: 256 characters and the terminator. The method is copied
            // out with memcpy so that no integer is read through a byte pointer.
            std::memcpy(&method, bytes + 1028, 4);
            out.emplace_back(reinterpret_cast<const char16_t*>(bytes),
                             reinterpret_cast<const char16_t*>(bytes + 514), method);
        }
        return out;
    }
    FakeAddresses addresses;
    QXmta_tList* work = nullptr;
    QXmta_tList* jobs = nullptr;
};

// The key is the part before the first "|", in lower case and without the leading type letter:
// "mAbC12@7|gAnn" gives "abc12@7". Two addresses with one key share one element, which keeps the
// address text that came first.
TEST(ExpandedLists, SameKeyMergesIntoTheFirstAddressAndCollectsTheSourceBits) {
    MonitoredRoot root;
    Lists l;
    // Case and type differ, mailbox and host agree: one recipient.
    ASSERT_EQ(ulAdd1AddrToExpandedList(u"mAbC12@7|gAnn", l.work, QXmta_kSrcTo, 1, nullptr, nullptr), 0u);
    ASSERT_EQ(ulAdd1AddrToExpandedList(u"mabc12@7|sLee", l.work, QXmta_kSrcBcc, 1, nullptr, nullptr), 0u);
    ASSERT_EQ(ulAdd1AddrToExpandedList(u"b@7|tAll", l.work, QXmta_kSrcCc, 2, nullptr, nullptr), 0u);
    // "b@7" and "n@7" both shrink to the key "@7", so this add creates no element. It only puts
    // the To bit into the element of "b@7|tAll".
    ASSERT_EQ(ulAdd1AddrToExpandedList(u"n@7", l.work, QXmta_kSrcTo, 3, nullptr, nullptr), 0u);
    // The mailbox is the same as in the first address but the host differs, so the key differs and
    // a third element is made.
    ASSERT_EQ(ulAdd1AddrToExpandedList(u"mabc12@8", l.work, QXmta_kSrcTo, 1, nullptr, nullptr), 0u);
    auto e = l.Elements();
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(std::u16string(e[0]->key), u"abc12@7");
    EXPECT_EQ(std::u16string(e[0]->address), u"mAbC12@7|gAnn");
    // To is bit 1, Cc bit 2 and Bcc bit 4. The first element was met in To and Bcc, 1 + 4 = 5; the
    // next one in Cc and To, 2 + 1 = 3.
    EXPECT_EQ(e[0]->source, 5);
    EXPECT_EQ(std::u16string(e[1]->key), u"@7");
    EXPECT_EQ(std::u16string(e[1]->address), u"b@7|tAll");
    EXPECT_EQ(e[1]->source, 3);
    EXPECT_EQ(std::u16string(e[2]->key), u"abc12@8");
    EXPECT_EQ(l.jobs->count, 0u);  // no destination given

    QXadd_tAddressList out;
    std::uint16_t count = 0;
    ASSERT_EQ(qx::transfer::TransferFromMDSList2AddList(l.work, &out, &count), 0u);
    EXPECT_EQ(count, 3);
    ASSERT_EQ(out.addresses.size(), 3u);
    // The transfer writes the collected source bits behind the address as "|k" and the number, so
    // a source of 5 comes out as "|k5".
    EXPECT_EQ(out.addresses[0], u"mAbC12@7|gAnn|k5");
    EXPECT_EQ(out.addresses[1], u"b@7|tAll|k3");
    EXPECT_EQ(out.flags[0], 0xB1001u);
}

// The index of one routing call gives the lists the plain walk gives, byte for
// byte: a list that holds elements before its first indexed use, more adds
// than the index expected (it grows several times), keys met again in another
// case and from another source.
TEST(ExpandedLists, TheIndexedAddsGiveTheListsOfThePlainAdds) {
    MonitoredRoot root;
    Lists plain, indexed;
    // The number i decides everything about an address: i % 700 is the mailbox, so keys repeat
    // after 700 adds, and the "|x" suffix makes each text different. For example 0 gives "M0@7|x0"
    // and 700 gives "m0@7|x700"; both have the key "0@7", and the text of the first must stay.
    auto add = [](Lists& l, unsigned i, qx::transfer::WorkingListIndex* index) {
        const std::u16string a =
            (i % 3 == 0 ? u"M" : u"m") + qx::text::FormatUInt(i % 700) + u"@7|x" + qx::text::FormatUInt(i);
        const std::uint8_t source = i % 2 == 0 ? QXmta_kSrcTo : QXmta_kSrcBcc;
        return ulAdd1AddrToExpandedList(a.c_str(), l.work, source, 1, nullptr, nullptr, index);
    };
    // Neither list uses an index for these 40 adds. The index below therefore meets a list that is
    // already filled and has to know those 40 keys too, or their repeats from 700 on would become
    // second elements.
    for (unsigned i = 0; i < 40; ++i) {
        ASSERT_EQ(add(plain, i, nullptr), 0u);
        ASSERT_EQ(add(indexed, i, nullptr), 0u);
    }
    qx::transfer::WorkingListIndex index;
    // Far below the need: the indexed adds alone bring 660 new keys, 40 to 699.
    index.Expect(5);
    for (unsigned i = 40; i < 2000; ++i) {
        ASSERT_EQ(add(plain, i, nullptr), 0u);
        ASSERT_EQ(add(indexed, i, &index), 0u);
    }
    auto p = plain.Elements(), x = indexed.Elements();
    // 2000 adds with 700 different keys leave 700 elements; the other 1300 adds merge.
    ASSERT_EQ(p.size(), 700u);
    ASSERT_EQ(x.size(), p.size());
    // The comparison covers the whole element, including the bytes behind the end of each text, so
    // leftovers in unused space would show as a difference.
    for (std::size_t i = 0; i < p.size(); ++i)
        EXPECT_EQ(std::memcmp(p[i], x[i], QXmta_kExpRecipBytes), 0) << i;
    // Keys first appear in the order 0 to 699, so the key "699@7" stands at position 699. 700 is
    // never a result of i % 700, so its lookup must give null.
    EXPECT_EQ(index.Find(indexed.work, u"699@7"), x[699]);
    EXPECT_EQ(index.Find(indexed.work, u"700@7"), nullptr);
}

// The counter goes in with the addresses already in the final list and comes out raised by those
// really added. Here it starts at 3 and "M2@1" matches the present "m2@1|k1" despite its case, so
// only "m4@1" and "m5@1" count, giving 5.
TEST(ExpandedLists, TheFinalListsCounterGrowsOnlyByNewAddresses) {
    MonitoredRoot root;
    Lists l;
    QXadd_tAddressList out;
    for (const char16_t* a : {u"m1@1|k1", u"m2@1|k1", u"m3@1|k2"}) out.addresses.emplace_back(a);
    std::uint16_t count = 3;
    for (const char16_t* a : {u"m4@1", u"M2@1", u"m5@1"})
        ASSERT_EQ(ulAdd1AddrToExpandedList(a, l.work, QXmta_kSrcTo, 1, nullptr, nullptr), 0u);
    ASSERT_EQ(qx::transfer::TransferFromMDSList2AddList(l.work, &out, &count), 0u);
    EXPECT_EQ(count, 5);
    EXPECT_EQ(out.addresses.size(), 5u);
    // An address that already carries "|k" gets the element's bits, once.
    QXmta_vListDestroy(&l.work);
    // The new working list holds nothing but the next address, so the second transfer adds exactly
    // one entry, at the back, and the counter goes from 5 to 6.
    ASSERT_EQ(qx::transfer::CreateWorkingList(&l.work), 0u);
    ASSERT_EQ(ulAdd1AddrToExpandedList(u"m9@1|k7|x3", l.work, QXmta_kSrcCc, 1, nullptr, nullptr), 0u);
    ASSERT_EQ(qx::transfer::TransferFromMDSList2AddList(l.work, &out, &count), 0u);
    // The old "|k7" is replaced where it stands by the Cc bit, 2, and the "|x3" behind it is kept.
    EXPECT_EQ(out.addresses.back(), u"m9@1|k2|x3");
    EXPECT_EQ(count, 6);
}

TEST(ExpandedLists, FailuresOfTheFinalListAreReportedAndGive54154) {
    struct Case {
        std::uint32_t set_status, add_status;
        const char* step;
    } cases[] = {{55503, 0, "QXadd_SetComponent"}, {0, 55501, "QXadd_AddAddressToList"}};
    // Root and lists are made anew in each round, so neither a status nor an event of one case can
    // reach the next.
    for (const Case& c : cases) {
        MonitoredRoot root;
        Lists l;
        l.addresses.set_status = c.set_status;
        l.addresses.add_status = c.add_status;
        ASSERT_EQ(ulAdd1AddrToExpandedList(u"m1@1", l.work, QXmta_kSrcTo, 1, nullptr, nullptr), 0u);
        QXadd_tAddressList out;
        std::uint16_t count = 0;
        EXPECT_EQ(qx::transfer::TransferFromMDSList2AddList(l.work, &out, &count), 54154u) << c.step;
        // An address that could not be finished must not be counted.
        EXPECT_EQ(count, 0);
        auto events = root.Events();
        ASSERT_FALSE(events.empty());
        // One of the two statuses is zero in each case, so their sum is the code of the step that
        // failed.
        EXPECT_NE(events.back().find(std::string("TransferFromMDSList2AddList, rc=") +
                                     std::to_string(c.set_status + c.add_status) + ", " + c.step),
                  std::string::npos)
            << events.back();
    }
}

// Of the methods tried here only 4, 6, 8 and 9 make a job entry; 1, 2, 3, 10 and 11 leave the list
// alone even with a destination. An entry is identified by the lower-case destination together
// with the method, so one server can stand in the list once for each method.
TEST(ExpandedLists, JobListHoldsEachDestinationOncePerRemoteMethod) {
    MonitoredRoot root;
    Lists l;
    struct Add {
        std::uint32_t method;
        const char16_t* destination;
    } adds[] = {
        {3, u"Srv.Example"}, {6, u"Srv.Example"}, {8, u"Srv.Example"}, {8, u"srv.example"}, {2, u"other"},
        {11, u"other"},      {4, u"B.Example"},   {9, u"B.example"},   {10, u"x"},          {1, u"x"}};
    for (const Add& a : adds)
        ASSERT_EQ(ulAdd1AddrToExpandedList(u"m1@2", l.work, QXmta_kSrcTo, a.method, a.destination, l.jobs),
                  0u);
    auto jobs = l.Jobs();
    ASSERT_EQ(jobs.size(), 4u);
    // The add with method 3 left nothing, so method 6 opens the list. The second add with method
    // 8, "srv.example", has the key and method of an entry already there and is dropped, which is
    // why the first spelling remains as the destination.
    EXPECT_EQ(jobs[0], std::make_tuple(std::u16string(u"srv.example"), std::u16string(u"Srv.Example"), 6u));
    EXPECT_EQ(jobs[1], std::make_tuple(std::u16string(u"srv.example"), std::u16string(u"Srv.Example"), 8u));
    EXPECT_EQ(jobs[2], std::make_tuple(std::u16string(u"b.example"), std::u16string(u"B.Example"), 4u));
    EXPECT_EQ(jobs[3], std::make_tuple(std::u16string(u"b.example"), std::u16string(u"B.example"), 9u));
    // The agent finds its entries by the key at offset 0.
    EXPECT_NE(QXmta_pvListFindFirst(l.jobs, u"srv.example"), nullptr);
    // All ten adds name the same recipient, so the working list has one element however many jobs
    // came of them.
    EXPECT_EQ(l.Elements().size(), 1u);
}

TEST(ExpandedLists, DestinationLongerThanTheJobFieldIsRefusedNotCut) {
    MonitoredRoot root;
    Lists l;
    // 256 characters and the terminator fill the 514 bytes of the field exactly; one more
    // character must be refused, since a shortened name would be a different destination.
    std::u16string fits(256, u'd');
    std::u16string too_long(257, u'd');
    EXPECT_EQ(AddJobList(8, fits.c_str(), l.jobs), 0u);
    EXPECT_EQ(AddJobList(4, too_long.c_str(), l.jobs), 54152u);
    EXPECT_EQ(ulAdd1AddrToExpandedList(u"m1@2", l.work, QXmta_kSrcTo, 8, too_long.c_str(), l.jobs), 54152u);
    auto jobs = l.Jobs();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(std::get<1>(jobs[0]), fits);
    auto events = root.Events();
    // Two refused calls leave two events, and the last one carries the name of the outer function.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_NE(events.back().find("ulAdd1AddrToExpandedList, rc=54152"), std::string::npos) << events.back();
}

TEST(ExpandedLists, AnAddressThatGivesNoKeyIsReportedWith54152) {
    MonitoredRoot root;
    Lists l;
    // 521 characters, the other extreme to the empty address: both must fail with the same code
    // and leave the working list empty.
    std::u16string too_long = u"m" + std::u16string(520, u'1');
    for (const std::u16string& a : {std::u16string(), too_long})
        EXPECT_EQ(ulAdd1AddrToExpandedList(a.c_str(), l.work, QXmta_kSrcTo, 1, nullptr, nullptr), 54152u);
    EXPECT_TRUE(l.Elements().empty());
    auto events = root.Events();
    ASSERT_EQ(events.size(), 2u);
    // The first event belongs to the empty address, so nothing stands before the comma.
    EXPECT_NE(events[0].find("ulAdd1AddrToExpandedList, rc=54152, QXmta_pvListAddNode(,1)"),
              std::string::npos)
        << events[0];
}

// The broadcast check of a stored message.
class OrigLists : public ::testing::Test {
  protected:
    OrigLists() {
        qx::transfer::SetAddressServices(&addresses);
        qx::transfer::SetMsgLibrary(&store);
        // Naming the folder creates it without messages. A check of an unknown message then gets
        // past the folder and fails at opening the message.
        store.folders[u"F1.cust.q"];
    }
    ~OrigLists() override {
        // Both services are taken out before the fakes they point to are destroyed as members.
        qx::transfer::SetMsgLibrary(nullptr);
        qx::transfer::SetAddressServices(nullptr);
    }
    std::uint32_t Check(const char16_t* name) {
        return qx::transfer::KWaddressInOrigTOCCBCCList(nullptr, u"F1.cust.q", name);
    }
    MonitoredRoot root;
    FakeAddresses addresses;
    FakeMsgLibrary store;
};

TEST_F(OrigLists, FirstBroadcastOfToThenCcThenBcc) {
    struct Case {
        const char* what;
        // Maps a list kind to its addresses: 0 is To, 1 is CC and 7 is BCC. The leading "n" marks
        // a network broadcast, with the result 0, and "o" a location broadcast, with the result 1.
        std::map<std::uint32_t, std::vector<std::u16string>> lists;
        std::uint32_t expected;
    } cases[] = {
        {"o in BCC only", {{0, {u"m1@1", u"b@1"}}, {7, {u"o@3"}}}, 1},
        {"n in CC, o in To", {{1, {u"n@2"}}, {0, {u"m1@1", u"o@2"}}}, 1},
        {"n in To before o", {{0, {u"n@2", u"o@2"}}}, 0},
        {"n in BCC, CC empty", {{0, {u"m1@1"}}, {1, {}}, {7, {u"n@4"}}}, 0},
        {"none at all", {{0, {u"m1@1", u"z@1", u"b@1"}}, {1, {u"c5@1"}}}, 55507},
        {"no lists", {}, 55507},
        {"only other kinds", {{2, {u"n@1"}}, {3, {u"o@1"}}}, 55507},
    };
    int i = 0;
    for (const Case& c : cases) {
        // Each case gets its own message, "m1", "m2" and so on, so no lists carry over.
        std::u16string name = u"m" + qx::text::FormatUInt(++i);
        store.folders[u"F1.cust.q"][name].lists = c.lists;
        EXPECT_EQ(Check(name.c_str()), c.expected) << c.what;
        EXPECT_EQ(store.open_handles, 0) << c.what;
        EXPECT_EQ(store.last_env.flags, 0x10u);
    }
    // Finding no broadcast, 55507, is an ordinary answer and must not be reported as an event.
    EXPECT_TRUE(root.Events().empty());
}

TEST_F(OrigLists, FailuresAreReportedGive54154AndCloseWhatWasOpened) {
    store.folders[u"F1.cust.q"][u"m1"].lists = {{0, {u"n@1"}}};
    store.folders[u"F1.cust.q"][u"nohdr"].has_header = false;
    struct Case {
        const char16_t* name;
        const char* fail;
        const char* step;
    } cases[] = {
        {u"m1", "OpenFolder", "QXmsg_OpenFolder"},         {u"m1", "OpenMessage", "QXmsg_OpenMessage"},
        {u"nohdr", nullptr, "QXmsg_GetNextPart"},          {u"m1", "OpenPart", "QXmsg_OpenPart"},
        {u"m1", "GetAddressList", "QXmsg_GetAddressList"}, {u"gone", nullptr, "QXmsg_OpenMessage"},
    };
    for (const Case& c : cases) {
        store.fail.clear();
        // The injected code must differ from 55328, which the check takes as an empty list and not
        // as a failure.
        if (c.fail != nullptr) store.fail[c.fail] = 55330;
        EXPECT_EQ(Check(c.name), 54154u) << c.step;
        EXPECT_EQ(store.open_handles, 0) << c.step;
        auto events = root.Events();
        ASSERT_FALSE(events.empty());
        // The number after "rc=" is left open, because the cases without an injected failure bring
        // a code of their own.
        EXPECT_NE(events.back().find("KWaddressInOrigTOCCBCCList, rc="), std::string::npos);
        EXPECT_NE(events.back().find(std::string(c.step) + "(F1.cust.q "), std::string::npos)
            << events.back();
    }
    // The message is closed without discarding.
    store.fail.clear();
    // Drops the calls of the failing rounds, so the two searches below see only those of the one
    // successful check.
    store.calls.clear();
    EXPECT_EQ(Check(u"m1"), 0u);
    EXPECT_NE(std::find(store.calls.begin(), store.calls.end(), "CloseMessage"), store.calls.end());
    EXPECT_EQ(std::find(store.calls.begin(), store.calls.end(), "CloseMessageDiscard"), store.calls.end());
}

}  // namespace
