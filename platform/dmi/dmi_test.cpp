/*
 * Exercises the software inventory from both sides: through the exported sysopdmi and dmi_depend
 * calls, and by reading the SQLite store back with the sqlite3 shell. The fixture builds a fresh
 * store in a temporary root before each test, and its helpers add stored components or write MIF
 * files for a catalog. Tests then open the inventory, resolve or find components, plan, begin and
 * end operations, and compare the returned codes, details, lists and rows. The open model is
 * shared by the whole process, so a test must end with it closed; the fixture's teardown closes
 * and checks it. Two tests follow the call orders of the real callers, the others pin single rules
 * and failures.
 */
#include "platform/dmi/dmi.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdio.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/dmi/dmi_fake.h"
#include "platform/dmi/inventory.h"
#include "platform/text/text.h"
#include "platform/win/library.h"
#include "platform/win/registry.h"
#include "tests/support/temp_root.h"

namespace {

namespace stdfs = std::filesystem;
using qx::text::FromUtf8;
using qx::text::ToUtf8;

// One declared dependency, used both for stored rows and for MIF text. An empty min_version means
// that no minimum is declared.
struct Dep {
    const char* type;  // MIF word
    const char* product;
    const char* min_version;
};

// The seeded store already holds Quorvane Server 05.00.41 as component 1, so components added by
// Installed get ids from 2 upwards in call order. Some tests use those ids directly in their SQL,
// so adding or moving an Installed call there shifts them.
class Inventory : public ::testing::Test {
  protected:
    void SetUp() override {
        stdfs::create_directories(root_.path() / "db");
        std::ifstream in(std::string(QX_SOURCE_DIR) + "/data/db/inventory.sql");
        std::stringstream ss;
        ss << in.rdbuf();
        sqlite3* db = nullptr;
        // Creates the database file, since sqlite3_open makes a missing one. This connection is
        // closed again below, so the library and the sqlite3 shell each work on the file through
        // their own.
        ASSERT_EQ(sqlite3_open(db_path().c_str(), &db), SQLITE_OK);
        char* err = nullptr;
        int rc = sqlite3_exec(db, ss.str().c_str(), nullptr, nullptr, &err);
        ASSERT_EQ(rc, SQLITE_OK) << (err ? err : "");
        sqlite3_close(db);
    }
    // Forced results are cleared first because a forced close would return without closing
    // anything. Both libraries are then closed, as either may have opened the model; closing one
    // that was not opened is harmless.
    void TearDown() override {
        qx::dmi::testing::ClearForcedResults();
        SysOpDmi_Close();
        DmiDepend_Close();
        EXPECT_EQ(qx::dmi::Model::Current(), nullptr) << "the inventory stayed open";
    }

    std::string db_path() const { return (root_.path() / "db" / "inventory.db").string(); }

    // Runs "sql" in the sqlite3 shell on the store; returns its output.
    std::string Sql(const std::string& sql) {
        std::string script = (root_.path() / "q.sql").string();
        // The temporary stream is flushed and closed at the end of this statement, before the
        // shell reads the script. Passing the SQL in a file also keeps its quotes away from the
        // command line.
        std::ofstream(script) << sql << "\n";
        // Error messages are merged into the output, so a statement that should print nothing can
        // be checked by comparing the result with an empty string. The explicit separator fixes
        // the column format that the expected rows rely on.
        std::string cmd = "sqlite3 -batch -separator '|' '" + db_path() + "' < '" + script + "' 2>&1";
        FILE* p = ::popen(cmd.c_str(), "r");
        std::string out;
        // A row longer than 511 characters arrives in several pieces, which the loop joins again.
        char buf[512];
        while (p != nullptr && ::fgets(buf, sizeof buf, p) != nullptr) out += buf;
        if (p != nullptr) ::pclose(p);
        return out;
    }

    // Records an installed (or not) component in the store, as an earlier run left it.
    void Installed(const char* product, const char* version, int subtype, int installed,
                   std::vector<Dep> deps = {}) {
        std::string s =
            "INSERT INTO components (manufacturer, product, version, subtype) VALUES ('Dravik', '" +
            std::string(product) + "', '" + version + "', " + std::to_string(subtype) + ");\n";
        // last_insert_rowid() still names the component row inserted just before, because the
        // whole script runs in one shell and so on one connection.
        s += "INSERT INTO install_info (component, installed) VALUES (last_insert_rowid(), " +
             std::to_string(installed) + ");\n";
        // Numbers the dependencies from 0 within the component, in the order given.
        int pos = 0;
        for (const Dep& d : deps) {
            // Stored numbers of the MIF words: Requires is 2, Patches is 4, and any other word
            // becomes 14.
            int type = std::string(d.type) == "Requires" ? 2 : std::string(d.type) == "Patches" ? 4 : 14;
            // The component's id is looked up by product and version, because the install_info
            // insert came in between and last_insert_rowid() can no longer be relied on for it.
            s += "INSERT INTO dependencies VALUES ((SELECT id FROM components WHERE product = '" +
                 std::string(product) + "' AND version = '" + version + "'), " + std::to_string(pos++) +
                 ", " + std::to_string(type) + ", 'Dravik', '" + d.product + "', '" + d.min_version + "');\n";
        }
        // A failed ASSERT leaves only this helper, not the calling test, which goes on with an
        // incomplete store.
        ASSERT_EQ(Sql(s), "");
    }

