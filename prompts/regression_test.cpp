// Regressions: each test is named after a fault of the original library that
// this one must not repeat.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "prompts/qxplan.h"
#include "prompts/template_file.h"
#include "prompts/testing/temp_dir.h"

namespace qx::plan {
namespace {

// Valid bytes of a one-template file, with the chosen field sizes.
std::vector<uint8_t> FileBytes(int32_t product_length, std::size_t file_name, std::size_t template_name,
                               std::size_t comment) {
    std::vector<uint8_t> b;
    auto i32 = [&](uint32_t v) {
        for (int s = 0; s < 32; s += 8) b.push_back(static_cast<uint8_t>(v >> s));
    };
    auto str = [&](std::size_t n, char fill) {
        i32(static_cast<uint32_t>(n + 1));
        b.insert(b.end(), n, static_cast<uint8_t>(fill));
        b.push_back(0);
    };
    i32(0x00000001);
    i32(0x00010001);
    i32(0);
    i32(101);
    i32(static_cast<uint32_t>(product_length));
    // The data itself stops after 600 bytes: a reader must refuse the length first.
    if (product_length > 0)
        b.insert(b.end(), std::min<std::size_t>(static_cast<std::size_t>(product_length), 600), 0x5A);
    i32(1);
    i32(1);
    b.push_back(0);
    str(file_name, 'f');
    str(template_name, 't');
    str(comment, 'c');
    return b;
}

// The original copied product data and strings into fixed fields by the
// lengths the file gave, past the end of those fields.
TEST(QXplanRegression, OversizedProductDataOrStringsAreRefusedAtOpenAndLoad) {
    testing::ScopedRoot root;
    const std::string folder = root.LanguageFolder(1);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool ok;
    } const kCases[] = {
        {"every field at its limit", FileBytes(512, 128, 64, 256), true},
        {"product data 513 bytes", FileBytes(513, 1, 1, 1), false},
        {"product data 0x7fffffff bytes", FileBytes(0x7FFFFFFF, 1, 1, 1), false},
        {"file name 129 characters", FileBytes(0, 129, 1, 1), false},
        {"template name 65 characters", FileBytes(0, 1, 65, 1), false},
        {"comment 257 characters", FileBytes(0, 1, 1, 257), false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder + "big.L";
        testing::WriteBytes(path, c.bytes);
        for (int mode : {1, 2}) {
            int h = -1;
            int rc = QXplan_Open(&h, path.c_str(), mode);
            EXPECT_EQ(rc, c.ok ? 0 : QXPLAN_E_OPEN) << "mode " << mode;
            if (rc == 0) {
                char name[QXPLAN_TEMPLATE_NAME_BUFFER], comment[QXPLAN_COMMENT_BUFFER];
                uint8_t product[QXPLAN_MAX_PRODUCT_DATA];
                int n = 0, length = 0;
                EXPECT_EQ(QXplan_GetTemplateHeader(h, 1, &n, name, comment), 0);
                EXPECT_EQ(std::string(name), std::string(64, 't'));
                EXPECT_EQ(QXplan_GetProductData(h, product, &length), 0);
                EXPECT_EQ(length, 512);
                EXPECT_EQ(QXplan_Close(h, 2), 0);
            }
        }
        int rh = -1;
        EXPECT_EQ(QXplan_RTLoad(&rh, "big", 1, nullptr), c.ok ? 0 : QXPLAN_E_SAVE_OR_LOAD);
        QXplan_RTTidy();
    }
}

// The original wrote resolution items at the item count's position in an
// array whose size it never knew, so items piled up past its end.
TEST(QXplanRegression, ResolutionStopsAtTheCallersCapacity) {
    testing::ScopedRoot root;
    const std::string path = root.LanguageFolder(1) + "many.L";
    int h = 0, id = 0, index = 0;
    ASSERT_EQ(QXplan_Open(&h, path.c_str(), 0), 0);
    ASSERT_EQ(QXplan_AddTemplate(h, &id, "many", ""), 0);
    for (int p = 1; p <= 10; ++p) ASSERT_EQ(QXplan_AddComponent(h, id, &index, 0, 0, p), 0);
    ASSERT_EQ(QXplan_Close(h, 1), 0);
    ASSERT_EQ(QXplan_RTInitContext(9), 0);
    char16_t guard[] = u"guard";
    char16_t* items[12];
    for (auto& it : items) it = guard;
    EXPECT_EQ(QXplan_RTResolve(9, 1, 0, "many", id, nullptr, 0, items, 8, nullptr), QXPLAN_E_ITEMS_FULL);
    for (int i = 0; i < 8; ++i) EXPECT_NE(items[i], guard) << i;
    for (int i = 8; i < 12; ++i) EXPECT_EQ(items[i], guard) << i;
    EXPECT_EQ(QXplan_RTTidyContext(9), 0);
    QXplan_RTTidy();
}

// The original took variable n from the caller's list without knowing its
// length, and treated any slot number as a valid one.
TEST(QXplanRegression, VariableNumbersBeyondTheListAndSlotsBeyondTheTable) {
    testing::ScopedRoot root;
    const std::string path = root.LanguageFolder(1) + "vars.L";
    int h = 0, id = 0, index = 0;
    ASSERT_EQ(QXplan_Open(&h, path.c_str(), 0), 0);
    ASSERT_EQ(QXplan_AddTemplate(h, &id, "v", ""), 0);
    ASSERT_EQ(QXplan_AddComponent(h, id, &index, 1, 0, 2), 0);  // variable 2 of a list of 1
    ASSERT_EQ(QXplan_AddComponent(h, id, &index, 1, 0, 1), 0);
    ASSERT_EQ(QXplan_Close(h, 1), 0);
    ASSERT_EQ(QXplan_RTInitContext(512), 0);
    char one[] = "3";
    char* vars[] = {one};
    char16_t* items[4] = {};
    ::testing::internal::CaptureStderr();
    int rc = QXplan_RTResolve(512, 1, 0, "vars", id, vars, 1, items, 4, nullptr);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc, 0);
    EXPECT_NE(err.find("Variable not resolved"), std::string::npos);
    ASSERT_NE(items[0], nullptr);
    EXPECT_EQ(items[1], nullptr) << "only variable 1 was spoken";
    EXPECT_EQ(QXplan_RTInitContext(513), QXPLAN_E_BAD_SLOT);
    EXPECT_EQ(QXplan_RTResolve(513, 1, 0, "vars", id, vars, 1, items, 4, nullptr), QXPLAN_E_BAD_SLOT);
    EXPECT_EQ(QXplan_RTTidyContext(512), 0);
    QXplan_RTTidy();
}

}  // namespace
}  // namespace qx::plan
