// The resolution of SMTP addresses into native addresses, its split of local
// part and host (checked against python3's email.utils), the GR address check,
// and the round trips from the SMTP and IMAP forms back to native addresses.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "address/making/located_fixture.h"
#include "address/making/qxadd_delivery.h"
#include "address/making/qxadd_smtp.h"
#include "address/nad/nad_lock.h"
#include "directory/client/ldap_client_connection.h"
#include "directory/client/ldap_client_fake.h"
#include "platform/text/text.h"

namespace {

using qx::address::testing::LocatedTest;
using qx::text::FromUtf8;
using qx::text::ToUtf8;

void Set(char16_t* field, std::size_t units, const char16_t* text) {
    qx::text::CopyBounded(field, units, text);
}

constexpr std::uint32_t kAll = 65535;

// The handle's user {1, 2, 3, 4} as the directory and the addresses write it.
constexpr char kOwner[] = "01000000020000000300000004000000";

// SMTP prefixes 55 at 12 (the local prime), 56 at 20 (the GR partner, so the
// partner has a name) and 67 with overlap 1 at 30, an SMTP location.
class SmtpResolve : public LocatedTest {
  public:
    void SetUp() override {
        LocatedTest::SetUp();
        dir.codes = {{u"12", u"55", kQXadd_CodeSmtp, 0},
                     {u"20", u"56", kQXadd_CodeSmtp, 0},
                     {u"30", u"67", kQXadd_CodeSmtp, 1}};
        Open(u"12");
        sys = const_cast<QXadd_tSystemInfoRec*>(QXadd_SystemInfo(ctx));
        Set(sys->NetwkBcastPfx, kQXadd_CodeChars, u"88");
        Loc(u"30")->Protocol = kQXadd_ProtocolSMTP;
        LDAPClientDrainPool();
    }
    void TearDown() override {
        LDAPClientDrainPool();
        EXPECT_EQ(fake.OpenConnections(), 0);
        LocatedTest::TearDown();
    }
    struct Out {
        QXadd_tStatus rc;
        std::string address;
        std::uint32_t type;
        int local;
    };
    Out Run(const std::u16string& text, std::uint32_t mask = kAll, int keep = 0, std::uint32_t shortcut = 0) {
        char16_t out[kQXadd_AddressUnits] = u"junk";
        std::uint32_t type = 77;
        int local = 7;
        const QXadd_tStatus rc =
            QXadd_ResolveSMTPAdr(handle, text.c_str(), mask, shortcut, out, &type, &local, keep);
        return {rc, ToUtf8(out), type, local};
    }
    // Takes and drops the write lock: every call before must have let go of its read lock.
    void ExpectLockFree() {
        qx::address::SetLockTimeoutForTest(20000);
        qx::address::NadToken token;
        ASSERT_EQ(EnterNAD(ctx, kQXadd_LockWrite, 1, &token), 0u);
        EXPECT_EQ(LeaveAndReturn(ctx, kQXadd_LockWrite, 1, 0, token), 0u);
    }
    QXadd_tSystemInfoRec* sys = nullptr;
    LDAPClientFake fake;
};

struct Case {
    const char* text;
    std::uint32_t mask;
    int keep;
    QXadd_tStatus rc;
    const char* address;  // null: the fallback "e" + text
    std::uint32_t type;   // ignored for the fallback (always e)
    int local;
};

void RunTable(SmtpResolve* t, const std::vector<Case>& cases);

TEST_F(SmtpResolve, FormsThatNeedNoDirectory) {
    const std::uint32_t no_z = kAll & ~QXadd_ctGRBroadcast;
    const std::vector<Case> cases = {
        // Malformed texts keep the fallback.
        {"", kAll, 0, QXadd_eINVALID_ADDRESS, nullptr, 0, 0},
        {"@local.example", kAll, 0, QXadd_eINVALID_ADDRESS, nullptr, 0, 0},
        {"joe@", kAll, 0, QXadd_eINVALID_ADDRESS, nullptr, 0, 0},
        {"jo|e@local.example", kAll, 0, QXadd_eINVALID_COMPONENT, nullptr, 0, 0},
        {"joe@a@b", kAll, 0, QXadd_eINVALID_COMPONENT, nullptr, 0, 0},
        {"joe@a|ux", kAll, 0, QXadd_eINVALID_COMPONENT, nullptr, 0, 0},
        {"\"\"@local.example", kAll, 0, QXadd_eINVALID_ADDRESS, nullptr, 0, 0},
        {"joe", kAll, 0, QXadd_eINVALID_ADDRESS, nullptr, 0, 0},
        // Broadcasts, whatever the host.
        {"grbcast@local.example", kAll, 0, 0, "z@2", QXadd_ctGRBroadcast, 1},
        {"grbcast@local.example", no_z, 0, QXadd_eTYPE_NOT_MATCH, nullptr, 0, 1},
        {"GRBCAST@elsewhere.org", kAll, 0, 0, "z@2", QXadd_ctGRBroadcast, 0},
        {"lbcast@partner.example", kAll, 0, 0, "b@2", QXadd_ctBroadcast, 0},
        {"lbcast@local.example", QXadd_ctSMTP, 0, QXadd_eTYPE_NOT_MATCH, nullptr, 0, 1},
        {"bcast.@local.example", kAll, 0, QXadd_eINVALID_ADDRESS, nullptr, 0, 1},
        {"bcast.6a@elsewhere.org", kAll, 0, QXadd_eINVALID_COMPONENT, nullptr, 0, 0},
        {"netwidebcast.@local.example", kAll, 0, QXadd_eINVALID_ADDRESS, nullptr, 0, 1},
        // The postmaster: bare, at this server, and at a foreign host unless kept.
        {"Postmaster", kAll, 0, 0, "s@12", QXadd_ctSystem, 1},
        {"POSTMASTER2", kAll, 0, 0, "s@12", QXadd_ctSystem, 1},
        {"postmaster@LOCAL.example", kAll, 0, 0, "s@12", QXadd_ctSystem, 1},
        {"postmaster@elsewhere.org", kAll, 0, 0, "s@12", QXadd_ctSystem, 0},
        {"Postmaster", QXadd_ctSMTP, 0, QXadd_eTYPE_NOT_MATCH, nullptr, 0, 1},
        // The forms of this server and its GR partner.
        {"Unknown@local.example", kAll, 0, 0, "u", QXadd_ctUnresolved, 1},
        {"unknown@Partner.Example", kAll, 0, 0, "u", QXadd_ctUnresolved, 0},
        {"Unknown@local.example", QXadd_ctMailbox, 0, QXadd_eTYPE_NOT_MATCH, nullptr, 0, 1},
        {"AMIS=123/SAN=45,6#@local.example", kAll, 0, 0, "a123@45,6#", QXadd_ctAMIS, 1},
        {"amis=123/san=9@partner.example", kAll, 0, 0, "a123@9", QXadd_ctAMIS, 0},
        {"AMIS=123/SAN=9@local.example", QXadd_ctSMTP, 0, QXadd_eTYPE_NOT_MATCH, nullptr, 0, 1},
        {"AMIS=12a/SAN=1@local.example", kAll, 0, QXadd_eINVALID_COMPONENT, nullptr, 0, 1},
        {"AMIS=123@local.example", kAll, 0, QXadd_eINVALID_ADDRESS, nullptr, 0, 1},
        {"AMIS=/SAN=1@local.example", kAll, 0, QXadd_eINVALID_ADDRESS, nullptr, 0, 1},
        {"AMIS=1/SN=1@local.example", kAll, 0, QXadd_eINVALID_ADDRESS, nullptr, 0, 1},
        {"AMIS=1/SAN=@local.example", kAll, 0, QXadd_eINVALID_ADDRESS, nullptr, 0, 1},
        {"AMIS=1/SAN=1x@local.example", kAll, 0, QXadd_eINVALID_COMPONENT, nullptr, 0, 1},
        {"VPIM=joe/example.org@local.example", kAll, 0, 0, "ejoe@example.org", QXadd_ctSMTP, 1},
        {"vpim=a/b/c.org@local.example", kAll, 0, 0, "ea/b@c.org", QXadd_ctSMTP, 1},
        {"VPIM=joe@local.example", kAll, 0, QXadd_eINVALID_ADDRESS, nullptr, 0, 1},
        {"VPIM=/x.org@local.example", kAll, 0, QXadd_eINVALID_ADDRESS, nullptr, 0, 1},
        {"VPIM=joe/@local.example", kAll, 0, QXadd_eINVALID_ADDRESS, nullptr, 0, 1},
        {"VOICE=12a@local.example", kAll, 0, QXadd_eINVALID_COMPONENT, nullptr, 0, 1},
        {"FAX=@local.example", kAll, 0, QXadd_eINVALID_ADDRESS, nullptr, 0, 1},
        {"VOICE=123@local.example", QXadd_ctMailbox, 0, QXadd_eTYPE_NOT_MATCH, nullptr, 0, 1},
        {"X-DRAVIK-NET=@local.example", kAll, 0, QXadd_eINVALID_ADDRESS, nullptr, 0, 1},
        {"X-DRAVIK-NET=1a@local.example", kAll, 0, QXadd_eINVALID_COMPONENT, nullptr, 0, 1},
        {"X-DRAVIK-NET=1/DL=@local.example", kAll, 0, QXadd_eINVALID_ADDRESS, nullptr, 0, 1},
        {"X-DRAVIK-NET=/DL=1@local.example", kAll, 0, QXadd_eINVALID_ADDRESS, nullptr, 0, 1},
        {"X-DRAVIK-NET=1/XL=2@local.example", kAll, 0, QXadd_eINVALID_ADDRESS, nullptr, 0, 1},
        {"X-DRAVIK-NET=1/DL=2x@local.example", kAll, 0, QXadd_eINVALID_COMPONENT, nullptr, 0, 1},
        {"X-DRAVIK-NET=1/DL=2@local.example", kAll & ~QXadd_ctPersonalList, 0, QXadd_eTYPE_NOT_MATCH, nullptr,
         0, 1},
        {"X-DRAVIK-NET=8812@local.example", QXadd_ctMailbox, 0, QXadd_eTYPE_NOT_MATCH, nullptr, 0, 1},
        {"100/DL=x@local.example", kAll, 0, QXadd_eINVALID_COMPONENT, nullptr, 0, 1},
        {"100/5@local.example", kAll, 0, QXadd_eINVALID_ADDRESS, nullptr, 0, 1},
        // Quoted local parts read like the unquoted ones.
        {"\"Unknown\"@local.example", kAll, 0, 0, "u", QXadd_ctUnresolved, 1},
        {"\"AMIS=1/SAN=2\"@LOCAL.EXAMPLE", kAll, 0, 0, "a1@2", QXadd_ctAMIS, 1},
        {"\"VPIM=a b/c.org\"@local.example", kAll, 0, 0, "ea b@c.org", QXadd_ctSMTP, 1},
        // "ea@b@c.org" would not be one e address.
        {"\"VPIM=a@b/c.org\"@local.example", kAll, 0, QXadd_eINVALID_COMPONENT, nullptr, 0, 1},
        {"\"Postmaster\"", kAll, 0, 0, "s@12", QXadd_ctSystem, 1},
    };
    RunTable(this, cases);
    ExpectLockFree();
}

void RunTable(SmtpResolve* t, const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " mask " + std::to_string(c.mask) + " keep " +
                     std::to_string(c.keep));
        const auto o = t->Run(FromUtf8(c.text), c.mask, c.keep);
        EXPECT_EQ(o.rc, c.rc);
        if (c.address == nullptr) {
            EXPECT_EQ(o.address, std::string("e") + c.text);
            EXPECT_EQ(o.type, QXadd_ctSMTP);
        } else {
            EXPECT_EQ(o.address, c.address);
            EXPECT_EQ(o.type, c.type);
        }
        EXPECT_EQ(o.local, c.local);
    }
}