    // Writes a MIF file into the package folder; returns its Windows path.
    std::u16string Mif(const std::string& name, const char* product, const char* version, int subtype,
                       std::vector<Dep> deps = {}) {
        // The folder drive_c under the root stands for drive C:, so the file written here is the
        // one that the returned Windows path names.
        stdfs::path dir = root_.path() / "drive_c" / "Quorvane" / "patch";
        stdfs::create_directories(dir);
        // The file is complete only when "f" is destroyed on return. A second call with the same
        // name overwrites it, which the planning test uses for its cases.
        std::ofstream f(dir / (name + ".mif"));
        f << "Start Component\nStart Group\nName = \"ComponentID\"\n"
          << "Start Attribute Name = \"Manufacturer\" Value = \"Dravik\" End Attribute\n"
          << "Start Attribute Name = \"Product\" Value = \"" << product << "\" End Attribute\n"
          << "Start Attribute Name = \"Version\" Value = \"" << version << "\" End Attribute\nEnd Group\n"
          << "Start Group Name = \"SoftwareComponent\" Start Attribute Name = \"Subtype\" Value = " << subtype
          << " End Attribute End Group\n";
        for (const Dep& d : deps) {
            f << "Start Group Name = \"Dependency\"\n"
              << "Start Attribute Name = \"Type\" Value = \"" << d.type << "\" End Attribute\n"
              << "Start Attribute Name = \"Manufacturer\" Value = \"Dravik\" End Attribute\n"
              << "Start Attribute Name = \"Product\" Value = \"" << d.product << "\" End Attribute\n";
            // With no minimum the Version attribute is left out entirely, not written empty.
            if (*d.min_version)
                f << "Start Attribute Name = \"Version\" Value = \"" << d.min_version << "\" End Attribute\n";
            f << "End Group\n";
        }
        f << "End Component\n";
        return u"C:\\Quorvane\\patch\\" + FromUtf8(name) + u".mif";
    }

    // A record as a log of earlier work would give it: identity only, with no MIF path. Its
    // component must still be filled in, by SysOpDmi_ResolveInstalled or by hand, before it can be
    // planned.
    static DmiPackageRecord Logged(const char* product, const char* version) {
        DmiPackageRecord r;
        r.manufacturer = u"Dravik";
        r.productName = FromUtf8(product);
        r.version = FromUtf8(version);
        r.operation = kDmiUninstall;
        r.inventoryNumber = 10;
        return r;
    }

    // Returns "(null)" when no error text is recorded, so tests can tell that from a recorded one.
    static std::string LastText() {
        const char16_t* t = nullptr;
        SysOpDmi_LastErrorText(&t);
        return t ? ToUtf8(t) : std::string("(null)");
    }

