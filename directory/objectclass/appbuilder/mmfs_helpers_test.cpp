/*
 * Runs the file and cabinet helpers against a test cabinet service, then checks the name, number
 * and folder functions and the registration of the handler classes. The AppFileTest cases share a
 * fixture that builds one application file before each test, and they check results by reading
 * cabinets and records back through the service as well as through the helper. The remaining cases
 * stand alone and are mostly tables of inputs and expected results. Some tables depend on the
 * order of their rows, because a row works on what the earlier ones left.
 */
#include "directory/objectclass/appbuilder/mmfs_helpers.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "directory/objectclass/appbuilder/oc_appbuilder.h"
#include "directory/objectclass/attributes/oc_test_schema.h"
#include "directory/objectclass/oc_factory.h"
#include "directory/objectclass/oc_seams.h"
#include "directory/protocol/backends/bei_entry.h"
#include "platform/mmfs/testing/mmfs_fixture.h"
#include "platform/text/text.h"
#include "platform/win/registry.h"

namespace {

using qx::mmfs::testing::MmfsTest;

class AppFileTest : public MmfsTest {
  protected:
    void SetUp() override {
        MmfsTest::SetUp();
        // CreateFile makes only the two lower cabinet levels, so the top cabinet has to exist
        // before it is called.
        MakeCab(u"_F1", u"MISA");
        ASSERT_EQ(file_.CreateFile(kApp, 0, 14), 0);
    }
    // The records of "name" as (service type, number), in file order.
    std::vector<std::pair<int, int>> Records(const std::u16string& name) {
        std::vector<std::pair<int, int>> out;
        KWosa_tFileHandle f = 0;
        EXPECT_EQ(KWosa_FileOpen(name.c_str(), KWosa_kAccessRead, 0, &f), 0);
        // The first search starts at the beginning and the later ones at the current record, so
        // each step moves on by one. Type 0 with any subtype matches every record, and the first
        // nonzero status ends the loop.
        for (std::uint32_t origin = KWosa_kFromFirst;
             KWosa_FileRecordFind(f, 0, KWosa_kAnySubtype, 1, origin) == 0; origin = KWosa_kFromCurrent) {
            KWosa_tRecInfo info{};
            KWosa_FileRecordGetInfo(f, 0, &info);
            out.emplace_back(info.type, info.subtype);
        }
        KWosa_FileClose(f, 0);
        return out;
    }
    static constexpr const char16_t* kApp = u"_F1\\MISA\\1000\\1\\1000";
    CQXBeOcHelperMMFSAppBuilderFile file_;
};

TEST_F(AppFileTest, CreateFileMakesTheCabinetLevelsOnce) {
    EXPECT_EQ(Names(u"_F1\\MISA"), std::vector<std::u16string>{u"1000"});
    EXPECT_EQ(Names(u"_F1\\MISA\\1000\\1"), std::vector<std::u16string>{u"1000"});
    EXPECT_TRUE(Records(kApp).size() <= 1);  // record 0: none added
    // An existing file is someone else's: refused, and neither it nor a cabinet is touched.
    const auto records = Records(kApp);
    // Record 5 is asked for so that an unwanted write to the existing file would show up in the
    // record list.
    EXPECT_EQ(file_.CreateFile(kApp, 5, 14), kMmfsFileExists);
    EXPECT_EQ(Records(kApp), records);
    EXPECT_EQ(Names(u"_F1\\MISA\\1000"), std::vector<std::u16string>{u"1"});
    // A second version of the same application cannot recreate its ID cabinet,
    // and the failure leaves the cabinet that was there.
    EXPECT_EQ(file_.CreateFile(u"_F1\\MISA\\1000\\2\\1000", 0, 14), kMmfsAddFailed);
    EXPECT_EQ(Names(u"_F1\\MISA\\1000"), std::vector<std::u16string>{u"1"});
    EXPECT_EQ(file_.CreateFile(u"_F1\\MISA\\", 0, 14), kMmfsAddFailed);  // no name part
}

TEST_F(AppFileTest, RemoveCreatedFileTakesBackItsCabinetsOnly) {
    ASSERT_EQ(file_.CreateFile(u"_F1\\MISA\\2000\\1\\2000", 0, 14), 0);
    EXPECT_EQ(Names(u"_F1\\MISA"), (std::vector<std::u16string>{u"1000", u"2000"}));
    // The neighbour "1000" under the same top cabinet must survive, which shows that only the ID
    // entry named by the path is taken.
    EXPECT_EQ(file_.RemoveCreatedFile(u"_F1\\MISA\\2000\\1\\2000"), 0);
    EXPECT_EQ(Names(u"_F1\\MISA"), std::vector<std::u16string>{u"1000"});
    EXPECT_EQ(Names(u"_F1\\MISA\\1000\\1"), std::vector<std::u16string>{u"1000"});
    // The same path can be made again.
    EXPECT_EQ(file_.CreateFile(u"_F1\\MISA\\2000\\1\\2000", 0, 14), 0);
}

TEST_F(AppFileTest, RecordOperations) {
    const std::u16string app = kApp;
    ASSERT_EQ(file_.CreateEmptyRec(app, 3, 14), 0);
    ASSERT_EQ(file_.CreateEmptyRec(app, 4, 16), 0);  // type 16 is stored as type 0
    EXPECT_EQ(file_.FindRec(app, 3, 14), 0);
    // Type 15 looks for service type 248 while record 3 was stored as 249, so the same number
    // under another type is not found.
    EXPECT_EQ(file_.FindRec(app, 3, 15), kMmfsSearchFailed);
    // Type 0 passes through the mapping unchanged and finds the record that was stored from type
    // 16.
    EXPECT_EQ(file_.FindRec(app, 4, 0), 0);
    EXPECT_EQ(file_.FindRec(app, 9, 14), kMmfsSearchFailed);
    // A file that cannot be opened gives the same code as a missing record, so callers cannot tell
    // the two apart.
    EXPECT_EQ(file_.FindRec(u"_F1\\MISA\\nothing", 9, 14), kMmfsSearchFailed);
    // Replaced by an empty one, not doubled.
    ASSERT_EQ(file_.CreateEmptyRec(app, 3, 14), 0);
    int threes = 0;
    for (auto [type, number] : Records(app)) threes += number == 3;
    EXPECT_EQ(threes, 1);
    EXPECT_EQ(file_.RemoveRec(app, 9, 14), 0);  // missing counts as removed
    EXPECT_EQ(file_.RemoveRec(app, 3, 14), 0);
    EXPECT_EQ(file_.FindRec(app, 3, 14), kMmfsSearchFailed);
    // A missing record is forgiven but a missing file is not.
    EXPECT_EQ(file_.RemoveRec(u"_F1\\none", 3, 14), kMmfsDeleteFailed);
}

TEST_F(AppFileTest, DeleteRecLeavesFourteenBytes) {
    const std::u16string app = kApp;
    // A record with data: it keeps exactly 14 bytes.
    KWosa_tFileHandle f = 0;
    ASSERT_EQ(KWosa_FileOpen(kApp, KWosa_kAccessWrite, 0, &f), 0);
    // Written directly through the service, so it needs the service's type 249, which is what
    // directory type 14 maps to in the DeleteRec call below.
    ASSERT_EQ(KWosa_FileRecordCreate(f, 249, 4, 0, nullptr, 0), 0);
    const char data[40] = "forty bytes of application record data";
    // sizeof covers the whole array, including the zero padding after the text, so the record is
    // 40 bytes long and DeleteRec has to shrink it by 26.
    ASSERT_EQ(KWosa_FileSeekWrite(f, 0, data, sizeof data, 0), 0);
    ASSERT_EQ(KWosa_FileClose(f, 0), 0);
    struct Case {
        const char* name;
        std::uint16_t number;
        std::uint32_t want_length;
    } const kCases[] = {{"a record with data", 4, 14}, {"a missing record is created empty", 6, 0}};
    // Each row reopens the file after DeleteRec has closed it, so the length checked is the saved
    // one.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(file_.DeleteRec(app, c.number, 14), 0);
        ASSERT_EQ(KWosa_FileOpen(kApp, KWosa_kAccessRead, 0, &f), 0);
        ASSERT_EQ(KWosa_FileRecordFind(f, 249, c.number, 1, KWosa_kFromFirst), 0);
        KWosa_tRecInfo info{};
        ASSERT_EQ(KWosa_FileRecordGetInfo(f, 0, &info), 0);
        EXPECT_EQ(info.length, c.want_length);
        KWosa_FileClose(f, 0);
    }
    EXPECT_EQ(file_.DeleteRec(u"_F1\\none", 4, 14), kMmfsDeleteFailed);
}

