/*
 * Checks the MIF reader from both sides: sample files and small inline texts go through ParseMif,
 * and the tests look at the fields it returns or at the reason it refuses. Samples are read as raw
 * bytes by Corpus, so the decoding step is covered along with the tokenizer and the tree. Refusals
 * are matched by a part of their message, which ties these tests to the wording in mif.cpp. One
 * test damages a good sample byte by byte, and the last one goes through ReadMifFile to cover a
 * path that does not exist.
 */
#include "platform/dmi/mif.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

using qx::dmi::ParseMif;

// Opened as binary so that the bytes arrive unchanged. A sample that cannot be opened gives an
// empty string, which ParseMif refuses with "no component", so a wrong name shows up as a failed
// test.
std::string Corpus(const char* name) {
    std::ifstream in(std::string(QX_SOURCE_DIR) + "/platform/dmi/testdata/mif_corpus/" + name,
                     std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(Mif, PepFileGivesIdentitySubtypeAndDependency) {
    // The same expectations are run on two samples, the second for the UTF-16 path of Decode; the
    // trace tells which one failed.
    for (const char* name : {"pep.mif", "pep_utf16.mif"}) {
        SCOPED_TRACE(name);
        auto c = ParseMif(Corpus(name));
        ASSERT_TRUE(c.ok()) << c.status().message();
        EXPECT_EQ(c->manufacturer, u"Dravik");
        EXPECT_EQ(c->product, u"PEP: KW731846G052S");
        EXPECT_EQ(c->version, u"1.0");
        EXPECT_EQ(c->subtype, DmiSWCompSubtypePEP);
        // ASSERT and not EXPECT, because deps[0] is read next and must exist.
        ASSERT_EQ(c->deps.size(), 1u);
        EXPECT_EQ(c->deps[0].type, SWDependPatchedBy);
        EXPECT_EQ(c->deps[0].product, u"Quorvane Server");
        EXPECT_EQ(c->deps[0].min_version, u"05.00.41");
    }
}

TEST(Mif, SuiteSkipsUnknownBlocksAndKeepsEscapedQuotes) {
    auto c = ParseMif(Corpus("suite.mif"));
    ASSERT_TRUE(c.ok()) << c.status().message();
    EXPECT_EQ(c->subtype, DmiSWCompSubtypeSuite);
    ASSERT_EQ(c->deps.size(), 2u);
    EXPECT_EQ(c->deps[0].type, SWDependPartOf);
    // This dependency states no minimum version, which is stored as an empty text.
    EXPECT_EQ(c->deps[0].min_version, u"");
    EXPECT_EQ(c->deps[1].type, SWDependConflict);
    // The stored text holds bare quotes: the lexer has dropped the backslashes that escaped them
    // in the file.
    EXPECT_EQ(c->deps[1].product, u"Old \"Server\"");
}

std::string Repeat(const char* s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
}

// The smallest ComponentID group that is accepted. Cases that are to fail on a later group put it
// first, so that the missing identity is not what gets reported.
const char kId[] =
    "Start Group Name = \"ComponentID\" Start Attribute Name = \"Manufacturer\" Value = \"M\" End Attribute "
    "Start Attribute Name = \"Product\" Value = \"P\" End Attribute Start Attribute Name = \"Version\" "
    "Value = \"1\" End Attribute End Group\n";

// Each text has to get past the checks that run before the one it is meant for. The depth case
// opens nine blocks, and the ninth is refused before the missing End statements matter; the size
// case is one byte over the limit and is stopped before decoding.
TEST(Mif, BadFilesAreRefusedWithTheirReason) {
    struct Case {
        const char* name;
        std::string text;
        const char* want;  // part of the message
    } cases[] = {
        {"empty", "", "no component"},
        {"no ComponentID", "Start Component\nEnd Component\n", "no ComponentID"},
        {"missing version",
         "Start Component\nStart Group Name = \"ComponentID\" Start Attribute Name = \"Manufacturer\" Value "
         "= "
         "\"M\" End Attribute Start Attribute Name = \"Product\" Value = \"P\" End Attribute End Group\n"
         "End Component\n",
         "needs Manufacturer, Product and Version"},
        {"unended", Corpus("unended.mif"), "never ended"},
        {"text without quote", Corpus("bad_text.mif"), "line 4"},
        {"wrong End", "Start Component\nEnd Group\n", "closes no open block"},
        {"key without =", "Start Component\nName \"x\"\nEnd Component\n", "needs \"=\""},
        {"statement outside", "Name = \"x\"\n", "outside of any block"},
        {"two components",
         std::string("Start Component\n") + kId + "End Component\nStart Component\n" + kId +
             "End Component\n",
         "a second component"},
        {"bad subtype",
         std::string("Start Component\n") + kId +
             "Start Group Name = \"SoftwareComponent\" Start Attribute Name = \"Subtype\" Value = 3 End "
             "Attribute End Group\nEnd Component\n",
         "Subtype must be"},
        {"bad dependency type",
         std::string("Start Component\n") + kId +
             "Start Group Name = \"Dependency\" Start Attribute Name = \"Type\" Value = \"Likes\" End "
             "Attribute "
             "End Group\nEnd Component\n",
         "Type must be"},
        {"dependency without product",
         std::string("Start Component\n") + kId +
             "Start Group Name = \"Dependency\" Start Attribute Name = \"Type\" Value = \"Requires\" End "
             "Attribute End Group\nEnd Component\n",
         "needs Manufacturer and Product"},
        {"invalid UTF-8", std::string("Start Component\n\xC3\x28\nEnd Component\n"), "not valid text"},
        {"odd UTF-16", std::string("\xFF\xFE\x53", 3), "not valid text"},
        {"too deep", Repeat("Start B\n", qx::dmi::kMaxMifDepth + 1), "nested too deep"},
        {"too large", std::string(qx::dmi::kMaxMifBytes + 1, ' '), "too large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = ParseMif(c.text);
        // Stops at an accepted text, since the message below exists only for a refusal.
        ASSERT_FALSE(r.ok());
        EXPECT_NE(r.status().message().find(c.want), std::string::npos) << r.status().message();
    }
}

// Either outcome is fine for damaged input; what counts is that parsing ends normally and that an
// accepted component still has its identity.
TEST(Mif, EveryTruncationAndFlippedByteIsReadOrRefused) {
    std::string good = Corpus("pep.mif");
    ASSERT_FALSE(good.empty());
    for (std::size_t n = 0; n < good.size(); ++n) {
        auto r = ParseMif(good.substr(0, n));
        // A prefix can still be complete, for example when just a final line break is cut off.
        if (r.ok()) {
            EXPECT_FALSE(r->product.empty());
        }
    }
    for (std::size_t i = 0; i < good.size(); ++i) {
        std::string bad = good;
        // Flipping 0x20 changes the case of ASCII letters, 'S' (0x53) to 's' (0x73), which
        // keywords tolerate. It also turns a blank into a zero byte and a quote into 0x02, which
        // breaks up the tokens.
        bad[i] = static_cast<char>(bad[i] ^ 0x20);
        auto r = ParseMif(bad);
        if (r.ok()) {
            EXPECT_FALSE(r->manufacturer.empty());
        }
    }
}

TEST(Mif, MissingFileIsNotFound) {
    // The leading slash skips the drive map, so the code tested is the one PosixError makes from
    // the failed open.
    auto r = qx::dmi::ReadMifFile(u"/nonexistent/x.mif");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.status().code(), qx::Status::Code::kNotFound);
}

}  // namespace