    // As a member it is destroyed after TearDown, so the root object still exists while the
    // inventory is being closed.
    qx::testing::TempRoot root_;
};

// The minimum equals the seeded server's version, so this dependency is just met; raising it to
// 05.01 is what the "requirement below its minimum" case does.
const Dep kPatchesServer{"Patches", "Quorvane Server", "05.00.41"};

TEST(DmiVersions, CompareByNumericDottedComponents) {
    // "05.01.0" equals "05.01" because a missing component counts as 0. In "2.0b" against "2.0A"
    // the digits tie and b sorts after a regardless of case, while "2.0" sorts below "2.0a"
    // because its suffix is empty. The 23-digit number does not fit in 64 bits and must still
    // compare as higher.
    struct Case {
        const char16_t *a, *b;
        int want;
    } cases[] = {
        {u"5.1", u"05.01", 0},
        {u"05.01", u"05.01.0", 0},
        {u"05.00.41", u"05.01", -1},
        {u"1.10", u"1.9", 1},
        {u"", u"0", 0},
        {u"2.0b", u"2.0A", 1},
        {u"2.0", u"2.0a", -1},
        {u"99999999999999999999999", u"1", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ToUtf8(c.a) + " vs " + ToUtf8(c.b));
        EXPECT_EQ(qx::dmi::CompareVersions(c.a, c.b), c.want);
        // Swapping the arguments must flip the sign. The test expects exactly -1, 0 or 1, which is
        // stricter than the sign promised in inventory.h.
        EXPECT_EQ(qx::dmi::CompareVersions(c.b, c.a), -c.want);
    }
}

TEST(DmiLibraries, EveryOrdinalIsANamedSymbolOfItsLibrary) {
    struct Lib {
        const char16_t* name;
        const DmiOrdinal* ordinals;
        std::size_t count;
    } libs[] = {
        {u"sysopdmi.dll", kSysOpDmiOrdinals, std::size(kSysOpDmiOrdinals)},
        {u"dmi_depend.dll", kDmiDependOrdinals, std::size(kDmiDependOrdinals)},
    };
    for (const Lib& l : libs) {
        HMODULE m = LoadLibraryW(l.name);
        ASSERT_NE(m, nullptr) << ToUtf8(l.name);
        // A missing symbol does not stop the loop, so one run reports all of them.
        for (std::size_t i = 0; i < l.count; ++i)
            EXPECT_NE(GetProcAddress(m, l.ordinals[i].symbol), nullptr) << l.ordinals[i].symbol;
        // This is the mangled name of qx::text::ToUtf8, a helper that must stay hidden inside the
        // libraries. If its signature changes, this string must follow, or the lookup would find
        // nothing for the wrong reason.
        EXPECT_EQ(GetProcAddress(m, "_ZN2qx4text6ToUtf8ESt17basic_string_viewIDsSt11char_traitsIDsEEPb"),
                  nullptr)
            << "a library exports what it linked";
        FreeLibrary(m);
    }
    HMODULE base = LoadLibraryW(u"dmi_base.dll");
    ASSERT_NE(base, nullptr);
    // Here the mangled member function must be found: dmi_base exports the methods of the session
    // class itself.
    EXPECT_NE(GetProcAddress(base, "_ZN11CDmiSession14InstallInfoGrpEP15CDmiSWComponent"), nullptr);
    FreeLibrary(base);
}

// The planning rules of ordinal 5, one catalog record at a time against the
// seeded store (server 05.00.41 installed) plus what each case installs.
TEST_F(Inventory, CatalogPlanningRules) {
    // PEP: A is the installed version that the upgrade, reinstall, refusal and conflict cases
    // compare with. PEP: Gone has a row marked not installed, which must plan like an absent
    // product.
    Installed("PEP: A", "1.0", 4, 1, {kPatchesServer});
    Installed("PEP: Gone", "1.0", 4, 0, {kPatchesServer});
    // want_op is checked only when want_code is 0, and want_detail only when it is not.
    struct Case {
        const char* name;
        const char* product;
        const char* version;
        int subtype;
        std::vector<Dep> deps;
        int want_code;
        int want_op;
        int want_detail;
    } cases[] = {
        {"absent product installs", "PEP: New", "1.0", 4, {kPatchesServer}, 0, kDmiInstall, 0},
        {"uninstalled product installs", "PEP: Gone", "1.0", 4, {kPatchesServer}, 0, kDmiInstall, 0},
        {"lower installed upgrades", "PEP: A", "1.1", 4, {kPatchesServer}, 0, kDmiUpgrade, 0},
        {"equal installed reinstalls", "PEP: A", "01.0", 4, {kPatchesServer}, 0, kDmiReinstall, 0},
        {"higher installed refuses",
         "PEP: A",
         "0.9",
         4,
         {kPatchesServer},
         41991,
         0,
         kDmiDetailNewerInstalled},
        {"server upgrade", "Quorvane Server", "05.01", 1, {}, 0, kDmiUpgrade, 0},
        {"missing requirement",
         "PEP: B",
         "1.0",
         4,
         {{"Requires", "Quorvane Fax", ""}},
         41991,
         0,
         kDmiDetailDependencyMissing},
        {"requirement below its minimum",
         "PEP: B",
         "1.0",
         4,
         {{"Patches", "Quorvane Server", "05.01"}},
         41991,
         0,
         kDmiDetailDependencyMissing},
        {"conflict with an installed one",
         "PEP: B",
         "1.0",
         4,
         {{"Conflicts", "PEP: A", ""}},
         41991,
         0,
         kDmiDetailConflict},
        {"conflict with an absent one", "PEP: B", "1.0", 4, {{"Conflicts", "PEP: Z", ""}}, 0, kDmiInstall, 0},
    };
    // Each case opens the inventory anew. Planning alone must leave the store unchanged: PEP: A
    // 1.1 plans as an upgrade, yet the next case still finds 1.0 installed and gets a reinstall
    // for "01.0", which is numerically equal.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DmiPackageRecord r;
        r.mifPath = Mif("case", c.product, c.version, c.subtype, c.deps);
        DmiRecordList catalog{&r};
        int detail = -1;
        ASSERT_EQ(SysOpDmi_OpenForInstall(nullptr, &catalog, &detail), c.want_code) << LastText();
        if (c.want_code == 0) {
            // The record went in with only its MIF path; operation, names, version and component
            // are all filled in by the open.
            EXPECT_EQ(r.operation, c.want_op);
            EXPECT_EQ(r.productName, FromUtf8(c.product));
            EXPECT_EQ(r.version, FromUtf8(c.version));
            ASSERT_NE(r.component, nullptr);
            EXPECT_EQ(r.component->Product(), FromUtf8(c.product));
            EXPECT_NE(r.inventoryData, nullptr);
            // Without this close the model would stay open into the next case.
            EXPECT_EQ(SysOpDmi_Close(), 0);
        } else {
            EXPECT_EQ(detail, c.want_detail);
            EXPECT_NE(LastText(), "(null)");
            // A refused open has to undo itself, so the caller owes no close and the next case can
            // start at once.
            EXPECT_EQ(qx::dmi::Model::Current(), nullptr) << "a failed open left the inventory open";
        }
    }
}

