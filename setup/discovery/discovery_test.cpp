/*
 * Runs discovery, backup, copying and registry code against real files in a temporary root whose
 * drive_c folder stands for drive C:. The fixture builds the input: package folders with a test
 * library steered by a script, UTF-16 catalogs, and site history logs. The tests then call the
 * functions with Windows paths and check the resulting records, the error texts and the files left
 * on disk. Within a test the steps often build on each other, as one call's files or records are
 * the next call's input. The iconv and sqlite3 command line tools must be installed.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/text/text.h"
#include "platform/win/fs/files.h"
#include "platform/win/named_event.h"
#include "platform/win/registry.h"
#include "platform/win/sys/system.h"
#include "setup/discovery/package_entry.h"
#include "setup/framework/site_log.h"
#include "tests/support/temp_root.h"

namespace {

namespace stdfs = std::filesystem;
using qx::text::FromUtf8;
using qx::text::ToUtf8;

// "C:\Quorvane\" of the test root; the drive map puts C: at drive_c.
constexpr char16_t kRoot[] = u"C:\\Quorvane\\";
// No trailing backslash here, unlike kRoot: the catalog functions join paths with a separator,
// while ScanPepPackages appends names to its root directly.
constexpr char16_t kMedia[] = u"C:\\media";
// The file name on disk. Catalogs and logs refer to the same library by the Windows name in kDll.
constexpr char kLib[] = "libqx_test_package.so";
constexpr char16_t kDll[] = u"qx_test_package.dll";

// A file that cannot be opened gives an empty string, so comparing two results proves nothing if
// both files are missing.
std::string Slurp(const stdfs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class Discovery : public ::testing::Test {
  protected:
    void SetUp() override { stdfs::create_directories(c_ / "Quorvane"); }

    stdfs::path C(const std::string& rel) const { return c_ / rel; }
    // A package folder under C: with the test library, its script and, when
    // "mif" is a bare name, that MIF file.
    void Package(const std::string& rel, const std::string& script, const std::string& mifFile = "") {
        // The script decides what the library reports when it is loaded: "mif", "patch",
        // "installed" and the like become the values LoadModule hands back. With mifFile left out,
        // the script can name a MIF that does not exist on disk.
        stdfs::path dir = C(rel);
        stdfs::create_directories(dir);
        stdfs::copy_file(QX_TEST_PACKAGE, dir / kLib, stdfs::copy_options::overwrite_existing);
        std::ofstream(dir / "package.script") << script;
        if (!mifFile.empty()) std::ofstream(dir / mifFile) << "Start Component\nEnd Component\n";
    }
    // The catalog, written through iconv as a packager makes it.
    void Catalog(const std::string& utf8, bool bom, const std::string& rel = "media") {
        stdfs::path plain = C(rel) / "catalog.txt";
        stdfs::create_directories(C(rel));
        // The three bytes are the UTF-8 byte order mark, which iconv turns into the UTF-16 one, so
        // both kinds of catalog can be made from the same text.
        std::ofstream(plain, std::ios::binary) << (bom ? "\xEF\xBB\xBF" : "") << utf8;
        std::string cmd = "iconv -f UTF-8 -t UTF-16LE '" + plain.string() + "' > '" +
                          (C(rel) / "catalog.vrq").string() + "'";
        // A failed ASSERT leaves only this helper; the test that called it goes on.
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        stdfs::remove(plain);
    }
    // A site history log in the root with one record.
    // "dll" replaces the DLL line as it is (the writer keeps only a file name).
    void Log(const std::string& name, const std::u16string& version, const std::u16string& dll,
             const std::u16string& patchType = u"Fix", bool end = true) {
        std::u16string path = std::u16string(kRoot) + FromUtf8(name);
        HANDLE f = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(f, INVALID_HANDLE_VALUE);
        // The marker stands in for the library name and is swapped for dll below. Going through
        // the writer directly would cut "sub\x.dll" down to its file name, and the scan's refusal
        // of such lines could not be tested.
        OperationHeader h{version, u"Dravik", u"Product " + FromUtf8(name),
                          u"1",    patchType, u"C:\\x\\QXMARK.dll"};
        ASSERT_EQ(WriteOperationBegin(f, h, nullptr), 1);
        // Without the end part the log looks like one whose operation was broken off.
        if (end) {
            ASSERT_EQ(WriteOperationEnd(f), 1);
        }
        CloseHandle(f);
        // The log is closed before it is read back as raw bytes, edited as UTF-16 and written out
        // again.
        stdfs::path file = C("Quorvane/" + name);
        std::string bytes = Slurp(file);
        std::u16string text(bytes.size() / 2, u'\0');
        memcpy(text.data(), bytes.data(), text.size() * 2);
        size_t at = text.find(u"QXMARK.dll");
        ASSERT_NE(at, std::u16string::npos);
        // 10 is the length of "QXMARK.dll"; the replacement may be longer or shorter, as the whole
        // file is rewritten.
        text.replace(at, 10, dll);
        std::ofstream(file, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(text.data()), text.size() * 2);
    }

    // Must stay declared before c_, which is initialised from it.
    qx::testing::TempRoot root_;
    stdfs::path c_ = root_.path() / "drive_c";
    HANDLE heap_ = GetProcessHeap();
};

TEST_F(Discovery, CatalogYieldsOneRecordPerLineWithTheIdentity) {
    Package("media/a", "mif a.mif\nlog kwa\npatch 5.1\npatchtype Hot\ninstalled 4.0\ntype 0\ninventory 7\n",
            "a.mif");
    // The quotes keep the blanks in the name the library reports, so the expected "b.mif" shows
    // that the reader trims it.
    Package("media/b", "mif \"  b.mif  \"\nlog kwb\ntype 1\nbackup 1\n", "b.mif");
    for (bool bom : {true, false}) {
        SCOPED_TRACE(bom);
        // Mixes CRLF, lone LF, a closing lone CR, empty lines and blanks around a path; just two
        // records may come out of it.
        Catalog("\r\n  a\\qx_test_package.dll  \r\n\r\n\nb\\qx_test_package.dll\r", bom);
        PackageList list;
        // Starts out filled, to show that a successful read clears an old message.
        std::u16string error = u"stale";
        ASSERT_EQ(ReadPackageCatalog(&list, heap_, kMedia, &error), 1) << ToUtf8(error);
        EXPECT_EQ(error, u"");
        ASSERT_EQ(list.size(), 2u);
        const CPackageEntry& a = *list[0];
        EXPECT_EQ(a.mifPath, u"C:\\media\\a\\a.mif");
        EXPECT_EQ(a.packageFolder, u"C:\\media\\a\\");
        EXPECT_EQ(a.patchVersion, u"5.1");
        EXPECT_EQ(a.patchType, u"Hot");
        EXPECT_EQ(a.installedVersion, u"4.0");
        EXPECT_EQ(a.inventoryNumber, 7);
        EXPECT_EQ(a.operation, kDmiInstall);
        EXPECT_EQ(a.component, nullptr);
        // The catalog reader leaves these empty;
        // OpenPackageLogsOpensEachLogAndNamesTheFirstFailure and the backup test set them by hand
        // where they are needed.
        EXPECT_TRUE(a.manufacturer.empty() && a.productName.empty() && a.version.empty());
        ASSERT_NE(a.CatalogModule(), nullptr);
        EXPECT_EQ(a.CatalogModule()->name.view(), u"a\\qx_test_package.dll");
        EXPECT_EQ(list[1]->mifPath, u"C:\\media\\b\\b.mif");
        EXPECT_EQ(list[1]->packageType, 1);
        EXPECT_EQ(list[1]->backupWholeFolder, 1);
    }
}

// Each failing case must return 0, leave the list empty and name the path that could not be used.
// The lines with ".." and with a drive point at a library that does exist, so only the path rule
// can refuse them. The missing library comes after a good line, to show that the good record is
// dropped too.
TEST_F(Discovery, CatalogFailuresNameTheFileThatFailed) {
    Package("media/ok", "mif ok.mif\nlog kw\n", "ok.mif");
    Package("media/nomif", "log kw\n");
    // Here the script names a MIF but the file is not written, whereas "nomif" above names none;
    // the two give different messages.
    Package("media/gone", "mif gone.mif\nlog kw\n");
    Package("media/abs", "mif C:\\elsewhere\\abs.mif\nlog kw\n");
    Package("media/unc", "mif \\\\server\\share\\unc.mif\nlog kw\n");
    stdfs::create_directories(C("elsewhere"));
    std::ofstream(C("elsewhere/abs.mif")) << "x";
    struct Case {
        const char* name;
        std::string catalog;  // UTF-8; "" writes no catalog
        std::u16string error;
        size_t records;
    } cases[] = {
        {"no catalog", "", u"Setup is not able to read file \"C:\\media\\catalog.vrq\"", 0},
        {"only blank lines", "\r\n \r\n\t\n", u"Setup is not able to read file \"C:\\media\\catalog.vrq\"",
         0},
        {"missing library", "ok\\qx_test_package.dll\r\nnone\\x.dll\r\n",
         u"Setup is not able to access dynamically linked library \"C:\\media\\none\\x.dll\"", 0},
        {"climbs out", "..\\media\\ok\\qx_test_package.dll\r\n",
         u"Setup is not able to access dynamically linked library "
         u"\"C:\\media\\..\\media\\ok\\qx_test_package.dll\"",
         0},
        {"inner ..", "ok\\..\\ok\\qx_test_package.dll\r\n",
         u"Setup is not able to access dynamically linked library "
         u"\"C:\\media\\ok\\..\\ok\\qx_test_package.dll\"",
         0},
        {"drive", "C:\\media\\ok\\qx_test_package.dll\r\n",
         u"Setup is not able to access dynamically linked library "
         u"\"C:\\media\\C:\\media\\ok\\qx_test_package.dll\"",
         0},
        {"leading backslash", "\\media\\ok\\qx_test_package.dll\r\n",
         u"Setup is not able to access dynamically linked library "
         u"\"C:\\media\\media\\ok\\qx_test_package.dll\"",
         0},
        {"no MIF name", "nomif\\qx_test_package.dll\r\n",
         u"Setup has found that this software component \"C:\\media\\nomif\\qx_test_package.dll\" does not "
         u"have a "
         u"mif file",
         0},
        {"MIF file missing", "gone\\qx_test_package.dll\r\n",
         u"Setup is not able to read file \"C:\\media\\gone\\gone.mif\"", 0},
        {"UNC MIF used as it is", "unc\\qx_test_package.dll\r\n",
         u"Setup is not able to read file \"\\\\server\\share\\unc.mif\"", 0},
        {"absolute MIF used as it is", "abs\\qx_test_package.dll\r\n", u"", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The catalog of the previous case must go, or the case without one would read it.
        stdfs::remove(C("media/catalog.vrq"));
        if (!c.catalog.empty()) Catalog(c.catalog, true);
        PackageList list;
        std::u16string error;
        // The expected record count also gives the expected return value: 1 for the absolute MIF
        // path, 0 for the rest.
        EXPECT_EQ(ReadPackageCatalog(&list, heap_, kMedia, &error), c.records ? 1 : 0);
        EXPECT_EQ(ToUtf8(error), ToUtf8(c.error));
        EXPECT_EQ(list.size(), c.records);
        if (c.records) {
            EXPECT_EQ(list[0]->mifPath, u"C:\\elsewhere\\abs.mif");
        }
    }
    // An odd byte count is not UTF-16 text.
    std::ofstream(C("media/catalog.vrq"), std::ios::binary) << std::string("a\0b", 3);
    PackageList list;
    std::u16string error;
    EXPECT_EQ(ReadPackageCatalog(&list, heap_, kMedia, &error), 0);
    EXPECT_EQ(error, u"Setup is not able to read file \"C:\\media\\catalog.vrq\"");
}

// Eight of the logs must leave no record, each for a reason of its own, and three must: the two
// patches of B and then B itself. The patches are expected in listing order, B1.1 before B1.2.
TEST_F(Discovery, ScanListsPatchesBeforeTheirProductAndSkipsWhatItCannotTrust) {
    // Product B in the root, its patches in their backup folders.
    Package("Quorvane", "mif b.mif\nlog B\ninstalled 7.0\npatchtype Base\nbackup 1\n", "b.mif");
    // The folder in this MIF name must be dropped in favour of the backup folder. Neither patch
    // gets a MIF file on disk, as the scan does not look for it.
    Package("Quorvane/patch/B1.1", "mif \"C:\\other\\p1.mif\"\nlog B\npatch 1.1\n");
    Package("Quorvane/patch/B1.2", "mif p2.mif\nlog B\npatch 1.2\n");
    Log("B.ntr", u"7.0", kDll);
    Log("B1.1.ntp", u"1.1", kDll, u"Hot");
    Log("B1.2.ntp", u"1.2", kDll, u"Cold", false);  // an unfinished record still counts
    Log("B.ntp", u"0", kDll);                       // not a patch of B
    Log("C.NTR", u"1", kDll);                       // upper case: not a product log
    // Consists of dots alone, so BareLibraryName refuses it; the next one fails on its backslash.
    Log("D.ntr", u"1", u"..");                      // DLL lines that leave the root
    Log("E.ntr", u"1", u"sub\\qx_test_package.dll");
    std::ofstream(C("Quorvane/F.ntr"));                             // empty
    std::ofstream(C("Quorvane/G.ntr"), std::ios::binary) << "xyz";  // odd size
    {
        // Valid UTF-16 with a byte order mark but without the text that begins a record, so the
        // search for the last record finds nothing.
        std::u16string text = u"\uFEFFLast Operation:0\r\nno record here\r\n";
        std::ofstream(C("Quorvane/H.ntr"), std::ios::binary)
            .write(reinterpret_cast<const char*>(text.data()), text.size() * 2);
    }
    PackageList list;
    std::vector<std::u16string> stamps;
    // No list for records without a MIF is passed, so all stamps belong to records in list and the
    // two counts must agree.
    ScanPepPackages(&list, u"", kProductLogExt, u"C:\\Quorvane\\patch", kRoot, heap_, nullptr, &stamps);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(stamps.size(), 3u);
    const CPackageEntry& p1 = *list[0];
    EXPECT_EQ(p1.version, u"1.1");
    EXPECT_EQ(p1.packageType, 0);
    EXPECT_EQ(p1.operation, kDmiUninstall);
    EXPECT_EQ(p1.inventoryNumber, 10);
    // The library's script sets no patch type, so "Hot" can only come from the log.
    EXPECT_EQ(p1.patchType, u"Hot");
    EXPECT_EQ(p1.mifPath, u"C:\\Quorvane\\patch\\B1.1\\p1.mif");
    EXPECT_EQ(p1.packageFolder, u"C:\\Quorvane\\patch\\B1.1\\");
    EXPECT_EQ(p1.manufacturer, u"Dravik");
    EXPECT_EQ(p1.productName, u"Product B1.1.ntp");
    ASSERT_NE(p1.InstalledModule(), nullptr);
    // The backup log path is built from the root and the log's base name, with another extension.
    EXPECT_EQ(p1.InstalledModule()->backupLogPath.view(), u"C:\\Quorvane\\B1.1.ntb");
    EXPECT_EQ(list[1]->version, u"1.2");
    EXPECT_EQ(list[1]->patchType, u"Cold");
    const CPackageEntry& b = *list[2];
    EXPECT_EQ(b.packageType, 1);
    EXPECT_EQ(b.version, u"7.0");
    // The log of B says "Fix", the default of the Log helper, and its script says "Base".
    EXPECT_EQ(b.patchType, u"Base");  // a product's comes from its object
    EXPECT_EQ(b.installedVersion, u"7.0");
    EXPECT_EQ(b.backupWholeFolder, 1);
    EXPECT_EQ(b.mifPath, u"C:\\Quorvane\\b.mif");
    EXPECT_EQ(b.packageFolder, u"C:\\Quorvane\\");
}

// The same log is scanned twice, first without and then with a list for records that lack a MIF
// name. The second scan opens the log again, which works because the module dropped by the first
// one closed its handle.
TEST_F(Discovery, ARecordWithoutMifNameGoesToItsOwnListOrIsSkipped) {
    Package("Quorvane", "log B\n");
    Log("B.ntr", u"7.0", kDll);
    PackageList list, noMif;
    ScanPepPackages(&list, u"", kProductLogExt, u"C:\\Quorvane\\patch", kRoot, heap_, nullptr, nullptr);
    EXPECT_TRUE(list.empty());
    ScanPepPackages(&list, u"", kProductLogExt, u"C:\\Quorvane\\patch", kRoot, heap_, &noMif, nullptr);
    EXPECT_TRUE(list.empty());
    ASSERT_EQ(noMif.size(), 1u);
    EXPECT_EQ(noMif[0]->mifPath, u"");
}

TEST_F(Discovery, OpenPackageLogsOpensEachLogAndNamesTheFirstFailure) {
    Package("media/a", "mif a.mif\nlog kwa\n", "a.mif");
    Package("media/b", "mif b.mif\nlog kwb\n", "b.mif");
    // With a folder under that name the log file cannot be opened or created, which makes b the
    // record that fails.
    stdfs::create_directories(C("Quorvane/kwb.ntr"));  // a folder where its log should be
    Catalog("a\\qx_test_package.dll\r\n", false);
    PackageList list;
    std::u16string error;
    ASSERT_EQ(ReadPackageCatalog(&list, heap_, kMedia, &error), 1);
    // Appends to the list that ReadPackageCatalog filled, which shows that adding a single line
    // keeps earlier records.
    ASSERT_EQ(AddCatalogPackage(&list, u"b\\qx_test_package.dll", kMedia, &error), 1);
    // Catalog records have no product name, so one is set here to be recognised in the error.
    list[1]->productName = u"Bee";
    list[1]->operation = kDmiUninstall;  // an uninstall is not opened
    EXPECT_EQ(OpenPackageLogs(&list, heap_, kRoot, &error), 1);
    // The log did not exist before, so opening it also creates it.
    EXPECT_TRUE(stdfs::exists(C("Quorvane/kwa.ntr")));
    EXPECT_NE(list[0]->CatalogModule()->GetLogFile(), INVALID_HANDLE_VALUE);
    list[0]->operation = kDmiUninstall;  // its log is open already
    // No longer an uninstall, so b is now opened and runs into the folder made above.
    list[1]->operation = kDmiUpgrade;
    EXPECT_EQ(OpenPackageLogs(&list, heap_, kRoot, &error), 0);
    EXPECT_EQ(error, u"Bee");
}

// Package a is copied as single files and needs a readme.txt, while w asks for its whole folder
// with "backup 1". The target folder is made of the log name and the version, such as "kwa5.1", so
// the versions have to be set first.
TEST_F(Discovery, BackUpCopiesLibraryMifAndReadmeOrTheWholeFolder) {
    Package("media/a", "mif a.mif\nlog kwa\n", "a.mif");
    Package("media/w", "mif w.mif\nlog kww\nbackup 1\n", "w.mif");
    stdfs::create_directories(C("media/w/sub"));
    std::ofstream(C("media/w/sub/extra.dat")) << "extra";
    Catalog("a\\qx_test_package.dll\r\nw\\qx_test_package.dll\r\n", true);
    PackageList list;
    std::u16string error;
    ASSERT_EQ(ReadPackageCatalog(&list, heap_, kMedia, &error), 1);
    list[0]->version = u"5.1";
    list[1]->version = u"2";
    BackUpPackageFiles(&list, &error, kMedia, kRoot);
    EXPECT_EQ(error, u"Setup is not able to back up the PEP on the system");  // a has no readme.txt
    std::ofstream(C("media/a/readme.txt")) << "read me";
    error.clear();
    // Running it again after a failure must succeed, with the partly filled backup folder in
    // place.
    BackUpPackageFiles(&list, &error, kMedia, kRoot);
    EXPECT_EQ(error, u"");
    stdfs::path a = C("Quorvane/patch/kwa5.1");
    // Compared inside EXPECT_TRUE, so that a mismatch does not print two whole libraries.
    EXPECT_TRUE(Slurp(a / kLib) == Slurp(QX_TEST_PACKAGE));
    EXPECT_TRUE(stdfs::exists(a / "a.mif"));
    EXPECT_EQ(Slurp(a / "readme.txt"), "read me");
    // The script lies beside the library but is not one of the files that a plain backup takes; in
    // the whole-folder backup of w it must be present.
    EXPECT_FALSE(stdfs::exists(a / "package.script"));
    stdfs::path w = C("Quorvane/patch/kww2");
    EXPECT_EQ(Slurp(w / "sub/extra.dat"), "extra");
    EXPECT_TRUE(stdfs::exists(w / "package.script"));
}

// A record is dropped only if both operation and type match, so the first call must leave the
// reinstall of type 1 and the install of type 0. Type 1 is what the scan gives to products and
// type 0 to patches: a list with only a type 0 record is cleared, one with a type 1 record is
// kept.
TEST_F(Discovery, FiltersDropByOperationAndClearWithoutAProduct) {
    auto make = [](int op, int type) {
        auto r = std::make_unique<CPackageEntry>();
        r->operation = op;
        r->packageType = type;
        return r;
    };
    PackageList list;
    list.push_back(make(kDmiReinstall, 0));
    list.push_back(make(kDmiReinstall, 1));
    list.push_back(make(kDmiInstall, 0));
    DropPackagesByOperation(&list, kDmiReinstall, 0);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]->packageType, 1);
    DropPackagesByOperation(&list, kDmiReinstall, 1);
    ASSERT_EQ(list.size(), 1u);
    ClearIfNoneApplicable(&list);
    EXPECT_TRUE(list.empty());
    list.push_back(make(kDmiInstall, 1));
    ClearIfNoneApplicable(&list);
    EXPECT_EQ(list.size(), 1u);
    EXPECT_EQ(std::u16string(OperationName(kDmiUpgrade)), u"Upgrade");
    // 9 is not a known operation and must still give a printable name.
    EXPECT_EQ(std::u16string(OperationName(9)), u"Unknown");
}

TEST_F(Discovery, CopyServicesSkipUnchangedFilesAndLeaveCopiesWritable) {
    stdfs::create_directories(C("src/deep/er"));
    std::ofstream(C("src/one.txt")) << "one";
    std::ofstream(C("src/deep/er/two.txt")) << "two";
    // Neither dst nor x exists yet, so this also covers the creation of several missing folders.
    ASSERT_EQ(XCopyFile(u"C:\\src\\", u"C:\\dst\\x\\"), 0);
    EXPECT_EQ(Slurp(C("dst/x/deep/er/two.txt")), "two");
    // Read-only now: a second copy that touched it would make it writable.
    ::chmod(C("dst/x/one.txt").c_str(), 0444);
    ASSERT_EQ(XCopyFile(u"C:\\src\\", u"C:\\dst\\x\\"), 0);
    EXPECT_EQ(stdfs::status(C("dst/x/one.txt")).permissions() & stdfs::perms::owner_write,
              stdfs::perms::none);
    // A changed source overwrites the read-only copy and leaves it writable.
    std::ofstream(C("src/one.txt")) << "one, changed";
    // The new text is longer, 12 characters against 3, so the change is seen by size even if the
    // write times happen to be equal.
    ASSERT_EQ(CopyIfChanged(u"C:\\src\\one.txt", u"C:\\dst\\x\\one.txt"), 1);
    EXPECT_EQ(Slurp(C("dst/x/one.txt")), "one, changed");
    EXPECT_NE(stdfs::status(C("dst/x/one.txt")).permissions() & stdfs::perms::owner_write,
              stdfs::perms::none);
    // The missing source is found by the listing that precedes the copy.
    EXPECT_EQ(XCopyFile(u"C:\\missing\\", u"C:\\dst\\y\\"), qx::setup::kInternalError);
    EXPECT_EQ(CreateFolderTree(u"\\\\server\\share\\x"), 0);
    EXPECT_EQ(CreateFolderTree(u"C:"), 0);
    // Three levels are missing, and one call creates them all.
    EXPECT_EQ(CreateFolderTree(u"C:\\a\\b\\c"), 1);
    EXPECT_TRUE(stdfs::is_directory(C("a/b/c")));
    // The folder exists by now and the path ends in a backslash; both must still count as success.
    EXPECT_EQ(CreateFolderTree(u"C:\\a\\b\\c\\"), 1);
}

TEST_F(Discovery, RegistryTreeDeleteAndPatchInfo) {
    // Creates a key and gives it one value, so that the recursive delete has values to remove at
    // each level. The handle is closed again at once.
    auto create = [](const char16_t* path) {
        HKEY k = nullptr;
        EXPECT_EQ(
            RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
            ERROR_SUCCESS);
        DWORD v = 1;
        EXPECT_EQ(RegSetValueExW(k, u"v", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4), ERROR_SUCCESS);
        RegCloseKey(k);
    };
    create(u"SOFTWARE\\T");
    create(u"SOFTWARE\\T\\a");
    create(u"SOFTWARE\\T\\a\\b");
    create(u"SOFTWARE\\T\\a\\b\\c");
    create(u"SOFTWARE\\T\\z");
    // Covers a chain three keys deep and a sibling next to it, so the loop over subkeys has to run
    // more than once.
    EXPECT_EQ(RegDeleteKeyRecursive(HKEY_LOCAL_MACHINE, u"SOFTWARE\\T"), 1);
    HKEY k = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\T", 0, KEY_READ, &k), ERROR_FILE_NOT_FOUND);
    // Deleting a key that is already gone counts as success.
    EXPECT_EQ(RegDeleteKeyRecursive(HKEY_LOCAL_MACHINE, u"SOFTWARE\\T"), 1);

    EXPECT_EQ(QueryPatchInfo(u"Dravik", u"PEP: X", u"1.0", u"Hot"), qx::setup::kKeyNotFound);
    // Shows that the query before it did not create the key, nor the parent keys on the way to it.
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Dravik\\Setup", 0, KEY_READ, &k),
              ERROR_FILE_NOT_FOUND);
    // Looks into the registry's database file itself, so that a leftover would be found without
    // going through the registry calls. Errors of the tool are sent to the same output and appear
    // in the message if the dump fails.
    std::string dump = "sqlite3 '" + (root_.path() / "registry.db").string() + "' .dump 2>&1";
    std::string out;
    int status = -1;
    if (FILE* p = ::popen(dump.c_str(), "r")) {
        char buf[4096];
        // Reading stops once 4 MiB have been collected.
        for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0 && out.size() < (1u << 22);) out.append(buf, n);
        status = ::pclose(p);
    }
    // The absence below means something only in a real dump of the file.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "sqlite3 failed: " << out;
    ASSERT_NE(out.find("INSERT INTO reg_keys"), std::string::npos) << "an empty registry dump: " << out;
    EXPECT_EQ(out.find("Patch Info"), std::string::npos);

    // Written out in full, so that the key name QueryPatchInfo builds is checked against a fixed
    // text: each part sits between dollar signs.
    const char16_t* key = u"SOFTWARE\\Dravik\\Setup\\Patch Info\\$Dravik$PEP: X$1.0$";
    create(key);  // its value "v" is a DWORD
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_ALL_ACCESS, &k), ERROR_SUCCESS);
    DWORD dw = 9;
    // A value of the wrong type must be refused; the read that follows shows that it was also left
    // in place.
    RegSetValueExW(k, u"Patch Type", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dw), 4);
    EXPECT_EQ(QueryPatchInfo(u"Dravik", u"PEP: X", u"1.0", u"Hot"), qx::setup::kInternalError);
    DWORD type = 0, size = 4;
    EXPECT_EQ(RegQueryValueExW(k, u"Patch Type", nullptr, &type, reinterpret_cast<BYTE*>(&dw), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, REG_DWORD);
    // With the value gone but the key present, the next call must write it.
    RegDeleteValueW(k, u"Patch Type");
    EXPECT_EQ(QueryPatchInfo(u"Dravik", u"PEP: X", u"1.0", u"Hot"), 0);
    char16_t text[16] = {};
    size = sizeof text;
    EXPECT_EQ(RegQueryValueExW(k, u"Patch Type", nullptr, &type, reinterpret_cast<BYTE*>(text), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    // Three characters and the terminating null, two bytes each.
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(std::u16string(text), u"Hot");
    RegCloseKey(k);
}

}  // namespace