TEST_F(SmtpResolve, ArgumentsAndBounds) {
    char16_t out[kQXadd_AddressUnits + 4];
    std::uint32_t type = 0;
    int local = 0;
    EXPECT_EQ(QXadd_ResolveSMTPAdr(nullptr, u"a@b", kAll, 0, out, &type, &local, 0), QXadd_eINVALID_HANDLE);
    EXPECT_EQ(QXadd_ResolveSMTPAdr(handle, nullptr, kAll, 0, out, &type, &local, 0), QXadd_eBAD_PARAMETER);
    EXPECT_EQ(QXadd_ResolveSMTPAdr(handle, u"a@b", kAll, 0, nullptr, &type, &local, 0), QXadd_eBAD_PARAMETER);
    EXPECT_EQ(QXadd_ResolveSMTPAdr(handle, u"a@b", kAll, 0, out, nullptr, &local, 0), QXadd_eBAD_PARAMETER);
    // The local-host flag is optional.
    EXPECT_EQ(QXadd_ResolveSMTPAdr(handle, u"Unknown@local.example", kAll, 0, out, &type, nullptr, 0), 0u);
    EXPECT_EQ(ToUtf8(out), "u");

    // 510 characters: the fallback of 511 fits exactly; one more and nothing fits.
    const std::u16string fits = u"jo|e@" + std::u16string(505, u'h');
    ASSERT_EQ(fits.size(), 510u);
    for (auto& c : out) c = u'#';
    EXPECT_EQ(QXadd_ResolveSMTPAdr(handle, fits.c_str(), kAll, 0, out, &type, &local, 0),
              QXadd_eINVALID_COMPONENT);
    EXPECT_EQ(std::u16string(out), u"e" + fits);
    EXPECT_EQ(out[kQXadd_AddressUnits], u'#');
    const std::u16string too_long = fits + u"h";
    for (auto& c : out) c = u'#';
    EXPECT_EQ(QXadd_ResolveSMTPAdr(handle, too_long.c_str(), kAll, 0, out, &type, &local, 0),
              QXadd_eBUFFER_SIZE);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], u'#');
    // A text far longer than any buffer is never read past what the check needs.
    const std::u16string huge(5000, u'9');
    EXPECT_EQ(QXadd_ResolveSMTPAdr(handle, huge.c_str(), kAll, 0, out, &type, &local, 0), QXadd_eBUFFER_SIZE);
    ExpectLockFree();
}