TEST_F(Inventory, RequirementOfferedByTheSameCatalogIsMet) {
    DmiPackageRecord pep, tools;
    // The tools package is neither in the store nor ahead of this record in the list, so the check
    // has to consider the whole catalog. The minimum "2" is met by "2.0", since versions compare
    // numerically.
    pep.mifPath = Mif("t", "PEP: T", "1.0", 4, {{"Patches", "Quorvane Tools", "2"}});
    tools.mifPath = Mif("tools", "Quorvane Tools", "2.0", 2);
    DmiRecordList catalog{&pep, &tools};
    int detail = 0;
    ASSERT_EQ(SysOpDmi_OpenForInstall(nullptr, &catalog, &detail), 0) << LastText();
    EXPECT_EQ(pep.operation, kDmiInstall);
    EXPECT_EQ(tools.operation, kDmiInstall);
}

// The stages build on each other, each breaking something more. The same record and list serve
// every call, because a failed open leaves nothing open behind it.
TEST_F(Inventory, BrokenStoreAndMifAreInventoryErrors) {
    DmiPackageRecord r;
    r.mifPath = u"C:\\Quorvane\\patch\\none.mif";
    DmiRecordList catalog{&r};
    int detail = 0;
    EXPECT_EQ(SysOpDmi_OpenForInstall(nullptr, &catalog, &detail), 41938);
    EXPECT_EQ(detail, kDmiDetailMifUnreadable);
    EXPECT_NE(LastText().find("none.mif"), std::string::npos) << LastText();

    stdfs::create_directories(root_.path() / "drive_c" / "Quorvane" / "patch");
    // The file now exists but stops after its first line, which turns the detail from unreadable
    // into malformed.
    std::ofstream(root_.path() / "drive_c" / "Quorvane" / "patch" / "none.mif") << "Start Component\n";
    EXPECT_EQ(SysOpDmi_OpenForInstall(nullptr, &catalog, &detail), 41938);
    EXPECT_EQ(detail, kDmiDetailMifMalformed);

    // The MIF is still malformed at this point, so getting the store's error shows that the store
    // is checked before the catalog is read.
    ASSERT_EQ(Sql("PRAGMA user_version = 7;"), "");
    EXPECT_EQ(SysOpDmi_OpenForInstall(nullptr, &catalog, &detail), 41938);
    EXPECT_EQ(detail, kDmiDetailStoreFailed);
    EXPECT_NE(LastText().find("layout"), std::string::npos) << LastText();

    stdfs::remove(db_path());
    EXPECT_EQ(SysOpDmi_OpenForInstall(nullptr, &catalog, &detail), 41938);
    EXPECT_EQ(detail, kDmiDetailStoreMissing);
    EXPECT_EQ(DmiDepend_Initialize(), 41938);
    // SQLite creates missing files by default, so an open that allowed this would hide the loss of
    // the inventory behind an empty one.
    EXPECT_FALSE(stdfs::exists(db_path())) << "a missing store is never made empty";
}

TEST_F(Inventory, CallsOutOfOrderAreRefused) {
    DmiPackageRecord r = Logged("PEP: A", "1.0");
    DmiRecordList list{&r};
    int detail = 0;
    EXPECT_EQ(SysOpDmi_ResolveInstalled(&list, &detail), 41938);
    EXPECT_EQ(detail, kDmiDetailNotOpen);
    EXPECT_EQ(SysOpDmi_OperationBegin(&r, &detail), 41938);
    EXPECT_EQ(DmiDepend_LoadModel(), 41938);
    // A made-up non-null pointer, so that the null check below proves the failed call overwrote
    // it.
    CDmiSession* session = reinterpret_cast<CDmiSession*>(1);
    EXPECT_EQ(DmiDepend_OpenSession(&session), 41938);
    EXPECT_EQ(session, nullptr);
    // The server is in the store, but nothing is found because no model has been loaded.
    EXPECT_EQ(DmiDepend_FindComponent(u"Dravik", u"Quorvane Server", u"05.00.41"), nullptr);
    // Closing without an earlier open succeeds, which lets teardown call both closes
    // unconditionally.
    EXPECT_EQ(SysOpDmi_Close(), 0);
    EXPECT_EQ(DmiDepend_Close(), 0);
}