TEST_F(AppFileTest, CutAndPaste) {
    const std::u16string app = kApp;
    std::u16string other = u"_F1\\MISA\\1000\\1\\copy";
    ASSERT_EQ(file_.CreateEmptyRec(app, 3, 14), 0);
    // The copy carries record 3 along, and from here on "other" holds a file-id name, so the calls
    // below also show that such names can be opened.
    ASSERT_EQ(file_.CopyFile(app, other), 0);
    EXPECT_EQ(other.rfind(u"_F1.", 0), 0u);  // the copy's file-id name
    // Record 8 gets type 15 while the source record has type 14; the replacing row therefore shows
    // that the old record is found by number whatever its type.
    ASSERT_EQ(file_.CreateEmptyRec(other, 8, 15), 0);
    struct Case {
        const char* name;
        std::uint16_t from, to;
        bool cut;
        // The order of the rows matters: the cut comes last because it removes record 3, which the
        // rows before it need.
        bool source_left;
    } const kCases[] = {{"copy keeps the source", 3, 7, false, true},
                        {"copy onto an existing number replaces it", 3, 8, false, true},
                        {"cut removes the source", 3, 9, true, false}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(file_.CutAndPasteRec(app, c.from, other, c.to, c.cut), 0);
        EXPECT_EQ(file_.FindRec(other, c.to, 0), 0);
        EXPECT_EQ(file_.FindRec(app, c.from, 0) == 0, c.source_left);
    }
    int eights = 0;
    for (auto [type, number] : Records(other)) eights += number == 8;
    EXPECT_EQ(eights, 1);
    // Record 3 left the source with the cut, so the source lookup fails and the target is not
    // touched.
    EXPECT_EQ(file_.CutAndPasteRec(app, 3, other, 1, false), kMmfsModifyFailed);  // source record gone
}

