// The in-process directory over the recording back end: which slots each
// operation fills, what never reaches the back end, the binds, options, error
// detail, results and the life of the front end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "directory/local/local_result.h"
#include "directory/local/local_test_support.h"
#include "directory/local/qxdirlocal.h"
#include "directory/protocol/backends/bei_entry.h"
#include "directory/protocol/controls/ldap_control.h"
#include "directory/protocol/controls/ldap_control_list.h"

namespace {

using Mod = CQXDirLocal::LDAPMod;

// Folds the last result into one "code|matched|text" string, so that a single comparison covers
// all three parts. Both pointers must be set by the call, since appending a null char* to a
// std::string is undefined; an absent part therefore has to arrive as an empty string, as in
// "0||".
std::string Detail(CQXDirLocal& d) {
    char* matched = nullptr;
    char* text = nullptr;
    int code = d.Get_Error_Detail(&matched, &text);
    return std::to_string(code) + "|" + matched + "|" + text;
}

// Returns copies in the order recorded, so they stay valid after the front end and its recorder
// are gone. With no recorder the list is empty too, which is why OperationsFillTheirSlots asserts
// the recorder before it counts calls.
std::vector<RecordedCall> CallsOf(const std::string& op) {
    std::vector<RecordedCall> out;
    if (RecordingBackEnd* rec = LocalFixture::Recorder())
        for (const RecordedCall& c : rec->Calls())
            if (c.op == op) out.push_back(c);
    return out;
}

class DirLocal : public LocalFixture {};

// Runs each operation once with distinct arguments, then checks the slots the back end saw. Two of
// them come from Run and the rest from the operation's own fill: Search sets nine (5 to 13), and
// with 28 and 29 that makes eleven.
TEST_F(DirLocal, OperationsFillTheirSlots) {
    CQXDirLocal d;
    ASSERT_NE(Recorder(), nullptr);
    char v1[] = "x", type[] = "cn";
    char* vals[] = {v1, nullptr};
    // Both the value array and the modification array end with a null pointer; neither carries a
    // count.
    Mod m{0, type, {vals}};
    Mod* mods[] = {&m, nullptr};
    char a1[] = "cn";
    char* attrs[] = {a1, nullptr};
    CQXDirLocal::CSearchResult* res = nullptr;
    EXPECT_EQ(d.Bind("cn=a,o=quorvane", 128, "pw", nullptr, nullptr), 0);
    EXPECT_EQ(d.Add("cn=a,o=quorvane", mods, nullptr, nullptr, 7), 0);
    EXPECT_EQ(d.Modify("cn=a,o=quorvane", mods, nullptr, nullptr, 0), 0);
    EXPECT_EQ(d.Delete("cn=a,o=quorvane", nullptr, nullptr, 0), 0);
    EXPECT_EQ(d.Search("o=quorvane", 2, 0, "(cn=a*)", attrs, 0, nullptr, nullptr, 9, 8, &res), 0);
    // Search releases its result to the caller, so each test that asks for one deletes it.
    delete res;
    EXPECT_EQ(d.Unbind(nullptr, nullptr), 0);
    struct Case {
        const char* op;
        std::vector<int> slots;
    } const cases[] = {
        {"bind", {0, 1, 2, 28, 29}},
        {"add", {17, 28, 29, 32}},
        {"modify", {0, 14, 28, 29, 32}},
        {"delete", {0, 28, 29, 32}},
        {"search", {5, 6, 7, 8, 9, 10, 11, 12, 13, 28, 29}},
        {"unbind", {28, 29}},
    };
    // Unbind has an empty fill, so its row shows what Run adds by itself. A slot set to a null
    // pointer counts as filled: no operation here passes controls, yet both slots are listed for
    // each.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.op);
        auto calls = CallsOf(c.op);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].slots, c.slots);
        EXPECT_EQ(calls[0].backend_base, "o=quorvane");
        EXPECT_EQ(calls[0].client_address, "127.0.0.1");
    }
    auto search = CallsOf("search")[0];
    EXPECT_EQ(search.search_base, "o=quorvane");
    EXPECT_EQ(search.scope, 2);
    EXPECT_EQ(search.time_limit, 9);
    EXPECT_EQ(search.size_limit, 8);
    EXPECT_EQ(search.filter_text, "(cn=a*)");
    // 0xA4 is the LDAP tag of a substring filter: context class 0x80, constructed 0x20, choice 4.
    // The star after "a" makes it one; "(cn=*)" would be a presence filter with another tag.
    EXPECT_EQ(search.filter_choice, 0xA4u);
    EXPECT_EQ(search.attrs, std::vector<std::string>{"cn"});
    auto bind = CallsOf("bind")[0];
    EXPECT_EQ(bind.dn, "cn=a,o=quorvane");
    EXPECT_EQ(bind.method, 128);
    EXPECT_EQ(bind.credentials, "pw");
    auto add = CallsOf("add")[0];
    EXPECT_EQ(add.entry_dn, "cn=a,o=quorvane");
    // The modifications carry only "x". The value "a" comes from the first component of the DN and
    // joins the attribute of the same type on the way to the back end.
    EXPECT_EQ(add.entry_attrs, (std::vector<std::string>{"cn=a", "cn=x"}));
}

