// Personal distribution lists through the generic add, modify and delete on
// the directory's own database: the stored members list, its count and name,
// duplicates, the member limit, numbers dialled across the network, the owner
// rule and the owner's stamp.
#include "directory/objectclass/lists/personal_dl.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "directory/backend/be_cache.h"
#include "directory/backend/error_str.h"
#include "directory/backend/schemamap/schema_map_test_util.h"
#include "directory/objectclass/oc_test_util.h"
#include "directory/protocol/backends/bei_entry.h"
#include "directory/protocol/backends/ldap_request.h"
#include "directory/protocol/backends/param_block.h"
#include "directory/validation/numbering/numbering_fixture.h"
#include "directory/validation/val_test_util.h"
#include "platform/text/text.h"

namespace {

using qx::test::CtxOf;
using qx::test::Entries;
using qx::test::ErrEntry;
using qx::test::FakeUser;

// Builds the schema map once for the whole test program. Both statics stay alive until the program
// ends, and the file is written before the map object is made.
CQXldapSchemaMap* ListMap() {
    static qx::test::MapFile* file = [] {
        std::string s = "table 1 QXPdl\ntable 2 QXMBoxUser\n";
        // The other indexes get stub classes so that the list class stands at index 74, where
        // ListClass asks for it.
        for (int i = 0; i <= 130; ++i) {
            if (i != 74) {
                s += "class " + std::to_string(i) + " RES" + std::to_string(i) + " kind=0\n";
                continue;
            }
            // The member triples, "spokennamepath" and "existingentry" have no table or column:
            // the handler reads them from the request and they are not stored under their own
            // names. The naming line matches the pair of "userid" and "pdlid" that Modify and
            // Delete pass as the RDN.
            s += "class 74 PERSONALDISTRLIST kind=2 deletable rights=FFFF\n"
                 "attr userid table=1 column=UserID constraint=\"B:16:\" rights=FFFF\n"
                 "attr pdlid table=1 column=PDLNumber constraint=\"I:4:\" rights=FFFF\n"
                 "attr pdlname table=1 column=PDLTextName rights=FFFF\n"
                 "attr memberslist table=1 column=PDLAddressList rights=FFFF\n"
                 "attr numberofmembers table=1 column=NumberOfMembers constraint=\"I:4:\" rights=FFFF\n"
                 "attr spokennamerecorded table=1 column=SpokenNameRecorded constraint=\"I:4:\" rights=FFFF\n"
                 "attr spokennamepath rights=FFFF\nattr existingentry rights=FFFF\n"
                 "attr intmembertype rights=FFFF\nattr membermboxid rights=FFFF\n"
                 "attr myqvpdlmemberdata rights=FFFF\n"
                 "naming PERSONALDISTRLIST userid pdlid\n";
        }
        auto* f = new qx::test::MapFile();
        f->Write(qx::test::Compile(s));
        return f;
    }();
    static CQXldapSchemaMap* map = new CQXldapSchemaMap();
    (void)file;
    return map;
}

const tSchemaMapClass* ListClass() {
    const tSchemaMapClass* cls = nullptr;
    EXPECT_EQ(ListMap()->GetClassByIndex(74, &cls), 0) << CQXldapSchemaMap::LoadStatus().message();
    return cls;
}

// Adds the two answers the handler asks of an ordinary user: the mailbox number for the owner rule
// and the location for the access code.
struct User : FakeUser {
    std::uint32_t mailbox = 0;
    std::u16string location;
    std::uint32_t GetMailboxId() const override { return mailbox; }
    std::u16string GetUserLocation() const override { return location; }
};

constexpr char kAlice[] = "0102030405060708090A0B0C0D0E0F10";  // mailbox 11 at location 1
constexpr char kBob[] = "1112131415161718191A1B1C1D1E1F20";    // mailbox 12

// Runs each operation on a handler of its own against the numbering database and reads the result
// back with plain SQL. Three users are ready: an administrator and the ordinary owners of
// mailboxes 11 and 12.
class PersonalListTest : public qx::test::NumberingDb {
  protected:
    void SetUp() override {
        NumberingDb::SetUp();
        // The data is chosen to reach both sides of the address rules. Mailbox 11 has all its
        // optional columns filled and mailbox 12 has only a last name. Code "44" is a prefix of
        // "4455", so a number can have two leading codes.
        Exec(
            std::string(
                "UPDATE QXMsgLocation SET LocationSN = 'HQ.sn', ESN_AccessCode1 = '6' WHERE Location = 1;"
                "INSERT INTO QXMsgLocation (Location, ServerId, LocationName) VALUES (7, 2, 'Far'), "
                "(8, 2, 'Farther');"
                "INSERT INTO QXMBoxUser (UserID, CustID, LocationID, MailboxNum, UserType, CosID, MailboxID,"
                " LastName, FirstName, SpokenNamePath, FirstAutoLogon) VALUES "
                "(X'") +
            kAlice +
            "', 1, 1, '2001', 8, 1, 11, 'Smith', 'Ann', '_F1.5', '1'),"
            "(X'" +
            kBob +
            "', 1, 1, '2002', 8, 1, 12, 'Jones', '', '', '');"
            "INSERT INTO QXCodes (Location, Type, Code, Overlap) VALUES (7, 2, '44', 1), (8, 2, '4455', 2);");
        // The handler learns the bound user through this resolver, so it must be set before the
        // first operation. TearDown takes it out again so that it does not reach into other tests.
        SetOcBoundUserResolver(&qx::test::FakeResolver);
        request_.SetBackendBase("o=tarn");
        admin_.admin = true;
        alice_.mailbox = 11;
        alice_.location = u"1";
        bob_.mailbox = 12;
        bob_.location = u"1";
    }
    void TearDown() override {
        SetOcBoundUserResolver(nullptr);
        NumberingDb::TearDown();
    }
    using Attrs = std::vector<std::pair<const char*, std::vector<std::string>>>;
    // Adds one value per call, in order, which keeps the parallel member attributes aligned. An
    // attribute listed with "" gets an empty value, while an attribute with no values at all is
    // not added.
    static void Fill(clBeiEntry& e, const Attrs& attrs) {
        e.Create();
        for (auto& [type, values] : attrs)
            for (const std::string& v : values) e.ptAddStr(type, v.c_str(), 1);
    }
    // A null user gives a null context, which the handler's owner check lets pass; that is not the
    // same as a context without a bound user, which it refuses. The error record is emptied first,
    // so Codes() tells of this operation alone.
    int Add(FakeUser* user, const Attrs& attrs) {
        rec_ = CQXldpErrorStr();
        CQXBeOcPersonalDL h;
        EXPECT_EQ(h.Init(ListClass(), ListMap(), &sql_), 0);
        EXPECT_EQ(h.OperationInit(kOcOpAdd), 0);
        clBeiEntry entry;
        Fill(entry, attrs);
        request_.Set(kSlotEntry, &entry);
        std::string dn;
        int rc = h.Add(&request_, user ? CtxOf(user) : nullptr, &dn, &rec_, 0);
        entry.Release();
        return rc;
    }
    // "owner" and "pdl" name the stored list through its RDN, and "attrs" holds the replacement
    // values. Attributes left out of "attrs" are absent from the request, which is how the tests
    // show that columns are kept.
    int Modify(FakeUser* user, const char* owner, const char* pdl, const Attrs& attrs) {
        rec_ = CQXldpErrorStr();
        CQXBeOcPersonalDL h;
        EXPECT_EQ(h.Init(ListClass(), ListMap(), &sql_), 0);
        EXPECT_EQ(h.OperationInit(kOcOpModify), 0);
        clBeiEntry replace;
        Fill(replace, attrs);
        RdnPairList rdn = {{"userid", owner}, {"pdlid", pdl}};
        int rc =
            h.Modify(&request_, user ? CtxOf(user) : nullptr, &rdn, nullptr, nullptr, &replace, &rec_, 0);
        replace.Release();
        return rc;
    }
    int Delete(FakeUser* user, const char* owner, const char* pdl) {
        rec_ = CQXldpErrorStr();
        CQXBeOcPersonalDL h;
        EXPECT_EQ(h.Init(ListClass(), ListMap(), &sql_), 0);
        EXPECT_EQ(h.OperationInit(kOcOpDelete), 0);
        RdnPairList rdn = {{"userid", owner}, {"pdlid", pdl}};
        return h.Delete(&request_, user ? CtxOf(user) : nullptr, &rdn, &rec_, 0);
    }
    std::string Column(const std::string& sql) {
        sqlite3* db = nullptr;
        sqlite3_open(path_.c_str(), &db);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
        std::string out = "<none>";
        if (sqlite3_step(st) == SQLITE_ROW) {
            const unsigned char* t = sqlite3_column_text(st, 0);
            out = t ? reinterpret_cast<const char*>(t) : "<null>";
        }
        sqlite3_finalize(st);
        sqlite3_close(db);
        return out;
    }
    std::string Members(int pdl) {
        return Column("SELECT PDLAddressList FROM QXPdl WHERE PDLNumber = " + std::to_string(pdl));
    }
    // The user-level codes of the last operation.
    std::vector<long> Codes() {
        std::vector<long> out;
        for (const ErrEntry& e : Entries(rec_))
            if (e.level == 0) out.push_back(e.code);
        return out;
    }

