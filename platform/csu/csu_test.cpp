// The conference-table library on a conference file made from data/db/csu.sql.
#include "platform/csu/csu.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/text/text.h"
#include "tests/support/temp_root.h"

namespace {

using qx::text::FromUtf8;
using qx::text::ToUtf8;

// Checks the conference-table library against a real SQLite file built from the project's schema.
// The fixture makes a fresh file for each test, then opens a CSU on it. Tests work through tables
// from Make, while Exec and Count go to the file over connections of their own, so stored results
// are checked without the library's help. AddConference and Select wrap the usual insert and
// search, which lets cases be written as a set of criteria and a list of keys.
std::string Schema() {
    std::ifstream in(std::string(QX_SOURCE_DIR) + "/data/db/csu.sql");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class CsuTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The file must be complete before the CSU is made: the library opens without creating,
        // and a failed open would be kept for the CSU's whole life.
        std::filesystem::create_directories(root_.path() / "db");
        file_ = root_.path() / "db" / "csu.db";
        Exec(Schema());
        csu_ = std::make_unique<CSU>();
    }
    // An ASSERT here leaves only this helper; the calling test carries on with the failure
    // recorded.
    void Exec(const std::string& sql) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(file_.c_str(), &db), SQLITE_OK);
        char* msg = nullptr;
        int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &msg);
        // The message belongs to SQLite, so it is copied before it is freed. The assertion waits
        // until the handle is closed, so a refused statement does not leave the file open.
        std::string why = msg ? msg : "";
        sqlite3_free(msg);
        sqlite3_close(db);
        ASSERT_EQ(rc, SQLITE_OK) << why;
    }
    std::unique_ptr<Table> Make(int type) {
        // Starts at a value that is no status of the library, so a CreateTable that forgot to
        // write it would fail the check.
        long status = -1;
        auto t = csu_->CreateTable(type, &status);
        EXPECT_EQ(status, kCsuOk);
        return t;
    }
    std::string Text(Table& t, const char16_t* name) {
        const Field* f = t.record_fields.Find(name);
        return f && f->HasValue() ? ToUtf8(f->Text()) : "<none>";
    }
    // Adds a conference; returns its key.
    std::string AddConference(const char* user, const char* name, const char* start, const char* stop,
                              const char* access, const char* chair) {
        auto t = Make(0);
        t->record_fields[u"UserID"] = FromUtf8(user);
        t->record_fields[u"Name"] = FromUtf8(name);
        t->record_fields[u"StartTime"] = FromUtf8(start);
        t->record_fields[u"StopTime"] = FromUtf8(stop);
        t->record_fields[u"AccessNumber"] = FromUtf8(access);
        t->record_fields[u"ChairpersonAccessNumber"] = FromUtf8(chair);
        EXPECT_EQ(t->AddNew(), kCsuOk);
        // The key comes from the record fields AddNew has read back. Keys start at 1 in each
        // test's new file, which is why tests can name records by number.
        return Text(*t, u"ConferenceID");
    }
    // The keys the criteria select, in key order, or "status N".
    std::string Select(const std::map<std::u16string, std::u16string>& criteria) {
        auto t = Make(0);
        for (const auto& [k, v] : criteria) t->criteria_fields[k] = v;
        std::string keys;
        long rc = t->FindFirst();
        // The guard ends the loop after 100 records, so a MoveNext that never reached the end
        // would fail the test and not hang it.
        for (int guard = 0; rc == kCsuOk && !t->EndOfRecords() && guard < 100; ++guard) {
            keys += (keys.empty() ? "" : ",") + Text(*t, u"ConferenceID");
            rc = t->MoveNext();
        }
        return rc == kCsuOk ? keys : "status " + std::to_string(rc);
    }
    // Reads over a second connection and so sees only what has been committed to the file.
    std::string Count(const char* sql) {
        sqlite3* db = nullptr;
        sqlite3_open(file_.c_str(), &db);
        sqlite3_stmt* s = nullptr;
        std::string out = "<error>";
        if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
            out = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
        sqlite3_finalize(s);
        sqlite3_close(db);
        return out;
    }

    // Members are destroyed in reverse order, so csu_ closes its connection before root_ goes
    // away.
    qx::testing::TempRoot root_;
    std::filesystem::path file_;
    std::unique_ptr<CSU> csu_;  // made once the file exists
};

