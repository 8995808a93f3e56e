// CQXBeOcREG and the synchronisation control task on a small schema map and a fresh registry.
#include "directory/objectclass/registry/oc_reg.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>

#include "directory/backend/error_str.h"
#include "directory/backend/schemamap/schema_map_test_util.h"
#include "directory/objectclass/generic/generic_fixture.h"
#include "directory/objectclass/generic/oc_search_seam.h"
#include "directory/objectclass/oc_factory.h"
#include "directory/objectclass/oc_test_util.h"
#include "directory/objectclass/registry/reg_key.h"
#include "directory/protocol/backends/bei_entry.h"
#include "directory/protocol/backends/bei_filter.h"
#include "directory/protocol/backends/ldap_request.h"
#include "directory/shareddata/qxldpshareddata.h"
#include "platform/text/text.h"
#include "platform/win/registry.h"
#include "tests/support/temp_root.h"

namespace {

using qx::test::CtxOf;
using qx::test::FakeUser;
using qx::test::Nodes;

// A schema column such as "KTRZ\T\Idle Timeout" resolves to the value "Idle Timeout" under this
// key: the base key, then the column up to its last backslash. Tests write and read here directly,
// so they check what the handler stored without going through its own read path.
constexpr char16_t kT[] = u"HKEY_LOCAL_MACHINE\\SOFTWARE\\DRAVIK\\KTRZ\\T";
constexpr char16_t kSync[] = u"HKEY_LOCAL_MACHINE\\SOFTWARE\\DRAVIK\\KTRZ\\Sync";

// Builds schema text with one line group for each class number from 0 to 117. Only 51, 55 and 117
// are registry-backed (kind=4); the others are kind=0 fillers with no attributes.
std::string Source() {
    std::string s = "table 147 \"SOFTWARE\\Dravik\\KTRZ\\QXDIRSRV\"\n";
    for (int i = 0; i <= 117; ++i) {
        if (i == 51) {
            // Two attributes differ from the rest on purpose. "secret" has rights 00F0 where the
            // others have 08FF, which the rights test relies on. "attop" has a column without a
            // backslash, so its value lies directly in the base key and not in a subkey.
            s += "class 51 SETTINGS kind=4 rights=08FF\n"
                 "attr settingsid table=147 column=\"KTRZ\\T\\Id\" rights=08FF\n"
                 "attr ldapplainon table=147 column=\"KTRZ\\T\\Plain\" rights=08FF\n"
                 "attr ldapsslon table=147 column=\"KTRZ\\T\\Ssl\" rights=08FF\n"
                 "attr ldapsuffix table=147 column=\"KTRZ\\T\\Suffix\" rights=08FF\n"
                 "attr idletimeout table=147 column=\"KTRZ\\T\\Idle Timeout\" rights=08FF\n"
                 "attr secret table=147 column=\"KTRZ\\T\\Secret\" rights=00F0\n"
                 "attr attop table=147 column=AtTop rights=08FF\n"
                 "attr volumenum table=147 column=\"KTRZ\\T\\volumenum\" rights=08FF\n"
                 "naming SETTINGS settingsid\n";
        } else if (i == 55) {
            // volumenum uses the same column as in class 51, so a value written through class 51
            // can be read back through class 55, which itself refuses a modify.
            s += "class 55 INFO kind=4 rights=08FF\n"
                 "attr infoid table=147 column=\"KTRZ\\T\\InfoId\" rights=08FF\n"
                 "attr volumenum table=147 column=\"KTRZ\\T\\volumenum\" rights=08FF\n"
                 "attr infoname table=147 column=\"KTRZ\\T\\Info Name\" rights=08FF\n"
                 "naming INFO infoid\n";
        } else if (i == 117) {
            // All three columns share one key, so a reset of the task state shows in Status and in
            // Job alike.
            s += "class 117 TASK kind=4 rights=08FF\n"
                 "attr taskid table=147 column=\"KTRZ\\Sync\\Id\" rights=08FF\n"
                 "attr dirsyncstatus table=147 column=\"KTRZ\\Sync\\Status\" rights=08FF\n"
                 "attr dirsyncjob table=147 column=\"KTRZ\\Sync\\Job\" rights=08FF\n"
                 "naming TASK taskid\n";
        } else {
            s += "class " + std::to_string(i) + " RES" + std::to_string(i) + " kind=0\n";
        }
    }
    return s;
}

CQXldapSchemaMap* Map() {
    return qx::test::ProgramSchemaMap(Source());
}

// A failed lookup is reported with EXPECT, because ASSERT cannot be used in a function that
// returns a value; the caller then gets null.
const tSchemaMapClass* Class(int index) {
    const tSchemaMapClass* cls = nullptr;
    EXPECT_EQ(Map()->GetClassByIndex(index, &cls), 0);
    return cls;
}

// A copy of one sent entry, kept as plain strings so that a test can look at it after the search
// has returned. An attribute that was not sent has no key in the map, which is what the count()
// checks test.
struct Sent {
    std::string dn;
    std::map<std::string, std::vector<std::string>> attrs;
};
// The send hook is a plain function with no context argument, so it finds the running test's list
// through this pointer. It is set only between SetUp and TearDown, and Record uses it without a
// null check.
std::vector<Sent>* g_sent = nullptr;

// Walks the entry's linked attributes and, for each, its linked values, keeping their order. The
// map key is made by the first value, so an attribute without values leaves no trace. Each value
// is copied up to its first NUL.
int Record(clLdapRequest*, clBeiEntry& entry) {
    Sent s;
    s.dn = entry.GetDn() ? entry.GetDn() : "";
    for (SdAttribute* a = entry.GetFirstAttr(); a; a = a->next)
        for (SdValueNode* v = a->first; v; v = v->next) s.attrs[a->type].push_back(v->value->bv_val);
    g_sent->push_back(s);
    return 0;
}

// The text handed out by GetLdapSuffix belongs to the caller, so it is copied and freed here. A
// null result reads as an empty string.
std::string SharedSuffix() {
    char* p = nullptr;
    GetLdapSuffix(&p);
    std::string out = p ? p : "";
    std::free(p);
    return out;
}

// Runs a handler against known registry values and records what it sends. A new fixture object is
// made for each test, and root_, the first member, is built before SetUp writes any value and
// destroyed after the other members.
class RegClassTest : public ::testing::Test {
  protected:
    // The starting state has exactly one listener on (Plain yes, Ssl no), so turning Plain off by
    // itself must be refused. The Id values are not written, yet searches still answer 0: the
    // naming value "1" does not depend on them.
    void SetUp() override {
        Map();
        g_sent = &sent_;
        SetOcSendEntry(&Record);
        SetOcBoundUserResolver(&qx::test::FakeResolver);
        // This base forms the tail of the expected DN, "settingsid=1,o=tarn".
        request_.SetBackendBase("o=tarn");
        admin_.admin = true;
        Set(kT, u"Plain", u"yes");
        Set(kT, u"Ssl", u"no");
        Set(kT, u"Suffix", u"o=tarn");
        Set(kT, u"Idle Timeout", u"600");
        Set(kT, u"Secret", u"s3");
        Set(u"HKEY_LOCAL_MACHINE\\SOFTWARE\\DRAVIK", u"AtTop", u"top");
        ASSERT_TRUE(qx::reg::SetMultiString(kT, u"volumenum", {u"vol1", u"vol2"}).ok());
        Set(kT, u"Info Name", u"info");
        Set(kSync, u"Status", u"0");
        Set(kSync, u"Job", u"7");
        // The shared suffix lives outside the fixture, and one test changes it, so it has to be
        // set again for each test.
        ASSERT_EQ(SetLdapSuffix("o=tarn"), 0);
    }
    // Takes the hooks out before the fixture goes, since Record would otherwise write into a list
    // that no longer exists.
    void TearDown() override {
        SetOcSendEntry(nullptr);
        SetOcBoundUserResolver(nullptr);
        g_sent = nullptr;
    }
    // A failed ASSERT leaves only this helper: the failure is recorded, but the calling test
    // carries on with its next line.
    static void Set(const char16_t* key, const char16_t* name, std::u16string_view value) {
        ASSERT_TRUE(qx::reg::SetString(key, name, value).ok());
    }
    static std::u16string Get(const char16_t* key, const char16_t* name) {
        return qx::reg::GetString(key, name).value_or(u"<none>");
    }
    template <class H = CQXBeOcREG>
    int Search(int index, SdFilter* node, std::vector<const char*> attrs = {}, FakeUser* user = nullptr) {
        // The list and the error record start empty on each call, so later checks see this search
        // alone. The handler is new each time too, which means nothing can carry over from one
        // call to the next except through the registry and shared data.
        sent_.clear();
        rec_ = CQXldpErrorStr();
        H h;
        EXPECT_EQ(h.Init(Class(index), Map(), nullptr), 0);
        clBeiFilter filter(node);
        // The list needs a null at its end, so its size is at least 1, and only a size above 1
        // means that names were asked for. Without names, null is passed, which asks for all
        // attributes.
        attrs.push_back(nullptr);
        // Starts at -1 so that a search that never sets the count fails the comparison below, even
        // when it sends nothing and answers an error.
        int count = -1;
        int rc = h.Search(&request_, CtxOf(user ? user : &admin_), -1, -1,
                          attrs.size() > 1 ? const_cast<char**>(attrs.data()) : nullptr,
                          node ? &filter : nullptr, nullptr, nullptr, nullptr, nullptr, &rec_, &count);
        EXPECT_EQ(count, static_cast<int>(sent_.size()));
        return rc;
    }
    // A modify that replaces each name's value(s).
    int Modify(int index, std::vector<std::pair<const char*, std::vector<const char*>>> mods,
               RdnPairList rdn = {{"settingsid", "1"}}, FakeUser* user = nullptr, bool with_add = false) {
        rec_ = CQXldpErrorStr();
        CQXBeOcREG h;
        EXPECT_EQ(h.Init(Class(index), Map(), nullptr), 0);
        clBeiEntry replace, add;
        replace.Create();
        // The entry's DN stays the same in every test; the test for result 32 changes only the rdn
        // argument, so that is what selects the entry.
        replace.SetDn("settingsid=1,o=tarn");
        // Each value is added by its own call under the attribute's name, so {"a", "b", "c"} gives
        // three calls for volumenum. The order of "mods" is kept, which the tests of partial
        // writes build on.
        for (const auto& [name, values] : mods)
            for (const char* v : values) replace.ptAddStr(name, v, 1);
        if (with_add) {
            add.Create();
            add.SetDn("settingsid=1,o=tarn");
            add.ptAddStr("idletimeout", "1", 1);
        }
        int rc = h.Modify(&request_, CtxOf(user ? user : &admin_), &rdn, with_add ? &add : nullptr, nullptr,
                          &replace, &rec_, 0);
        // The entries are released only after the handler is done with them. "add" is released
        // only if it was created.
        replace.Release();
        if (with_add) add.Release();
        return rc;
    }
    // Looks for a part of the text, so a code such as "60851" matches wherever it stands in the
    // record.
    bool ErrorHas(const std::string& part) const { return rec_.Text().find(part) != std::string::npos; }

