// The network server rules against a small connection table, and the error names of the validators.
#include "directory/validation/network/val_network.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "directory/validation/network/network_test_schema.h"
#include "directory/validation/val_factory.h"
#include "directory/validation/val_test_util.h"
#include "tests/support/temp_root.h"

namespace {

using qx::test::Entries;
using qx::test::ErrEntry;

using qx::test::NetworkTestClass;

class ValNetworkTest : public ::testing::Test {
  protected:
    void SetUp() override {
        path_ = (root_.path() / "net.db").string();
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db,
                               "CREATE TABLE QXServerConnection (DestinationServerId INTEGER PRIMARY KEY,"
                               " InitiatingPassword BLOB, RespondingPassword BLOB, ConnectionDN1 TEXT);"
                               "INSERT INTO QXServerConnection VALUES (5, X'C0AB', X'C0CD', 'peer');"
                               "INSERT INTO QXServerConnection VALUES (6, X'C0AB', X'00', 'peer');",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
        ASSERT_EQ(sql_.InitPath(path_), 0);
    }
    // The rules for a request of "attrs" on server "id".
    long Run(bool add, const char* id, std::vector<std::pair<const char*, const char16_t*>> attrs) {
        rec_ = CQXldpErrorStr();
        CQXBeAttributeMap entry, request;
        entry.SetObjectClass(NetworkTestClass(68));
        request.SetObjectClass(NetworkTestClass(68));
        entry.AddAttribute("netwsrvid", qx::text::FromUtf8(id).c_str());
        for (auto& [name, value] : attrs) request.AddAttribute(name, value);
        CQXSQLStmt stmt(&sql_, true, 1);
        CQXBeOcValNetwSrvrConfig v(NetworkTestClass(68), nullptr, &sql_, &rec_, &stmt, &entry, &request,
                                   &cached_, false);
        return add ? v.OnBeforeAdd() : v.OnBeforeModify();
    }
    qx::testing::TempRoot root_;
    std::string path_;
    CQXSQL sql_;
    CQXldpErrorStr rec_;
    CQXBeAttributeMap entry_, request_, cached_;
};

TEST_F(ValNetworkTest, AServerNeedsANameAndAKnownProtocol) {
    struct Case {
        const char* what;
        bool add;
        const char* id;
        std::vector<std::pair<const char*, const char16_t*>> attrs;
        long want;
        const char* attribute;  // of the one entry, none for no entry
    } const kCases[] = {
        {"no name", true, "9", {{"netwprotocol", u"1"}}, 60697, "netwsrvname"},
        {"empty name", true, "9", {{"netwsrvname", u""}}, 60697, "netwsrvname"},
        {"protocol 3", true, "9", {{"netwsrvname", u"p"}, {"netwprotocol", u"3"}}, 60692, "netwprotocol"},
        {"protocol 1, empty address",
         true,
         "9",
         {{"netwsrvname", u"p"}, {"netwprotocol", u"1"}, {"connectdn1", u""}},
         60690,
         "connectdn1"},
        {"protocol 2 with nothing on an add",
         true,
         "9",
         {{"netwsrvname", u"p"}, {"netwprotocol", u"2"}},
         0,
         nullptr},
        {"protocol 2, empty password",
         true,
         "9",
         {{"netwsrvname", u"p"}, {"netwprotocol", u"2"}, {"initiatingpsswd", u""}},
         60690,
         "initiatingpsswd"},
        {"protocol 4", true, "9", {{"netwsrvname", u"p"}, {"netwprotocol", u"4"}}, 0, nullptr},
        {"modify, settings stored", false, "5", {{"netwprotocol", u"2"}}, 0, nullptr},
        {"modify, a stored password empty", false, "6", {{"netwprotocol", u"2"}}, 60690, nullptr},
        {"modify, no connection row", false, "7", {{"netwprotocol", u"2"}}, 60690, nullptr},
        {"modify without protocol", false, "7", {{"netwsrvname", u"x"}}, 0, nullptr},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Run(c.add, c.id, c.attrs), c.want);
        auto entries = Entries(rec_);
        if (c.attribute) {
            ASSERT_EQ(entries.size(), 1u) << rec_.Text();
            EXPECT_EQ(entries[0].attribute, c.attribute);
        } else {
            EXPECT_TRUE(entries.empty()) << rec_.Text();
        }
    }
}

