/*
 * Checks DN normalisation mainly through one table of inputs, expected texts and expected counts
 * of misplaced characters. The table is used twice, once for exact results and once for the rule
 * that text never grows. Separate tests cover repeated normalisation, null input and the wrapper
 * that returns its argument.
 */
#include "directory/protocol/records/dn.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// One row: the input, the text it must become and how many characters must be counted as
// misplaced.
struct DnCase {
    const char* name;
    const char* in;
    const char* want;
    int want_count;
};

// Each case runs on its own writable copy: the normalisation works in place.
std::string Normalize(const char* in, int* count) {
    // The extra byte copies the terminator, which the in-place scan needs to find its end.
    std::vector<char> buf(in, in + std::strlen(in) + 1);
    *count = dn_normalize(buf.data());
    // Built up to the first NUL, so it holds the shortened text and not the stale bytes behind it.
    return std::string(buf.data());
}

// The first row shows the white-space rules together: blanks around types, "=" and before the
// comma go, the one inside "x y" stays, and so does the last one, since no separator follows it. A
// doubled backslash in these literals is one backslash in the DN.
const DnCase kDnCases[] = {
    {"spaces around types, equals and separators go", " cn = x y , o = z ", "cn=x y,o=z ", 0},
    {"semicolon becomes comma", "cn=a;o=b", "cn=a,o=b", 0},
    {"spaces around plus go", "cn=a + sn=b", "cn=a+sn=b", 0},
    {"escaped comma stays", "cn=x\\,y", "cn=x\\,y", 0},
    {"escaped semicolon and plus stay", "cn=a\\;b\\+c", "cn=a\\;b\\+c", 0},
    {"escaped quote and backslash stay", "cn=a\\\"b\\\\", "cn=a\\\"b\\\\", 0},
    {"needless escape loses its backslash", "cn=x\\y", "cn=xy", 0},
    {"escape after an escaped backslash still overwrites", "cn=x\\\\y", "cn=x\\y", 0},
    {"line feed counts as white space", "cn\n=\na,\no=b", "cn=a,o=b", 0},
    {"tab is not white space", "cn=a\t,o=b", "cn=a\t,o=b", 0},
    {"white space inside a value stays", "cn=John  Smith,o=x", "cn=John  Smith,o=x", 0},
    {"white space at the very end stays", "cn=a  ", "cn=a  ", 0},
    {"quoted value keeps quotes and separators", "cn=\"a,b;c+d\",o=x", "cn=\"a,b;c+d\",o=x", 0},
    {"space after closing quote goes, semicolon stays", "cn=\"a\"  ;o=x", "cn=\"a\";o=x", 0},
    {"escaped quote inside quotes stays", "cn=\"a\\\"b\",o=x", "cn=\"a\\\"b\",o=x", 0},
    {"needless escape inside quotes loses its backslash", "cn=\"a\\bc\"", "cn=\"abc\"", 0},
    {"text after a closing quote is counted", "cn=\"a\"b,o=x", "cn=\"a\"b,o=x", 1},
    {"quote inside an unquoted value is counted once", "cn=a\"b,o=x", "cn=a\"b,o=x", 1},
    {"equals before any type is counted", "=x", "=x", 1},
    {"separator inside a type is counted", "c,n=x", "c,n=x", 1},
    {"text between type and equals is counted", "cn x=y", "cnx=y", 1},
    {"separator as a value's first character is counted", "cn=,o=x", "cn=,o=x", 1},
    {"empty DN", "", "", 0},
    {"only white space", "  \n ", "", 0},
    {"upper case is kept", "CN=Ab,O=Cd", "CN=Ab,O=Cd", 0},
    {"type without value", "cn", "cn", 0},
    {"leading backslash of a value is kept for a separator", "cn=\\,a", "cn=\\,a", 0},
    {"escaped space before separator is trimmed with the others", "cn=a\\ ,o=b", "cn=a,o=b", 0},
    {"octets from 0x80 up are copied", "cn=\xc3\xa9t\xc3\xa9", "cn=\xc3\xa9t\xc3\xa9", 0},
};

TEST(DnNormalize, Table) {
    for (const auto& c : kDnCases) {
        SCOPED_TRACE(c.name);
        // Starts at a value the function cannot return, so a count that was never written would
        // show up.
        int count = -1;
        EXPECT_EQ(Normalize(c.in, &count), c.want) << "in: '" << c.in << "'";
        EXPECT_EQ(count, c.want_count) << "in: '" << c.in << "'";
    }
}

// The output shares the input's buffer, so a longer result would run past the end of the caller's
// text.
TEST(DnNormalize, NeverLongerThanInput) {
    for (const auto& c : kDnCases) {
        SCOPED_TRACE(c.name);
        int count = 0;
        EXPECT_LE(Normalize(c.in, &count).size(), std::strlen(c.in));
    }
}

// Escapes are left out because each pass can drop a backslash: x\\y becomes x\y, and a second pass
// makes that xy.
TEST(DnNormalize, NormalisedFormIsStable) {
    // A well-formed DN without escapes reads back unchanged once normalised.
    const char* dns[] = {"cn=x y,o=z", "cn=a+sn=b,o=x", "mailboxid=1234,o=quorvane", "cn=\"a, b\",o=x"};
    for (const char* dn : dns) {
        SCOPED_TRACE(dn);
        int count = 0;
        std::string once = Normalize(dn, &count);
        // The second pass overwrites "count", so the check below is about the text that was
        // already normalised.
        EXPECT_EQ(Normalize(once.c_str(), &count), once);
        EXPECT_EQ(count, 0);
    }
}

TEST(DnNormalize, NullIsHarmless) {
    EXPECT_EQ(dn_normalize(nullptr), 0);
    EXPECT_EQ(dn_normalized(nullptr), nullptr);
}

TEST(DnNormalized, ReturnsTheSameText) {
    char dn[] = " cn = a ; o = b";
    // Compares addresses, not text: the result must be the caller's own buffer.
    EXPECT_EQ(dn_normalized(dn), dn);
    EXPECT_STREQ(dn, "cn=a,o=b");
}

}  // namespace
