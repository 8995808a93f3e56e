// Test fixture of the number space: a fresh database from the directory's own
// schema (data/db/tarn.sql) with the seed rows, a schema map with the classes
// whose validators read it, and helpers to add rows. Header-only.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "directory/backend/be_cache.h"
#include "directory/backend/error_str.h"
#include "directory/backend/schemamap/schema_map.h"
#include "directory/backend/schemamap/schema_map_test_util.h"
#include "platform/sql/qxsql.h"
#include "tests/support/temp_root.h"

namespace qx::test {

inline std::string NumberingSchemaSource() {
    std::string s =
        "table 1 QXMBoxUser\n"
        "table 2 QXMsgLocation\n"
        "table 3 QXCodes\n"
        "table 4 QXDialTranDefaults\n"
        "table 5 QXOutcalling\n"
        "table 6 QXRPCodes\n"
        "table 7 QXRPList\n";
    for (int i = 0; i <= 130; ++i) {
        switch (i) {
            case 23:
                s += "class 23 QUORVANEUSER kind=2 rights=FFFF\n"
                     "attr usermailboxnum table=1 column=MailboxNum\n"
                     "attr mailboxid table=1 column=MailboxID\n"
                     "attr entrytype table=1 column=UserType\n"
                     "attr customerid table=1 column=CustID\n"
                     "attr locationid table=1 column=LocationID\n"
                     "attr usercosid table=1 column=CosID\n"
                     "attr usercallbackdn table=1 column=CallbackDN\n"
                     "attr userrvdn table=1 column=RevertDN\n"
                     "attr userfaxprintingdn table=1 column=FaxPrintingDN\n"
                     "attr userfaxautoprintenabled table=1 column=FaxAutoPrint\n"
                     "attr usertargetdn table=1 column=TargetDN\n"
                     "attr userrnenabled table=1 column=RNEnabled\n"
                     "attr userdevicetype table=1 column=DeviceType\n"
                     "attr userpinnumber table=1 column=PINnumber\n"
                     "attr userwirelessemailmwienable table=1 column=WirelessMWI\n"
                     "attr notifserviceid table=1 column=NotifServiceId\n"
                     "attr usersmsphonenum table=1 column=SMSPhoneNum\n"
                     "attr useremailadr table=1 column=EmailAdr\n"
                     "attr userextensiondn table=1 column=PhoneNumber\n"
                     "attr existingentry\n";
                break;
            case 29:
                s += "class 29 DIALTRANDEFAULTS kind=2 rights=FFFF\n"
                     "attr dialtranid table=4 column=CustID\n"
                     "attr customerid table=4 column=CustID\n"
                     "attr localpfx table=4 column=LocalPrefix\n"
                     "attr longdistancepfx table=4 column=LongDistancePrefix\n"
                     "attr intnlpfx table=4 column=InternationalPrefix\n"
                     "attr unknowndntype table=4 column=UnknownDNType\n";
                break;
            case 67:
                s += "class 67 NETWLOCATION kind=2 deletable rights=FFFF\n"
                     "attr locationid table=2 column=Location\n"
                     "attr locationname table=2 column=LocationName\n"
                     "attr netwsrvid table=2 column=ServerId\n"
                     "attr dialplan table=2 column=DialPlan\n"
                     "attr esnac table=2 column=ESN_AccessCode1\n"
                     "attr legacylocationid table=2 column=LegacyLocationId\n"
                     "attr timezoneindex table=2 column=TimeZoneIndex\n"
                     "attr customerid table=2 column=CustID\n"
                     "attr esncode table=3 column=Code constraint=\"C:locationid:::Type=2\"\n"
                     "attr cdpcode table=3 column=Code constraint=\"C:locationid:::Type=1\"\n"
                     "attr mbxpfx table=3 column=Code constraint=\"C:locationid:::Type=4\"\n"
                     "attr smtpcode table=3 column=Code constraint=\"C:locationid:::Type=8\"\n"
                     "attr esncodeoverlap table=3 column=Overlap constraint=\"C:locationid:::Type=2\"\n"
                     "attr cdpcodeoverlap table=3 column=Overlap constraint=\"C:locationid:::Type=1\"\n"
                     "attr smtpcodeoverlap table=3 column=Overlap constraint=\"C:locationid:::Type=8\"\n"
                     "attr existingentry\n";
                break;
            case 73:
                s += "class 73 OUTCALLING kind=2 rights=FFFF\n"
                     "attr outcallingid table=5 column=CustID\n";
                for (int n = 1; n <= 5; ++n) {
                    s += "attr dttdialcode" + std::to_string(n) + " table=5 column=DTTDialCode" +
                         std::to_string(n) + "\n";
                    s += "attr dttpfx" + std::to_string(n) + " table=5 column=DTTPfx" + std::to_string(n) +
                         "\n";
                }
                break;
            case 76:
                s += "class 76 RPL kind=2 rights=FFFF\n"
                     "attr rplid table=7 column=RPLId\n"
                     "attr restrcode table=6 column=Code constraint=\"C:rplid:::CodeType=1\"\n"
                     "attr permcode table=6 column=Code constraint=\"C:rplid:::CodeType=0\"\n";
                break;
            default:
                s += "class " + std::to_string(i) + " RES" + std::to_string(i) + " kind=0\n";
        }
    }
    return s;
}

inline CQXldapSchemaMap* NumberingMap() {
    static MapFile* file = [] {
        auto* f = new MapFile();
        f->Write(Compile(NumberingSchemaSource()));
        return f;
    }();
    static CQXldapSchemaMap* map = new CQXldapSchemaMap();
    (void)file;
    EXPECT_TRUE(CQXldapSchemaMap::IsLoaded()) << CQXldapSchemaMap::LoadStatus().message();
    return map;
}

inline const tSchemaMapClass* NumberingClass(int index) {
    const tSchemaMapClass* cls = nullptr;
    EXPECT_EQ(NumberingMap()->GetClassByIndex(index, &cls), 0) << index;
    return cls;
}

// The directory's database in a fresh root; the seed rows give customer 1.
class NumberingDb : public ::testing::Test {
  protected:
    void SetUp() override {
        path_ = (root_.path() / "tarn.db").string();
        std::filesystem::copy_file(Template(), path_);
        ASSERT_EQ(sql_.InitPath(path_), 0);
    }
    // The schema applied once per process, in one transaction; each test copies it.
    static const std::string& Template() {
        // Never destroyed, so the exit handler that removes the file can still read it.
        static const std::string* path = [] {
            auto* p = new std::string((std::filesystem::temp_directory_path() /
                                       ("numbering_template_" + std::to_string(::getpid()) + ".db"))
                                          .string());
            std::filesystem::remove(*p);
            std::ifstream in(QX_SOURCE_DIR "/data/db/tarn.sql");
            std::ostringstream sql;
            sql << "BEGIN;" << in.rdbuf() << "COMMIT;";
            sqlite3* db = nullptr;
            EXPECT_EQ(sqlite3_open(p->c_str(), &db), SQLITE_OK);
            char* msg = nullptr;
            EXPECT_EQ(sqlite3_exec(db, sql.str().c_str(), nullptr, nullptr, &msg), SQLITE_OK)
                << (msg ? msg : "");
            sqlite3_free(msg);
            sqlite3_close(db);
            std::atexit([] {
                std::error_code ec;
                std::filesystem::remove(Template(), ec);
            });
            return p;
        }();
        return *path;
    }
    void TearDown() override { CQXBeCache::Destroy(); }