// setupcore's order: 5, 2, 4, 6 and 3 per record, 15, 1; the store read back
// with the sqlite3 shell.
TEST_F(Inventory, SetupcoreRunInItsOrder) {
    Installed("PEP: A", "1.0", 4, 1, {kPatchesServer});
    Installed("PEP: B", "1.0", 4, 1, {kPatchesServer});
    DmiPackageRecord t, tools, a11;
    t.mifPath = Mif("t", "PEP: T", "1.0", 4, {{"Patches", "Quorvane Tools", ""}});
    tools.mifPath = Mif("tools", "Quorvane Tools", "2.0", 2);
    a11.mifPath = Mif("a11", "PEP: A", "1.1", 4, {kPatchesServer});
    DmiRecordList catalog{&t, &tools, &a11};
    int detail = 0;
    ASSERT_EQ(SysOpDmi_OpenForInstall(nullptr, &catalog, &detail), 0) << LastText();
    EXPECT_EQ(t.operation, kDmiInstall);
    EXPECT_EQ(a11.operation, kDmiUpgrade);

    // PEP: X was never stored. Resolving still returns 0 and leaves only that record's component
    // null, so callers must check each record.
    DmiPackageRecord a10 = Logged("PEP: A", "1.0"), b10 = Logged("PEP: B", "1.0"),
                     lost = Logged("PEP: X", "3");
    DmiRecordList run{&a10, &b10, &lost};
    ASSERT_EQ(SysOpDmi_ResolveInstalled(&run, &detail), 0);
    ASSERT_NE(a10.component, nullptr);
    ASSERT_NE(b10.component, nullptr);
    EXPECT_EQ(lost.component, nullptr);
    EXPECT_EQ(b10.component->VersionString(), u"1.0");
    // The driver keeps the installed PEP that the catalog drops, then the catalog.
    b10.component->ActionsCapable(kDmiActionUninstall);
    // a10 is left out because the upgrade to 1.1 replaces it; running both would handle the old
    // version twice.
    run = {&b10, &t, &tools, &a11};
    DmiRecordList scratch;
    ASSERT_EQ(SysOpDmi_Plan(&scratch, &run, &detail), 0) << LastText();
    EXPECT_TRUE(scratch.empty());
    // The uninstall of B comes first. Tools moves ahead of T, which patches it, and A 1.1 keeps
    // its place at the end. No record was without work, so the scratch list stayed empty.
    ASSERT_EQ(run, (DmiRecordList{&b10, &tools, &t, &a11}));

    int begin_detail = 0;
    // Each operation is ended before the next begins, in planned order, so components needed by
    // later ones are already recorded.
    for (DmiPackageRecord* r : run) {
        ASSERT_EQ(SysOpDmi_OperationBegin(r, &begin_detail), 0)
            << ToUtf8(r->productName) << ": " << LastText();
        // The second argument tells whether the operation succeeded; T is reported as failed here
        // and the others as done.
        ASSERT_EQ(SysOpDmi_OperationEnd(r, r == &t ? 0 : 1, &detail), 0) << LastText();
    }
    // The upgrade clears the installed flag of A 1.0 and sets it on A 1.1, while uninstalled B
    // keeps its row. T has only install_failed set. New rows follow the planned order, Tools
    // before T, and a pending_operation of -1 means that no begun operation is left open.
    EXPECT_EQ(Sql("SELECT c.product, c.version, i.installed, i.install_failed, i.upgrade_from_failed, "
                  "i.upgrade_to_failed, i.uninstall_failed, i.pending_operation FROM components c JOIN "
                  "install_info i ON i.component = c.id ORDER BY c.id;"),
              "Quorvane Server|05.00.41|1|0|0|0|0|-1\n"
              "PEP: A|1.0|0|0|0|0|0|-1\n"
              "PEP: B|1.0|0|0|0|0|0|-1\n"
              "Quorvane Tools|2.0|1|0|0|0|0|-1\n"
              "PEP: T|1.0|0|1|0|0|0|-1\n"
              "PEP: A|1.1|1|0|0|0|0|-1\n");
    // T keeps its declared dependency although its install failed: type 4 for Patches, with an
    // empty minimum.
    EXPECT_EQ(Sql("SELECT d.type, d.product, d.min_version FROM dependencies d JOIN components c ON c.id = "
                  "d.component WHERE c.product = 'PEP: T';"),
              "4|Quorvane Tools|\n");

    const char16_t kKey[] = u"SOFTWARE\\Dravik\\Setup\\QVServer\\PEPVersion";
    // Unlike the calls that return 0 for success, this one returns 1 for success and 0 for
    // failure.
    ASSERT_EQ(SysOpDmi_WritePepRecord(u"Dravik", u"Quorvane Server", u"05.00.41", kKey, nullptr, 1), 1)
        << LastText();
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &key), ERROR_SUCCESS);
    char16_t value[32] = {};
    DWORD bytes = sizeof value, type = 0;
    // The value is named after the PEP without its "PEP: " prefix.
    EXPECT_EQ(RegQueryValueExW(key, u"A", nullptr, &type, reinterpret_cast<BYTE*>(value), &bytes),
              ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(std::u16string(value), u"1.1");
    // The previous query replaced the buffer size with the size of the data it returned, so it is
    // set again.
    bytes = sizeof value;
    EXPECT_EQ(RegQueryValueExW(key, u"B", nullptr, &type, reinterpret_cast<BYTE*>(value), &bytes),
              ERROR_FILE_NOT_FOUND)
        << "an uninstalled PEP has no record";
    RegCloseKey(key);
    // The store's own records match the registry: B was uninstalled and T failed, so only A is
    // listed.
    EXPECT_EQ(Sql("SELECT pep, version FROM pep_records;"), "A|1.1\n");
    EXPECT_EQ(SysOpDmi_Close(), 0);
    EXPECT_EQ(qx::dmi::Model::Current(), nullptr);
}