// Collects the return code and the last result of six calls that are settled before the back end,
// then checks that nothing was recorded. The calls share one connection, so their order matters: a
// call that leaves the last result alone shows the one before it.
TEST_F(DirLocal, RequestsThatNeverReachTheBackEnd) {
    CQXDirLocal d;
    char* empty_attrs[] = {nullptr};
    CQXDirLocal::CSearchResult* res = nullptr;
    struct Case {
        const char* name;
        int rc;
        std::string detail;  // the last result after the call
    };
    std::vector<Case> got;
    // Elements of a braced list are evaluated from left to right, so Detail reads the last result
    // after the bind has stored it. As plain function arguments the two calls would have no fixed
    // order.
    got.push_back({"anonymous bind", d.Bind("", 128, nullptr, nullptr, nullptr), Detail(d)});
    got.push_back({"null DN bind", d.Bind(nullptr, 128, "pw", nullptr, nullptr), Detail(d)});
    got.push_back(
        {"DN with null password", d.Bind("cn=a,o=quorvane", 128, nullptr, nullptr, nullptr), Detail(d)});
    got.push_back(
        {"DN with empty password", d.Bind("cn=a,o=quorvane", 128, "", nullptr, nullptr), Detail(d)});
    // Add gives up when the modifications do not convert, before Run and without storing a result.
    // Its own code is 1, while the detail is still the 49 of the bind before it.
    got.push_back(
        {"add with no modifications", d.Add("cn=a,o=quorvane", nullptr, nullptr, nullptr, 0), Detail(d)});
    // Search returns -1 straight from the filter conversion, so here too the stored 49 survives.
    got.push_back({"unbalanced filter",
                   d.Search("o=quorvane", 2, 0, "(cn=a", nullptr, 0, nullptr, nullptr, 0, 0, &res),
                   Detail(d)});
    EXPECT_EQ(res, nullptr);  // no result object for a filter that does not parse
    struct Want {
        int rc;
        const char* detail;
    } const want[] = {
        {0, "0||anonymous bind"}, {0, "0||anonymous bind"}, {49, "49||54733,0,,,#"},
        {49, "49||54733,0,,,#"},  {1, "49||54733,0,,,#"},  // the last result stays
        {-1, "49||54733,0,,,#"},
    };
    // Must hold before the loop, which uses one index for both lists; a case added to only one of
    // them stops here.
    ASSERT_EQ(got.size(), std::size(want));
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(got[i].name);
        EXPECT_EQ(got[i].rc, want[i].rc);
        EXPECT_EQ(got[i].detail, want[i].detail);
    }
    EXPECT_TRUE(CallsOf("bind").empty());
    EXPECT_TRUE(CallsOf("add").empty());
    EXPECT_TRUE(CallsOf("search").empty());
    // An empty attribute array reaches the back end as no list.
    ASSERT_EQ(d.Search("o=quorvane", 0, 0, "cn=*", empty_attrs, 0, nullptr, nullptr, 0, 0, &res), 0);
    delete res;
    auto calls = CallsOf("search");
    // Exactly one search is recorded, the one with the empty attribute array; the unbalanced
    // filter before it left no record.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_FALSE(calls[0].attrs_given);
}

