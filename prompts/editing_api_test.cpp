// The editing interface, driven through its exports as a tool would.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "prompts/qxplan.h"
#include "prompts/testing/temp_dir.h"

namespace qx::plan {
namespace {

using testing::ReadBytes;
using testing::TempDir;
using testing::WriteBytes;

class EditingTest : public ::testing::Test {
  protected:
    void TearDown() override {
        for (int h : open_) QXplan_Close(h, 2);
        unsetenv("MAKE_TEMPLATE_HEADER");
    }
    // Opens and remembers the handle so that TearDown closes it.
    int Open(const std::string& path, int mode) {
        int h = -1;
        EXPECT_EQ(QXplan_Open(&h, path.c_str(), mode), 0) << path;
        open_.push_back(h);
        return h;
    }
    int AddTemplate(int h, const char* name, const char* comment = "") {
        int id = -1;
        EXPECT_EQ(QXplan_AddTemplate(h, &id, name, comment), 0) << name;
        return id;
    }
    int AddComponent(int h, int id, int type, int subtype, int value) {
        int index = -1;
        EXPECT_EQ(QXplan_AddComponent(h, id, &index, type, subtype, value), 0);
        return index;
    }
    // The saved bytes without the handle in the file word's upper half.
    static std::vector<uint8_t> WithoutHandle(std::vector<uint8_t> bytes) {
        if (bytes.size() >= 4) bytes[2] = bytes[3] = 0;
        return bytes;
    }