TEST_F(AppFileTest, CopyDeleteAndFileIds) {
    std::u16string target = u"_F1\\MISA\\1000\\1\\second";
    EXPECT_EQ(file_.CopyFile(u"_F1\\MISA\\missing", target), kMmfsCommon);
    EXPECT_EQ(target, u"_F1\\MISA\\1000\\1\\second");  // unchanged on failure
    ASSERT_EQ(file_.CopyFile(kApp, target), 0);
    std::u16string fid = kApp;
    ASSERT_EQ(file_.GetFID(fid), 0);
    // The original and its copy are separate files and must have different ids.
    EXPECT_NE(fid, target);
    std::u16string bad = u"_F1\\none";
    EXPECT_EQ(file_.GetFID(bad), kMmfsCommon);
    // The path is spelled out because "target" now holds the file-id name, and DeleteFile needs
    // the cabinet part of a path.
    EXPECT_EQ(file_.DeleteFile(u"_F1\\MISA\\1000\\1\\second"), 0);
    EXPECT_EQ(file_.DeleteFile(u"_F1\\MISA\\1000\\1\\second"), 0);  // gone already
    EXPECT_EQ(Names(u"_F1\\MISA\\1000\\1"), std::vector<std::u16string>{u"1000"});
}

TEST(AppFileNames, GetFullFileName) {
    qx::testing::TempRoot root;
    struct Case {
        const char* name;
        const char16_t* in;
        int first, second;
        const char16_t* root;  // none: no key
        int want;
        const char16_t* out;
    } const kCases[] = {
        {"file-id name", u"_F123.abc", 7, 3, u"MISA", 0, u"_F123\\MISA\\7\\3\\7"},
        {"path: part before the first separator", u"_F1\\x\\y", 1000, 2, u"MISA", 0,
         u"_F1\\MISA\\1000\\2\\1000"},
        {"no key: empty root", u"_F9.1", 5, 6, nullptr, 0, u"_F9\\\\5\\6\\5"},
        {"neither form", u"plainname", 1, 2, u"MISA", kMmfsCommon, u"plainname"},
        {"no dot", u"_F12", 1, 2, u"MISA", kMmfsCommon, u"_F12"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // Each row starts without the key, so the row with no root cannot see the value left by
        // the row before it.
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, kAbdKey);
        if (c.root) {
            HKEY key = nullptr;
            ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kAbdKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                      &key, nullptr),
                      ERROR_SUCCESS);
            const std::u16string v = c.root;
            // The size is in bytes and includes the terminator: "MISA" is (4 + 1) * 2 = 10.
            RegSetValueExW(key, kAbdRootValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()),
                           static_cast<DWORD>((v.size() + 1) * 2));
            RegCloseKey(key);
        }
        std::u16string name = c.in;
        CQXBeOcHelperMMFSAppBuilderFile file;
        EXPECT_EQ(file.GetFullFileName(name, c.first, c.second), c.want);
        // In the two refused rows the expected output equals the input, because the form is
        // checked before the name is cleared.
        EXPECT_EQ(qx::text::ToUtf8(name), qx::text::ToUtf8(c.out));
    }
}