TEST_F(Inventory, FailedOperationsKeepTheirFlags) {
    Installed("PEP: A", "1.0", 4, 1, {kPatchesServer});
    Installed("PEP: U", "1.0", 4, 1, {kPatchesServer});
    DmiPackageRecord a11;
    a11.mifPath = Mif("a11", "PEP: A", "1.1", 4, {kPatchesServer});
    DmiRecordList catalog{&a11};
    int detail = 0;
    ASSERT_EQ(SysOpDmi_OpenForInstall(nullptr, &catalog, &detail), 0) << LastText();
    DmiPackageRecord u = Logged("PEP: U", "1.0");
    DmiRecordList installed{&u};
    ASSERT_EQ(SysOpDmi_ResolveInstalled(&installed, &detail), 0);
    // Both operations are begun and then ended with 0, meaning failure.
    for (DmiPackageRecord* r : {&a11, &u}) {
        ASSERT_EQ(SysOpDmi_OperationBegin(r, &detail), 0) << LastText();
        ASSERT_EQ(SysOpDmi_OperationEnd(r, 0, &detail), 0) << LastText();
    }
    // A failed upgrade marks both sides: 1.0 stays installed with upgrade_from_failed, and 1.1 is
    // stored as not installed with upgrade_to_failed. A failed uninstall leaves U installed with
    // its own flag.
    EXPECT_EQ(Sql("SELECT c.product, c.version, i.installed, i.install_failed, i.upgrade_from_failed, "
                  "i.upgrade_to_failed, i.uninstall_failed FROM components c JOIN install_info i ON "
                  "i.component = c.id WHERE c.id > 1 ORDER BY c.id;"),
              "PEP: A|1.0|1|0|1|0|0\n"
              "PEP: U|1.0|1|0|0|0|1\n"
              "PEP: A|1.1|0|0|0|1|0\n");
    // A component that is only in a catalog has no stored record, so a non-null one shows that the
    // failed upgrade was written to the store.
    CDmiSWComponent* rec = a11.component->DmiSWComponent();
    ASSERT_NE(rec, nullptr);
    // The flags are read from the open model this time, to show that memory and store agree.
    CDmiSWInstallInfoGroup* info = qx::dmi::Model::Current()->session()->InstallInfoGrp(rec);
    EXPECT_NE(info->UpgradeToFailed(), 0);
    EXPECT_EQ(info->IsInstalled(), 0);
    // A Reinstall record makes no change.
    DmiPackageRecord again = a11;
    // The copy shares a11's component, so any change it made would show in "info". Even when ended
    // as a success, it must leave the component not installed.
    again.operation = kDmiReinstall;
    EXPECT_EQ(SysOpDmi_OperationBegin(&again, &detail), 0);
    EXPECT_EQ(SysOpDmi_OperationEnd(&again, 1, &detail), 0);
    EXPECT_EQ(info->IsInstalled(), 0);
}