    qx::testing::TempRoot root_;
    qx::test::TraceCapture trace_;
    clLdapRequest request_;
    CQXldpErrorStr rec_;
    std::vector<Sent> sent_;
    FakeUser admin_;
    Nodes n_;
};

// A result of 0 with no entry means the filter was evaluated and did not match; 87 and 16 mean it
// could not be evaluated, and then nothing may be sent. The value "11" is there to catch a
// comparison by prefix, since it begins with the entry's own "1".
TEST_F(RegClassTest, TheFilterDecidesWhetherTheOneEntryIsSent) {
    struct Case {
        const char* what;
        SdFilter* filter;
        int rc;
        std::size_t entries;
    } const kCases[] = {
        {"no filter", nullptr, 0, 1},
        {"=1", n_.Ava(kFilterEquality, "settingsid", "1"), 0, 1},
        {"present", n_.Present("settingsid"), 0, 1},
        {"=2", n_.Ava(kFilterEquality, "settingsid", "2"), 0, 0},
        {"=11", n_.Ava(kFilterEquality, "settingsid", "11"), 0, 0},
        {"and of both",
         n_.Set(kFilterAnd, {n_.Present("settingsid"), n_.Ava(kFilterEquality, "settingsid", "1")}), 0, 1},
        {"and with =2",
         n_.Set(kFilterAnd, {n_.Ava(kFilterEquality, "settingsid", "2"), n_.Present("settingsid")}), 0, 0},
        {"other attribute", n_.Ava(kFilterEquality, "idletimeout", "600"), 87, 0},
        {"other attribute present", n_.Present("ldapsuffix"), 87, 0},
        {"unknown attribute", n_.Present("nosuch"), 16, 0},
        {"or", n_.Set(kFilterOr, {n_.Present("settingsid")}), 87, 0},
        {"not", n_.Set(kFilterNot, {n_.Present("settingsid")}), 87, 0},
        {"and with an error", n_.Set(kFilterAnd, {n_.Present("settingsid"), n_.Present("secret")}), 87, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Search(51, c.filter), c.rc);
        EXPECT_EQ(sent_.size(), c.entries);
    }
    // Repeats one refused filter, because each search starts a new error record and the loop has
    // left only that of its last case.
    Search(51, n_.Present("secret"));
    EXPECT_TRUE(ErrorHas("60613")) << rec_.Text();
    EXPECT_TRUE(ErrorHas("Filter not supported for attribute: secret")) << rec_.Text();
    EXPECT_TRUE(trace_.Has("<= filter_candidates: Fliter 161 not implemented"));
}

TEST_F(RegClassTest, TheEntryCarriesTheRegistryValues) {
    ASSERT_EQ(Search(51, n_.Ava(kFilterEquality, "settingsid", "1")), 0);
    ASSERT_EQ(sent_.size(), 1u);
    const Sent& e = sent_[0];
    // The DN is put together from the naming attribute, its value and the request's base.
    EXPECT_EQ(e.dn, "settingsid=1,o=tarn");
    EXPECT_EQ(e.attrs.at("settingsid"), std::vector<std::string>{"1"});
    EXPECT_EQ(e.attrs.at("ldapplainon"), std::vector<std::string>{"yes"});
    EXPECT_EQ(e.attrs.at("ldapsuffix"), std::vector<std::string>{"o=tarn"}) << "the request's base";
    EXPECT_EQ(e.attrs.at("idletimeout"), std::vector<std::string>{"600"});
    EXPECT_EQ(e.attrs.at("attop"), std::vector<std::string>{"top"});
    EXPECT_EQ(e.attrs.at("secret"), std::vector<std::string>{"s3"});

    // Class 55 also proves the reading of a multi-string: two stored texts become two values of
    // one attribute, in stored order.
    ASSERT_EQ(Search(55, nullptr, {"volumenum", "infoname"}), 0);
    EXPECT_EQ(sent_[0].attrs.at("volumenum"), (std::vector<std::string>{"vol1", "vol2"}));
    EXPECT_EQ(sent_[0].attrs.at("infoname"), std::vector<std::string>{"info"});
    EXPECT_EQ(sent_[0].attrs.count("infoid"), 0u) << "only what was asked";
}

// A missing right is not an error: the entry goes out without the attribute and the result stays
// 0. A failed read, by contrast, also drops the attribute but answers 1.
TEST_F(RegClassTest, AnAttributeTheUserMayNotReadIsLeftOut) {
    FakeUser other;
    ASSERT_EQ(Search(51, nullptr, {}, &other), 0);
    ASSERT_EQ(sent_.size(), 1u);
    EXPECT_EQ(sent_[0].attrs.count("secret"), 0u);
    EXPECT_EQ(sent_[0].attrs.count("idletimeout"), 1u);
}

TEST_F(RegClassTest, AFailedReadLeavesOutOnlyItsAttributeAndAnswers1) {
    // With its ending NUL this value takes 602 bytes (301 units of two bytes), so it would be cut
    // or refused by a reader with a small fixed buffer.
    Set(kT, u"Idle Timeout", std::u16string(300, u'9'));
    // This is the failing read. It belongs to the same key as the other values, which must still
    // arrive.
    ASSERT_TRUE(qx::reg::DeleteValue(kT, u"Plain").ok());
    EXPECT_EQ(Search(51, nullptr), 1);
    ASSERT_EQ(sent_.size(), 1u) << "the entry is still sent";
    const Sent& e = sent_[0];
    EXPECT_EQ(e.attrs.count("ldapplainon"), 0u);
    EXPECT_EQ(e.attrs.at("idletimeout"), std::vector<std::string>{std::string(300, '9')})
        << "a long value reads";
    EXPECT_EQ(e.attrs.count("ldapsslon"), 1u) << "the rest of its group is read";
    EXPECT_EQ(e.attrs.count("secret"), 1u);
}

TEST_F(RegClassTest, AModifyWritesEveryReplacedValue) {
    // The three values lie in two different keys, and ldapsslon only turns a second listener on,
    // so the listener check lets the modify pass.
    ASSERT_EQ(Modify(51, {{"idletimeout", {"900"}}, {"attop", {"new top"}}, {"ldapsslon", {"yes"}}}), 0)
        << rec_.Text();
    EXPECT_EQ(Get(kT, u"Idle Timeout"), u"900");
    EXPECT_EQ(Get(u"HKEY_LOCAL_MACHINE\\SOFTWARE\\DRAVIK", u"AtTop"), u"new top");
    EXPECT_EQ(Get(kT, u"Ssl"), u"yes");
    // Must outlive the call, since Modify is given only a pointer to its characters. It is read
    // back through a search to cover writing and reading together.
    std::string long_value(400, 'x');
    ASSERT_EQ(Modify(51, {{"idletimeout", {long_value.c_str()}}}), 0);
    ASSERT_EQ(Search(51, nullptr, {"idletimeout"}), 0);
    EXPECT_EQ(sent_[0].attrs.at("idletimeout"), std::vector<std::string>{long_value});
}

TEST_F(RegClassTest, ADnThatNamesAnotherValueAnswers32AndWritesNothing) {
    EXPECT_EQ(Modify(51, {{"idletimeout", {"900"}}}, {{"settingsid", "2"}}), 32);
    EXPECT_EQ(Get(kT, u"Idle Timeout"), u"600");
}

// The check judges the state the modify would leave: the new value where one is given, otherwise
// the value in the registry. With Plain yes and Ssl no, setting Plain to "no" leaves both off and
// is refused, while also setting Ssl to "Yes" passes. "NO" and "Yes" show that letter case does
// not matter.
TEST_F(RegClassTest, BothListenersOffIsRefusedBeforeAnyWrite) {
    struct Case {
        const char* what;
        std::u16string plain, ssl;
        std::vector<std::pair<const char*, std::vector<const char*>>> mods;
        int rc;
    } const kCases[] = {
        {"plain off while ssl off", u"yes", u"no", {{"idletimeout", {"900"}}, {"ldapplainon", {"no"}}}, 1},
        {"ssl off while plain off", u"no", u"yes", {{"ldapsslon", {"NO"}}}, 1},
        {"both off", u"yes", u"yes", {{"ldapplainon", {"no"}}, {"ldapsslon", {"no"}}}, 1},
        {"plain off, ssl on", u"yes", u"yes", {{"ldapplainon", {"no"}}}, 0},
        {"swap", u"yes", u"no", {{"ldapplainon", {"no"}}, {"ldapsslon", {"Yes"}}}, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        Set(kT, u"Plain", c.plain);
        Set(kT, u"Ssl", c.ssl);
        // Put back for each case so that a leftover 900 can only come from the case at hand. The
        // first case names idletimeout before the switch, so writing while still checking would
        // show here.
        Set(kT, u"Idle Timeout", u"600");
        EXPECT_EQ(Modify(51, c.mods), c.rc);
        if (c.rc != 0) {
            EXPECT_TRUE(ErrorHas("60851")) << rec_.Text();
            EXPECT_EQ(Get(kT, u"Plain"), c.plain);
            EXPECT_EQ(Get(kT, u"Ssl"), c.ssl);
            EXPECT_EQ(Get(kT, u"Idle Timeout"), u"600");
        }
    }
    // With a switch missing the resulting state cannot be judged, so even a modify that touches
    // neither switch fails, with 60607 in the record.
    ASSERT_TRUE(qx::reg::DeleteValue(kT, u"Ssl").ok());
    EXPECT_EQ(Modify(51, {{"idletimeout", {"900"}}}), 1);
    EXPECT_TRUE(ErrorHas("60607")) << rec_.Text();
    EXPECT_TRUE(trace_.Has("CQXBeOcREG::Failed to retrieve data"));
}

TEST_F(RegClassTest, TheSuffixIsNormalisedAndHandedOnOnlyWhenEverythingIsWritten) {
    // Malformed: nothing written, the shared suffix unchanged.
    EXPECT_EQ(Modify(51, {{"idletimeout", {"900"}}, {"ldapsuffix", {"o=a,,=b"}}}), 1);
    // The record carries the inner code and the name of the attribute at fault, while the result
    // itself is just 1.
    EXPECT_TRUE(ErrorHas("60606,0,ldapsuffix")) << rec_.Text();
    EXPECT_EQ(Get(kT, u"Suffix"), u"o=tarn");
    EXPECT_EQ(Get(kT, u"Idle Timeout"), u"600");
    EXPECT_EQ(SharedSuffix(), "o=tarn");

    ASSERT_EQ(Modify(51, {{"ldapsuffix", {"O = Other , C = De"}}}), 0) << rec_.Text();
    std::u16string stored = Get(kT, u"Suffix");
    // The registry and the shared data must hold the same normalised text, not the text as it was
    // sent. The letter case of the result is left open here.
    EXPECT_EQ(SharedSuffix(), qx::text::ToUtf8(stored));
    EXPECT_EQ(stored.find(u' '), std::u16string::npos) << qx::text::ToUtf8(stored);
    EXPECT_NE(stored, u"o=tarn");
}

TEST_F(RegClassTest, AFailedWritePutsBackTheValuesWrittenBeforeIt) {
    // A value above the registry's size limit cannot be written.
    std::string huge((kMaxRegValueBytes / 2) + 16, 'h');
    // With no old value to restore, undoing this write means deleting the value again.
    ASSERT_TRUE(qx::reg::DeleteValue(kT, u"Secret").ok());
    // The value that cannot be written is given last, after three good ones in another key, so
    // that there is something to undo.
    EXPECT_EQ(Modify(51, {{"idletimeout", {"900"}},
                          {"secret", {"new"}},
                          {"ldapsuffix", {"o=new"}},
                          {"attop", {huge.c_str()}}}),
              1);
    EXPECT_EQ(Get(kT, u"Idle Timeout"), u"600");
    EXPECT_EQ(Get(kT, u"Suffix"), u"o=tarn");
    EXPECT_EQ(Get(kT, u"Secret"), u"<none>") << "a value that did not exist is removed again";
    EXPECT_EQ(Get(u"HKEY_LOCAL_MACHINE\\SOFTWARE\\DRAVIK", u"AtTop"), u"top");
    EXPECT_EQ(SharedSuffix(), "o=tarn") << "the suffix is not handed on";
}

TEST_F(RegClassTest, RefusedModificationsAnswerWithTheirCode) {
    FakeUser other;
    EXPECT_EQ(Modify(51, {{"idletimeout", {"900"}}}, {{"settingsid", "1"}}, &other), 50)
        << "other users may only search the class";
    EXPECT_TRUE(ErrorHas("60652")) << rec_.Text();
    // The good modification comes before the unknown attribute; the check of Idle Timeout below
    // proves that it was not written.
    EXPECT_EQ(Modify(51, {{"idletimeout", {"900"}}, {"nosuch", {"1"}}}), 1);
    EXPECT_TRUE(ErrorHas("16,0")) << rec_.Text();
    EXPECT_EQ(Modify(51, {{"idletimeout", {"900"}}}, {{"settingsid", "1"}}, nullptr, true), 1);
    EXPECT_TRUE(ErrorHas("53,0")) << rec_.Text();
    EXPECT_TRUE(trace_.Has("CQXBeOcREG::modify cannot work"));
    EXPECT_EQ(Get(kT, u"Idle Timeout"), u"600");
    // Here 53 is the result itself, since the class as a whole refuses a modify. In the case with
    // "add" the result is 1 and 53 stands in the error record.
    EXPECT_EQ(Modify(55, {{"infoname", {"x"}}}), 53) << "class 55 is search only";
}

// Written through class 51 and read through class 55, which share the column. Storing each value
// as a single string in turn would leave only the last one.
TEST_F(RegClassTest, VolumeNumbersAreWrittenAsOneMultiString) {
    ASSERT_EQ(Modify(51, {{"volumenum", {"a", "b", "c"}}}), 0) << rec_.Text();
    ASSERT_EQ(Search(55, nullptr, {"volumenum"}), 0);
    EXPECT_EQ(sent_[0].attrs.at("volumenum"), (std::vector<std::string>{"a", "b", "c"}))
        << "every value is kept, not only the first";
}

TEST_F(RegClassTest, AStaleTaskStateIsClearedAfterTheSearchThatShowsIt) {
    // A program name that no process runs, so the state 3 set below counts as stale.
    Set(kDirSyncProgramKey, kDirSyncProgramValue, u"no-such-program-here.exe");
    Set(kSync, u"Status", u"3");
    ASSERT_EQ(Search<CQXBeOcDirSyncControlTask>(117, nullptr), 0);
    ASSERT_EQ(sent_.size(), 1u);
    EXPECT_EQ(sent_[0].attrs.at("dirsyncstatus"), std::vector<std::string>{"3"}) << "the old state is shown";
    EXPECT_EQ(Get(kSync, u"Status"), u"0");
    EXPECT_EQ(Get(kSync, u"Job"), u"0") << "every attribute of the task is reset";
    EXPECT_TRUE(trace_.Has("Clear DirSync Task state because synchronization process is not running"));
    // The first search sends its entry before the reset, so only this second one can show the 0.
    ASSERT_EQ(Search<CQXBeOcDirSyncControlTask>(117, nullptr), 0);
    EXPECT_EQ(sent_[0].attrs.at("dirsyncstatus"), std::vector<std::string>{"0"});
}

TEST_F(RegClassTest, ARunningSyncProgramKeepsTheTaskState) {
    // This test program stands for the synchronisation program.
    char self[4096] = {};
    // readlink adds no ending NUL; the zeroed buffer and the one byte held back supply it.
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    std::string base = self;
    // Keeps what follows the last slash: "/a/b/prog" gives "prog". Without a slash, npos + 1 wraps
    // to 0 and the whole text is kept.
    base = base.substr(base.rfind('/') + 1);
    Set(kDirSyncProgramKey, kDirSyncProgramValue, qx::text::FromUtf8(base));
    EXPECT_TRUE(CQXBeOcDirSyncControlTask::IsSyncProcessRunning());
    Set(kSync, u"Status", u"2");
    ASSERT_EQ(Search<CQXBeOcDirSyncControlTask>(117, nullptr), 0);
    EXPECT_EQ(Get(kSync, u"Status"), u"2");
    // With the value gone, the check falls back to kDirSyncProgramDefault.
    ASSERT_TRUE(qx::reg::DeleteValue(kDirSyncProgramKey, kDirSyncProgramValue).ok());
    EXPECT_FALSE(CQXBeOcDirSyncControlTask::IsSyncProcessRunning()) << "the default name runs nowhere here";
}

// A state that cannot be read must show up as a failed search, as with any other attribute.
TEST_F(RegClassTest, AnUnreadableTaskStateAnswers1) {
    ASSERT_TRUE(qx::reg::DeleteValue(kSync, u"Status").ok());
    EXPECT_EQ(Search<CQXBeOcDirSyncControlTask>(117, nullptr), 1);
}

TEST(RegistryClasses, TheFactoryMakesThemForTheirRows) {
    InstallOcFramework();
    EXPECT_EQ(RegisterOcRegistryClasses(), 2) << "the storage-kind row and the control task's";
    // The caller owns the handler the factory returns. Class 117 also has storage kind 4, so this
    // shows that its own row wins over the general one for the kind.
    std::unique_ptr<CQXBeOcInterface> task(CQXBeOcFactory(Class(117), Map(), nullptr));
    EXPECT_NE(dynamic_cast<CQXBeOcDirSyncControlTask*>(task.get()), nullptr);
    std::unique_ptr<CQXBeOcInterface> settings(CQXBeOcFactory(Class(51), Map(), nullptr));
    // dynamic_cast is required, as the handlers derive virtually from their base and static_cast
    // cannot go down from a virtual base.
    EXPECT_NE(dynamic_cast<CQXBeOcREG*>(settings.get()), nullptr);
}

}  // namespace