// The switches belong to the front end, not to the connection, and Bind reads them at each call,
// so changing them after "d" was made still takes effect.
TEST_F(DirLocal, BindSwitchesOfTheServerState) {
    CQXDirLocal d;
    clLocalFrontEnd* fe = QXDirLocal_FrontEnd();
    fe->State().anonymous_bind_allowed = 0;
    EXPECT_EQ(d.Bind("", 128, nullptr, nullptr, nullptr), 2);
    EXPECT_EQ(Detail(d), "2||Authentication required");
    // Only a bind with a DN gets as far as this switch. An empty DN is decided by the anonymous
    // switch and returns earlier, so the two refusals can be told apart by their codes, 2 and 7.
    fe->State().simple_bind_allowed = 0;
    EXPECT_EQ(d.Bind("cn=a,o=quorvane", 128, "pw", nullptr, nullptr), 7);
    EXPECT_EQ(Detail(d), "7||Authentication not implemented");
    EXPECT_TRUE(CallsOf("bind").empty());
}

// Sets canned answers of code, matched DN, text and whether to throw, and follows them to the
// return value and to Get_Error_Detail.
TEST_F(DirLocal, BackEndAnswersBecomeTheLastResult) {
    CQXDirLocal d;
    Recorder()->SetAnswer("search", {32, "o=quorvane", "no such object", false});
    Recorder()->SetAnswer("delete", {50, "", "insufficient access", false});
    CQXDirLocal::CSearchResult* res = nullptr;
    EXPECT_EQ(d.Search("cn=x,o=quorvane", 0, 0, "(objectclass=*)", nullptr, 0, nullptr, nullptr, 0, 0, &res),
              32);
    ASSERT_NE(res, nullptr);  // a failed search still hands its result over
    EXPECT_EQ(res->GetEntryCount(), 0);
    EXPECT_EQ(res->GetFirstEntry(), nullptr);
    delete res;
    EXPECT_EQ(Detail(d), "32|o=quorvane|no such object");
    CQXldpControlList* resp = nullptr;
    EXPECT_EQ(d.Delete("cn=x,o=quorvane", nullptr, &resp, 0), 50);
    EXPECT_EQ(resp, nullptr);  // no response controls sent: the pointer stays as set
    EXPECT_EQ(Detail(d), "50||insufficient access");
    // An exception that gets as far as Modify is turned into 1 by Caught, provided the trace
    // settings do not ask for it to be thrown again.
    Recorder()->SetAnswer("modify", {0, "", "", true});  // throws
    char type[] = "cn";
    char* no_vals[] = {nullptr};
    Mod m{2, type, {no_vals}};
    Mod* mods[] = {&m, nullptr};
    EXPECT_EQ(d.Modify("cn=x,o=quorvane", mods, nullptr, nullptr, 0), 1);
}

// Checks that the walk and the index give the same 300 entries in the same order, and what both
// return beyond the ends.
TEST_F(DirLocal, SearchEntriesInTheOrderSent) {
    CQXDirLocal d;
    Recorder()->SetSearchEntries(300);
    CQXDirLocal::CSearchResult* res = nullptr;
    ASSERT_EQ(d.Search("o=quorvane", 2, 0, "(cn=*)", nullptr, 0, nullptr, nullptr, 0, 0, &res), 0);
    ASSERT_NE(res, nullptr);
    ASSERT_EQ(res->GetEntryCount(), 300);
    std::vector<std::string> walked;
    // The DN is copied into a string at each step because the result has a single entry view:
    // GetNextEntry points that same object at another entry, so a kept pointer would not go on
    // showing the earlier one.
    for (auto* e = res->GetFirstEntry(); e; e = res->GetNextEntry()) walked.push_back(e->GetDN());
    ASSERT_EQ(walked.size(), 300u);
    for (int i = 0; i < 300; ++i) EXPECT_EQ(res->GetEntry(i)->GetDN(), walked[static_cast<std::size_t>(i)]);
    EXPECT_EQ(res->GetEntry(-1), nullptr);
    EXPECT_EQ(res->GetEntry(300), nullptr);
    // The walk ran off its end above and stays there; the reads by index in between do not start
    // it again.
    EXPECT_EQ(res->GetNextEntry(), nullptr);
    ASSERT_NE(res->GetFirstEntry(), nullptr);  // first starts over
    EXPECT_EQ(std::string(res->GetFirstEntry()->GetDN()), walked[0]);
    delete res;
}