    void Exec(const std::string& sql) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
        char* msg = nullptr;
        int rc = sqlite3_exec(db, ("PRAGMA foreign_keys = OFF;" + sql).c_str(), nullptr, nullptr, &msg);
        EXPECT_EQ(rc, SQLITE_OK) << (msg ? msg : "") << "\n" << sql.substr(0, 300);
        sqlite3_free(msg);
        sqlite3_close(db);
    }
    // A location with its server, ESN access codes and name.
    void Location(int id, int server, const std::string& ac1 = "", const std::string& ac2 = "",
                  const std::string& dialplan = "0") {
        Exec(
            "INSERT OR REPLACE INTO QXMsgLocation (Location, ServerId, ESN_AccessCode1, ESN_AccessCode2, "
            "DialPlan,"
            " LocationName) VALUES (" +
            std::to_string(id) + ", " + std::to_string(server) + ", '" + ac1 + "', '" + ac2 + "', " +
            dialplan + ", 'Loc" + std::to_string(id) + "')");
    }
    void Code(int location, int type, const std::string& code, int overlap = 0) {
        Exec("INSERT INTO QXCodes (Location, Type, Code, Overlap) VALUES (" + std::to_string(location) +
             ", " + std::to_string(type) + ", '" + code + "', " + std::to_string(overlap) + ")");
    }
    void Mailbox(int mailbox_id, const std::string& number, int type = 8, int location = 1) {
        Exec(
            "INSERT INTO QXMBoxUser (UserID, CustID, LocationID, MailboxNum, UserType, CosID, MailboxID) "
            "VALUES "
            "(randomblob(16), 1, " +
            std::to_string(location) + ", '" + number + "', " + std::to_string(type) + ", 1, " +
            std::to_string(mailbox_id) + ")");
    }

    qx::testing::TempRoot root_;
    std::string path_;
    CQXSQL sql_;
};

}  // namespace qx::test