TEST_F(CsuTest, AddNewAssignsTheKeyAndReadsTheStoredRecordBack) {
    EXPECT_EQ(AddConference("AA", "Weekly", "100", "200", "5001", "5002"), "1");
    auto t = Make(0);
    // Only the name is set, so the other columns come back as the schema leaves them.
    t->record_fields[u"Name"] = u"Second";
    t->record_fields[u"ConferenceID"] = u"";  // an empty key is the library's to fill
    ASSERT_EQ(t->AddNew(), kCsuOk);
    EXPECT_EQ(Text(*t, u"ConferenceID"), "2");
    EXPECT_EQ(Text(*t, u"Name"), "Second");
    EXPECT_EQ(Text(*t, u"StartTime"), "<none>") << "a column never set has no value";
    EXPECT_EQ(t->KeyField(), u"ConferenceID");
}

TEST_F(CsuTest, AddNewRefusesWhatItCannotStoreAndStoresNothing) {
    // One unit over the limit: 100 where 99 are allowed.
    const std::u16string too_long(kCsuMaxFieldChars + 1, u'x');
    // A high surrogate with no low one after it has no UTF-8 form, so the conversion has to
    // replace it and CheckValue reports that.
    const std::u16string lone_surrogate(1, static_cast<char16_t>(0xD800));
    struct Case {
        const char* name;
        std::u16string field, value;
        long want;
    } const kCases[] = {
        {"the key given", u"ConferenceID", u"7", kCsuKeyGiven},
        {"a field the table lacks", u"Colour", u"red", kCsuUnknownField},
        {"a value too long", u"Name", too_long, kCsuValueTooLong},
        {"not a number", u"StartTime", u"tomorrow", kCsuNotNumber},
        {"not valid UTF-16", u"Name", lone_surrogate, kCsuTextConversion},
    };
    // Each case starts with a good Name, so the refusal comes from the bad field and not from an
    // empty record. Where the case is about Name itself, the second assignment overwrites the
    // first.
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        auto t = Make(0);
        t->record_fields[u"Name"] = u"ok";
        t->record_fields[c.field] = c.value;
        EXPECT_EQ(t->AddNew(), c.want);
        // The status must be both returned and kept, which shows that the failure went through
        // Fail.
        EXPECT_EQ(t->LastStatus(), c.want);
    }
    auto empty = Make(0);
    EXPECT_EQ(empty->AddNew(), kCsuNoRecordFields);
    // Covers the refused cases together: had one of them stored its good Name, the count would not
    // be 0.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM CsuConference"), "0");
    // The longest value that fits a reader's buffer is stored whole.
    auto t = Make(0);
    // 99 units and the terminator fill the buffer of 100 exactly.
    t->record_fields[u"Name"] = std::u16string(kCsuMaxFieldChars, u'y');
    ASSERT_EQ(t->AddNew(), kCsuOk);
    char16_t buffer[100];
    // AddNew has refilled the record fields from the database by now, so this measures the stored
    // value and not the one assigned above.
    EXPECT_EQ(t->record_fields[u"Name"].StringValue(buffer, 100), kCsuOk);
    EXPECT_EQ(qx::text::Length(buffer), kCsuMaxFieldChars);
    // A capacity of 10 leaves room for 9 units and the terminator.
    EXPECT_EQ(t->record_fields[u"Name"].StringValue(buffer, 10), kCsuBufferTooSmall);
    EXPECT_EQ(qx::text::Length(buffer), 9u) << "truncated and terminated";
}

