// Filters as a real client encodes them: python3-ldap3 turns filter texts into
// BER, and the decoder must read each back into the expected tree text.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "directory/protocol/records/filter.h"
#include "directory/protocol/records/records_test_util.h"
#include "tests/support/hex.h"

namespace {

using qxfe::testing::ReadElement;

std::string ShellQuote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

// Returns one encoding per filter text, or an empty vector when the encoder
// could not run.
std::vector<std::string> EncodeWithLdap3(const std::vector<std::string>& filters) {
    std::string cmd =
        "/usr/bin/python3 " QX_SOURCE_DIR "/directory/protocol/records/filter_reference_encoder.py";
    for (const auto& f : filters) cmd += " " + ShellQuote(f);
    std::vector<std::string> out;
    FILE* pipe = ::popen(cmd.c_str(), "r");
    if (pipe == nullptr) return out;
    char line[8192];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::string hex(line);
        while (!hex.empty() && (hex.back() == '\n' || hex.back() == '\r')) hex.pop_back();
        out.push_back(qx::testing::HexToBytes(hex));
    }
    if (::pclose(pipe) != 0) out.clear();
    return out;
}

struct Ldap3Case {
    const char* filter;  // as a client writes it
    const char* want;    // our printable text
};

const Ldap3Case kLdap3Cases[] = {
    {"(cn=*)", "(cn=*)"},
    {"(Mail=*)", "(mail=*)"},
    {"(cn=John Smith)", "(cn=JOHN SMITH)"},
    {"(uid>=100)", "(uid>=100)"},
    {"(uid<=abc)", "(uid<=ABC)"},
    {"(sn~=smyth)", "(sn~=SMYTH)"},
    {"(cn=ab*c*)", "(cn=AB*C*)"},
    {"(cn=*x)", "(cn=*X)"},
    {"(cn=a*b*c*d)", "(cn=A*B*C*D)"},
    {"(cn=a\\29b\\2a)", "(cn=A)B*)"},
    {"(!(objectClass=person))", "(!(objectclass=PERSON))"},
    {"(&(objectClass=user)(|(cn=a*)(mailboxId=1234))(!(sn=*)))",
     "(&(objectclass=USER)(|(cn=A*)(mailboxid=1234))(!(sn=*)))"},
};

TEST(GetFilter, ReadsWhatLdap3Encodes) {
    std::vector<std::string> texts;
    for (const auto& c : kLdap3Cases) texts.emplace_back(c.filter);
    const std::vector<std::string> encoded = EncodeWithLdap3(texts);
    ASSERT_EQ(encoded.size(), texts.size()) << "the reference encoder did not run";
    for (std::size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(kLdap3Cases[i].filter);
        ReadElement in(encoded[i]);
        SdFilter* tree = nullptr;
        char* text = nullptr;
        EXPECT_EQ(get_filter(2, in.get(), &tree, &text), 0);
        EXPECT_STREQ(text, kLdap3Cases[i].want);
        std::free(text);
        filter_destroy(tree);
    }
}

}  // namespace