// Builds a result by hand, without a back end, to check the attribute and value views alone.
TEST_F(DirLocal, ViewsOverAttributesAndValues) {
    clLocalSearchResult res;
    // Adding the entry to "res" hands it over, and "res" ends it with entry_destroy at the close
    // of the test. The entry and its DN are therefore allocated on the heap, and the test must not
    // free them itself.
    SdEntry* e = static_cast<SdEntry*>(calloc(1, sizeof(SdEntry)));
    e->dn = strdup("cn=a,o=x");
    char v0[] = "one", v1[] = "two", v2[] = "three";
    // The lengths leave out the terminating zero: "three" has length 5 in an array of 6
    // characters.
    berval b0{3, v0}, b1{3, v1}, b2{5, v2};
    berval* three[] = {&b0, &b1, &b2, nullptr};
    berval* one[] = {&b0, nullptr};
    entry_merge_attr(e, "cn", three);
    entry_merge_attr(e, "sn", one);
    res.Add(e);
    CQXDirLocal::CSearchEntry* entry = res.GetEntry(0);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->GetAttrCount(), 2);
    // With two attributes the valid indexes are 0 and 1, so 2 is the first one past the end; like
    // a negative index it gives null.
    EXPECT_EQ(entry->GetAttr(2), nullptr);
    EXPECT_EQ(entry->GetAttr(-1), nullptr);
    CQXDirLocal::CSearchAttr* cn = entry->GetAttr(0);
    ASSERT_NE(cn, nullptr);
    EXPECT_STREQ(cn->GetType(), "cn");
    EXPECT_EQ(cn->GetValueCount(), 3);
    EXPECT_STREQ(cn->GetValue(2), "three");
    EXPECT_EQ(cn->GetValue(3), nullptr);
    // Values are read both by index and by walk. The walk starts with GetFirstValue, and after the
    // third value GetNextValue gives null.
    EXPECT_STREQ(cn->GetFirstValue(), "one");
    EXPECT_STREQ(cn->GetNextValue(), "two");
    EXPECT_STREQ(cn->GetNextValue(), "three");
    EXPECT_EQ(cn->GetNextValue(), nullptr);
    // The entry has one attribute view, the object "cn" already points to. The checks through "cn"
    // are finished by now, because GetNextAttr below turns the same view to "sn".
    EXPECT_STREQ(entry->GetFirstAttr()->GetType(), "cn");
    EXPECT_STREQ(entry->GetNextAttr()->GetType(), "sn");
    EXPECT_EQ(entry->GetNextAttr(), nullptr);
}