TEST_F(CsuTest, CriteriaSelectRecordsWithBoundValues) {
    // The times overlap on purpose, so that each operator splits the three records differently. A
    // start of at least 150 selects 2 and 3, a stop of at most 300 selects 1 and 2, and joined by
    // AND they leave 2.
    AddConference("AA", "one", "100", "200", "5001", "6001");    // 1
    AddConference("BB", "two", "150", "300", "5002", "6002");    // 2
    AddConference("AA", "three", "400", "500", "5003", "6003");  // 3
    // The wanted text is what Select returns: keys in order, an empty string for no match, or a
    // status. The user id "aa" finds "AA" though BuildWhere writes a plain equality, so the
    // schema's column has to ignore case.
    struct Case {
        const char* name;
        std::map<std::u16string, std::u16string> criteria;
        const char* want;
    } const kCases[] = {
        {"none: every record", {}, "1,2,3"},
        {"conference id", {{u"ConferenceID", u"2"}}, "2"},
        {"excluded id", {{u"ExcludedConferenceID", u"2"}}, "1,3"},
        {"start at or after", {{u"StartTime", u"150"}, {u"StartTimeOperation", u" >= "}}, "2,3"},
        {"stop at or before", {{u"StopTime", u"300"}, {u"StopTimeOperation", u" <= "}}, "1,2"},
        {"time without operator is equality", {{u"StartTime", u"400"}}, "3"},
        {"both times joined by AND",
         {{u"StartTime", u"150"},
          {u"StartTimeOperation", u" >= "},
          {u"StopTime", u"300"},
          {u"StopTimeOperation", u" <= "},
          {u"BetweenTimeOperation", u" AND "}},
         "2"},
        {"both times joined by OR",
         {{u"StartTime", u"400"},
          {u"StartTimeOperation", u" >= "},
          {u"StopTime", u"200"},
          {u"StopTimeOperation", u" <= "},
          {u"BetweenTimeOperation", u" OR "}},
         "1,3"},
        {"both times without a between operation are both required",
         {{u"StartTime", u"100"},
          {u"StartTimeOperation", u" >= "},
          {u"StopTime", u"200"},
          {u"StopTimeOperation", u" <= "}},
         "1"},
        {"access number", {{u"AccessNumber", u"5003"}}, "3"},
        {"access number of the chairperson", {{u"AccessNumber", u"6002"}}, "2"},
        {"any field of the table", {{u"UserID", u"aa"}}, "1,3"},
        {"terms joined by AND", {{u"UserID", u"AA"}, {u"ExcludedConferenceID", u"1"}}, "3"},
        {"a value that reads as SQL is only a value", {{u"Name", u"x' OR '1'='1"}}, ""},
        {"a field the table lacks", {{u"Colour", u"red"}}, "status 38305"},
        {"an operator other than the four",
         {{u"StartTime", u"1"}, {u"StartTimeOperation", u" < "}},
         "status 38312"},
        {"a between operation other than AND or OR",
         {{u"BetweenTimeOperation", u" XOR "}, {u"StartTime", u"1"}},
         "status 38312"},
        {"a time that is not a number", {{u"StartTime", u"1; DROP TABLE CsuConference"}}, "status 38323"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Select(c.criteria), c.want);
    }
    // Values that look like SQL were among the criteria; all three records must still be there.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM CsuConference"), "3");
}

TEST_F(CsuTest, RecordCountFollowsTheCriteria) {
    AddConference("AA", "one", "100", "200", "5001", "6001");
    AddConference("BB", "two", "150", "300", "5002", "6002");
    auto t = Make(0);
    EXPECT_EQ(t->RecordCount(), 2);
    // Assigning the same name again replaces the criterion, so the three user counts are separate
    // questions and not a growing AND.
    t->criteria_fields[u"UserID"] = u"BB";
    EXPECT_EQ(t->RecordCount(), 1);
    t->criteria_fields[u"UserID"] = u"CC";
    EXPECT_EQ(t->RecordCount(), 0);
    ASSERT_EQ(t->FindFirst(), kCsuOk);
    // With user "CC" nothing matches, so FindFirst returns kCsuOk and only EndOfRecords tells that
    // there is no record.
    EXPECT_TRUE(t->EndOfRecords()) << "no record selected is not a failure";
    t->criteria_fields[u"Colour"] = u"red";
    // -1 marks a failure because 0 is a real count; the reason is then in LastStatus.
    EXPECT_EQ(t->RecordCount(), -1);
    EXPECT_EQ(t->LastStatus(), kCsuUnknownField);
    // A new table has no cursor, so stepping it before FindFirst is refused.
    auto fresh = Make(0);
    EXPECT_EQ(fresh->MoveNext(), kCsuNotPositioned);
}

