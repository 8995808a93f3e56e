// Damaged template files: every byte flipped and every length cut, read by the
// reader, the editing interface and the run time. Each is refused with its
// code or read as a valid file; none may crash or read past the data (this
// test also runs under AddressSanitizer and UBSan).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "prompts/qxplan.h"
#include "prompts/template_file.h"
#include "prompts/testing/temp_dir.h"

namespace qx::plan {
namespace {

std::vector<uint8_t> SmallValidFile() {
    TemplateFile file;
    file.set_id(1);
    TemplateFileHeader& h = file.file_header();
    h.name = "small";
    h.language = 1;
    h.version = 2;
    h.product_length = 4;
    h.product_data[0] = 0xDE;
    h.product_data[3] = 0xAD;
    for (int id : {1, 3}) {
        auto t = std::make_unique<Template>();
        t->set_id(id);
        t->template_header().set_name("t" + std::to_string(id));
        t->template_header().set_comment(id == 1 ? "" : "c");
        t->add(std::make_unique<Component>(kFixedPrompt, 0, 100 + id));
        t->add(std::make_unique<Component>(kSpokenVariable, 1, 1));
        file.add(std::move(t));
    }
    auto bytes = WriteTemplateFile(file);
    EXPECT_TRUE(bytes.ok());
    return bytes.value();
}

// A file the reader accepts must write and read back as the same file.
void ExpectConsistent(const TemplateFile& file) {
    auto again = WriteTemplateFile(file);
    ASSERT_TRUE(again.ok()) << again.status().ToString();
    auto reread = ReadTemplateFile(again.value());
    ASSERT_TRUE(reread.ok()) << reread.status().ToString();
    reread.value()->set_id(file.id());
    auto third = WriteTemplateFile(*reread.value());
    ASSERT_TRUE(third.ok());
    EXPECT_EQ(third.value(), again.value());
}

class CorruptionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        QXplan_RTTidy();
        ASSERT_EQ(QXplan_RTInitContext(kSlot), 0);
        folder_ = root_.LanguageFolder(1);
    }
    void TearDown() override {
        QXplan_RTTidyContext(kSlot);
        QXplan_RTTidy();
    }

    // Reads "bytes" through the editing interface and the run time and checks
    // both agree with the reader.
    void ExpectRefusedOrRead(const std::vector<uint8_t>& bytes, bool reader_ok) {
        const std::string path = folder_ + "damaged.L";
        testing::WriteBytes(path, bytes);
        int h = -1;
        int rc = QXplan_Open(&h, path.c_str(), 2);
        EXPECT_EQ(rc, reader_ok ? 0 : QXPLAN_E_OPEN);
        if (rc == 0) {
            EXPECT_EQ(QXplan_Close(h, 2), 0);
        }
        int rh = -1;
        rc = QXplan_RTLoad(&rh, "damaged", 1, nullptr);
        EXPECT_EQ(rc, reader_ok ? 0 : QXPLAN_E_SAVE_OR_LOAD);
        char16_t* items[64] = {};
        char* vars[1] = {nullptr};
        rc = QXplan_RTResolve(kSlot, 1, 0, "damaged", 3, vars, 1, items, 64, nullptr);
        if (!reader_ok) {
            EXPECT_EQ(rc, QXPLAN_E_SAVE_OR_LOAD);
        }
        QXplan_RTUnLoad("damaged", 1);
        ASSERT_EQ(QXplan_RTInitContext(kSlot), 0);
    }

    static constexpr short kSlot = 3;
    testing::ScopedRoot root_;
    std::string folder_;
};

TEST_F(CorruptionTest, EveryCutIsRefused) {
    const std::vector<uint8_t> valid = SmallValidFile();
    ASSERT_TRUE(ReadTemplateFile(valid).ok());
    for (std::size_t cut = 0; cut < valid.size(); ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        std::vector<uint8_t> bytes(valid.begin(), valid.begin() + static_cast<std::ptrdiff_t>(cut));
        auto got = ReadTemplateFile(bytes);
        ASSERT_FALSE(got.ok());
        EXPECT_EQ(got.status().code(), Status::Code::kCorruption);
        ExpectRefusedOrRead(bytes, false);
    }
}

TEST_F(CorruptionTest, EveryFlippedByteIsRefusedOrReadConsistently) {
    const std::vector<uint8_t> valid = SmallValidFile();
    int refused = 0;
    for (std::size_t at = 0; at < valid.size(); ++at) {
        for (uint8_t delta : {uint8_t{0x01}, uint8_t{0x80}, uint8_t{0xFF}}) {
            SCOPED_TRACE("offset " + std::to_string(at) + " xor " + std::to_string(delta));
            std::vector<uint8_t> bytes = valid;
            bytes[at] ^= delta;
            auto got = ReadTemplateFile(bytes);
            if (got.ok()) {
                ExpectConsistent(*got.value());
            } else {
                ++refused;
                EXPECT_EQ(got.status().code(), Status::Code::kCorruption);
            }
            ExpectRefusedOrRead(bytes, got.ok());
        }
    }
    EXPECT_GT(refused, 0);
}

}  // namespace
}  // namespace qx::plan