// Reads defaults, changes two options and tries an unknown one, checking that each call leaves its
// own last result.
TEST_F(DirLocal, OptionsOfTheConnection) {
    CQXDirLocal d;
    // Starting from -1, which none of the expected values equals, shows that Get_Option wrote the
    // value.
    int v = -1;
    EXPECT_EQ(d.Get_Option(17, &v), 0);
    EXPECT_EQ(v, 2);
    EXPECT_EQ(d.Get_Option(16, &v), 0);
    EXPECT_EQ(v, 5);
    EXPECT_EQ(d.Get_Option(8, &v), 0);
    EXPECT_EQ(v, 1);
    int fifty = 50;
    EXPECT_EQ(d.Set_Option(3, &fifty), 0);
    EXPECT_EQ(d.Get_Option(3, &v), 0);
    EXPECT_EQ(v, 50);
    EXPECT_EQ(d.Get_Option(3, &v), 0);  // reading changes nothing
    EXPECT_EQ(v, 50);
    // A null value pointer is accepted for option 8 and means 0, whereas option 3 above takes a
    // pointer to an int.
    EXPECT_EQ(d.Set_Option(8, nullptr), 0);
    EXPECT_EQ(d.Get_Option(8, &v), 0);
    EXPECT_EQ(v, 0);
    // An option that is not known gives 89 both as return value and as last result, with no text.
    EXPECT_EQ(d.Set_Option(99, &fifty), 89);
    EXPECT_EQ(Detail(d), "89||");
    EXPECT_EQ(d.Get_Option(99, &v), 89);
    EXPECT_EQ(d.Get_Option(17, &v), 0);  // every call resets the last result
    EXPECT_EQ(Detail(d), "0||");
}

// Follows the reference count: two Initialize calls make it 2, the first Shutdown leaves 1 and the
// same front end, the second brings 0 and closes it. A further Shutdown must not take the count
// below 0, or the next object would not bring the front end up again.
TEST_F(DirLocal, FrontEndLivesWhileReferenced) {
    CQXDirLocal::Initialize();
    CQXDirLocal::Initialize();
    clLocalFrontEnd* first = QXDirLocal_FrontEnd();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->Started());
    CQXDirLocal::Shutdown();
    EXPECT_EQ(QXDirLocal_FrontEnd(), first);
    CQXDirLocal::Shutdown();
    EXPECT_EQ(QXDirLocal_FrontEnd(), nullptr);
    CQXDirLocal::Shutdown();  // one too many does nothing
    EXPECT_EQ(QXDirLocal_RefCount(), 0);
    {
        // The constructor takes a reference of its own, so an object works without Initialize.
        CQXDirLocal d;
        EXPECT_NE(QXDirLocal_FrontEnd(), nullptr);
    }
    EXPECT_EQ(QXDirLocal_FrontEnd(), nullptr);  // closed after the last object
    CQXDirLocal again;
    ASSERT_NE(QXDirLocal_FrontEnd(), nullptr);  // and made again by the next
    EXPECT_EQ(again.Bind("cn=a,o=quorvane", 128, "pw", nullptr, nullptr), 0);
}

// Answers every search with its two entries and one response control, and
// every bind with the control alone.
class ControlsBackEnd final : public clBackEnd {
  public:
    using clBackEnd::clBackEnd;
    // The bind is answered through the same SendSearchResult as a search, so code, text and
    // control reach the connection by one path.
    int iBind(clLdapRequest* r) override { return Answer(r, 0); }
    int iUnbind(clLdapRequest*) override { return 0; }
    // 53 is LDAP's unwillingToPerform; the operations these tests do not use return it without
    // sending an answer.
    int iCompare(clLdapRequest*) override { return 53; }
    int iSearch(clLdapRequest* r) override {
        // "b" is sent before "a" on purpose of order: a result that sorted its entries would swap
        // them and fail the test.
        for (const char* dn : {"cn=b,o=quorvane", "cn=a,o=quorvane"}) {
            clBeiEntry entry;
            entry.Create(nullptr);
            entry.ptAddDn(dn);
            // Skipping the three characters of "cn=" leaves the whole rest of the DN as the value,
            // so the second entry has "a,o=quorvane" and not just "a".
            entry.ptAddStr("cn", dn + 3, 1);
            // The search result takes the entry and marks it kept, so the Release that follows
            // does not free what the caller reads later. Releasing first would leave nothing to
            // send.
            r->SendEntry(entry);
            entry.Release();
        }
        return Answer(r, 0);
    }
    int iModify(clLdapRequest*) override { return 53; }
    int iModRDN(clLdapRequest*) override { return 53; }
    int iAdd(clLdapRequest*) override { return 53; }
    int iDelete(clLdapRequest*) override { return 53; }
    int iAbandon(clLdapRequest*) override { return 53; }
    int Init(clLdapRequest*) override { return 0; }
    int Config(clLdapRequest*) override { return 0; }
    int Close(clLdapRequest*) override { return 0; }