TEST_F(CsuTest, UpdateAndDeleteChangeOnlyWhatTheCriteriaSelect) {
    AddConference("AA", "one", "100", "200", "5001", "6001");
    AddConference("BB", "two", "150", "300", "5002", "6002");
    AddConference("AA", "three", "400", "500", "5003", "6003");

    auto t = Make(0);
    t->record_fields[u"Name"] = u"renamed";
    // A record field is set first, since Update checks for those before the criteria and would
    // otherwise answer kCsuNoRecordFields.
    EXPECT_EQ(t->Update(), kCsuNoCriteria) << "an update without criteria would change every record";
    t->criteria_fields[u"ConferenceID"] = u"9";
    // Update neither clears nor refills the record fields, so the name set above is still there
    // for the next call, which succeeds.
    EXPECT_EQ(t->Update(), kCsuNotFound);
    t->criteria_fields[u"ConferenceID"] = u"2";
    t->record_fields[u"Participants"] = u"";  // an emptied number is stored as none
    ASSERT_EQ(t->Update(), kCsuOk);
    EXPECT_EQ(Count("SELECT group_concat(Name) FROM CsuConference"), "one,renamed,three");
    // Asks for the stored type, because a NULL and an empty text could look the same when read as
    // values.
    EXPECT_EQ(Count("SELECT typeof(Participants) FROM CsuConference WHERE ConferenceID = 2"), "null");
    t->record_fields[u"ConferenceID"] = u"5";
    // The criteria still select record 2, so the key among the record fields is the only ground
    // for refusal.
    EXPECT_EQ(t->Update(), kCsuKeyGiven) << "the key never changes";

    auto d = Make(0);
    EXPECT_EQ(d->Delete(), kCsuNoCriteria) << "a delete without criteria would empty the table";
    EXPECT_EQ(Count("SELECT COUNT(*) FROM CsuConference"), "3");
    // A user's conferences go with the user: one delete by its user id.
    d->criteria_fields[u"UserID"] = u"AA";
    // User "AA" holds records 1 and 3, and both go in one call, leaving 2.
    ASSERT_EQ(d->Delete(), kCsuOk);
    EXPECT_EQ(Count("SELECT group_concat(ConferenceID) FROM CsuConference"), "2");
    // The criteria outlive the first delete, so the same call now matches nothing.
    EXPECT_EQ(d->Delete(), kCsuNotFound) << "a user without conferences";
}

TEST_F(CsuTest, EveryTableTypeHasItsTableAndKey) {
    struct Case {
        int type;
        // The expected key is not configured in the library; Describe takes it from the primary
        // key of each table in the schema.
        const char16_t* key;
    } const kCases[] = {{0, u"ConferenceID"}, {2, u"ParticipantID"}, {3, u"AccessNumberID"},
                        {4, u"ScheduleID"},   {5, u"ResourceID"},    {6, u"HistoryID"}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.type);
        auto t = Make(c.type);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->KeyField(), c.key);
        EXPECT_EQ(t->Type(), c.type);
    }
    // A unique access number stays unique.
    auto a = Make(3);
    a->record_fields[u"AccessNumber"] = u"5000";
    ASSERT_EQ(a->AddNew(), kCsuOk);
    auto b = Make(3);
    b->record_fields[u"AccessNumber"] = u"5000";
    // The second insert breaks the column's unique constraint, and StatusOf turns that into
    // kCsuDuplicate.
    EXPECT_EQ(b->AddNew(), kCsuDuplicate);
}

TEST_F(CsuTest, TablesThatCannotBeMadeSayWhy) {
    long status = 0;
    // 1 is a gap inside the range of types and 7 lies just past its end.
    EXPECT_EQ(csu_->CreateTable(1, &status), nullptr);
    EXPECT_EQ(status, kCsuUnknownTableType);
    EXPECT_EQ(csu_->CreateTable(7, &status), nullptr);
    EXPECT_EQ(status, kCsuUnknownTableType);

    // Making the CSU gives no sign of trouble; the failed open shows at the first CreateTable.
    CSU missing(root_.path() / "db" / "absent.db");
    EXPECT_EQ(missing.CreateTable(0, &status), nullptr);
    EXPECT_EQ(status, kCsuOpenFailed);
    EXPECT_FALSE(std::filesystem::exists(root_.path() / "db" / "absent.db")) << "never created";

    // The table is dropped over a separate connection, and a new CSU then opens the changed file.
    Exec("DROP TABLE CsuHistory;");
    CSU damaged;
    EXPECT_EQ(damaged.CreateTable(6, &status), nullptr);
    EXPECT_EQ(status, kCsuNoTable);
    // Only the requested table is examined, so one missing table does not keep the others from
    // being used.
    EXPECT_NE(damaged.CreateTable(0, &status), nullptr);
}

}  // namespace
