// Regressions: each test is named after a fault of the original library that
// this one must not repeat.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "prompts/qxplan.h"
#include "prompts/template_file.h"
#include "prompts/testing/temp_dir.h"
#include "tests/support/hex.h"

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

// A file whose templates are id 32767 and then id 0 (which takes the next id
// above every id seen). The reader once gave it id 32768, which no file can
// hold: the file opened, listed its template twice and refused every save
// (58151). Reader and writer agree now: what opens saves unchanged, and this
// file is refused at open.
TEST(QXplanRegression, WhatOpensSavesUnchangedAndId0After32767IsRefusedAtOpen) {
    testing::ScopedRoot root;
    const std::string folder = root.LanguageFolder(1);
    // Template words and component counts of hand-made files, then an empty
    // header named "f" and texts "t"/"-" per template.
    auto build = [](std::vector<std::pair<int32_t, int>> templates) {
        std::vector<uint8_t> b;
        auto i32 = [&](uint32_t v) {
            for (int s = 0; s < 32; s += 8) b.push_back(static_cast<uint8_t>(v >> s));
        };
        i32(static_cast<uint32_t>(templates.size()));
        for (auto [id, components] : templates) {
            i32(static_cast<uint32_t>(id) << 16 | static_cast<uint32_t>(components));
            for (int c = 0; c < components; ++c) {
                i32(0);
                i32(101);
            }
        }
        auto text = [&](char c) {
            i32(2);
            b.push_back(static_cast<uint8_t>(c));
            b.push_back(0);
        };
        for (uint32_t v : {0u, 0u, 0u}) i32(v);  // product data length, version, language
        b.push_back(0);                          // patched flag
        text('f');
        for (std::size_t t = 0; t < templates.size(); ++t) {
            text('t');
            text('-');
        }
        return b;
    };
    const std::string issue = qx::testing::HexToBytes(
        "020001fe0100ff7f00000004210002ff0000000000000000010000b9000000000065000000ff8fffffffffffff"
        "ffffffffffffffffffffffff00ff010000b900000000000017000000000000000000ddfffffffff8003a00000000"
        "00000000ffffff00000000080800000a000000001122334455667788990400010001100000f80000000000023000"
        "00010000000004000000005b000001000000000400000000620000");
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool opens;
    } const kCases[] = {
        {"the file of the report", std::vector<uint8_t>(issue.begin(), issue.end()), false},
        {"id 32767 then id 0", build({{32767, 1}, {0, 0}}), false},
        {"id 0 then id 32767", build({{0, 1}, {32767, 0}}), true},
        {"id 32767 alone", build({{32767, 2}}), true},
        {"ids -32768 and 0", build({{-32768, 0}, {0, 1}}), true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder + "edge.L";
        testing::WriteBytes(path, c.bytes);
        int h = -1;
        const int rc = QXplan_Open(&h, path.c_str(), 1);
        ASSERT_EQ(rc, c.opens ? 0 : QXPLAN_E_OPEN);
        int rh = -1;
        EXPECT_EQ(QXplan_RTLoad(&rh, "edge", 1, nullptr), c.opens ? 0 : QXPLAN_E_SAVE_OR_LOAD);
        QXplan_RTTidy();
        if (!c.opens) continue;
        // Saved as it is, then opened again: the same templates, and it saves again.
        int count = 0, language = 0, version = 0;
        char name[QXPLAN_NAME_BUFFER];
        ASSERT_EQ(QXplan_GetHeader(h, &count, &language, &version, name), 0);
        EXPECT_EQ(QXplan_Close(h, 1), 0) << "saved unchanged";
        const std::vector<uint8_t> saved = testing::ReadBytes(path);
        ASSERT_EQ(QXplan_Open(&h, path.c_str(), 1), 0);
        int again = 0;
        ASSERT_EQ(QXplan_GetHeader(h, &again, &language, &version, name), 0);
        EXPECT_EQ(again, count);
        EXPECT_EQ(QXplan_Close(h, 1), 0);
        // Bytes 2 and 3 hold the handle the file was open under, which readers ignore.
        std::vector<uint8_t> resaved = testing::ReadBytes(path);
        ASSERT_EQ(resaved.size(), saved.size());
        resaved[2] = saved[2];
        resaved[3] = saved[3];
        EXPECT_EQ(resaved, saved) << "a second save changes nothing";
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