    clLdapRequest request_;
    CQXldpErrorStr rec_;
    FakeUser admin_;
    User alice_, bob_;
};

// Python: uuid.UUID(bytes_le=bytes.fromhex("0102030405060708090A0B0C0D0E0F10")).
constexpr char kAliceUuid[] = "04030201-0605-0807-090a-0b0c0d0e0f10";

TEST_F(PersonalListTest, TwoMembersGiveTheMembersListAndTheirCount) {
    // The second member's id is "-1" because an SMTP address is made from its data alone; the
    // first member's data is empty because its mailbox row is found.
    ASSERT_EQ(Add(&alice_, {{"userid", {kAlice}},
                            {"pdlid", {"3"}},
                            {"pdlname", {"Team"}},
                            {"intmembertype", {"m", "e"}},
                            {"membermboxid", {"11", "-1"}},
                            {"myqvpdlmemberdata", {"", "ann/example.org"}}}),
              0)
        << rec_.Text();
    // The first address shows each optional part in its order: number and location, surname, given
    // name, spoken name, location text, logon flag, then the user id. Both members end in "|p3"
    // for list 3, with one carriage return between them.
    EXPECT_EQ(Members(3), std::string("m2001@1|sSmith|gAnn|m_F1.5|lHQ.sn|a1|u") + kAliceUuid + "|p3\r" +
                              "eann@example.org|p3");
    EXPECT_EQ(Column("SELECT NumberOfMembers || '/' || PDLTextName FROM QXPdl WHERE PDLNumber = 3"),
              "2/Team");
    // A change of the name alone keeps the members; a count given alone is stored.
    ASSERT_EQ(Modify(&alice_, kAlice, "3", {{"pdlname", {"Renamed"}}}), 0) << rec_.Text();
    // The count is still 2 because a modify without member attributes leaves both the members and
    // their number unwritten.
    EXPECT_EQ(Column("SELECT NumberOfMembers || '/' || PDLTextName FROM QXPdl WHERE PDLNumber = 3"),
              "2/Renamed");
    EXPECT_NE(Members(3).find("eann@example.org"), std::string::npos);
    ASSERT_EQ(Modify(&alice_, kAlice, "3", {{"numberofmembers", {"5"}}}), 0) << rec_.Text();
    // The list still has two members: a number given without members is stored as it stands and
    // not checked against the list.
    EXPECT_EQ(Column("SELECT NumberOfMembers FROM QXPdl WHERE PDLNumber = 3"), "5");
}

TEST_F(PersonalListTest, MemberFormsAndTheirAddresses) {
    struct Case {
        const char* what;
        const char* type;
        const char* id;
        const char* data;
        const char* want;  // the stored list, "" when the member is dropped
    } const kCases[] = {
        {"customer member", "c", "12", "", "c2002@1|tJones|lHQ.sn|u14131211-1615-1817-191a-1b1c1d1e1f20|p4"},
        {"external", "x", "-1", "5551234", "x5551234|p4"},
        {"AMIS", "a", "-1", "5550000/99", "a5550000@99|p4"},
        {"SMTP without a slash is dropped", "e", "-1", "nobody", ""},
        {"other", "o", "77", "", "o@77|p4"},
        {"unknown mailbox, no code leads its data", "m", "999", "123", ""},
        {"broadcast member without broadcast number", "i", "999", "", ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        // All cases use list 4, so the row of the case before must go first.
        Exec("DELETE FROM QXPdl");
        // A dropped member is no error, so the add must succeed in the cases that want an empty
        // list too.
        ASSERT_EQ(Add(&admin_, {{"userid", {kAlice}},
                                {"pdlid", {"4"}},
                                {"intmembertype", {c.type}},
                                {"membermboxid", {c.id}},
                                {"myqvpdlmemberdata", {c.data}}}),
                  0)
            << rec_.Text();
        EXPECT_EQ(Members(4), c.want);
        EXPECT_EQ(Column("SELECT NumberOfMembers FROM QXPdl WHERE PDLNumber = 4"), *c.want ? "1" : "0");
    }
}

TEST_F(PersonalListTest, AListAddedWithoutANameIsNamedAfterItsNumber) {
    // The name is sent as an empty value and not left out, which shows that an empty name counts
    // as no name.
    ASSERT_EQ(Add(&alice_, {{"userid", {kAlice}}, {"pdlid", {"7"}}, {"pdlname", {""}}}), 0) << rec_.Text();
    EXPECT_EQ(Column("SELECT PDLTextName FROM QXPdl WHERE PDLNumber = 7"), "PDL7");
}

TEST_F(PersonalListTest, RefusedRequestsStoreNothing) {
    // The ids run upwards from 1000 to keep the addresses apart: for type "o" the id is the
    // address, and equal ids would be refused as duplicates before the limit of 200 could be shown
    // to pass.
    auto members = [](int n, const char* type) {
        std::vector<std::string> types(n, type), ids, data(n, "");
        for (int i = 0; i < n; ++i) ids.push_back(std::to_string(1000 + i));
        return Attrs{{"userid", {kAlice}},
                     {"pdlid", {"9"}},
                     {"intmembertype", types},
                     {"membermboxid", ids},
                     {"myqvpdlmemberdata", data}};
    };
    struct Case {
        const char* what;
        Attrs attrs;
        long code;
    } const kCases[] = {
        {"201 members", members(201, "o"), 60634},
        {"an m and a c member of one mailbox",
         {{"userid", {kAlice}},
          {"pdlid", {"9"}},
          {"intmembertype", {"m", "c"}},
          {"membermboxid", {"12", "12"}},
          {"myqvpdlmemberdata", {"", ""}}},
         60690},
        {"types and ids of unequal count",
         {{"userid", {kAlice}},
          {"pdlid", {"9"}},
          {"intmembertype", {"m", "m"}},
          {"membermboxid", {"12"}},
          {"myqvpdlmemberdata", {""}}},
         60640},
        {"a type outside the table",
         {{"userid", {kAlice}},
          {"pdlid", {"9"}},
          {"intmembertype", {"q"}},
          {"membermboxid", {"12"}},
          {"myqvpdlmemberdata", {""}}},
         60606},
        {"a members list of its own",
         {{"userid", {kAlice}},
          {"pdlid", {"9"}},
          {"intmembertype", {"o"}},
          {"membermboxid", {"12"}},
          {"myqvpdlmemberdata", {""}},
          {"memberslist", {"x"}}},
         60690},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        // The administrator sends these requests, so the owner rule can't be the cause of a
        // refusal.
        EXPECT_NE(Add(&admin_, c.attrs), 0);
        auto codes = Codes();
        EXPECT_NE(std::find(codes.begin(), codes.end(), c.code), codes.end()) << rec_.Text();
        EXPECT_EQ(Members(9), "<none>");
    }
    // The duplicate names its mailbox part.
    ASSERT_NE(Add(&admin_, kCases[1].attrs), 0);
    bool named = false;
    for (const ErrEntry& e : Entries(rec_))
        named = named || (e.code == 60690 && e.attribute == "myqvpdlmemberdata" && e.text1 == "2002");
    EXPECT_TRUE(named) << rec_.Text();
    // 200 members pass.
    ASSERT_EQ(Add(&admin_, members(200, "o")), 0) << rec_.Text();
    // List number 9 is free here because each refused add before it left no row.
    EXPECT_EQ(Column("SELECT NumberOfMembers FROM QXPdl WHERE PDLNumber = 9"), "200");
}

TEST_F(PersonalListTest, ANumberDialledAcrossTheNetworkTakesTheLongestCode) {
    // Codes 44 (overlap 1, location 7) and 4455 (overlap 2, location 8) both lead 445512.
    struct Case {
        const char* what;
        User* user;
        const char* data;
        const char* want;
    } const kCases[] = {
        {"with the ESN access code", &alice_, "6445512", "m5512@8|p5"},
        {"without it", &alice_, "445512", "m5512@8|p5"},
        {"only the shorter code leads", &alice_, "6449", "m49@7|p5"},
        {"no bound user: no access code", nullptr, "445512", "m5512@8|p5"},
        {"no bound user keeps the access code's digit", nullptr, "6445512", ""},
    };
    // In the third case "6449" loses the access code "6" and leaves "449". Only "44" leads that,
    // and its overlap of 1 keeps the last code digit, giving "49" at location 7. In the last case
    // no access code is known, so the number still starts with "6" and no code leads it.
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        Exec("DELETE FROM QXPdl");
        // Mailbox id 5000 has no row in the data. That is what sends the member on to the dialled
        // number; with a known id the data would not be looked at.
        ASSERT_EQ(Add(c.user, {{"userid", {kAlice}},
                               {"pdlid", {"5"}},
                               {"intmembertype", {"m"}},
                               {"membermboxid", {"5000"}},
                               {"myqvpdlmemberdata", {c.data}}}),
                  0)
            << rec_.Text();
        EXPECT_EQ(Members(5), c.want);
    }
}

TEST_F(PersonalListTest, AnOrdinaryUserWritesOnlyTheListsOfItsOwnMailbox) {
    ASSERT_EQ(Add(&alice_, {{"userid", {kAlice}}, {"pdlid", {"1"}}, {"pdlname", {"mine"}}}), 0)
        << rec_.Text();
    EXPECT_NE(Add(&bob_, {{"userid", {kAlice}}, {"pdlid", {"2"}}, {"pdlname", {"planted"}}}), 0);
    // The refusal must be the first code, and each operation has its own: 60651 for add, 60652 for
    // modify and 60653 for delete.
    EXPECT_EQ(Codes().front(), 60651);
    EXPECT_NE(Modify(&bob_, kAlice, "1", {{"pdlname", {"taken"}}}), 0);
    EXPECT_EQ(Codes().front(), 60652);
    EXPECT_NE(Delete(&bob_, kAlice, "1"), 0);
    EXPECT_EQ(Codes().front(), 60653);
    // After three refusals the list has its old name, so neither the modify nor the delete took
    // effect.
    EXPECT_EQ(Column("SELECT PDLTextName FROM QXPdl WHERE PDLNumber = 1"), "mine");
    // Administrators and users whose special applications serve the lists act on all.
    User app = bob_;
    // The copy keeps mailbox 12, which was refused just above, so only the special application
    // class can be what lets this modify pass.
    app.special = true;
    app.special_class = 74;
    ASSERT_EQ(Modify(&app, kAlice, "1", {{"pdlname", {"by app"}}}), 0) << rec_.Text();
    ASSERT_EQ(Modify(&admin_, kAlice, "1", {{"pdlname", {"by admin"}}}), 0) << rec_.Text();
    EXPECT_EQ(Delete(&alice_, kAlice, "1"), 0) << rec_.Text();
    // A total of zero also shows that the list refused to mailbox 12 was not stored beside the
    // deleted one.
    EXPECT_EQ(Column("SELECT COUNT(*) FROM QXPdl"), "0");
}

TEST_F(PersonalListTest, EveryChangeStampsTheOwner) {
    // The stamps are cleared first, so a value found later must come from the operation under
    // test.
    Exec("UPDATE QXMBoxUser SET TimeLastModified = NULL, PDLTimestamp = NULL");
    ASSERT_EQ(Add(&alice_, {{"userid", {kAlice}}, {"pdlid", {"1"}}}), 0) << rec_.Text();
    EXPECT_NE(Column("SELECT TimeLastModified FROM QXMBoxUser WHERE MailboxID = 11"), "<null>");
    EXPECT_EQ(Column("SELECT length(PDLTimestamp) FROM QXMBoxUser WHERE MailboxID = 11"), "8");
    // The other user's row must stay untouched, which shows that the stamp is bound to the owner's
    // id.
    EXPECT_EQ(Column("SELECT TimeLastModified FROM QXMBoxUser WHERE MailboxID = 12"), "<null>");
    // Cleared again, because the stamp left by the add would otherwise hide a delete that sets
    // none.
    Exec("UPDATE QXMBoxUser SET TimeLastModified = NULL");
    ASSERT_EQ(Delete(&alice_, kAlice, "1"), 0) << rec_.Text();
    EXPECT_NE(Column("SELECT TimeLastModified FROM QXMBoxUser WHERE MailboxID = 11"), "<null>");
}

}  // namespace

namespace {

TEST_F(PersonalListTest, AFailedMemberSearchIsTracedWithItsTagAndRefused) {
    qx::test::TraceCapture trace;
    // Dropping this column breaks just the member search, which selects it in its join. The owner
    // check and the access code lookup read other columns and still succeed, so the failure arises
    // in CreateCanonicalAddress.
    Exec("ALTER TABLE QXMsgLocation DROP COLUMN LocationSN");
    EXPECT_NE(Add(&alice_, {{"userid", {kAlice}},
                            {"pdlid", {"6"}},
                            {"intmembertype", {"m"}},
                            {"membermboxid", {"11"}},
                            {"myqvpdlmemberdata", {""}}}),
              0);
    // The caller gets the general database code, while the cause goes to the trace; the test looks
    // for both and for the absence of a stored row.
    auto codes = Codes();
    EXPECT_NE(std::find(codes.begin(), codes.end(), 60610), codes.end()) << rec_.Text();
    EXPECT_TRUE(trace.Has("PersonalDL: CreateCanonicalAddress failed. Error: ")) << trace.Text();
    EXPECT_EQ(Members(6), "<none>");
}

}  // namespace
