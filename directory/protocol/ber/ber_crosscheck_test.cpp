// Cross-check against an independent encoder: testdata/ber_crosscheck.py models
// the same LDAP messages with pyasn1. Our encodings must equal its octets, our
// decoders must read its octets, and pyasn1 must decode ours to the same values.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "directory/protocol/ber/ber.h"
#include "directory/protocol/ber/ber_test_util.h"

namespace {

using qx::ber::test::Bytes;
using qx::ber::test::FromHex;
using qx::ber::test::Reader;
using qx::ber::test::Written;

// QX_SOURCE_DIR has to be defined by the build. Starting from it, the script is found whatever
// directory the test runs in.
const std::string kScript = std::string(QX_SOURCE_DIR) + "/directory/protocol/ber/testdata/ber_crosscheck.py";

// Runs the script with "args", bounded in time. OUT: *out = its standard output.
int RunScript(const std::string& args, std::string* out) {
    // If the time runs out, timeout ends the script and exits with a non-zero status, so a hanging
    // script shows up as a failed run. Only standard output is captured; error messages go to the
    // test's own error stream.
    std::string cmd = "timeout 60 /usr/bin/python3 " + kScript + " " + args;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (p == nullptr) return -1;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out->append(buf, n);
    // The output is read to its end first, so the script cannot be left waiting on a full pipe.
    // pclose returns a wait status, not an exit code; a script killed by a signal becomes -1, the
    // same as one that could not be started.
    int status = ::pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Writes the digits without spaces, because both directions of the exchange with the script use
// lines of a name, a space and one word of hex.
std::string Hex(const Bytes& b) {
    static const char kHex[] = "0123456789abcdef";
    std::string s;
    for (auto c : b) {
        s += kHex[c >> 4];
        s += kHex[c & 0xF];
    }
    return s;
}

template <typename Fill>
Bytes Encode(int options, Fill fill) {
    BerElement* ber = ber_alloc_t(options);
    fill(ber);
    Bytes out = Written(ber);
    ber_free(ber, 1);
    return out;
}

// A macro and not a function, so that a failure is reported at the call whose format went wrong.
#define PRINTF_OK(...) EXPECT_NE(ber_printf(__VA_ARGS__), -1)

// The message is built over several calls, which works because the element remembers its open
// sequences from one call to the next. Braces therefore need not balance within a format, only
// over the whole function.
Bytes SearchRequest() {
    return Encode(LBER_USE_DER, [](BerElement* b) {
        const char* attrs[] = {"cn", "mail", nullptr};
        PRINTF_OK(b, "{it{seeiib", 5, (ber_tag_t)0x63, "o=example", 2, 0, 10, 30, 0);
        // This set holds the filter terms and stays open across the next calls. The first brace of
        // "}{v}}" closes it, and the last one closes the operation.
        PRINTF_OK(b, "t{", (ber_tag_t)0xA0);
        PRINTF_OK(b, "ts", (ber_tag_t)0x87, "mail");
        PRINTF_OK(b, "t{t{ss}t{ss}}", (ber_tag_t)0xA1, (ber_tag_t)0xA3, "cn", "bob", (ber_tag_t)0xA3, "cn",
                  "rob");
        PRINTF_OK(b, "t{t{ss}}", (ber_tag_t)0xA2, (ber_tag_t)0xA3, "ou", "x");
        PRINTF_OK(b, "t{ss}", (ber_tag_t)0xA3, "sn", "smith");
        PRINTF_OK(b, "t{s{tststs}}", (ber_tag_t)0xA4, "cn", (ber_tag_t)0x80, "a", (ber_tag_t)0x81, "b",
                  (ber_tag_t)0x82, "c");
        PRINTF_OK(b, "}{v}}", attrs);
        // The second value contains zero octets, where a NUL-terminated string would end, so both
        // are written with o and an explicit length.
        const Bytes sort = FromHex("3006300404026e63"), vlv = FromHex("300b020100020109a004020101");
        PRINTF_OK(b, "t{{sbo}{so}}}", (ber_tag_t)0xA0, "1.2.840.113556.1.4.473", 1,
                  reinterpret_cast<const char*>(sort.data()), (ber_len_t)sort.size(),
                  "2.16.840.1.113730.3.4.9", reinterpret_cast<const char*>(vlv.data()),
                  (ber_len_t)vlv.size());
    });
}

Bytes SearchEntry(int options) {
    return Encode(options, [](BerElement* b) {
        PRINTF_OK(b, "{it{s{", 5, (ber_tag_t)0x64, "cn=bob,o=example");
        const std::pair<const char*, std::vector<const char*>> attrs[] = {
            {"cn", {"bob"}}, {"mail", {"b@x", "bob@example.com"}}, {"objectclass", {"top", "person"}}};
        for (const auto& [type, values] : attrs) {
            PRINTF_OK(b, "{s[", type);
            for (const char* v : values) PRINTF_OK(b, "o", v, (ber_len_t)std::strlen(v));
            PRINTF_OK(b, "]}");
        }
        // Closes what the first format opened: the attribute list, the operation and the message.
        PRINTF_OK(b, "}}}");
    });
}

// The names are the keys under which the script prints its own encodings. A message added here
// must be added there too, and the count in the verify test must follow.
std::map<std::string, Bytes> OurEncodings() {
    std::map<std::string, Bytes> ours;
    ours["search_request"] = SearchRequest();
    ours["search_entry"] = SearchEntry(LBER_USE_DER);
    ours["search_entry_ber"] = SearchEntry(0);
    ours["result_referral"] = Encode(LBER_USE_DER, [](BerElement* b) {
        PRINTF_OK(b, "{it{esst{s}}}", 6, (ber_tag_t)0x65, 10, "", "see referral", (ber_tag_t)0xA3,
                  "ldap://other.example/o=example");
    });
    ours["bind_response_v2"] =
        Encode(LBER_USE_DER, [](BerElement* b) { PRINTF_OK(b, "{it{ess}}", 1, (ber_tag_t)0x61, 0, "", ""); });
    // This framing puts one more SEQUENCE inside the operation and uses the fixed four-octet
    // lengths; the v2 one has neither.
    ours["bind_response_v30"] =
        Encode(0, [](BerElement* b) { PRINTF_OK(b, "{it{{ess}}}", 1, (ber_tag_t)0x61, 0, "", ""); });
    ours["bind_v2"] = Encode(LBER_USE_DER, [](BerElement* b) {
        PRINTF_OK(b, "{it{isto}}", 1, (ber_tag_t)0x60, 2, "cn=admin,o=example", (ber_tag_t)0x80, "secret",
                  (ber_len_t)6);
    });
    // Here the password is an OCTET STRING inside a constructed a0 element, while in bind_v2 the
    // tag 80 replaces the string's own tag.
    ours["bind_v30"] = Encode(0, [](BerElement* b) {
        PRINTF_OK(b, "{it{{ist{o}}}}", 1, (ber_tag_t)0x60, 2, "cn=admin,o=example", (ber_tag_t)0xA0, "secret",
                  (ber_len_t)6);
    });
    return ours;
}

class BerCrossCheck : public testing::Test {
  protected:
    // Runs once for the whole suite, so the tests share one run of the script. A failure is only
    // stored here and is reported by SetUp.
    static void SetUpTestSuite() {
        std::string out;
        status_ = RunScript("encode", &out);
        std::istringstream lines(out);
        std::string name, hex;
        while (lines >> name >> hex) theirs_[name] = FromHex(hex);
    }
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so no test looks up names in
        // an empty map.
        ASSERT_EQ(status_, 0) << "the pyasn1 encoder did not run";
        ASSERT_FALSE(theirs_.empty());
    }
    static const Bytes& Theirs(const std::string& name) { return theirs_.at(name); }

    // Starts as a failure, so only a completed run of the script can make it 0.
    static inline int status_ = -1;
    static inline std::map<std::string, Bytes> theirs_;
};

TEST_F(BerCrossCheck, OurEncodingsEqualTheIndependentOnes) {
    auto ours = OurEncodings();
    // Equal sizes, together with the lookup of our names below, mean that both sides have exactly
    // the same set of messages.
    EXPECT_EQ(ours.size(), theirs_.size());
    for (const auto& [name, bytes] : ours) {
        SCOPED_TRACE(name);
        ASSERT_EQ(theirs_.count(name), 1u);
        EXPECT_EQ(Hex(bytes), Hex(Theirs(name)));
    }
}

TEST_F(BerCrossCheck, TheIndependentEncoderDecodesOurs) {
    // mkstemp writes the name it chose over the X's, so this must be a writable array.
    char path[] = "/tmp/ber_crosscheck_XXXXXX";
    int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ::close(fd);
    {
        // The block ends the stream's life, which flushes and closes the file before the script
        // reads it.
        std::ofstream f(path);
        for (const auto& [name, bytes] : OurEncodings()) f << name << ' ' << Hex(bytes) << '\n';
    }
    std::string out;
    int status = RunScript(std::string("verify ") + path, &out);
    ::unlink(path);
    EXPECT_EQ(status, 0) << out;
    // The number is checked as well as the exit status, so a script that verified fewer messages
    // would not pass. The 8 is the number of entries in OurEncodings.
    EXPECT_NE(out.find("verified 8 failures 0"), std::string::npos) << out;
}

TEST_F(BerCrossCheck, OurDecodersReadTheIndependentSearchRequest) {
    BerElement* ber = Reader(Theirs("search_request"));
    // The flag read into types is expected to be 0, so it starts at -1 to show that it was really
    // stored.
    ber_int_t id = 0, scope = -1, deref = -1, size = 0, time = 0, types = -1;
    char* base = nullptr;
    ASSERT_NE(ber_scanf(ber, "{i", &id), LBER_ERROR);
    ber_len_t len = 0;
    EXPECT_EQ(ber_peek_tag(ber, &len), 0x63u);
    // The opening brace steps into whatever constructed element comes next, here the one tagged
    // 63, without comparing its tag.
    ASSERT_NE(ber_scanf(ber, "{aiiiib", &base, &scope, &deref, &size, &time, &types), LBER_ERROR);
    EXPECT_STREQ(base, "o=example");
    EXPECT_EQ(scope, 2);
    EXPECT_EQ(size, 10);
    EXPECT_EQ(time, 30);
    EXPECT_EQ(types, 0);

    // The filter, term by term, as a filter decoder walks it.
    char* last = nullptr;
    EXPECT_EQ(ber_first_element(ber, &len, &last), 0x87u);
    std::vector<ber_tag_t> tags;
    // ber_first_element has already returned the first tag, so the loop starts from it. The x
    // skips a whole term with all that is nested in it, which leaves the position just behind the
    // filter.
    for (ber_tag_t t = 0x87; t != LBER_DEFAULT; t = ber_next_element(ber, &len, last)) {
        tags.push_back(t);
        ASSERT_NE(ber_scanf(ber, "x"), LBER_ERROR);
    }
    EXPECT_EQ(tags, (std::vector<ber_tag_t>{0x87, 0xA1, 0xA2, 0xA3, 0xA4}));

    char** attrs = nullptr;
    ASSERT_NE(ber_scanf(ber, "{v}}", &attrs), LBER_ERROR);
    ASSERT_NE(attrs, nullptr);
    EXPECT_STREQ(attrs[0], "cn");
    EXPECT_STREQ(attrs[1], "mail");
    EXPECT_EQ(attrs[2], nullptr);

    // The controls follow the operation.
    EXPECT_EQ(ber_peek_tag(ber, &len), 0xA0u);
    char *oid1 = nullptr, *oid2 = nullptr;
    ber_int_t crit = 0;
    berval v1{0, nullptr}, v2{0, nullptr};
    ASSERT_NE(ber_scanf(ber, "{{abo}{ao}}", &oid1, &crit, &v1, &oid2, &v2), LBER_ERROR);
    EXPECT_STREQ(oid1, "1.2.840.113556.1.4.473");
    EXPECT_NE(crit, 0);
    EXPECT_EQ(Bytes(v1.bv_val, v1.bv_val + v1.bv_len), FromHex("3006300404026e63"));
    EXPECT_STREQ(oid2, "2.16.840.1.113730.3.4.9");
    EXPECT_EQ(v2.bv_len, 13u);
    // Reaching the end exactly shows that the reads consumed the whole message.
    EXPECT_EQ(ber->ber_ptr, ber->ber_end);

    for (char** a = attrs; *a; ++a) ber_memfree(*a);
    for (void* p : {(void*)attrs, (void*)base, (void*)oid1, (void*)oid2, (void*)v1.bv_val, (void*)v2.bv_val})
        ber_memfree(p);
    ber_free(ber, 1);
}

TEST_F(BerCrossCheck, OurDecodersReadTheIndependentEntriesAndResults) {
    // The two entries differ only in how lengths are written, so one expected text serves both.
    for (const char* name : {"search_entry", "search_entry_ber"}) {
        SCOPED_TRACE(name);
        BerElement* ber = Reader(Theirs(name));
        ber_int_t id = 0;
        char* dn = nullptr;
        ASSERT_NE(ber_scanf(ber, "{i{a", &id, &dn), LBER_ERROR);
        EXPECT_STREQ(dn, "cn=bob,o=example");
        std::string seen;
        ber_len_t len = 0;
        char* last = nullptr;
        for (ber_tag_t t = ber_first_element(ber, &len, &last); t != LBER_DEFAULT;
             t = ber_next_element(ber, &len, last)) {
            char* type = nullptr;
            berval** vals = nullptr;
            ASSERT_NE(ber_scanf(ber, "{a[V]}", &type, &vals), LBER_ERROR);
            seen += type;
            // An attribute with an empty SET would leave vals null, hence the test of v before it
            // is followed.
            for (berval** v = vals; v && *v; ++v) seen += std::string(":") + (*v)->bv_val;
            seen += ";";
            ber_memfree(type);
            ber_bvecfree(vals);
        }
        EXPECT_EQ(seen, "cn:bob;mail:b@x:bob@example.com;objectclass:top:person;");
        ber_memfree(dn);
        ber_free(ber, 1);
    }

    BerElement* ber = Reader(Theirs("result_referral"));
    ber_int_t id = 0, code = -1;
    char *matched = nullptr, *text = nullptr, **refs = nullptr;
    ASSERT_NE(ber_scanf(ber, "{i{eaa{v}}}", &id, &code, &matched, &text, &refs), LBER_ERROR);
    EXPECT_EQ(code, 10);
    EXPECT_STREQ(text, "see referral");
    ASSERT_NE(refs, nullptr);
    EXPECT_STREQ(refs[0], "ldap://other.example/o=example");
    for (char** r = refs; *r; ++r) ber_memfree(*r);
    for (void* p : {(void*)refs, (void*)matched, (void*)text}) ber_memfree(p);
    ber_free(ber, 1);
}

TEST_F(BerCrossCheck, OurDecodersReadBindsInBothFramings) {
    struct Case {
        const char* name;
        bool framing30;
    } cases[] = {{"bind_v2", false}, {"bind_v30", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BerElement* ber = Reader(Theirs(c.name));
        ber_int_t id = 0, version = 0;
        char* dn = nullptr;
        ber_tag_t method = 0;
        berval cred{0, nullptr};
        ASSERT_NE(ber_scanf(ber, "{i", &id), LBER_ERROR);
        // As the bind decoder tells the framings apart: a SEQUENCE inside the bind.
        BerElement* probe = ber_dup(ber);
        ber_len_t len = 0;
        // The probe shares the octets but has its own position, so ber stays in front of the bind.
        // Behind the header comes 30 in the newer framing, or 02, the version, in the other.
        ber_skip_tag(probe, &len);
        EXPECT_EQ(ber_peek_tag(probe, &len) == LBER_SEQUENCE, c.framing30);
        ber_free(probe, 0);
        // T steps into the a0 element so that o reads the string inside it, while t only notes the
        // tag 80 and o then reads that same element.
        ber_tag_t rc = c.framing30 ? ber_scanf(ber, "{{iaTo}}", &version, &dn, &method, &cred)
                                   : ber_scanf(ber, "{iato}", &version, &dn, &method, &cred);
        ASSERT_NE(rc, LBER_ERROR);
        EXPECT_EQ(version, 2);
        EXPECT_STREQ(dn, "cn=admin,o=example");
        EXPECT_EQ(method, c.framing30 ? 0xA0u : 0x80u);
        EXPECT_STREQ(cred.bv_val, "secret");
        ber_memfree(dn);
        ber_memfree(cred.bv_val);
        ber_free(ber, 1);
    }
}

}  // namespace
