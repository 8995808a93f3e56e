/*
 * Writes small settings files with a chosen text and mode into a temporary root, reads them back
 * through ReadOwnerOnlySettings and compares the pairs handed out. One table holds files that must
 * be read, another those that must be refused, each with a part of the expected reason. Both rely
 * on the same small limit, so that the length cases sit exactly at its edge.
 */
#include "platform/base/owner_only_settings.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/temp_root.h"

namespace {

namespace fs = std::filesystem;
using Pairs = std::vector<std::pair<std::string, std::string>>;

constexpr std::size_t kLimit = 64;

class OwnerOnlySettings : public ::testing::Test {
  protected:
    // Returns the path of a file with exactly the given mode: chmod sets it after the write, since
    // the mode at creation depends on the umask.
    std::string Write(const std::string& text, mode_t mode = 0600) {
        const std::string path = (root_.path() / "etc.conf").string();
        // Each case starts from a new file, with neither text nor mode left over from the case
        // before.
        fs::remove(path);
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before anyone reads it.
        std::ofstream(path, std::ios::binary) << text;
        ::chmod(path.c_str(), mode);
        return path;
    }
    bool Read(const std::string& path, Pairs* got, std::string* why) {
        return qx::ReadOwnerOnlySettings(
            path, kLimit,
            [got](std::string_view n, std::string_view v) {
                // Copies both views, because the text behind them is wiped before
                // ReadOwnerOnlySettings returns.
                got->emplace_back(std::string(n), std::string(v));
            },
            why);
    }
    qx::testing::TempRoot root_;
};

TEST_F(OwnerOnlySettings, LinesAreHandedOutInOrderWithoutCommentsBlanksOrCarriageReturns) {
    struct Case {
        const char* what;
        std::string text;
        Pairs want;
    } const kCases[] = {
        {"plain", "A=1\nB=two\n", {{"A", "1"}, {"B", "two"}}},
        {"CRLF and no final line feed", "A=1\r\nB=2", {{"A", "1"}, {"B", "2"}}},
        {"comments, blanks, lines without '='", "# A=0\n\nnoise\nA=1\n", {{"A", "1"}}},
        {"a name set twice comes twice", "A=1\nA=2\n", {{"A", "1"}, {"A", "2"}}},
        {"'=' inside the value and an empty value", "A=x=y\nB=\n", {{"A", "x=y"}, {"B", ""}}},
        {"exactly the limit", "A=" + std::string(kLimit - 2, 'z'), {{"A", std::string(kLimit - 2, 'z')}}},
        {"empty file", "", {}},
    };
    // The limit case is 2 bytes of "A=" plus 62 of 'z', 64 in all, and must still be read.
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        Pairs got;
        std::string why;
        EXPECT_TRUE(Read(Write(c.text), &got, &why)) << why;
        EXPECT_EQ(got, c.want);
    }
}

TEST_F(OwnerOnlySettings, FilesOthersMayReachOrThatAreTooLongAreRefusedUnread) {
    const std::string secret = "A=7316285940271638\n";
    struct Case {
        const char* what;
        std::string text;
        mode_t mode;
        const char* reason;
    } const kCases[] = {
        {"group-readable", secret, 0640, "may be read or written by others"},
        {"world-writable", secret, 0602, "may be read or written by others"},
        {"one byte over the limit", "A=" + std::string(kLimit - 1, 'z'), 0600, "too long"},
    };
    // Here "A=" plus 63 of 'z' makes 65 bytes, one too many. The two mode cases hold a well-formed
    // line, so only the mode can be what refuses them.
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        Pairs got;
        std::string why;
        EXPECT_FALSE(Read(Write(c.text, c.mode), &got, &why));
        EXPECT_NE(why.find(c.reason), std::string::npos) << why;
        EXPECT_EQ(why.find("7316285940271638"), std::string::npos) << "the value is never told";
        EXPECT_TRUE(got.empty());
    }
    // The target itself is acceptable (mode 0600, short), so the refusal below comes from the link
    // alone.
    const std::string target = Write(secret);
    const std::string link = (root_.path() / "link.conf").string();
    fs::create_symlink(target, link);
    Pairs got;
    std::string why;
    EXPECT_FALSE(Read(link, &got, &why)) << "never through a link";
    // A folder can be opened read-only, so it is the regular-file check that refuses it, not
    // open().
    EXPECT_FALSE(Read(root_.path().string(), &got, &why)) << "a folder is not a settings file";
    EXPECT_FALSE(Read(target + ".none", &got, nullptr)) << "a missing file, without a reason asked for";
    EXPECT_TRUE(got.empty());
}

TEST(OwnerOnlySettingsText, PrintableAsciiAndWipe) {
    EXPECT_TRUE(qx::IsPrintableAscii(" ~abc"));
    EXPECT_TRUE(qx::IsPrintableAscii(""));
    EXPECT_FALSE(qx::IsPrintableAscii("a\tb"));
    EXPECT_FALSE(qx::IsPrintableAscii("\x7f"));
    // The two bytes are one accented letter in UTF-8; both lie above 0x7E.
    EXPECT_FALSE(qx::IsPrintableAscii("\xc3\xa9"));
    std::string s = "secret";
    qx::WipeString(&s);
    EXPECT_TRUE(s.empty());
}

}  // namespace
