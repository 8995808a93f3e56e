// The install records: ordinals, duplicates, the shared counts as registry.db
// holds them, carried entries of an interrupted run, folders made by the
// package, and the index against a plain walk of the lists.
#include "setup/commands/install_records.h"

#include <random>

#include "platform/text/text.h"
#include "setup/commands/commands_test_support.h"

namespace qx::setup::commands::testing {
namespace {

using qx::text::EqualsNoCase;

TEST_F(CommandsFixture, OneFileNameInTwoFoldersGetsOrdinalsOneAndTwo) {
    EXPECT_EQ(RecordInstalledFile(nullptr, u"C:\\Q\\bin\\a.dll", &host_, kPlainFile), 0u);
    EXPECT_EQ(RecordInstalledFile(nullptr, u"C:\\Q\\lib\\a.dll", &host_, kPlainFile), 0u);
    EXPECT_EQ(RecordInstalledFile(nullptr, u"C:\\Q\\x\\A.DLL", &host_, kPlainFile), 0u);  // names fold
    EXPECT_EQ(RecordInstalledFile(nullptr, u"C:\\b.dll", &host_, kPlainFile), 0u);        // drive root
    EXPECT_EQ(LogText(),
              "CopyFile(C:\\Q\\bin\\a.dll,1)\r\nCopyFile(C:\\Q\\lib\\a.dll,2)\r\n"
              "CopyFile(C:\\Q\\x\\A.DLL,3)\r\nCopyFile(C:\\b.dll,1)\r\n");
}

TEST_F(CommandsFixture, SameDestinationTwiceWritesOneRecordAndRaisesTheCountOnce) {
    EXPECT_EQ(RecordInstalledFile(nullptr, u"C:\\Q\\bin\\s.dll", &host_, kNewSharedFile), 0u);
    EXPECT_EQ(RecordInstalledFile(nullptr, u"c:\\q\\BIN\\S.dll", &host_, kExistingSharedFile), 0u);
    EXPECT_EQ(LogText(), "CopyFile(C:\\Q\\bin\\s.dll,1)\r\n");
    EXPECT_EQ(SharedCountRow("C:\\Q\\bin\\s.dll"), "4:01000000");
    EXPECT_EQ(module_.copiedFiles->size(), 1u);
}

TEST_F(CommandsFixture, SharedCountsStartAtTwoForAnExistingFileOneForANewOneAndGoUpByOne) {
    DWORD five = 5, zero = 0;
    SetSharedCount(u"C:\\Q\\five.dll", REG_DWORD, &five, 4);
    SetSharedCount(u"C:\\Q\\zero.dll", REG_BINARY, &zero, 4);
    struct Case {
        const char16_t* path;
        int installCase;
        const char* want;
    } cases[] = {
        {u"C:\\Q\\old.dll", kExistingSharedFile, "4:02000000"},
        {u"C:\\Q\\new.dll", kNewSharedFile, "4:01000000"},
        {u"C:\\Q\\five.dll", kExistingSharedFile, "4:06000000"},
        {u"C:\\Q\\zero.dll", kExistingSharedFile, "4:02000000"},  // binary 0 counts as absent
        {u"C:\\Q\\plain.dll", kPlainFile, ""},                    // a plain file has no count
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(text::ToUtf8(c.path));
        EXPECT_EQ(RecordInstalledFile(nullptr, c.path, &host_, c.installCase), 0u);
        EXPECT_EQ(SharedCountRow(text::ToUtf8(c.path)), c.want);
    }
}

TEST_F(CommandsFixture, ACountOfAnotherTypeOrSizeFailsWithoutARecord) {
    const char16_t text[] = u"7";
    DWORD eight[2] = {8, 0};
    SetSharedCount(u"C:\\Q\\text.dll", REG_SZ, text, sizeof text);
    SetSharedCount(u"C:\\Q\\long.dll", REG_BINARY, eight, 8);
    EXPECT_EQ(IncrementSharedDllCount(u"C:\\Q\\text.dll", kExistingSharedFile), 0);
    EXPECT_EQ(RecordInstalledFile(nullptr, u"C:\\Q\\text.dll", &host_, kExistingSharedFile), 41934u);
    // Longer than four bytes does not fit the read: it counts as absent and is
    // rewritten as a DWORD, as the count's reader has always done.
    EXPECT_EQ(RecordInstalledFile(nullptr, u"C:\\Q\\long.dll", &host_, kNewSharedFile), 0u);
    EXPECT_EQ(SharedCountRow("C:\\Q\\text.dll"), "1:37000000");
    EXPECT_EQ(SharedCountRow("C:\\Q\\long.dll"), "4:01000000");
    EXPECT_EQ(LogText(), "CopyFile(C:\\Q\\long.dll,1)\r\n");
}

// A file recorded before the interruption is carried as "path,n": the resumed
// run must neither record it again nor raise its count a second time, and its
// name still counts for the next ordinal.
TEST_F(CommandsFixture, CarriedEntriesCountByTheirPath) {
    module_.copiedFiles->push_back(u"C:\\Q\\bin\\a.dll,1");
    module_.copiedFiles->push_back(u"C:\\Q\\bin\\s.dll,1");
    DWORD one = 1;
    SetSharedCount(u"C:\\Q\\bin\\s.dll", REG_DWORD, &one, 4);
    EXPECT_EQ(RecordInstalledFile(nullptr, u"C:\\Q\\bin\\a.dll", &host_, kPlainFile), 0u);
    EXPECT_EQ(RecordInstalledFile(nullptr, u"C:\\Q\\BIN\\s.dll", &host_, kExistingSharedFile), 0u);
    EXPECT_EQ(RecordInstalledFile(nullptr, u"C:\\Q\\lib\\a.dll", &host_, kPlainFile), 0u);
    EXPECT_EQ(LogText(), "CopyFile(C:\\Q\\lib\\a.dll,2)\r\n");
    EXPECT_EQ(SharedCountRow("C:\\Q\\bin\\s.dll"), "4:01000000");
}

// The uninstall removes a created folder only when it is empty, so the plain
// files copied into it need their own records to go before it.
TEST_F(CommandsFixture, PlainFilesInsideTheFoldersThisPackageMadeAreRecordedToo) {
    module_.createdFolders->push_back(u"C:\\A\\B");
    EXPECT_EQ(RecordInstalledFile(nullptr, u"C:\\A\\B\\x.txt", &host_, kPlainFile), 0u);
    EXPECT_EQ(RecordInstalledFile(nullptr, u"c:\\a\\b\\deep\\y.txt", &host_, kPlainFile), 0u);
    EXPECT_EQ(RecordInstalledFile(nullptr, u"C:\\A\\BB\\z.txt", &host_, kPlainFile), 0u);  // a sibling
    EXPECT_EQ(RecordInstalledFile(nullptr, u"C:\\A\\B\\s.dll", &host_, kNewSharedFile), 0u);
    EXPECT_EQ(RecordInstalledFile(nullptr, u"c:\\a\\b\\X.TXT", &host_, kPlainFile), 0u);  // once only
    EXPECT_EQ(LogText(),
              "CopyFile(C:\\A\\B\\x.txt,1)\r\nCopyFile(c:\\a\\b\\deep\\y.txt,1)\r\n"
              "CopyFile(C:\\A\\BB\\z.txt,1)\r\nCopyFile(C:\\A\\B\\s.dll,1)\r\n");
}

TEST_F(CommandsFixture, PathsWithoutAFolderAndAnUnwritableLogAreRefused) {
    for (const char16_t* path : {u"a.dll", u"C:a.dll", u"C\\a.dll", u""}) {
        SCOPED_TRACE(text::ToUtf8(path));
        EXPECT_EQ(RecordInstalledFile(nullptr, path, &host_, kNewSharedFile), 41934u);
    }
    EXPECT_EQ(SharedCountRow("a.dll"), "");
    CloseHandle(module_.logFile);
    module_.logFile = INVALID_HANDLE_VALUE;
    EXPECT_EQ(RecordInstalledFile(nullptr, u"C:\\Q\\a.dll", &host_, kPlainFile), 41988u);
    EXPECT_EQ(RecordInstalledFile(nullptr, u"C:\\Q\\d\\", &host_, kPlainFile), 41988u);  // name ""
}

TEST(RecordFileName, FollowsTheLastBackslashFromIndexTwoOn) {
    struct Case {
        const char16_t* path;
        const char16_t* want;
    } cases[] = {{u"C:\\Q\\a.dll", u"a.dll"}, {u"C:\\a.dll", u"a.dll"}, {u"a.dll", u"a.dll"},
                 {u"\\a.dll", u"\\a.dll"},    {u"C:\\Q\\", u""},        {u"C:\\", u""}};
    for (const Case& c : cases) EXPECT_EQ(RecordFileName(c.path), std::u16string_view(c.want));
}

// The index answers as a walk over the lists would, while entries arrive
// through the records, behind its back, or the list is replaced.
TEST(InstallRecordIndex, AnswersAsAWalkOverTheLists) {
    CTarnCodeModule module(u"kw.dll");
    InstallRecordIndex index;
    std::mt19937 random(36);
    const char16_t* folders[] = {u"C:\\A", u"C:\\A\\B", u"c:\\b", u"D:\\X\\Y"};
    const char16_t* names[] = {u"a.dll", u"A.DLL", u"b.txt", u"c"};
    auto path = [&](unsigned f, unsigned n) { return std::u16string(folders[f % 4]) + u"\\" + names[n % 4]; };
    auto walk_has = [&](const std::u16string& p) {
        for (const std::u16string& e : *module.copiedFiles) {
            std::u16string_view v = e;
            size_t comma = v.rfind(u',');
            if (comma != std::u16string_view::npos) v = v.substr(0, comma);
            if (EqualsNoCase(v, p)) return true;
        }
        return false;
    };
    auto walk_count = [&](std::u16string_view name) {
        int n = 0;
        for (const std::u16string& e : *module.copiedFiles) {
            std::u16string_view v = e;
            size_t comma = v.rfind(u',');
            if (comma != std::u16string_view::npos) v = v.substr(0, comma);
            n += EqualsNoCase(RecordFileName(v), name);
        }
        return n;
    };
    auto walk_inside = [&](const std::u16string& dir) {
        for (const std::u16string& e : *module.createdFolders)
            if (text::ToUpper(dir + u"\\").rfind(text::ToUpper(e + u"\\"), 0) == 0) return true;
        return false;
    };
    for (int step = 0; step < 400; ++step) {
        unsigned op = random() % 10, f = random(), n = random();
        std::u16string p = path(f, n);
        if (op < 3) {
            module.copiedFiles->push_back(p);
            index.NoteFile(module, p);
        } else if (op == 3) {
            module.copiedFiles->push_back(p + u",7");  // carried
        } else if (op == 4) {
            module.createdFolders->insert(module.createdFolders->begin(), folders[f % 4]);
            index.NoteFolder(module, folders[f % 4]);
        } else if (op == 5 && step % 50 == 0) {
            module.copiedFiles = std::make_unique<LogLineList>();  // a new list
        }
        SCOPED_TRACE(step);
        ASSERT_EQ(index.HasFile(module, p), walk_has(p));
        ASSERT_EQ(index.CountName(module, names[n % 4]), walk_count(names[n % 4]));
        std::u16string dir = folders[(f + 1) % 4];
        ASSERT_EQ(index.InCreatedFolder(module, dir), walk_inside(dir));
    }
}

}  // namespace
}  // namespace qx::setup::commands::testing
