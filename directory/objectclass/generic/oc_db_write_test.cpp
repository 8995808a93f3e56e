// Add, modify and delete on the fixture's cached holidays table: one
// transaction each, the database and the client cache equal afterwards, and
// post-commit work only after a commit.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "directory/objectclass/generic/generic_fixture.h"
#include "directory/protocol/backends/bei_entry.h"
#include "directory/protocol/backends/ldap_request.h"
#include "directory/validation/val_factory.h"
#include "directory/validation/val_test_util.h"
#include "platform/cltcache/cltcache.h"

namespace {

using qx::test::Entries;
using qx::test::GenericClass;
using qx::test::GenericMap;

// A holidays handler whose hook registers post-commit work.
class Recording : public CQXBeOcDB {
  public:
    // Add points this at the fixture's ran_ before the handler runs, because the action writes
    // through it without a check.
    int* ran = nullptr;
    long ExtraOpsBeforeSQLadd_v() override {
        // Registered before the insert, so it is already pending whether the add commits or rolls
        // back. The lambda holds this handler, which therefore has to live until the add has
        // returned.
        AddPostCommitAction("count", [this] {
            ++*ran;
            return 0L;
        });
        return 0;
    }
};

// Fails the Nth statement call after Arm (SQL and client cache alike), counting every call.
struct FaultPlan {
    // The 1-based number of the call to fail. Since calls is raised before the comparison, 0
    // matches nothing.
    static inline int fail_at = 0;
    static inline int calls = 0;
    // Empty after a run means that the run ended before call fail_at was reached; the fault loops
    // stop on that.
    static inline std::string hit;
    static void Arm(int n) {
        fail_at = n;
        calls = 0;
        hit.clear();
        qx::sql::SetFaultHook(&Hook);
    }
    // Leaves calls and hit as they are, so a test can read them after disarming.
    static void Disarm() { qx::sql::SetFaultHook(nullptr); }
    static long Hook(const char* call) {
        // With fail_at 3, calls 1 and 2 pass, call 3 fails, and call 4 onwards passes again.
        // Roll-back and cache repair after the failure therefore meet no second fault.
        if (++calls != fail_at) return 0;
        hit = call;
        return QXldap_SQL_eSQLInternal;
    }
};

// The calls of one write, validator slots and class hooks in one list.
std::vector<std::string>* g_slots = nullptr;
// Zero lets the add go on. The order test sets a code for a single add, to force a refusal once
// the insert is done.
long g_fail_after_add = 0;  // OnAfterAdd's answer
void Note(const char* slot) {
    // Without a list the note is dropped, so the hooks work outside the order test too.
    if (g_slots) g_slots->push_back(slot);
}

// Each slot notes its name through the comma operator and then answers 0, so it never refuses;
// only OnAfterAdd can be told to.
class RecordingValidator : public CQXBeOcValDb {
  public:
    explicit RecordingValidator(const ValArgs& a)
        : CQXBeOcValDb(a.cls, a.map, a.connection, a.err, a.stmt, a.entry, a.request, a.cached, a.internal) {}
    long OnBeforeModify() override { return Note("OnBeforeModify"), 0; }
    long OnBeforeAdd() override { return Note("OnBeforeAdd"), 0; }
    long OnBeforeDelete() override { return Note("OnBeforeDelete"), 0; }
    long OnAfterModify() override { return Note("OnAfterModify"), 0; }
    long OnAfterAdd() override { return Note("OnAfterAdd"), g_fail_after_add; }
    long OnAfterDelete() override { return Note("OnAfterDelete"), 0; }
};

// Matches the creator signature that RegisterValCreator takes. It keeps no pointer to the new
// object.
CQXBeOcValBaseClass* MakeRecordingValidator(const ValArgs& a) {
    return new RecordingValidator(a);
}

// A holidays handler that notes its hooks.
class SlotHandler : public CQXBeOcDB {
  public:
    void InitCachedAttribs_v(int) override { Note("InitCachedAttribs_v"); }
    void InitBackupAttribs_v(int) override { Note("InitBackupAttribs_v"); }
    long ModifyMultiValues_v() override { return Note("ModifyMultiValues_v"), 0; }
    long SetNotifyInfo_v(qx::notify::CQXAdmJourNotify* c) override {
        // A missing collector gets a different text, so the exact list comparison for modify also
        // proves that a collector was passed.
        Note(c ? "SetNotifyInfo_v" : "SetNotifyInfo_v without collector");
        return 0;
    }
    long ExtraOpsBeforeSQLadd_v() override {
        // Noted only when the action runs, not when it is registered, which puts "after commit" at
        // its true place in the list.
        AddPostCommitAction("note", [] { return Note("after commit"), 0L; });
        return Note("ExtraOpsBeforeSQLadd_v"), 0;
    }
    long ExtraOpsAfterSQLadd_v() override {
        Note("ExtraOpsAfterSQLadd_v");
        // Goes on to the base class so that its own work and result still count; the hooks that
        // answer 0 directly replace theirs.
        return CQXBeOcDB::ExtraOpsAfterSQLadd_v();
    }
    void UndoAdd_v() override { Note("UndoAdd_v"); }
    long CheckModifyParams_v(RdnPairList* rdn, clBeiEntry* a, clBeiEntry* d, clBeiEntry* r) override {
        Note("CheckModifyParams_v");
        return CQXBeOcDB::CheckModifyParams_v(rdn, a, d, r);
    }
    long ExtraOpsBeforeSQLmodify_v() override { return Note("ExtraOpsBeforeSQLmodify_v"), 0; }
    long ExtraOpsAfterSQLmodify_v() override {
        Note("ExtraOpsAfterSQLmodify_v");
        return CQXBeOcDB::ExtraOpsAfterSQLmodify_v();
    }
    void CommitGreetingChanges() override { Note("CommitGreetingChanges"); }
    long ExtraOpsBeforeSQLdelete_v() override { return Note("ExtraOpsBeforeSQLdelete_v"), 0; }
    long ExtraOpsAfterSQLdelete_v() override { return Note("ExtraOpsAfterSQLdelete_v"), 0; }
};

// A class whose side-table values are rewritten whole by its multi-value hook.
class MultiValued : public CQXBeOcDB {
  public:
    // The test adds two values of this attribute and expects two rows in the side table.
    long ModifyMultiValues_v() override { return DeclareMultiValue("fixval", true, true); }
};

class WriteTest : public qx::test::GenericTest {
  protected:
    void SetUp() override {
        GenericTest::SetUp();
        // The base that ends the DN of an added entry: id 9 becomes "holidayid=9,o=tarn".
        request_.SetBackendBase("o=tarn");
    }
    void TearDown() override {
        // The hook is process-wide. Removing it first keeps a test that stopped early from failing
        // the fixture's own teardown or the next test.
        FaultPlan::Disarm();
        GenericTest::TearDown();
    }
    // Runs one add through a fresh handler and returns its LDAP result. Pass "internal" as nonzero
    // to mark a request of the server itself; "dn" may be null when the caller does not need it.
    int Add(std::vector<std::pair<const char*, const char*>> attrs, std::string* dn = nullptr,
            int internal = 0) {
        Recording h;
        h.ran = &ran_;
        EXPECT_EQ(h.Init(GenericClass(qx::test::kHoliday), GenericMap(), &sql_), 0);
        EXPECT_EQ(h.OperationInit(kOcOpAdd), 0);
        clBeiEntry entry;
        entry.Create();
        for (auto& [type, value] : attrs) entry.ptAddStr(type, value, 1);
        // The request gets a pointer to the local entry, so the entry is released only after the
        // add has returned.
        request_.Set(kSlotEntry, &entry);
        std::string out;
        int rc = h.Add(&request_, nullptr, dn ? dn : &out, &rec_, internal);
        entry.Release();
        return rc;
    }
    // Replaces the name of the row with this key. Only the replace entry is filled; the two entry
    // arguments before it stay null.
    int Modify(const char* id, const char* name) {
        CQXBeOcDB h;
        EXPECT_EQ(h.Init(GenericClass(qx::test::kHoliday), GenericMap(), &sql_), 0);
        EXPECT_EQ(h.OperationInit(kOcOpModify), 0);
        RdnPairList rdn{{"holidayid", id}};
        clBeiEntry replace;
        replace.Create();
        replace.ptAddStr("holidayname", name, 1);
        int rc = h.Modify(&request_, nullptr, &rdn, nullptr, nullptr, &replace, &rec_, 0);
        replace.Release();
        return rc;
    }
    // Names the row by its key alone; a key without a row gives 32.
    int Delete(const char* id) {
        CQXBeOcDB h;
        EXPECT_EQ(h.Init(GenericClass(qx::test::kHoliday), GenericMap(), &sql_), 0);
        EXPECT_EQ(h.OperationInit(kOcOpDelete), 0);
        RdnPairList rdn{{"holidayid", id}};
        return h.Delete(&request_, nullptr, &rdn, &rec_, 0);
    }
    // The cache's rows equal the database's (names in id order).
    std::string Rows(bool cache) {
        CQXSQLStmt::CAttrList cols;
        cols.Pushback(u"HolidayID");
        cols.Pushback(u"Name");
        std::string out;
        CQXSQLResultStr r;
        long rc;
        CQXLdapCacheResult c;
        CQXSQLStmt st(&sql_, true, 0);
        if (cache) {
            rc = GetBeCache()->GetClientCache()->Search(QXLDAPCLTCACHE_QXHolidays, "1=1", cols, c);
            // Puts the cached result behind the same reader as the database result, so one loop
            // below serves both.
            r.BecomeProxyOf(c);
        } else {
            rc = st.Search(u"QXHolidays", cols, nullptr, r, nullptr);
        }
        // The map sorts by id, so the text does not depend on the order in which either source
        // returns its rows. Ids compare as text: "10" comes before "9".
        std::map<std::string, std::string> rows;
        // A successful search already stands on its first row, hence NextRow comes last in the
        // loop. Any nonzero code ends it, so an empty table gives an empty text.
        for (; rc == 0; rc = r.NextRow()) {
            std::string id, name;
            r.GetDataStrA(0, id);
            r.GetDataStrA(1, name);
            rows[id] = name;
        }
        for (auto& [id, name] : rows) out += id + ":" + name + ";";
        return out;
    }
    clLdapRequest request_;
    CQXldpErrorStr rec_;
    // How often post-commit work ran. Only Add raises it, as Modify and Delete use the plain
    // handler.
    int ran_ = 0;
};

TEST_F(WriteTest, AddModifyDeleteKeepDatabaseAndCacheEqual) {
    std::string dn;
    ASSERT_EQ(Add({{"holidayid", "9"}, {"holidayname", "Nine"}}, &dn), 0);
    EXPECT_EQ(dn, "holidayid=9,o=tarn");
    EXPECT_EQ(Rows(false), "1:New Year;9:Nine;");
    EXPECT_EQ(Rows(true), Rows(false));
    // Still 1 for the single add; a second run of the action would show here.
    EXPECT_EQ(ran_, 1) << "post-commit work ran after the commit";

    ASSERT_EQ(Modify("9", "Ninth"), 0);
    EXPECT_EQ(Rows(false), "1:New Year;9:Ninth;");
    EXPECT_EQ(Rows(true), Rows(false));

    ASSERT_EQ(Delete("9"), 0);
    EXPECT_EQ(Rows(false), "1:New Year;");
    EXPECT_EQ(Rows(true), Rows(false));
}

TEST_F(WriteTest, RefusedWritesChangeNothing) {
    const std::string before = Rows(false);
    // 17 is LDAP's undefinedAttributeType: an unknown attribute refuses the whole add, not just
    // that value.
    EXPECT_EQ(Add({{"holidayid", "10"}, {"nosuch", "x"}}), 17);
    // Id 11 is free, so the clash can only come from the name, which the fixture's row 1 already
    // has. 68 is entryAlreadyExists.
    EXPECT_EQ(Add({{"holidayid", "11"}, {"holidayname", "New Year"}}), 68) << "the unique name";
    EXPECT_EQ(ran_, 0) << "no post-commit work after a roll-back";
    EXPECT_EQ(Modify("99", "Nobody"), 32) << "a key that matches no row";
    EXPECT_EQ(Delete("99"), 32);
    EXPECT_EQ(Rows(false), before);
    // Compared with the database text taken at the start, so the cache must not have kept a
    // refused row either.
    EXPECT_EQ(Rows(true), before);
}

TEST_F(WriteTest, MigrationMarkerIsOnlyForTheServersOwnRequests) {
    // Add passes internal as 0 here, so the marker is refused with 50, insufficientAccessRights.
    // The specific code is the last entry of the error record.
    EXPECT_EQ(Add({{"holidayid", "12"}, {"holidayname", "Moved"}, {"existingentry", "1"}}), 50);
    EXPECT_EQ(Entries(rec_).back().code, 60651);
    EXPECT_EQ(Rows(false), "1:New Year;");
}

TEST_F(WriteTest, ValidatorSlotsAndHooksRunInTheirFixedOrder) {
    using V = std::vector<std::string>;
    const char* name = ValFactoryClassName(GenericClass(qx::test::kHoliday));
    // The registration outlives this test, so the last line takes it back. The assertion comes
    // before g_slots is set, so stopping here leaves no pointer to a local list.
    ASSERT_GT(RegisterValCreator(name, &MakeRecordingValidator), 0) << name;
    std::vector<std::string> slots;
    g_slots = &slots;
    // Clears the list and builds a new handler for each operation, so every comparison below sees
    // the calls of one write only.
    auto run = [&](int op, auto body) {
        slots.clear();
        SlotHandler h;
        EXPECT_EQ(h.Init(GenericClass(qx::test::kHoliday), GenericMap(), &sql_), 0);
        EXPECT_EQ(h.OperationInit(op), 0);
        return body(h);
    };
    clBeiEntry entry;
    entry.Create();
    entry.ptAddStr("holidayid", "9", 1);
    entry.ptAddStr("holidayname", "Nine", 1);
    request_.Set(kSlotEntry, &entry);
    std::string dn;
    EXPECT_EQ(run(kOcOpAdd, [&](SlotHandler& h) { return h.Add(&request_, nullptr, &dn, &rec_, 0); }), 0);
    // The handler's hook comes before the validator's slot on both sides of the insert, and the
    // post-commit action comes after everything else.
    EXPECT_EQ(slots, (V{"InitCachedAttribs_v", "ExtraOpsBeforeSQLadd_v", "OnBeforeAdd",
                        "ExtraOpsAfterSQLadd_v", "ModifyMultiValues_v", "OnAfterAdd", "after commit"}));

    RdnPairList rdn{{"holidayid", "9"}};
    clBeiEntry replace;
    replace.Create();
    replace.ptAddStr("holidayname", "Ninth", 1);
    EXPECT_EQ(run(kOcOpModify,
                  [&](SlotHandler& h) {
                      return h.Modify(&request_, nullptr, &rdn, nullptr, nullptr, &replace, &rec_, 0);
                  }),
              0);
    replace.Release();
    // Parameters are checked before attributes are loaded. The notifier and greeting hooks close
    // the list, after the validator has accepted the change.
    EXPECT_EQ(slots, (V{"CheckModifyParams_v", "InitCachedAttribs_v", "InitBackupAttribs_v",
                        "ExtraOpsBeforeSQLmodify_v", "OnBeforeModify", "ExtraOpsAfterSQLmodify_v",
                        "ModifyMultiValues_v", "OnAfterModify", "SetNotifyInfo_v", "CommitGreetingChanges"}));

    EXPECT_EQ(run(kOcOpDelete, [&](SlotHandler& h) { return h.Delete(&request_, nullptr, &rdn, &rec_, 0); }),
              0);
    // Here the validator's after-slot precedes the handler's after-hook, the reverse of add and
    // modify.
    EXPECT_EQ(slots, (V{"InitBackupAttribs_v", "ExtraOpsBeforeSQLdelete_v", "OnBeforeDelete", "OnAfterDelete",
                        "ExtraOpsAfterSQLdelete_v"}));

    // A late refusal rolls back: the undo hook runs, post-commit work does not, nothing is kept.
    const std::string before = Rows(false);
    // The delete above freed id 9, so this add gets past the insert and is refused only by
    // OnAfterAdd. The caller sees 19, constraintViolation, not the raw 60690.
    g_fail_after_add = 60690;
    EXPECT_EQ(run(kOcOpAdd, [&](SlotHandler& h) { return h.Add(&request_, nullptr, &dn, &rec_, 0); }), 19);
    g_fail_after_add = 0;
    EXPECT_EQ(slots, (V{"InitCachedAttribs_v", "ExtraOpsBeforeSQLadd_v", "OnBeforeAdd",
                        "ExtraOpsAfterSQLadd_v", "ModifyMultiValues_v", "OnAfterAdd", "UndoAdd_v"}));
    EXPECT_EQ(Rows(false), before);
    EXPECT_EQ(Rows(true), before);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM QXHolidays WHERE HolidayID = 9"), 0);
    entry.Release();
    // The list is a local of this test, so the global must let go of it before the test returns.
    g_slots = nullptr;
    RegisterValCreator(name, nullptr);
}

// Repeats each write with its first call failing, then its second, and so on, until a run ends
// without reaching the fault. After each run the cache must equal the database, and the rows must
// be either wholly changed or untouched.
TEST_F(WriteTest, EveryFailedCallRollsBackOrCompletesWithTheCacheEqualToTheDatabase) {
    struct Case {
        const char* name;
        std::function<int()> run;
        std::string after;           // the rows when the change was kept
        std::function<void()> undo;  // back to the fixture's rows, without faults
    };
    const std::string before = Rows(false);
    const Case cases[] = {
        {"add",
         [&] {
             return Add({{"holidayid", "9"}, {"holidayname", "Nine"}});
         },
         "1:New Year;9:Nine;", [&] { EXPECT_EQ(Delete("9"), 0); }},
        {"modify", [&] { return Modify("1", "Changed"); }, "1:Changed;",
         [&] { EXPECT_EQ(Modify("1", "New Year"), 0); }},
        {"delete", [&] { return Delete("1"); }, "",
         [&] {
             // Puts the fixture's only row back under its old id and name, since the next pass
             // compares with the starting rows.
             EXPECT_EQ(Add({{"holidayid", "1"}, {"holidayname", "New Year"}}), 0);
         }},
    };
    constexpr int kMaxCalls = 200;  // far more statement calls than one write makes
    for (const Case& c : cases) {
        bool clean = false;
        // A write of 12 calls would take 13 passes: n from 1 to 12 fails each call once, and n =
        // 13 finds nothing to fail and sets clean.
        for (int n = 1; n <= kMaxCalls && !clean; ++n) {
            SCOPED_TRACE(std::string(c.name) + ": call " + std::to_string(n) + " failed");
            rec_ = CQXldpErrorStr();
            FaultPlan::Arm(n);
            int rc = c.run();
            // Disarmed before Rows and undo, whose own statements would otherwise be counted and
            // could take the fault.
            FaultPlan::Disarm();
            clean = FaultPlan::hit.empty();
            const std::string db = Rows(false);
            EXPECT_EQ(Rows(true), db) << "failed: " << FaultPlan::hit;
            // Success is allowed even with a fault, but then the change has to be complete.
            if (rc == 0) {
                EXPECT_EQ(db, c.after) << "failed: " << FaultPlan::hit;
                c.undo();
            } else {
                // A run that met no fault has to succeed.
                EXPECT_FALSE(clean) << "fails only with a fault";
                // Internal codes such as 60651 are far above this limit, so one that leaked out as
                // the result would be caught.
                EXPECT_LT(rc, 128) << "an LDAP result";
                EXPECT_EQ(db, before) << "failed: " << FaultPlan::hit;
            }
            // Stops the test when the rows are not restored, because later passes would then fail
            // for the wrong reason.
            ASSERT_EQ(Rows(false), before);
        }
        EXPECT_TRUE(clean) << c.name << " made more than " << kMaxCalls << " calls";
        // Disarm kept the count of the last run, the one without a fault, so this is the full
        // number of calls of one write.
        EXPECT_GE(FaultPlan::calls, 3) << c.name << ": the write and its cache upkeep were counted";
        std::printf("%s: %d statement calls, each failed once\n", c.name, FaultPlan::calls);
    }
    // The file itself, read past the library: the fixture's row and nothing else.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM QXHolidays WHERE HolidayID = 1 AND Name = 'New Year'"), 1);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM QXHolidays"), 1);
}

TEST_F(WriteTest, SideTableRowsOfAFailedWriteAreRolledBackWithTheMainRow) {
    // Rows of the main and the side table as one text, read past the library.
    auto state = [&] {
        // Main rows, side rows, and side rows of id 7 with kind V, joined by slashes.
        return std::to_string(Count("SELECT COUNT(*) FROM QXFix")) + "/" +
               std::to_string(Count("SELECT COUNT(*) FROM QXFixVal")) + "/" +
               std::to_string(Count("SELECT COUNT(*) FROM QXFixVal WHERE FixID = 7 AND Kind = 'V'"));
    };
    auto add = [&] {
        MultiValued h;
        EXPECT_EQ(h.Init(GenericClass(qx::test::kFix), GenericMap(), &sql_), 0);
        EXPECT_EQ(h.OperationInit(kOcOpAdd), 0);
        clBeiEntry entry;
        entry.Create();
        entry.ptAddStr("fixid", "7", 1);
        entry.ptAddStr("fixname", "seven", 1);
        // Two values under one attribute name, which become two side rows.
        entry.ptAddStr("fixval", "red", 1);
        entry.ptAddStr("fixval", "blue", 1);
        request_.Set(kSlotEntry, &entry);
        std::string dn;
        int rc = h.Add(&request_, nullptr, &dn, &rec_, 0);
        entry.Release();
        return rc;
    };
    // Taken before the first add; a failed pass must leave exactly these counts.
    const std::string before = state();
    bool clean = false;
    constexpr int kMaxCalls = 200;
    for (int n = 1; n <= kMaxCalls && !clean; ++n) {
        SCOPED_TRACE("call " + std::to_string(n) + " failed");
        FaultPlan::Arm(n);
        int rc = add();
        FaultPlan::Disarm();
        clean = FaultPlan::hit.empty();
        if (rc == 0) {
            // Three main rows including the new one, and two side rows, both belonging to id 7.
            EXPECT_EQ(state(), "3/2/2") << "failed: " << FaultPlan::hit;
            sqlite3* db = nullptr;
            sqlite3_open(path_.c_str(), &db);
            // Removes the kept rows directly in the file, side rows before their main row, so that
            // the next pass can add id 7 again.
            sqlite3_exec(db, "DELETE FROM QXFixVal WHERE FixID = 7; DELETE FROM QXFix WHERE FixID = 7;",
                         nullptr, nullptr, nullptr);
            sqlite3_close(db);
        } else {
            EXPECT_FALSE(clean);
            EXPECT_LT(rc, 128);
            EXPECT_EQ(state(), before) << "failed: " << FaultPlan::hit;
        }
    }
    // Shows that the loop ended because no call was left to fail, not because it hit kMaxCalls.
    EXPECT_TRUE(clean);
    EXPECT_GE(FaultPlan::calls, 4) << "the main row, the side rows and the commit";
}

}  // namespace