  private:
    // The control and its strings live on this stack frame, and the test reads the OID after the
    // bind has returned, so the receiver has to copy them before SendSearchResult comes back. The
    // array ends with a null pointer.
    static int Answer(clLdapRequest* r, int code) {
        char oid[] = "1.2.840.113556.1.4.9999";
        char value[] = "v";
        LDAPControl control{oid, {1, value}, 0};
        LDAPControl* controls[] = {&control, nullptr};
        r->SendSearchResult(code, "", "with a control", 2, controls);
        return code;
    }
};

clBackEnd* WithControls(SdBackend* record) {
    return new ControlsBackEnd(record);
}

TEST_F(DirLocal, ResponseControlsAndEntriesOfTheBackEnd) {
    // Has to come before "d": constructing the first object brings up the front end, and with it
    // the back end from the factory set at that moment.
    SetBackEndFactory(WithControls);
    CQXDirLocal d;
    CQXldpControlList* resp = new CQXldpControlList();  // a list already there is replaced
    EXPECT_EQ(d.Bind("cn=a,o=quorvane", 128, "pw", nullptr, &resp), 0);
    ASSERT_NE(resp, nullptr);
    ASSERT_EQ(resp->Count(), 1);
    EXPECT_STREQ(resp->Get(0)->GetOid(), "1.2.840.113556.1.4.9999");
    EXPECT_EQ(Detail(d), "0||with a control");
    CQXDirLocal::CSearchResult* res = nullptr;
    // The list from the bind is passed in again. The count of 1 below shows that the search
    // replaced it; adding to it would have made 2.
    EXPECT_EQ(d.Search("o=quorvane", 2, 0, "(cn=*)", nullptr, 0, nullptr, &resp, 0, 0, &res), 0);
    ASSERT_NE(res, nullptr);
    ASSERT_EQ(res->GetEntryCount(), 2);  // in the order sent, with their attributes
    EXPECT_STREQ(res->GetEntry(0)->GetDN(), "cn=b,o=quorvane");
    EXPECT_STREQ(res->GetEntry(1)->GetDN(), "cn=a,o=quorvane");
    EXPECT_STREQ(res->GetEntry(1)->GetAttr(0)->GetValue(0), "a,o=quorvane");
    delete res;
    ASSERT_NE(resp, nullptr);
    EXPECT_EQ(resp->Count(), 1);
    // The caller owns the response list and deletes it.
    delete resp;
    // Without a pointer for them the controls are dropped.
    EXPECT_EQ(d.Bind("cn=a,o=quorvane", 128, "pw", nullptr, nullptr), 0);
}

// Delivers a real back end whose Init reports 1, in contrast to NoBackEnd, where there is no
// object to initialize at all.
clBackEnd* FailingInit(SdBackend* record) {
    auto* rec = new RecordingBackEnd(record);
    rec->SetInitResult(1);
    return rec;
}

clBackEnd* NoBackEnd(SdBackend*) {
    return nullptr;
}