TEST_F(ValNetworkTest, WithoutTheLocalServerTheDeleteIsRefused) {
    CQXBeOcValNetwSrvrConfig v(NetworkTestClass(68), nullptr, &sql_, &rec_, nullptr, &entry_, &request_,
                               &cached_, false);
    EXPECT_EQ(v.OnBeforeDelete(), 60694);
    EXPECT_EQ(Entries(rec_), (std::vector<ErrEntry>{{60694, 0, "legacysiteid", "", ""}}));
}

TEST_F(ValNetworkTest, KeyAndReferenceErrorsNameTheirAttribute) {
    CQXBeOcValNetwSrvrConfig srv(NetworkTestClass(68), nullptr, &sql_, &rec_, nullptr, &entry_, &request_,
                                 &cached_, false);
    CQXBeOcValEMailAccount acc(NetworkTestClass(30), nullptr, &sql_, &rec_, nullptr, &entry_, &request_,
                               &cached_, false);
    CQXBeOcValEMailServer esrv(NetworkTestClass(31), nullptr, &sql_, &rec_, nullptr, &entry_, &request_,
                               &cached_, false);
    struct Case {
        CQXBeOcValDb* v;
        long code;
        const char* text1;
        bool chosen;
        long want;
        const char* attr;
    } const kCases[] = {
        {&srv, 54772, "x", true, 60601, "netwsrvname"},
        {&srv, 54774, "x", true, 60601, "netwsrvid"},
        {&srv, 54771, "x", false, 54771, ""},
        {&acc, 54774, "x", true, 60601, "emailid"},
        {&acc, 54771, "QXEmailServer", true, 60602, "emailsrvid"},
        {&acc, 54771, "KWCustomer", true, 60602, "customerid"},
        {&acc, 54771, "QXMBoxUser", true, 60602, "mailboxid"},
        {&acc, 54771, "other", false, 54771, ""},
        {&esrv, 54774, "x", true, 60601, "emailsrvid"},
        {&esrv, 54775, "x", true, 60603, "emailsrvid"},
        {&esrv, 54772, "x", false, 54772, ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::to_string(c.code) + " " + c.text1);
        long code = c.code;
        std::string attr, out1, out2;
        EXPECT_EQ(c.v->TranslateSQLError(code, c.text1, "", "", attr, out1, out2), c.chosen);
        EXPECT_EQ(code, c.want);
        EXPECT_EQ(attr, c.attr);
    }
    long code = 54776;
    std::string attr, out1, out2;
    EXPECT_TRUE(srv.TranslateDBError(code, 99006, attr, out1, out2));
    EXPECT_EQ(code, 60648);
    code = 54776;
    EXPECT_FALSE(srv.TranslateDBError(code, 99005, attr, out1, out2));
}

TEST_F(ValNetworkTest, TheFactoryMakesThemForTheirClasses) {
    ASSERT_EQ(RegisterValNetwork(), 4);
    struct Case {
        int index;
        bool (*is)(CQXBeOcValBaseClass*);
    } const kCases[] = {
        {68, [](CQXBeOcValBaseClass* v) { return dynamic_cast<CQXBeOcValNetwSrvrConfig*>(v) != nullptr; }},
        {30, [](CQXBeOcValBaseClass* v) { return dynamic_cast<CQXBeOcValEMailAccount*>(v) != nullptr; }},
        {31, [](CQXBeOcValBaseClass* v) { return dynamic_cast<CQXBeOcValEMailServer*>(v) != nullptr; }},
        {66, [](CQXBeOcValBaseClass* v) { return dynamic_cast<CQXBeOcValNetwDelivProf*>(v) != nullptr; }},
    };
    for (const Case& c : kCases) {
        std::unique_ptr<CQXBeOcValBaseClass> v(CQXBeOcValFactory(
            NetworkTestClass(c.index), nullptr, &sql_, &rec_, nullptr, &entry_, &request_, &cached_, true));
        EXPECT_TRUE(c.is(v.get())) << c.index;
    }
    for (const char* n : {"CQXBeOcValNetwSrvrConfig", "CQXBeOcValEMailAccount", "CQXBeOcValEMailServer",
                          "CQXBeOcValNetwDelivProf"})
        RegisterValCreator(n, nullptr);
}

}  // namespace
