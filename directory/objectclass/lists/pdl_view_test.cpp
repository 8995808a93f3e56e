// The web client's personal-list view in process: the dial-method rule, dial
// strings, code addresses over an in-memory code table, member parsing and
// entry DNs as tables of named cases; then searches on the directory's own
// database loaded with the end-to-end fixtures: the bound-user rule, the
// filter rule, the bound code look-up and the look-ups each member costs.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "directory/backend/be_cache.h"
#include "directory/backend/error_str.h"
#include "directory/backend/schemamap/schema_map_test_util.h"
#include "directory/objectclass/generic/generic_fixture.h"
#include "directory/objectclass/generic/oc_search_seam.h"
#include "directory/objectclass/lists/my_personal_dl.h"
#include "directory/objectclass/oc_test_util.h"
#include "directory/protocol/backends/bei_entry.h"
#include "directory/protocol/backends/ldap_request.h"
#include "directory/validation/numbering/numbering_fixture.h"
#include "platform/text/text.h"

namespace {

using qx::test::CtxOf;
using qx::test::FakeUser;

// ---------------------------------------------------------------- rules

TEST(PdlDialMethod, ChooseDialMethodTable) {
    constexpr int kUnset = -7;
    constexpr int kNo = -1;  // unreachable
    struct Case {
        const char* name;
        std::uint32_t own, member;
        bool match;
        int method;  // kNo: unreachable; kUnset: reachable with no method of its own
    } const kCases[] = {
        {"plan 0 reaches plan 0 by prefix", 0, 0, true, 0},
        {"plan 0 cannot reach ESN", 0, 1, true, kNo},
        {"plan 0 cannot reach CDP", 0, 2, true, kNo},
        {"plan 0 cannot reach both", 0, 3, true, kNo},
        {"plan 0, member plan 9: no method", 0, 9, true, kUnset},
        {"ESN reaches plan 0 by prefix", 1, 0, true, 0},
        {"ESN reaches ESN", 1, 1, true, 1},
        {"ESN cannot reach CDP", 1, 2, true, kNo},
        {"ESN reaches both by ESN", 1, 3, true, 1},
        {"ESN, member plan 4: no method", 1, 4, true, kUnset},
        {"CDP reaches plan 0 by prefix", 2, 0, true, 0},
        {"CDP cannot reach ESN", 2, 1, true, kNo},
        {"CDP reaches CDP", 2, 2, true, 2},
        {"CDP reaches both by CDP", 2, 3, true, 2},
        {"both reach plan 0 by prefix", 3, 0, true, 0},
        {"both reach ESN", 3, 1, true, 1},
        {"both reach CDP", 3, 2, true, 2},
        {"both reach both by ESN", 3, 3, true, 1},
        {"both, member plan 5: no method", 3, 5, true, kUnset},
        {"own plan 4 reaches nothing", 4, 0, true, kNo},
        {"own plan 4, member plan 7", 4, 7, true, kNo},
        {"own plan 12, member both", 12, 3, true, kNo},
        {"mailboxes not numbers: prefix whatever the plans", 1, 2, false, 0},
        {"mailboxes not numbers: prefix even from plan 4 to plan 9", 4, 9, false, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        int method = kUnset;
        const bool reachable = CQXBeOcMyQVPersonalDL::ChooseDialMethod(c.own, c.member, c.match, &method);
        EXPECT_EQ(reachable, c.method != kNo);
        if (c.method != kNo) {
            EXPECT_EQ(method, c.method);
        }
    }
}

TEST(PdlDialMethod, AppendNetworkDialStringTable) {
    struct Case {
        const char* name;
        std::uint32_t own_plan;
        const char16_t* access_code;
        const char16_t *plan, *match;
        const char16_t* display;  // the text after "X-DRAVIK-NET=", none: excluded
    } const kCases[] = {
        {"ESN: own access code, then the member's ESN number", 3, u"6", u"3", u"1", u"67123001"},
        {"CDP number", 2, u"6", u"2", u"1", u"5123001"},
        {"prefix number for a plan-0 member", 1, u"6", u"0", u"1", u"8123001"},
        {"plan outside 0 to 3 takes the prefix form", 3, u"6", u"9", u"1", u"8123001"},
        {"mailboxes not numbers: prefix", 2, u"6", u"1", u"0", u"8123001"},
        {"match text other than 1 counts as false", 1, u"6", u"2", u"yes", u"8123001"},
        {"ESN member from a CDP location: excluded", 2, u"6", u"1", u"1", nullptr},
        {"CDP member from an ESN location: excluded", 1, u"6", u"2", u"1", nullptr},
        {"no location row: plan 0, no access code", 0, u"", u"3", u"1", nullptr},
        {"no location row reaches a plan-0 member", 0, u"", u"0", u"1", u"8123001"},
        {"a dial plan that is no number counts as 0", 1, u"6", u"x", u"1", u"8123001"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        CQXBeOcMyQVPersonalDL h;
        h.own_dial_plan_ = c.own_plan;
        h.own_esn_access_code_ = c.access_code;
        h.included_ = false;  // each call decides afresh
        std::u16string display = u"X-DRAVIK-NET=";
        EXPECT_EQ(h.AppendNetworkDialString(c.plan, c.match, u"7123001", u"5123001", u"8123001", display), 0);
        EXPECT_EQ(h.included_, c.display != nullptr);
        EXPECT_EQ(display, c.display ? u"X-DRAVIK-NET=" + std::u16string(c.display) : u"");
    }
}

TEST(PdlDialMethod, BuildCodeAddressTable) {
    // The code table as the list search holds it; its order decides among records
    // of one location and type (the database keeps one per location and type, the
    // rule takes the first that fits).
    const std::vector<CQXPdlAddrItem> kTable = {
        {1, u"6123", 21, 2}, {1, u"7", 21, 0},  {2, u"720", 20, 0}, {4, u"822", 22, 0},
        {4, u"99", 30, 3},   {4, u"12", 31, 1}, {4, u"12", 31, 2},
    };
    struct Case {
        const char* name;
        std::uint32_t location;
        const char16_t* mailbox;
        std::uint32_t type;
        const char16_t* display;  // none: no record fits, the text stays
    } const kCases[] = {
        {"code 6123 overlapping 2345 by two digits", 21, u"2345", 1, u"X-DRAVIK-NET=612345"},
        {"mailbox 4345 does not fit: the next record of the location and type", 21, u"4345", 1,
         u"X-DRAVIK-NET=74345"},
        {"ESN code: the own access code before it", 20, u"5555", 2, u"X-DRAVIK-NET=67205555"},
        {"prefix code without overlap", 22, u"2222", 4, u"X-DRAVIK-NET=8222222"},
        {"no record of that type", 22, u"2222", 1, nullptr},
        {"no record of that location", 40, u"2222", 4, nullptr},
        {"an overlap longer than the code never fits", 30, u"99912", 4, nullptr},
        {"an overlap longer than the mailbox never fits", 31, u"2", 4, u"X-DRAVIK-NET=12"},
        {"the first of two fitting records", 31, u"2345", 4, u"X-DRAVIK-NET=12345"},
        {"the second when only it fits", 31, u"12345", 4, u"X-DRAVIK-NET=12345"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        CQXBeOcMyQVPersonalDL h;
        h.own_esn_access_code_ = u"6";
        h.codes_ = kTable;
        h.built_ = true;
        std::u16string display = u"before";
        EXPECT_EQ(h.BuildCodeAddress(c.location, c.mailbox, c.type, display), 0);
        EXPECT_EQ(h.built_, c.display != nullptr);
        EXPECT_EQ(display, c.display ? c.display : u"before");
    }
}

TEST(PdlMembers, ParseNextMemberTable) {
    struct Case {
        const char* name;
        const char16_t* list;
        std::size_t pos;
        const char16_t* member;
        std::size_t length;
        bool more;
    } const kCases[] = {
        {"the first of two", u"m1@1\rx2", 0, u"m1@1", 4, true},
        {"the last member: length 0", u"m1@1\rx2", 5, u"x2", 0, false},
        {"a single member", u"x12", 0, u"x12", 0, false},
        {"the empty member after a trailing carriage return", u"x1\r", 3, u"", 0, false},
        {"an empty member before a carriage return is not the last", u"x1\r\rx2", 3, u"", 0, true},
        {"an empty list", u"", 0, u"", 0, false},
        {"a position past the end", u"x1", 9, u"", 0, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::size_t length = 99;
        std::u16string member = u"old";
        EXPECT_EQ(CQXBeOcMyQVPersonalDL::ParseNextMember(c.list, c.pos, &length, member), c.more);
        EXPECT_EQ(member, c.member);
        EXPECT_EQ(length, c.length);
    }
}

TEST(PdlMembers, EntryDnEscapesFilterValuesThatWouldBreakIt) {
    struct Case {
        const char* name;
        const char *list, *user, *dn;
    } const kCases[] = {
        {"plain values stay as they are", "3", "ABCD", "member=2,myqvpdlid=3,userid=ABCD,o=tarn"},
        {"a comma", "1,2", "ABCD", "member=2,myqvpdlid=1\\,2,userid=ABCD,o=tarn"},
        {"an equals sign and a plus", "A=B+C", "ABCD", "member=2,myqvpdlid=A\\=B\\+C,userid=ABCD,o=tarn"},
        {"a backslash in the user id", "3", "AB\\CD", "member=2,myqvpdlid=3,userid=AB\\\\CD,o=tarn"},
        {"empty values", "", "", "member=2,myqvpdlid=,userid=,o=tarn"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PdlMemberDn(2, c.list, c.user, "o=tarn"), c.dn);
    }
}

// ---------------------------------------------------------------- searches

CQXldapSchemaMap* ViewMap() {
    static qx::test::MapFile* file = [] {
        std::string s = "table 1 QXPdl\n";
        for (int i = 0; i <= 130; ++i) {
            if (i != iOCID_MyQVPersonalDL) {
                s += "class " + std::to_string(i) + " RES" + std::to_string(i) + " kind=0\n";
                continue;
            }
            s += "class 105 MYQVPERSONALDL kind=2 rights=FFFF\n"
                 "attr userid table=1 column=UserID constraint=\"B:16:\" rights=FFFF\n"
                 "attr myqvpdlid table=1 column=PDLNumber constraint=\"I:4:\" rights=FFFF\n"
                 "attr memberslist table=1 column=PDLAddressList rights=FFFF\n"
                 "attr intmembertype rights=FFFF\nattr membermboxid rights=FFFF\n"
                 "attr myqvpdlmemberdata rights=FFFF\nattr extmembertype rights=FFFF\n"
                 "naming MYQVPERSONALDL userid myqvpdlid\n";
        }
        auto* f = new qx::test::MapFile();
        f->Write(qx::test::Compile(s));
        return f;
    }();
    static CQXldapSchemaMap* map = new CQXldapSchemaMap();
    (void)file;
    return map;
}

const tSchemaMapClass* ViewClass() {
    const tSchemaMapClass* cls = nullptr;
    EXPECT_EQ(ViewMap()->GetClassByIndex(iOCID_MyQVPersonalDL, &cls), 0)
        << CQXldapSchemaMap::LoadStatus().message();
    return cls;
}

constexpr char kOwner[] = "C0000000000000000000000000001000";

struct Owner : FakeUser {
    std::u16string id = qx::text::FromUtf8(kOwner);
    std::u16string GetUserId() const override { return id; }
    std::u16string GetUserLocation() const override { return u"1"; }
};

// A context whose bound user is missing: the resolver answers none for it.
FakeUser g_no_user_marker;
const OcBoundUser* ResolveWithGap(CQXbeCtxt* ctx) {
    if (ctx == CtxOf(&g_no_user_marker)) return nullptr;
    return qx::test::FakeResolver(ctx);
}

using SentEntry = std::pair<std::string, std::vector<std::pair<std::string, std::string>>>;
std::vector<SentEntry>* g_sent = nullptr;
int Record(clLdapRequest*, clBeiEntry& entry) {
    SentEntry e{entry.GetDn() ? entry.GetDn() : "", {}};
    for (SdAttribute* a = entry.GetFirstAttr(); a; a = a->next)
        for (SdValueNode* v = a->first; v; v = v->next) e.second.emplace_back(a->type, v->value->bv_val);
    g_sent->push_back(std::move(e));
    return 0;
}

long g_selects = 0;
long CountSelects(const char* call) {
    if (std::string_view(call) == "select") ++g_selects;
    return 0;
}

std::string Fixture(const char* name) {
    std::ifstream in(std::string(QX_SOURCE_DIR "/directory/objectclass/lists/testdata/") + name);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class PdlViewTest : public qx::test::NumberingDb {
  protected:
    void SetUp() override {
        NumberingDb::SetUp();
        ViewClass();
        Exec(Fixture("pdl_network.sql"));
        Exec(std::string(
                 "INSERT INTO QXMBoxUser (UserID, CustID, LocationID, MailboxNum, UserType, CosID, MailboxID)"
                 " VALUES (X'") +
             kOwner + "', 1, 1, '1000', 8, 1, 1000);");
        Exec(Fixture("pdl_lists.sql"));
        CQXBeCacheStart start;
        CQXBeCache::Init(&sql_, &start);
        SetOcBoundUserResolver(&ResolveWithGap);
        g_sent = &sent_;
        SetOcSendEntry(&Record);
        request_.SetBackendBase("o=tarn");
    }
    void TearDown() override {
        qx::sql::SetFaultHook(nullptr);
        SetOcSendEntry(nullptr);
        g_sent = nullptr;
        SetOcBoundUserResolver(nullptr);
        NumberingDb::TearDown();
    }
    int Search(FakeUser* user, SdFilter* filter, int size_limit = -1) {
        sent_.clear();
        rec_ = CQXldpErrorStr();
        CQXBeOcMyQVPersonalDL h;
        EXPECT_EQ(h.Init(ViewClass(), ViewMap(), &sql_), 0);
        EXPECT_EQ(h.OperationInit(kOcOpSearch), 0);
        clBeiFilter holder(filter);
        int sent = -1;
        const int rc = h.Search(&request_, CtxOf(user), size_limit, -1, nullptr, &holder, nullptr, nullptr,
                                nullptr, nullptr, &rec_, &sent);
        EXPECT_EQ(sent, static_cast<int>(sent_.size()));
        return rc;
    }
    SdFilter* ListFilter(const char* pdl) {
        return nodes_.Set(kFilterAnd, {nodes_.Ava(kFilterEquality, "userid", kOwner),
                                       nodes_.Ava(kFilterEquality, "myqvpdlid", pdl)});
    }
    SdFilter* TypedFilter(const char* type, const char* text) {
        return nodes_.Set(kFilterAnd, {nodes_.Ava(kFilterEquality, "userid", kOwner),
                                       nodes_.Ava(kFilterEquality, "extmembertype", type),
                                       nodes_.Ava(kFilterEquality, "myqvpdlmemberdata", text)});
    }

    qx::test::Nodes nodes_;
    clLdapRequest request_;
    CQXldpErrorStr rec_;
    std::vector<SentEntry> sent_;
    Owner owner_;
};

TEST_F(PdlViewTest, ContextWithoutBoundUserIsRefusedWith50AndNoEntry) {
    EXPECT_EQ(Search(&g_no_user_marker, ListFilter("1")), 50);
    EXPECT_TRUE(sent_.empty());
    EXPECT_EQ(Search(&g_no_user_marker, TypedFilter("4", "12/345")), 50);
    EXPECT_TRUE(sent_.empty());
    // The same search by the owner is served.
    EXPECT_EQ(Search(&owner_, TypedFilter("4", "12/345")), 0);
    ASSERT_EQ(sent_.size(), 1u);
}

TEST_F(PdlViewTest, EntryDnFromEscapedFilterValues) {
    FakeUser admin;
    admin.admin = true;
    SdFilter* f = nodes_.Set(kFilterAnd, {nodes_.Ava(kFilterEquality, "userid", "A,B"),
                                          nodes_.Ava(kFilterEquality, "myqvpdlid", "1+2;3"),
                                          nodes_.Ava(kFilterEquality, "extmembertype", "4"),
                                          nodes_.Ava(kFilterEquality, "myqvpdlmemberdata", "12/345")});
    EXPECT_EQ(Search(&admin, f), 0);
    ASSERT_EQ(sent_.size(), 1u);
    EXPECT_EQ(sent_[0].first, "member=1,myqvpdlid=1\\+2\\;3,userid=A\\,B,o=tarn");
    // The entry's own attributes carry the values as received.
    EXPECT_EQ(sent_[0].second[1], (std::pair<std::string, std::string>("myqvpdlid", "A,B")));
}

TEST_F(PdlViewTest, OnlyAnAndFilterIsServed) {
    qx::test::TraceCapture trace;
    EXPECT_EQ(Search(&owner_, nodes_.Ava(kFilterEquality, "myqvpdlid", "1")), 1);
    EXPECT_EQ(Search(&owner_, nullptr), 1);
    EXPECT_TRUE(sent_.empty());
    EXPECT_TRUE(trace.Has("this filter is not supported"));
}

TEST_F(PdlViewTest, ListModeEntriesCarryTheSixAttributesInOrder) {
    ASSERT_EQ(Search(&owner_, ListFilter("8")), 0);
    ASSERT_EQ(sent_.size(), 2u);
    EXPECT_EQ(sent_[0].first, std::string("member=1,myqvpdlid=8,userid=") + kOwner + ",o=tarn");
    const std::vector<std::pair<std::string, std::string>> want = {
        {"intmembertype", "m"},   {"myqvpdlid", kOwner},
        {"membermboxid", "3001"}, {"myqvpdlmemberdata", "X-DRAVIK-NET=67123001@mail.example.org"},
        {"surname", "Remote"},    {"givenname", "Rita"},
    };
    EXPECT_EQ(sent_[0].second, want);
}

TEST_F(PdlViewTest, SizeLimitStopsAfterTheEntryThatReachesIt) {
    EXPECT_EQ(Search(&owner_, ListFilter("5"), 2), 4);
    EXPECT_EQ(sent_.size(), 2u);
}

TEST_F(PdlViewTest, FindCodeForNumberBindsTheTypedNumber) {
    struct Case {
        const char* name;
        const char16_t* number;
        bool built;
        const char16_t* code;
    } const kCases[] = {
        {"a code that begins the number", u"6123999", true, u"6123"},
        {"the number equal to a code", u"720", true, u"720"},
        {"a code longer than the number", u"61", false, u""},
        {"a percent sign is no pattern", u"%", false, u""},
        {"an underscore is no pattern", u"6_23", false, u""},
        {"a quote", u"6123'", true, u"6123"},
        {"a quote that would end the text", u"' OR '1'='1", false, u""},
        {"an empty number", u"", false, u""},
    };
    CQXSQLStmt stmt(&sql_, true, 0);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        CQXBeOcMyQVPersonalDL h;
        CQXPdlAddrItem item;
        EXPECT_EQ(h.FindCodeForNumber(stmt, c.number, item), 0);
        EXPECT_EQ(h.built_, c.built);
        EXPECT_EQ(item.code, c.code);
    }
}

TEST_F(PdlViewTest, CreateDisplayAddressEdges) {
    // A directory entry whose callback number is empty must not stand for a member without one.
    Exec(
        "INSERT INTO QXMBoxUser (UserID, CustID, LocationID, MailboxNum, UserType, LastName, CosID, "
        "MailboxID,"
        " CallBackDN) VALUES (X'A0000000000000000000000000004002', 1, 1, NULL, 64, 'Blank', 1, 4002, '');");
    struct Case {
        const char* name;
        const char16_t* address;
        long rc;
        bool found;
        const char16_t *letter, *mailbox_id, *display;
    } const kCases[] = {
        {"a callback member without an at sign", u"i", 0, true, u"i", u"0", u"VOICE="},
        {"a callback member of a type-64 entry", u"i5550100@1", 0, true, u"i", u"4001", u"VOICE=5550100"},
        {"a letter outside the table", u"q12@1", 1, false, u"q", u"", u""},
        {"an empty member", u"", 1, false, u"", u"", u""},
        {"a location id that is no number", u"m2001@x", 0, false, u"m", u"", u""},
        {"a shared list without a row", u"c9999@1", 0, false, u"c", u"", u""},
    };
    CQXSQLStmt stmt(&sql_, true, 0);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        CQXBeOcMyQVPersonalDL h;
        h.own_dial_plan_ = 3;
        PdlMember m;
        EXPECT_EQ(h.CreateDisplayAddress(c.address, stmt, m), c.rc);
        EXPECT_EQ(m.found, c.found);
        EXPECT_EQ(m.type_letter, c.letter);
        EXPECT_EQ(m.mailbox_id, c.mailbox_id);
        EXPECT_EQ(m.display, c.display);
    }
}

TEST_F(PdlViewTest, ListSearchMakesAtMostThreeLookUpsPerMember) {
    // Location dial data, the list, the code count and the code table: four
    // statements once per search; then at most three per member.
    struct Case {
        const char* name;
        const char* pdl;
        long members;
    } const kCases[] = {
        {"every kind of member", "1", 23},
        {"members that need no look-up", "5", 3},
        {"an empty list", "3", 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        g_selects = 0;
        qx::sql::SetFaultHook(&CountSelects);
        EXPECT_EQ(Search(&owner_, ListFilter(c.pdl)), 0);
        qx::sql::SetFaultHook(nullptr);
        EXPECT_LE(g_selects, 4 + 3 * c.members);
        EXPECT_GE(g_selects, 4);
    }
}

TEST_F(PdlViewTest, AFailingLookUpHidesOnlyItsMember) {
    // The code table read fails: the whole search answers 1.
    static int countdown = 0;
    countdown = 3;  // dial data, list, code count pass; the code table fails
    qx::sql::SetFaultHook([](const char* call) -> long {
        if (std::string_view(call) != "select") return 0;
        return --countdown < 0 ? 54768 : 0;
    });
    EXPECT_EQ(Search(&owner_, ListFilter("1")), 1);
    qx::sql::SetFaultHook(nullptr);
    EXPECT_TRUE(sent_.empty());
    // A member look-up that fails: that member only is missing.
    countdown = 5;  // the four of the search, then member 1's user look-up passes; member 2's fails
    qx::sql::SetFaultHook([](const char* call) -> long {
        if (std::string_view(call) != "select") return 0;
        return --countdown == -1 ? 54768 : 0;
    });
    EXPECT_EQ(Search(&owner_, ListFilter("8")), 0);
    qx::sql::SetFaultHook(nullptr);
    ASSERT_EQ(sent_.size(), 1u);
    EXPECT_EQ(sent_[0].second[2].second, "3001");
}

}  // namespace