// Four ways for the back end not to come up, which callers must see as the same thing: code 1 with
// the kLocalBackendFailed text.
TEST_F(DirLocal, BackEndNotAvailable) {
    struct Case {
        const char* name;
        clBackEndFactory factory;
        const char16_t* config_dll;  // none: the default library
    } const cases[] = {
        {"Init returns 1", FailingInit, nullptr},
        {"no back-end object", NoBackEnd, nullptr},
        {"configuration library missing", RecordingBackEndFactory, u"NOSUCHCONF"},
        {"configuration library with a path", RecordingBackEndFactory, u"../lib/QXLDAPCONF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Factory, library name and registry value are in place before "d" is constructed, as that
        // is when the front end starts.
        SetBackEndFactory(c.factory);
        srv_ResetConfigDllName();
        if (c.config_dll) {
            ASSERT_TRUE(qx::reg::SetString(u"HKEY_LOCAL_MACHINE\\SOFTWARE\\DRAVIK\\KTRZ\\QXDIRSRV",
                                           u"ConfigDll", c.config_dll)
                            .ok());
        }
        {
            // The inner block ends the life of "d", and with the last reference the front end
            // closes, so the next case starts a new one under its own settings.
            CQXDirLocal d;
            char type[] = "cn";
            char v[] = "x";
            char* vals[] = {v, nullptr};
            Mod m{0, type, {vals}};
            Mod* mods[] = {&m, nullptr};
            CQXDirLocal::CSearchResult* res = nullptr;
            const std::string failed = std::string("1||") + kLocalBackendFailed;
            // Bind finds out by itself that the front end has not started; the other operations
            // learn it through Run.
            EXPECT_EQ(d.Bind("cn=a,o=quorvane", 128, "pw", nullptr, nullptr), 1);
            EXPECT_EQ(Detail(d), failed);
            EXPECT_EQ(d.Add("cn=a,o=quorvane", mods, nullptr, nullptr, 0), 1);
            EXPECT_EQ(Detail(d), failed);
            EXPECT_EQ(d.Modify("cn=a,o=quorvane", mods, nullptr, nullptr, 0), 1);
            EXPECT_EQ(d.Delete("cn=a,o=quorvane", nullptr, nullptr, 0), 1);
            EXPECT_EQ(d.Search("o=quorvane", 2, 0, "(cn=*)", nullptr, 0, nullptr, nullptr, 0, 0, &res), 1);
            // Deleting is right whether Search handed over an empty result or left the pointer
            // null.
            delete res;
            EXPECT_EQ(d.Unbind(nullptr, nullptr), 1);
            EXPECT_EQ(Detail(d), failed);
        }
        // The removal is the left operand, so it runs for each case; its failure is accepted where
        // the case had set no value.
        ASSERT_TRUE(
            qx::reg::DeleteValue(u"HKEY_LOCAL_MACHINE\\SOFTWARE\\DRAVIK\\KTRZ\\QXDIRSRV", u"ConfigDll")
                .ok() ||
            !c.config_dll);
    }
}

// Eight threads, each with its own object, share one front end and back end while they search and
// modify.
TEST_F(DirLocal, ObjectsOnEightThreads) {
    // This reference keeps the front end, and the recorder settings below, alive while the
    // threads' objects come and go. Without it the count could drop to 0 between two threads, and
    // the next object would get a new recorder without the 20 entries.
    CQXDirLocal::Initialize();
    Recorder()->SetSearchEntries(20);
    // Turns off the keeping of 8 x 50 x 2 = 800 calls that this test does not look at.
    Recorder()->SetKeepCalls(false);
    std::vector<int> counts(8, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // "t" is captured by value because the loop goes on changing it. Each thread writes only
        // its own element of "counts", which is not resized, so no lock is needed; the main thread
        // reads it after the joins.
        threads.emplace_back([t, &counts] {
            CQXDirLocal d;
            char type[] = "description";
            char v[] = "x";
            char* vals[] = {v, nullptr};
            Mod m{2, type, {vals}};
            Mod* mods[] = {&m, nullptr};
            for (int i = 0; i < 50; ++i) {
                CQXDirLocal::CSearchResult* res = nullptr;
                if (d.Search("o=quorvane", 2, 0, "(cn=*)", nullptr, 0, nullptr, nullptr, 0, 0, &res) == 0 &&
                    res) {
                    counts[static_cast<std::size_t>(t)] += res->GetEntryCount();
                }
                delete res;
                d.Modify("cn=a,o=quorvane", mods, nullptr, nullptr, 0);
            }
        });
    }
    for (auto& th : threads) th.join();
    // 50 searches of 20 entries give 1000 for each thread; one failed search would lower the sum.
    for (int c : counts) EXPECT_EQ(c, 50 * 20);
    CQXDirLocal::Shutdown();
}

}  // namespace