TEST(AppNames, NumbersAndSafeNames) {
    struct Num {
        const char16_t* text;
        // Leading blanks are skipped and reading stops at the first character that is no digit, so
        // " 12x" gives 12. A number beyond 32 bits gives 0 and not the largest value.
        long want;
    } const kNums[] = {{u"1000", 1000}, {u" 12x", 12}, {u"abc", 0},
                       {u"-5", -5},     {u"", 0},      {u"99999999999", 0}};
    for (const auto& n : kNums) EXPECT_EQ(AbNumber(n.text), n.want) << qx::text::ToUtf8(n.text);
    struct Name {
        const char16_t* text;
        // Both the file-id and the cabinet form pass. A ".." part, a forward slash, an empty name
        // and a control character are each refused.
        bool safe;
    } const kNames[] = {{u"_F1.57", true},
                        {u"_F1\\MISA\\1000\\2\\1000", true},
                        {u"_F1\\MISA\\..\\users", false},
                        {u"..", false},
                        {u"_F1/users", false},
                        {u"", false},
                        {u"a\nb", false}};
    for (const auto& n : kNames) EXPECT_EQ(AbSafeFileName(n.text), n.safe) << qx::text::ToUtf8(n.text);
}

TEST(AppFolders, CreateFolderOnTheDriveMap) {
    qx::testing::TempRoot root;
    bool made = false;
    EXPECT_EQ(AbCreateFolder(u"D:\\apps", &made), 0u);
    EXPECT_TRUE(made);
    // "made" is still true from the first call, so the check below shows that the function resets
    // it. A caller can then remove only folders it created itself.
    EXPECT_EQ(AbCreateFolder(u"D:\\apps", &made), 0u);  // existing is fine, and not this call's
    EXPECT_FALSE(made);
    EXPECT_TRUE(std::filesystem::is_directory(root.path() / "apps"));
    // A file where the folder goes is no folder.
    std::ofstream(root.path() / "apps" / "plain") << "x";
    EXPECT_EQ(AbCreateFolder(u"D:\\apps\\plain", &made), static_cast<unsigned long>(ERROR_DIRECTORY));
    EXPECT_FALSE(made);
    // Removal takes an empty folder only.
    ASSERT_EQ(AbCreateFolder(u"D:\\apps\\empty", &made), 0u);
    AbRemoveFolder(u"D:\\apps\\empty");
    EXPECT_FALSE(std::filesystem::exists(root.path() / "apps" / "empty"));
    // The folder still holds the file "plain", so it must stay.
    AbRemoveFolder(u"D:\\apps");
    EXPECT_TRUE(std::filesystem::is_directory(root.path() / "apps"));
    // A path that climbs out of the drive's root must be refused.
    EXPECT_NE(AbCreateFolder(u"D:\\apps\\..\\..\\etc"), 0u);
    EXPECT_NE(AbCreateFolder(u"Q:\\apps"), 0u);  // no such drive
    EXPECT_NE(AbCreateFolder(u"apps"), 0u);
    // Only the last level is created; a missing parent is an error.
    EXPECT_NE(AbCreateFolder(u"D:\\missing\\below"), 0u);
}

}  // namespace