TEST_F(SmtpResolve, PostmasterName) {
    Set(sys->PostmasterName, kQXadd_NameChars, u"pm");
    const std::vector<Case> cases = {
        {"PMx", kAll, 0, 0, "s@12", QXadd_ctSystem, 1},
        {"pm@elsewhere.org", kAll, 0, 0, "s@12", QXadd_ctSystem, 0},
        {"Postmaster", kAll, 0, 0, "s@12", QXadd_ctSystem, 1},
        {"pm@local.example", kAll, 0, 0, "s@12", QXadd_ctSystem, 1},
        {"root", kAll, 0, QXadd_eINVALID_ADDRESS, nullptr, 0, 0},
    };
    RunTable(this, cases);
}

TEST_F(SmtpResolve, GRAddress) {
    // Location 20 is the partner's (server 2); 12 is this server's, 30 another's.
    struct {
        const char16_t* address;
        const char16_t* location;
        QXadd_tStatus rc;
    } cases[] = {
        {u"m100@20", u"20", 0},
        {u"m100@12", u"20", 0},  // the location given decides, not the host part
        {u"m100@20", u"12", QXadd_eNOT_FOUND},
        {u"m100@20", u"30", QXadd_eNOT_FOUND},
        {u"m100@20", u"31", QXadd_eFAILED},
        {u"m100@20", u"2x", QXadd_eFAILED},
        {u"m100@20", nullptr, QXadd_eFAILED},
        {u"c100@20", u"20", QXadd_eTYPE_NOT_MATCH},
        {u"q1@20", u"20", QXadd_eINVALID_ADDRESS},
        {nullptr, u"20", QXadd_eFAILED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(ToUtf8(c.address != nullptr ? c.address : u"(null)") + " at " +
                     ToUtf8(c.location != nullptr ? c.location : u"(null)"));
        EXPECT_EQ(QXadd_ValidateGRAddress(handle, c.address, c.location), c.rc);
    }
    EXPECT_EQ(QXadd_ValidateGRAddress(nullptr, u"m1@20", u"20"), QXadd_eINVALID_HANDLE);
    ExpectLockFree();
}

// The split agrees with python3's email.utils over addr-spec texts: parseaddr
// finds the address, its last "@" parts the host, unquote strips the quotes.
TEST_F(SmtpResolve, SplitAgreesWithPython) {
    const std::vector<std::string> table = {
        "joe@example.com",
        "\"joe\"@example.com",
        "\"FAX=123\"@local.example",
        "\"a@b\"@example.com",
        "\"a b\"@example.com",
        "\"@\"@h",
        "\"x\\\"y\"@h",
        "VOICE=555@local.example",
        "X-DRAVIK-NET=12/DL=3@local.example",
        "first.last+tag@sub.example.org",
        "a.b@h",
        "\"a\"b@h",
        "a\"b\"@h",
        "Postmaster",
        "\"Postmaster\"",
        "\"VPIM=a/b.c\"@h",
        "joe@h@i",
        "@h",
        "joe@",
        "\"\"@x",
        "AMIS=12/SAN=34@h",
        "netwidebcast.55@other.example",
    };
    const auto script = root.path() / "split.py";
    const auto input = root.path() / "split.txt";
    {
        std::ofstream py(script);
        py << "import sys\n"
              "from email.utils import parseaddr, unquote\n"
              "for line in open(sys.argv[1], encoding='utf-8').read().split('\\n')[:-1]:\n"
              "    addr = parseaddr(line)[1]\n"
              "    lp, at, host = addr.rpartition('@')\n"
              "    if not at:\n"
              "        lp, host = addr, ''\n"
              "    lp = unquote(lp)\n"
              "    bad = not addr or not lp or (at and not host)\n"
              "    print('ERR' if bad else 'OK\\t' + lp + '\\t' + host)\n";
        std::ofstream in(input);
        for (const std::string& t : table) in << t << "\n";
    }
    const std::string command = "/usr/bin/python3 " + script.string() + " " + input.string();
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::vector<std::string> lines;
    char buf[4096];
    while (std::fgets(buf, sizeof(buf), pipe) != nullptr) {
        std::string l(buf);
        if (!l.empty() && l.back() == '\n') l.pop_back();
        lines.push_back(l);
    }
    ASSERT_EQ(::pclose(pipe), 0);
    ASSERT_EQ(lines.size(), table.size());
    for (std::size_t i = 0; i < table.size(); ++i) {
        SCOPED_TRACE(table[i]);
        std::u16string lp, host;
        bool at = false;
        const QXadd_tStatus rc = SplitSmtpAddress(FromUtf8(table[i]), &lp, &host, &at);
        const std::string ours = rc != 0 ? "ERR" : "OK\t" + ToUtf8(lp) + "\t" + ToUtf8(host);
        EXPECT_EQ(ours, lines[i]);
    }
    // A "|" is a component separator in native addresses, whatever python thinks of it.
    std::u16string lp, host;
    bool at = false;
    EXPECT_EQ(SplitSmtpAddress(u"a|b@h", &lp, &host, &at), QXadd_eINVALID_COMPONENT);
    EXPECT_EQ(SplitSmtpAddress(u"\"a|b\"@h", &lp, &host, &at), QXadd_eINVALID_COMPONENT);
}

}  // namespace