TEST_F(Inventory, UninstallOrderPutsDependentsFirstAndACycleIsRefused) {
    Installed("PEP: P", "1.0", 4, 1, {kPatchesServer});
    // Together these form a chain: R requires Q, and Q requires P.
    Installed("PEP: Q", "1.0", 4, 1, {kPatchesServer, {"Requires", "PEP: P", ""}});
    Installed("PEP: R", "1.0", 4, 1, {kPatchesServer, {"Requires", "PEP: Q", ""}});
    DmiPackageRecord cat;
    cat.mifPath = Mif("n", "PEP: N", "1", 4, {kPatchesServer});
    DmiRecordList catalog{&cat};
    int detail = 0;
    ASSERT_EQ(SysOpDmi_OpenForInstall(nullptr, &catalog, &detail), 0) << LastText();
    DmiPackageRecord p = Logged("PEP: P", "1.0"), q = Logged("PEP: Q", "1.0"), r = Logged("PEP: R", "1.0");
    DmiRecordList run{&p, &q, &r};
    ASSERT_EQ(SysOpDmi_ResolveInstalled(&run, &detail), 0);
    // The catalog record sits between the uninstalls on purpose, so the plan has to separate the
    // two kinds as well as sort them.
    run = {&p, &cat, &q, &r};
    DmiRecordList scratch;
    ASSERT_EQ(SysOpDmi_Plan(&scratch, &run, &detail), 0);
    // R goes before Q and Q before P, so nothing is removed while something installed still needs
    // it. The install of N follows the uninstalls.
    EXPECT_EQ(run, (DmiRecordList{&r, &q, &p, &cat}));

    // Two records that need each other have no order.
    ASSERT_EQ(Sql("INSERT INTO dependencies VALUES (2, 9, 2, 'Dravik', 'PEP: R', '');"), "");
    // The row just added makes component 2, P, require R, which closes the circle P, R, Q, P. The
    // model reads the store once per open, so it must be closed and opened again to see it.
    SysOpDmi_Close();
    ASSERT_EQ(SysOpDmi_OpenForInstall(nullptr, &catalog, &detail), 0);
    run = {&p, &q, &r};
    // The component pointers in p, q and r belonged to the closed model, so they have to be
    // resolved again before planning. The catalog record got its new component from the open.
    ASSERT_EQ(SysOpDmi_ResolveInstalled(&run, &detail), 0);
    run.push_back(&cat);
    EXPECT_EQ(SysOpDmi_Plan(&scratch, &run, &detail), 41939);
    EXPECT_EQ(detail, kDmiDetailDependencyCycle);
}

