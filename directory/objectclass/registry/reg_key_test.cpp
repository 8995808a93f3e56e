// The registry key object and the value routines on a fresh registry.
#include "directory/objectclass/registry/reg_key.h"

#include <gtest/gtest.h>

#include "tests/support/temp_root.h"

namespace {

// The same key in two spellings: the key object takes the root as a handle plus this path, while
// the qx::reg helpers used for cross-checks take one path that begins with the root's name.
constexpr char16_t kBase[] = u"SOFTWARE\\DRAVIK";
constexpr char16_t kFull[] = u"HKEY_LOCAL_MACHINE\\SOFTWARE\\DRAVIK";

class RegKeyTest : public ::testing::Test {
  protected:
    // GoogleTest builds a new fixture for each TEST_F, so this member exists before the body makes
    // its key object and is destroyed only after that local is gone.
    qx::testing::TempRoot root_;
};

TEST(RegLocation, SplitsAtTheLastBackslash) {
    struct Case {
        std::u16string location, subkey, name;
    } const kCases[] = {
        {u"KTRZ\\QXLDAPCONF\\Suffix", u"KTRZ\\QXLDAPCONF", u"Suffix"},
        {u"Plain", u"", u"Plain"},
        {u"Key\\", u"Key", u""},
        {u"", u"", u""},
    };
    for (const Case& c : kCases) {
        // Both outputs start non-empty, so an expected empty part passes only when the split
        // overwrites it: for "Plain" the subkey must go from "x" to "".
        std::u16string subkey = u"x", name = u"x";
        SplitRegLocation(c.location, subkey, name);
        EXPECT_EQ(subkey, c.subkey);
        EXPECT_EQ(name, c.name);
    }
}

TEST_F(RegKeyTest, ValuesRoundTripInASubkeyAndInTheBaseKey) {
    CQXRegKey key(HKEY_LOCAL_MACHINE, kBase);
    ASSERT_EQ(WriteRegValue(key, u"KTRZ\\Test\\Name", u"v\u00e4lue"), 0);
    ASSERT_EQ(WriteRegValue(key, u"AtBase", u"top"), 0);
    std::u16string out;
    EXPECT_EQ(ReadRegValue(key, u"ktrz\\test\\NAME", out), 0) << "names ignore case";
    EXPECT_EQ(out, u"v\u00e4lue");
    EXPECT_EQ(ReadRegValue(key, u"AtBase", out), 0);
    EXPECT_EQ(out, u"top");
    EXPECT_EQ(qx::reg::GetString(kFull, u"AtBase"), u"top") << "no backslash: the base key itself";
    EXPECT_FALSE(key.IsOpen()) << "no key stays open between operations";
}

TEST_F(RegKeyTest, AValueOfAnyLengthReadsBack) {
    CQXRegKey key(HKEY_LOCAL_MACHINE, kBase);
    // The lengths straddle the reader's first buffer of 260 bytes: 129 characters and the NUL take
    // exactly 260 bytes, 130 take 262 and need a second, larger read.
    for (std::size_t n : {129u, 130u, 131u, 259u, 260u, 4000u}) {
        std::u16string text(n, u'a');
        text.back() = u'z';
        ASSERT_EQ(WriteRegValue(key, u"K\\Long", text), 0) << n;
        std::u16string out;
        EXPECT_EQ(ReadRegValue(key, u"K\\Long", out), 0) << n;
        EXPECT_EQ(out, text) << n;
    }
}

TEST_F(RegKeyTest, MissingOrMistypedValuesFailToRead) {
    CQXRegKey key(HKEY_LOCAL_MACHINE, kBase);
    // The marker text must survive three different failures: a missing key, a value of the wrong
    // type and a missing value in a key that exists.
    std::u16string out = u"kept";
    EXPECT_EQ(ReadRegValue(key, u"NoKey\\Value", out), 1);
    ASSERT_TRUE(qx::reg::SetDword(std::u16string(kFull) + u"\\K", u"Number", 7).ok());
    EXPECT_EQ(ReadRegValue(key, u"K\\Number", out), 1) << "a DWORD is no text";
    EXPECT_EQ(ReadRegValue(key, u"K\\Absent", out), 1);
    EXPECT_EQ(out, u"kept");
}

TEST_F(RegKeyTest, MultiStringsKeepEveryText) {
    CQXRegKey key(HKEY_LOCAL_MACHINE, kBase);
    // In a REG_MULTI_SZ an empty text marks the end of the list, so one stored after "vol1" would
    // hide "vol2" and "vol3" from readers.
    ASSERT_EQ(WriteRegMultiValue(key, u"K\\volumes", {u"vol1", u"", u"vol2", u"vol3"}), 0);
    std::vector<std::u16string> out;
    ASSERT_EQ(ReadRegMultiValue(key, u"K\\volumes", out), 0);
    EXPECT_EQ(out, (std::vector<std::u16string>{u"vol1", u"vol2", u"vol3"})) << "an empty text is left out";
    // Larger than the first buffer: read whole.
    std::vector<std::u16string> many(300, u"volume");
    // Each "volume" takes 14 bytes with its NUL, so 300 of them need about 4200 bytes against a
    // first buffer of 1024.
    ASSERT_EQ(WriteRegMultiValue(key, u"K\\volumes", many), 0);
    // "out" still holds three texts from the earlier read; a size of 300 shows that a read
    // replaces the list and does not append to it.
    ASSERT_EQ(ReadRegMultiValue(key, u"K\\volumes", out), 0);
    EXPECT_EQ(out.size(), 300u);
    ASSERT_EQ(WriteRegValue(key, u"K\\single", u"one"), 0);
    ASSERT_EQ(ReadRegMultiValue(key, u"K\\single", out), 0);
    EXPECT_EQ(out, std::vector<std::u16string>{u"one"}) << "a plain text is one value";
}

TEST_F(RegKeyTest, AKeyThatIsNotOpenAnswersBadKey) {
    CQXRegKey key(HKEY_LOCAL_MACHINE, kBase);
    std::u16string out;
    EXPECT_EQ(key.QueryValue(u"x", out), ERROR_BADKEY);
    EXPECT_EQ(key.SetValue(u"x", u"y"), ERROR_BADKEY);
    EXPECT_EQ(key.Open(KEY_READ, u"Missing\\Key"), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(key.IsOpen());
    EXPECT_EQ(key.SetValue(u"x", u"y"), ERROR_BADKEY) << "a failed open leaves nothing open";
    ASSERT_EQ(key.Create(u"Made\\Here"), ERROR_SUCCESS);
    EXPECT_EQ(key.SetValue(u"x", u"y"), ERROR_SUCCESS);
    EXPECT_EQ(key.Close(), ERROR_SUCCESS);
    EXPECT_EQ(qx::reg::GetString(std::u16string(kFull) + u"\\Made\\Here", u"x"), u"y");
}

TEST_F(RegKeyTest, AReadOnlyOpenRefusesWrites) {
    CQXRegKey key(HKEY_LOCAL_MACHINE, kBase);
    ASSERT_EQ(WriteRegValue(key, u"K\\v", u"1"), 0);
    // The key is open here, so the refusal below comes from the access asked for and not from a
    // missing key.
    ASSERT_EQ(key.Open(KEY_READ, u"K"), ERROR_SUCCESS);
    EXPECT_EQ(key.SetValue(u"v", u"2"), ERROR_ACCESS_DENIED);
    key.Close();
    std::u16string out;
    ASSERT_EQ(ReadRegValue(key, u"K\\v", out), 0);
    EXPECT_EQ(out, u"1");
}

}  // namespace