namespace {

// Stands in for the server check that the framework asks through SetOcIsServer.
int Server() {
    return 1;
}

template <typename T>
bool Is(CQXBeOcInterface* h) {
    // A cast of a null pointer gives null, so a missing handler counts as not being of the class.
    return dynamic_cast<T*>(h) != nullptr;
}

// Each class's row makes that class's handler, and no other row makes one of them.
TEST(AppBuilderClasses, CreatorsServeTheirFourRows) {
    SetOcIsServer(&Server);
    ASSERT_EQ(RegisterOcAppBuilderClasses(), 4);
    using Check = bool (*)(CQXBeOcInterface*);
    struct Case {
        int index;
        const char* kind;
        Check check;
    } const kCases[] = {
        {1, "CQXBeOcApp", &Is<CQXBeOcApp>},
        {28, "CQXBeOcCustomPrompt", &Is<CQXBeOcCustomPrompt>},
        {95, "CQXBeOcAppMMFSFile", &Is<CQXBeOcAppMMFSFile>},
        {96, "CQXBeOcAppMMFSRecord", &Is<CQXBeOcAppMMFSRecord>},
    };
    const Check kAll[] = {&Is<CQXBeOcApp>, &Is<CQXBeOcCustomPrompt>, &Is<CQXBeOcAppMMFSFile>,
                          &Is<CQXBeOcAppMMFSRecord>};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.kind);
        const char* kind = nullptr;
        // The framework hands over a new handler, and the unique_ptr deletes it at the end of each
        // row.
        std::unique_ptr<CQXBeOcInterface> h(OcFrameworkMake(qx::test::OcTestClass(c.index), &kind));
        ASSERT_NE(h, nullptr);
        EXPECT_STREQ(kind, c.kind);
        // Compares function pointers: the check that belongs to the row must answer true and the
        // other three false, so a handler that passed for two classes would fail here.
        for (Check other : kAll) EXPECT_EQ(other(h.get()), other == c.check);
    }
    for (int index : {2, 3, 26, 97}) {  // the application profile, a generic class, neighbours
        SCOPED_TRACE(index);
        std::unique_ptr<CQXBeOcInterface> h(OcFrameworkMake(qx::test::OcTestClass(index), nullptr));
        ASSERT_NE(h, nullptr);
        for (Check other : kAll) EXPECT_FALSE(other(h.get()));
    }
    // The hook is shared by the whole process, so it is cleared for the tests that follow.
    SetOcIsServer(nullptr);
}

TEST(AppBuilderClasses, ModifiesTakeReplacedValuesOnly) {
    RdnPairList rdn{{"appid", "1000"}};
    // The entry is left empty on purpose: the rows differ only in which pointers are set, and that
    // alone decides the answer.
    clBeiEntry some;
    struct Case {
        const char* name;
        RdnPairList* rdn;
        clBeiEntry *add, *del, *replace;
        long want;
    } const kCases[] = {
        {"replaced values", &rdn, nullptr, nullptr, &some, 0},
        {"added values too", &rdn, &some, nullptr, &some, 60613},
        {"deleted values only", &rdn, nullptr, &some, nullptr, 60613},
        {"nothing", &rdn, nullptr, nullptr, nullptr, 60613},
        {"no DN keys", nullptr, nullptr, nullptr, &some, 60613},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AbCheckReplaceOnly(c.rdn, c.add, c.del, c.replace), c.want);
    }
}

}  // namespace