// compviewer's order: 10, 50, 110, 40, 100, 4, 9, 90.
TEST_F(Inventory, CompviewerRemovalInItsOrder) {
    Installed("PEP: A", "1.0", 4, 0, {kPatchesServer});  // superseded by 1.1
    Installed("PEP: A", "1.1", 4, 1, {kPatchesServer});
    Installed("PEP: P", "1.0", 4, 1, {kPatchesServer});
    Installed("PEP: Q", "1.0", 4, 1, {kPatchesServer, {"Requires", "PEP: P", ""}});
    Installed("PEP: Failed", "1.0", 4, 0, {kPatchesServer});
    // Component 6 is PEP: Failed, the fifth one added after the seeded server.
    ASSERT_EQ(Sql("UPDATE install_info SET install_failed = 1 WHERE component = 6;"), "");

    // These three calls must come in this order: loading the model or opening a session is refused
    // before the inventory is open.
    ASSERT_EQ(DmiDepend_Initialize(), 0);
    ASSERT_EQ(DmiDepend_LoadModel(), 0);
    CDmiSession* session = nullptr;
    ASSERT_EQ(DmiDepend_OpenSession(&session), 0);
    ASSERT_NE(session, nullptr);

    // Names match without regard to case, and the next lookup finds version 1.0 by asking for "1".
    CSWComponent* p = DmiDepend_FindComponent(u"dravik", u"pep: p", u"1.0");
    CSWComponent* q = DmiDepend_FindComponent(u"Dravik", u"PEP: Q", u"1");
    CSWComponent* a = DmiDepend_FindComponent(u"Dravik", u"PEP: A", u"1.1");
    ASSERT_TRUE(p && q && a);
    EXPECT_EQ(DmiDepend_FindComponent(u"Dravik", u"PEP: Z", u"1"), nullptr);
    EXPECT_EQ(p->Subtype(), DmiSWCompSubtypePEP);
    EXPECT_NE(session->InstallInfoGrp(p->DmiSWComponent())->IsInstalled(), 0);
    CSWComponent* failed = DmiDepend_FindComponent(u"Dravik", u"PEP: Failed", u"1.0");
    EXPECT_NE(session->InstallInfoGrp(failed->DmiSWComponent())->InstallFailed(), 0);
    // The component hands back the caller's own pointer unchanged. The same address serves further
    // down as a session that is not the open one.
    int marker = 0;
    p->SetUserData(&marker);
    EXPECT_EQ(p->UserData(), &marker);

    // The list starts with a null entry, so a size of 1 shows that the call replaces the contents
    // and does not append.
    std::vector<CSWComponent*> roots{nullptr};
    ASSERT_EQ(DmiDepend_RootComponents(&roots), 0);
    ASSERT_EQ(roots.size(), 1u);
    EXPECT_EQ(roots[0]->Product(), u"Quorvane Server");
    // The server lists its PEPs; a PEP lists the server it patches.
    std::vector<std::u16string> peps;
    // GetFirstComponent and GetNextComponent walk a position kept in the dependency object itself,
    // so two walks over the same one must not be mixed.
    for (CSWDependency* d : roots[0]->DependencyList())
        if (d->DependType() == SWDependPepOf)
            for (CSWComponent* c = d->GetFirstComponent(); c != nullptr; c = d->GetNextComponent())
                peps.push_back(c->Product() + u" " + c->VersionString());
    // Components that are not installed, A 1.0 and Failed 1.0, are listed too, in store order.
    EXPECT_EQ(peps, (std::vector<std::u16string>{u"PEP: A 1.0", u"PEP: A 1.1", u"PEP: P 1.0", u"PEP: Q 1.0",
                                                 u"PEP: Failed 1.0"}));
    std::vector<SWDependType_t> q_types;
    for (CSWDependency* d : q->DependencyList()) q_types.push_back(d->DependType());
    // Q declared Patches for the server and Requires for P; its own list shows them in that order,
    // as PatchedBy and NeededBy.
    EXPECT_EQ(q_types, (std::vector<SWDependType_t>{SWDependPatchedBy, SWDependNeededBy}));

    // The operator selects P; Q needs it and goes first; A stays.
    DmiPackageRecord rp = Logged("PEP: P", "1.0"), rq = Logged("PEP: Q", "1.0"), ra = Logged("PEP: A", "1.1");
    // The components were found through dmi_depend, so the records are filled by hand and
    // ResolveInstalled is not needed.
    rp.component = p;
    rq.component = q;
    ra.component = a;
    rp.selected = 1;
    for (CSWComponent* c : {p, q, a}) c->ActionsCapable(kDmiActionUninstall);
    DmiRecordList candidates{&ra, &rp, &rq}, temporary;
    int detail = 0;
    ASSERT_EQ(SysOpDmi_Plan(&temporary, &candidates, &detail), 0) << LastText();
    // Planning pulls in Q because it requires the selected P, and puts it first. A is unrelated,
    // so it moves to the temporary list. Q's record also gets its operation and is marked as
    // selected.
    EXPECT_EQ(candidates, (DmiRecordList{&rq, &rp}));
    EXPECT_EQ(temporary, (DmiRecordList{&ra}));
    EXPECT_EQ(rq.operation, kDmiUninstall);
    EXPECT_EQ(rq.selected, 1);

    // Nothing selected: nothing to do.
    rp.selected = rq.selected = 0;
    // Planning rewrote both lists, so they are set up again. Q's selection had to be cleared as
    // well, since the first plan had set it.
    candidates = {&ra, &rp, &rq};
    temporary.clear();
    ASSERT_EQ(SysOpDmi_Plan(&temporary, &candidates, &detail), 0);
    EXPECT_TRUE(candidates.empty());
    EXPECT_EQ(temporary.size(), 3u);

    ASSERT_EQ(SysOpDmi_RemoveSuperseded(&detail, 1, 0), 0) << LastText();
    // Only A 1.0 disappears, having a newer installed version. Failed 1.0 is not installed either,
    // but it has no successor and stays.
    EXPECT_EQ(Sql("SELECT product, version FROM components ORDER BY id;"),
              "Quorvane Server|05.00.41\nPEP: A|1.1\nPEP: P|1.0\nPEP: Q|1.0\nPEP: Failed|1.0\n");
    // Component 2 was A 1.0; its dependency rows must go with it.
    EXPECT_EQ(Sql("SELECT count(*) FROM dependencies WHERE component = 2;"), "0\n");

    EXPECT_EQ(SysOpDmi_WritePepRecord(u"Dravik", u"Quorvane Server", u"05.00.41",
                                      u"SOFTWARE\\Dravik\\Setup\\QVServer\\PEPVersion", session, 0),
              1)
        << LastText();
    // A session pointer other than the open model's is refused, with 0 as the failure value.
    EXPECT_EQ(SysOpDmi_WritePepRecord(u"Dravik", u"Quorvane Server", u"05.00.41", u"SOFTWARE\\X",
                                      reinterpret_cast<CDmiSession*>(&marker), 0),
              0);
    EXPECT_EQ(DmiDepend_Close(), 0);
    EXPECT_EQ(qx::dmi::Model::Current(), nullptr);
}

TEST_F(Inventory, ForcedResultsGiveCallersOddAnswers) {
    // An empty text leaves no last error, so callers can be tested with a failure that comes
    // without a message.
    qx::dmi::testing::ForceResult(5, 41939, 3, u"");
    qx::dmi::testing::ForceResult(15, 41938, 0, u"The registry is full");
    DmiRecordList catalog;
    int detail = 0;
    EXPECT_EQ(SysOpDmi_OpenForInstall(nullptr, &catalog, &detail), 41939);
    EXPECT_EQ(detail, 3);
    EXPECT_EQ(LastText(), "(null)");
    // The forced code 41938 is not what comes back: ordinal 15 reports failure as 0, and only the
    // text shows the cause.
    EXPECT_EQ(SysOpDmi_WritePepRecord(u"a", u"b", u"c", u"SOFTWARE\\X", nullptr, 1), 0);
    EXPECT_EQ(LastText(), "The registry is full");
    qx::dmi::testing::ClearForcedResults();
    // With the forced results cleared, the real call runs and accepts an empty catalog. The
    // inventory is open afterwards, and teardown closes it.
    EXPECT_EQ(SysOpDmi_OpenForInstall(nullptr, &catalog, &detail), 0);
}

}  // namespace