    TempDir dir_;
    std::vector<int> open_;
};

TEST_F(EditingTest, CreateEditPatchSaveAndReopenGiveTheSameFile) {
    const std::string path = dir_.File("app");
    int h = Open(path, 0);
    EXPECT_FALSE(std::filesystem::exists(path)) << "nothing is written before a save";
    ASSERT_EQ(QXplan_SetLanguage(h, 33), 0);
    ASSERT_EQ(QXplan_SetVersion(h, 4), 0);
    int greet = AddTemplate(h, "greet", "welcome");
    int bye = AddTemplate(h, "bye");
    EXPECT_EQ(greet, 1);
    EXPECT_EQ(bye, 2);
    EXPECT_EQ(AddComponent(h, greet, 0, 0, 101), 1);
    EXPECT_EQ(AddComponent(h, greet, 1, 2, 1), 2);
    EXPECT_EQ(AddComponent(h, bye, 0, 0, 102), 1);
    const uint8_t product[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    ASSERT_EQ(QXplan_SetProductData(h, product, 10), 0);
    ASSERT_EQ(QXplan_InitMap(h), 0);
    ASSERT_EQ(QXplan_MapID(h, 101, 501), 0);
    ASSERT_EQ(QXplan_MapID(h, 102, 502), 0);
    ASSERT_EQ(QXplan_Patch(h), 0);
    ASSERT_EQ(QXplan_Close(h, 0), 0);
    const std::vector<uint8_t> saved = ReadBytes(path);
    ASSERT_FALSE(saved.empty());
    ASSERT_EQ(QXplan_Close(h, 1), 0);
    open_.clear();

    int again = Open(path, 1);
    int count = 0, language = 0, version = 0;
    char name[QXPLAN_NAME_BUFFER] = {};
    ASSERT_EQ(QXplan_GetHeader(again, &count, &language, &version, name), 0);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(language, 33);
    EXPECT_EQ(version, 4);
    EXPECT_EQ(std::string(name), path);
    int type = -1, subtype = -1, value = -1;
    ASSERT_EQ(QXplan_GetComponentData(again, greet, 1, &type, &subtype, &value), 0);
    EXPECT_EQ(value, 501) << "the patch was saved";
    EXPECT_EQ(QXplan_Patch(again), QXPLAN_E_PATCH) << "the patched flag was saved";
    uint8_t got[QXPLAN_MAX_PRODUCT_DATA] = {};
    int length = 0;
    ASSERT_EQ(QXplan_GetProductData(again, got, &length), 0);
    EXPECT_EQ(length, 10);
    EXPECT_EQ(std::memcmp(got, product, 10), 0);
    EXPECT_EQ(QXplan_MapSize(again), 0) << "the map is not stored";

    ASSERT_EQ(QXplan_Close(again, 0), 0);
    EXPECT_EQ(WithoutHandle(ReadBytes(path)), WithoutHandle(saved));
}

TEST_F(EditingTest, OpenModesAndTheirRefusals) {
    const std::string existing = dir_.File("existing");
    int h = Open(existing, 0);
    ASSERT_EQ(QXplan_Close(h, 1), 0);
    open_.clear();
    WriteBytes(dir_.File("corrupt"), {1, 0, 0, 0, 0xFF});
    struct Case {
        const char* name;
        std::string path;
        int mode;
        int want;
    } const kCases[] = {
        {"create over an existing file", existing, 0, QXPLAN_E_OPEN},
        {"read a missing file", dir_.File("missing"), 1, QXPLAN_E_OPEN},
        {"read-only a missing file", dir_.File("missing"), 2, QXPLAN_E_OPEN},
        {"read a corrupt file", dir_.File("corrupt"), 1, QXPLAN_E_OPEN},
        {"read-only a corrupt file", dir_.File("corrupt"), 2, QXPLAN_E_OPEN},
        {"create in a missing folder is allowed until saved", dir_.File("no/such"), 0, 0},
        {"path longer than the limit", "/" + std::string(QXPLAN_MAX_PATH_CHARS, 'p'), 0, QXPLAN_E_LIMIT},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        int handle = -7;
        int rc = QXplan_Open(&handle, c.path.c_str(), c.mode);
        EXPECT_EQ(rc, c.want);
        if (rc == 0) {
            open_.push_back(handle);
        } else {
            EXPECT_EQ(handle, -7) << "the handle is written only on success";
        }
    }
    int handle = -7;
    EXPECT_EQ(QXplan_Open(&handle, nullptr, 0), QXPLAN_E_OPEN);
}

TEST_F(EditingTest, APathThatIsOpenAlreadyIsRefused) {
    const std::string path = dir_.File("twice");
    int h = Open(path, 0);
    int second = -7;
    EXPECT_EQ(QXplan_Open(&second, path.c_str(), 0), QXPLAN_E_OPEN);
    EXPECT_EQ(second, -7);
    ASSERT_EQ(QXplan_Close(h, 0), 0);
    EXPECT_EQ(QXplan_Open(&second, path.c_str(), 1), QXPLAN_E_OPEN);
    EXPECT_EQ(QXplan_GetHeader(h, nullptr, nullptr, nullptr, nullptr), 0) << "the first stays usable";
}

TEST_F(EditingTest, ReadOnlyOpenOfAFileThatCannotBeWritten) {
    if (::geteuid() == 0) GTEST_SKIP() << "root may write any file";
    const std::string path = dir_.File("ro");
    int h = Open(path, 0);
    ASSERT_EQ(QXplan_Close(h, 1), 0);
    open_.clear();
    ::chmod(path.c_str(), 0400);
    int handle = 0;
    EXPECT_EQ(QXplan_Open(&handle, path.c_str(), 1), QXPLAN_E_OPEN);
    handle = Open(path, 2);
    EXPECT_EQ(QXplan_Close(handle, 0), QXPLAN_E_SAVE_OR_LOAD) << "saving still writes to its path";
}

TEST_F(EditingTest, CloseHowSavesClosesOrDoesNothing) {
    const std::string path = dir_.File("close");
    int h = Open(path, 0);
    AddTemplate(h, "one");
    EXPECT_EQ(QXplan_Close(h, 3), 0);
    EXPECT_FALSE(std::filesystem::exists(path)) << "how 3 does not save";
    EXPECT_EQ(QXplan_GetHeader(h, nullptr, nullptr, nullptr, nullptr), 0) << "how 3 does not close";
    ASSERT_EQ(QXplan_Close(h, 0), 0);
    AddTemplate(h, "two");
    ASSERT_EQ(QXplan_Close(h, 2), 0);
    EXPECT_EQ(QXplan_Close(h, 2), QXPLAN_E_NO_FILE);
    open_.clear();

    int again = Open(path, 1);
    int count = 0;
    ASSERT_EQ(QXplan_GetHeader(again, &count, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(count, 1) << "how 2 discarded the second template";
    EXPECT_GT(again, h) << "handles are never reused";
}

TEST_F(EditingTest, AFailedSaveReportsAndKeepsTheFileOpenAndUnchanged) {
    const std::string folder = dir_.File("gone");
    std::filesystem::create_directory(folder);
    const std::string path = folder + "/file";
    int h = Open(path, 0);
    AddTemplate(h, "kept");
    std::filesystem::remove(folder);
    setenv("MAKE_TEMPLATE_HEADER", "1", 1);
    EXPECT_EQ(QXplan_Close(h, 1), QXPLAN_E_SAVE_OR_LOAD);
    EXPECT_FALSE(std::filesystem::exists(path + ".H")) << "no C header without the file";
    int count = 0;
    ASSERT_EQ(QXplan_GetHeader(h, &count, nullptr, nullptr, nullptr), 0) << "how 1 left it open";
    EXPECT_EQ(count, 1);
    std::filesystem::create_directory(folder);
    EXPECT_EQ(QXplan_Close(h, 0), 0);
    EXPECT_TRUE(std::filesystem::exists(path + ".H"));
}

TEST_F(EditingTest, NewIdsContinueAboveTheHighestEverSeen) {
    const std::string path = dir_.File("ids");
    int h = Open(path, 0);
    AddTemplate(h, "a");
    AddTemplate(h, "b");
    int c = AddTemplate(h, "c");
    ASSERT_EQ(QXplan_DelTemplate(h, c), 0);
    EXPECT_EQ(AddTemplate(h, "d"), 4) << "while open, removal never lowers the next id";
    ASSERT_EQ(QXplan_DelTemplate(h, 4), 0);
    ASSERT_EQ(QXplan_Close(h, 1), 0);
    open_.clear();
    int again = Open(path, 1);
    EXPECT_EQ(AddTemplate(again, "e"), 3) << "after reopening, ids continue above the highest stored";
}

TEST_F(EditingTest, TemplateNamesCommentsAndLimits) {
    int h = Open(dir_.File("names"), 0);
    int hello = AddTemplate(h, "hello", "first");
    int id = 0;
    EXPECT_EQ(QXplan_AddTemplate(h, &id, "hello", "again"), QXPLAN_E_NAME_EXISTS);
    int upper = AddTemplate(h, "Hello");
    EXPECT_NE(upper, hello) << "names differing in case are distinct";
    const std::string n64(64, 'n'), c256(256, 'c');
    EXPECT_EQ(QXplan_AddTemplate(h, &id, n64.c_str(), c256.c_str()), 0);
    EXPECT_EQ(QXplan_AddTemplate(h, &id, (n64 + "x").c_str(), ""), QXPLAN_E_LIMIT);
    EXPECT_EQ(QXplan_AddTemplate(h, &id, "long comment", (c256 + "x").c_str()), QXPLAN_E_LIMIT);
    EXPECT_EQ(QXplan_UpdTemplateComment(h, hello, (c256 + "x").c_str()), QXPLAN_E_LIMIT);
    EXPECT_EQ(QXplan_UpdTemplateComment(h, 999, "x"), QXPLAN_E_NO_TEMPLATE);
    ASSERT_EQ(QXplan_UpdTemplateComment(h, hello, "second"), 0);

    int components = -1;
    char name[QXPLAN_TEMPLATE_NAME_BUFFER], comment[QXPLAN_COMMENT_BUFFER];
    ASSERT_EQ(QXplan_GetTemplateHeader(h, hello, &components, name, comment), 0);
    EXPECT_EQ(components, 0);
    EXPECT_STREQ(name, "hello");
    EXPECT_STREQ(comment, "second");
    EXPECT_EQ(QXplan_GetTemplateHeader(h, 999, &components, name, comment), QXPLAN_E_NO_TEMPLATE);

    EXPECT_EQ(QXplan_GetTemplateHandle(h, "Hello", &id), 0);
    EXPECT_EQ(id, upper);
    EXPECT_EQ(QXplan_GetTemplateHandle(h, "nobody", &id), QXPLAN_E_NO_TEMPLATE);

    char* names[5] = {nullptr, nullptr, nullptr, nullptr, reinterpret_cast<char*>(1)};
    ASSERT_EQ(QXplan_GetTemplateNames(h, names), 0);
    EXPECT_STREQ(names[0], "hello");
    EXPECT_STREQ(names[1], "Hello");
    EXPECT_EQ(std::string(names[2]), n64);
    EXPECT_EQ(names[3], nullptr);

    EXPECT_EQ(QXplan_DelTemplate(h, 999), 0);
    ASSERT_EQ(QXplan_DelTemplate(h, hello), 0);
    EXPECT_EQ(QXplan_GetTemplateHandle(h, "hello", &id), QXPLAN_E_NO_TEMPLATE);
}

TEST_F(EditingTest, BuildFullNameUsesTheTemplateIdOrZero) {
    int h = Open(dir_.File("full"), 0);
    AddTemplate(h, "a");
    AddTemplate(h, "b");
    int hello = AddTemplate(h, "hello");
    ASSERT_EQ(hello, 3);
    char out[64];
    EXPECT_EQ(QXplan_BuildFullName(h, "abc", "hello", out), 0);
    EXPECT_STREQ(out, "__t_abc_R3");
    EXPECT_EQ(QXplan_BuildFullName(h, "abc", "unknown", out), 0);
    EXPECT_STREQ(out, "__t_abc_R0");
    EXPECT_EQ(QXplan_BuildFullName(-1, "abc", "hello", out), 0);
    EXPECT_STREQ(out, "__t_abc_R0");
}

TEST_F(EditingTest, ComponentsByIndexWithNarrowTypes) {
    int h = Open(dir_.File("comps"), 0);
    int t = AddTemplate(h, "t");
    AddComponent(h, t, 0, 0, 10);
    AddComponent(h, t, 200, 40000, 20);
    int type, subtype, value;
    ASSERT_EQ(QXplan_GetComponentData(h, t, 2, &type, &subtype, &value), 0);
    EXPECT_EQ(type, -56);
    EXPECT_EQ(subtype, -25536);
    EXPECT_EQ(value, 20);
    for (int bad : {0, 3, -1}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(QXplan_GetComponentData(h, t, bad, &type, &subtype, &value), QXPLAN_E_NO_COMPONENT);
        EXPECT_EQ(QXplan_UpdComponentData(h, t, bad, 1, 1, 1), QXPLAN_E_NO_COMPONENT);
        EXPECT_EQ(QXplan_DelComponent(h, t, bad), 0);
    }
    int count = 0;
    ASSERT_EQ(QXplan_GetTemplateHeader(h, t, &count, nullptr, nullptr), 0);
    EXPECT_EQ(count, 2) << "out-of-range deletes change nothing";
    ASSERT_EQ(QXplan_UpdComponentData(h, t, 1, 1, -1, 7), 0);
    ASSERT_EQ(QXplan_GetComponentData(h, t, 1, &type, &subtype, &value), 0);
    EXPECT_EQ(type, 1);
    EXPECT_EQ(subtype, -1);
    EXPECT_EQ(value, 7);
    ASSERT_EQ(QXplan_DelComponent(h, t, 1), 0);
    ASSERT_EQ(QXplan_GetComponentData(h, t, 1, &type, &subtype, &value), 0);
    EXPECT_EQ(value, 20);
    int index;
    EXPECT_EQ(QXplan_AddComponent(h, 999, &index, 0, 0, 1), QXPLAN_E_NO_TEMPLATE);
    EXPECT_EQ(QXplan_GetComponentData(h, 999, 1, &type, &subtype, &value), QXPLAN_E_NO_TEMPLATE);
    EXPECT_EQ(QXplan_UpdComponentData(h, 999, 1, 0, 0, 0), QXPLAN_E_NO_TEMPLATE);
    EXPECT_EQ(QXplan_DelComponent(h, 999, 1), QXPLAN_E_NO_TEMPLATE);
}

TEST_F(EditingTest, PatchThroughThePromptIdMap) {
    int h = Open(dir_.File("patch"), 0);
    int t = AddTemplate(h, "t");
    AddComponent(h, t, 0, 0, 5);
    AddComponent(h, t, 1, 0, 5);  // spoken variables are left alone
    AddComponent(h, t, 0, 0, 6);
    EXPECT_EQ(QXplan_Patch(h), QXPLAN_E_MAP_EMPTY);
    ASSERT_EQ(QXplan_MapID(h, 5, 7), 0);
    ASSERT_EQ(QXplan_MapID(h, 5, 9), 0);
    EXPECT_EQ(QXplan_MapSize(h), 1) << "the first pair stays";
    EXPECT_EQ(QXplan_Patch(h), QXPLAN_E_PATCH) << "6 is not mapped";
    int value;
    ASSERT_EQ(QXplan_GetComponentData(h, t, 1, nullptr, nullptr, &value), 0);
    EXPECT_EQ(value, 7) << "ids met before the unmapped one are replaced";
    ASSERT_EQ(QXplan_GetComponentData(h, t, 2, nullptr, nullptr, &value), 0);
    EXPECT_EQ(value, 5);

    ASSERT_EQ(QXplan_InitMap(h), 0);
    EXPECT_EQ(QXplan_MapSize(h), 0);
    ASSERT_EQ(QXplan_MapID(h, 7, 70), 0);
    ASSERT_EQ(QXplan_MapID(h, 6, 60), 0);
    EXPECT_EQ(QXplan_Patch(h), 0) << "the flag stayed 0 after the failed patch";
    ASSERT_EQ(QXplan_GetComponentData(h, t, 3, nullptr, nullptr, &value), 0);
    EXPECT_EQ(value, 60);
    EXPECT_EQ(QXplan_Patch(h), QXPLAN_E_PATCH) << "a file is patched once";
}

TEST_F(EditingTest, ProductDataWithinItsField) {
    int h = Open(dir_.File("product"), 0);
    std::vector<uint8_t> full(QXPLAN_MAX_PRODUCT_DATA, 0xAB);
    EXPECT_EQ(QXplan_SetProductData(h, full.data(), QXPLAN_MAX_PRODUCT_DATA), 0);
    EXPECT_EQ(QXplan_SetProductData(h, full.data(), QXPLAN_MAX_PRODUCT_DATA + 1), QXPLAN_E_LIMIT);
    EXPECT_EQ(QXplan_SetProductData(h, full.data(), -1), QXPLAN_E_LIMIT);
    EXPECT_EQ(QXplan_SetProductData(h, nullptr, 4), QXPLAN_E_LIMIT);
    int length = -1;
    std::vector<uint8_t> got(QXPLAN_MAX_PRODUCT_DATA);
    ASSERT_EQ(QXplan_GetProductData(h, got.data(), &length), 0);
    EXPECT_EQ(length, QXPLAN_MAX_PRODUCT_DATA) << "refused calls kept the old data";
    EXPECT_EQ(got, full);
    EXPECT_EQ(QXplan_SetProductData(h, nullptr, 0), 0);
    ASSERT_EQ(QXplan_GetProductData(h, got.data(), &length), 0);
    EXPECT_EQ(length, 0);
}

TEST_F(EditingTest, UnknownHandleIsRefusedEverywhere) {
    const int h = 0x7FFF0000;
    int i = 0;
    char text[QXPLAN_COMMENT_BUFFER];
    char* names[1];
    uint8_t data[QXPLAN_MAX_PRODUCT_DATA];
    struct Case {
        const char* name;
        int rc;
    } const kCases[] = {
        {"Close", QXplan_Close(h, 0)},
        {"GetHeader", QXplan_GetHeader(h, &i, &i, &i, text)},
        {"SetLanguage", QXplan_SetLanguage(h, 1)},
        {"SetVersion", QXplan_SetVersion(h, 1)},
        {"AddTemplate", QXplan_AddTemplate(h, &i, "a", "b")},
        {"GetTemplateHeader", QXplan_GetTemplateHeader(h, 1, &i, text, text)},
        {"UpdTemplateComment", QXplan_UpdTemplateComment(h, 1, "c")},
        {"DelTemplate", QXplan_DelTemplate(h, 1)},
        {"GetTemplateHandle", QXplan_GetTemplateHandle(h, "a", &i)},
        {"GetTemplateNames", QXplan_GetTemplateNames(h, names)},
        {"AddComponent", QXplan_AddComponent(h, 1, &i, 0, 0, 0)},
        {"GetComponentData", QXplan_GetComponentData(h, 1, 1, &i, &i, &i)},
        {"UpdComponentData", QXplan_UpdComponentData(h, 1, 1, 0, 0, 0)},
        {"DelComponent", QXplan_DelComponent(h, 1, 1)},
        {"Patch", QXplan_Patch(h)},
        {"InitMap", QXplan_InitMap(h)},
        {"MapID", QXplan_MapID(h, 1, 2)},
        {"SetProductData", QXplan_SetProductData(h, data, 1)},
        {"GetProductData", QXplan_GetProductData(h, data, &i)},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.rc, QXPLAN_E_NO_FILE);
    }
    EXPECT_EQ(QXplan_MapSize(h), 0);
    int major = 0, minor = -1;
    EXPECT_EQ(QXplan_DLLVersion(&major, &minor), 0);
    EXPECT_EQ(major, 3);
    EXPECT_EQ(minor, 0);
}

TEST_F(EditingTest, SaveWritesTheCHeaderOnlyWhenAsked) {
    const std::string path = dir_.File("greet");
    int h = Open(path, 0);
    int id = AddTemplate(h, "hello", "welcome");
    ASSERT_EQ(QXplan_Close(h, 0), 0);
    EXPECT_FALSE(std::filesystem::exists(path + ".H"));
    setenv("MAKE_TEMPLATE_HEADER", "", 1);
    ASSERT_EQ(QXplan_Close(h, 0), 0);
    auto bytes = ReadBytes(path + ".H");
    std::string text(bytes.begin(), bytes.end());
    EXPECT_NE(text.find("#ifndef HEADER_" + path + "\n"), std::string::npos);
    EXPECT_NE(text.find("//welcome\n"), std::string::npos);
    EXPECT_NE(text.find("TEMPLATE_" + path + "_hello \t\t" + std::to_string(id) + "\n"), std::string::npos);
}

}  // namespace
}  // namespace qx::plan
