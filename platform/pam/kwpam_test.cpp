/*
 * Checks identifier building and the custom-prompt calls, mostly through tables of cases with the
 * expected status and output. The identifier tests need no root, while the others use a fixture
 * with a temporary one, since the calls read the failure file and the database below it. The
 * stored rows are never read directly: whether a prompt exists is judged by what deleting it
 * answers.
 */
#include "platform/pam/kwpam.h"

#include <gtest/gtest.h>

#include "platform/text/text.h"
#include "tests/support/temp_root.h"

#include <fstream>

namespace {

TEST(KWpamTest, BuildsIdentifierOrRefuses) {
    struct Case {
        const char* name;
        int language, customer, prompt_id, capacity, want;
        const char* want_text;
    } const kCases[] = {
        {"plain", 1, 0, 101, 64, kKWpamOk, "L1.C0.P101"},
        {"negative customer", 2, -7, 5, 64, kKWpamOk, "L2.C-7.P5"},
        {"exact fit", 1, 0, 101, 11, kKWpamOk, "L1.C0.P101"},
        {"one unit short", 1, 0, 101, 10, kKWpamBufferTooSmall, ""},
        {"prompt id zero", 1, 0, 0, 64, kKWpamBadPromptId, ""},
        {"negative prompt id", 1, 0, -3, 64, kKWpamBadPromptId, ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        char16_t buf[64];
        // A non-empty start value, so the refusal cases pass only if the call itself writes the
        // empty text.
        buf[0] = u'x';
        EXPECT_EQ(KWpam_BuildFID(c.language, c.customer, c.prompt_id, buf, c.capacity), c.want);
        EXPECT_EQ(qx::text::ToUtf8(buf), c.want_text);
    }
    EXPECT_EQ(KWpam_BuildFID(1, 0, 1, nullptr, 64), kKWpamBufferTooSmall);
}

}  // namespace

namespace {

class KWpamPromptTest : public ::testing::Test {
  protected:
    // GoogleTest constructs the fixture anew for each test, so each one gets its own root object.
    qx::testing::TempRoot root_;
};

TEST_F(KWpamPromptTest, SystemPromptIds) {
    struct Case {
        const char* name;
        int language, prompt, want, want_id;
    } const kCases[] = {
        {"plain", 1, 101, kKWpamOk, 100101},
        {"language 0", 0, 5, kKWpamOk, 5},
        {"largest number", 2, kKWpamMaxPrompt, kKWpamOk, 299999},
        {"number 0", 1, 0, kKWpamNoSuchPrompt, -1},
        {"number too large", 1, kKWpamMaxPrompt + 1, kKWpamNoSuchPrompt, -1},
        {"negative language", -1, 5, kKWpamNoSuchPrompt, -1},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // No valid id is negative, so -1 afterwards shows that a refused call left the output
        // alone.
        int id = -1;
        EXPECT_EQ(KWpam_GetSysPromptId(c.language, c.prompt, &id), c.want);
        EXPECT_EQ(id, c.want_id);
    }
    EXPECT_EQ(KWpam_GetSysPromptId(1, 1, nullptr), kKWpamNoSuchPrompt);
}

TEST_F(KWpamPromptTest, CustomizeThenDelete) {
    EXPECT_EQ(KWpam_CustomizePrompt(1, 1, 100101, u"_F1.9", 1), kKWpamOk);
    EXPECT_EQ(KWpam_CustomizePrompt(1, 1, 100101, u"_F1.10", 1), kKWpamOk);  // replaces
    EXPECT_EQ(KWpam_CustomizePrompt(1, 1, 100101, u"", 1), kKWpamNoSuchPrompt);
    // 100000 is language 1 with prompt number 0, which is not a system prompt.
    EXPECT_EQ(KWpam_CustomizePrompt(1, 1, 100000, u"_F1.9", 1), kKWpamNoSuchPrompt);
    EXPECT_EQ(KWpam_DeleteCustPrompt(1, 2, 100101), kKWpamNoSuchPrompt);  // another customer's
    EXPECT_EQ(KWpam_DeleteCustPrompt(1, 1, 100101), kKWpamOk);
    // The first delete removed the only row although two recordings were stored, so the second one
    // replaced the first.
    EXPECT_EQ(KWpam_DeleteCustPrompt(1, 1, 100101), kKWpamNoSuchPrompt);
}

TEST_F(KWpamPromptTest, InjectedFailuresChangeNothing) {
    ASSERT_EQ(KWpam_CustomizePrompt(1, 1, 100101, u"_F1.9", 1), kKWpamOk);
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the calls below read it.
    std::ofstream(root_.path() / "run" / "kwpam.fail") << "DeleteCustPrompt 9\nGetSysPromptId 8\n";
    int id = 0;
    EXPECT_EQ(KWpam_GetSysPromptId(1, 101, &id), 8);
    EXPECT_EQ(KWpam_DeleteCustPrompt(1, 1, 100101), 9);
    // The file is read again on each call, so removing it ends the injection at once.
    std::filesystem::remove(root_.path() / "run" / "kwpam.fail");
    EXPECT_EQ(KWpam_DeleteCustPrompt(1, 1, 100101), kKWpamOk);  // it was still there
}

}  // namespace
