// The resolution of SMTP addresses into native addresses, its split of local
// part and host (checked against python3's email.utils), the GR address check,
// and the round trips from the SMTP and IMAP forms back to native addresses.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "address/gr_config.h"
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
    ASSERT_TRUE(
        QXadd_ProcessGRConfig(true)->WaitForFirstRead(60000));  // the GR answer, read in the background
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
    ASSERT_TRUE(
        QXadd_ProcessGRConfig(true)->WaitForFirstRead(60000));  // the GR answer, read in the background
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

// A process's GR cache made at the first question, asked at once: the partner
// check and the partner's forms wait for its first read instead of answering
// "not the partner" (55520) and the foreign form with status 0.
TEST_F(SmtpResolve, AFreshGRCacheAskedAtOnceKnowsThePartner) {
    std::atomic<int> updates{0};
    // The first read takes a while, as one that builds the addressing data does.
    qx::address::testing::SetGRUpdateHookForTest([&] {
        if (updates++ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(150));
    });
    for (int n = 0; n < 3; ++n) {
        SCOPED_TRACE(n);
        qx::address::testing::ResetGRConfig();
        updates = 0;
        EXPECT_EQ(QXadd_ValidateGRAddress(handle, u"m100@20", u"20"), 0u);
        qx::address::testing::ResetGRConfig();
        updates = 0;
        const Out got = Run(u"unknown@Partner.Example");
        EXPECT_EQ(got.rc, 0u);
        EXPECT_EQ(got.address, "u");
        EXPECT_EQ(got.type, QXadd_ctUnresolved);
    }
    // Past the wait for the read: a failure, with the foreign form as the fallback.
    qx::address::testing::ResetGRConfig();
    qx::address::testing::SetGRFirstReadWaitForTest(30);
    updates = 0;
    qx::address::testing::SetGRUpdateHookForTest([&] {
        if (updates++ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    });
    EXPECT_EQ(QXadd_ValidateGRAddress(handle, u"m100@20", u"20"), QXadd_eFAILED);
    const Out got = Run(u"unknown@Partner.Example");
    EXPECT_EQ(got.rc, QXadd_eFAILED);
    EXPECT_EQ(got.address, "eunknown@Partner.Example");
    qx::address::testing::ResetGRConfig();
    qx::address::testing::SetGRUpdateHookForTest(nullptr);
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

// The directory of the round trips: at 12 the handle's user (mailbox 100,
// extension 4100, no callback number), a shared list (200), an entry of type
// 128 (300), and the user's list 5 with two members.
class SmtpRoundTrip : public SmtpResolve {
  public:
    void SetUp() override {
        SmtpResolve::SetUp();
        Set(sys->PostmasterName, kQXadd_NameChars, u"");
        Entry(kOwner, "100", "8", {{"surname", {"Smith"}}, {"userextensiondn", {"4100"}}});
        Entry("02000000000000000000000000000000", "200", "256",
              {{"entryname", {"Team"}}, {"mailboxid", {"200"}}});
        Entry("03000000000000000000000000000000", "300", "128", {{"entryname", {"Desk"}}});
        fake.Put("sdlid=200,o=quorvane",
                 {{"objectclass", {"SHAREDDISTRLIST"}}, {"sdlid", {"200"}}, {"sdltype", {"1"}}});
        fake.Put(std::string("userid=") + kOwner + "+pdlid=5,o=quorvane",
                 {{"objectclass", {"PERSONALDISTRLIST"}},
                  {"pdlid", {"5"}},
                  {"userid", {kOwner}},
                  {"pdlname", {"Team"}},
                  {"spokennamerecorded", {"0"}},
                  {"numberofmembers", {"2"}},
                  {"memberslist", {"m100@12\rejoe@example.com"}}});
        LDAPClientDrainPool();
    }
    void Entry(const std::string& id, const std::string& mailbox, const std::string& type,
               LDAPClientFake::Attributes more) {
        LDAPClientFake::Attributes a = {{"objectclass", {"QUORVANEENTRY", "QUORVANEUSER"}},
                                        {"customerid", {"1"}},
                                        {"locationid", {"12"}},
                                        {"usermailboxnum", {mailbox}},
                                        {"usermbxnumnopfx", {mailbox}},
                                        {"entrytype", {type}},
                                        {"userid", {id}}};
        for (auto& m : more) a.push_back(std::move(m));
        fake.Put("userid=" + id + ",o=quorvane", std::move(a));
    }
    // Type, mailbox part and host part of a native address.
    static std::string Core(const std::string& address) {
        std::uint32_t type = 0;
        char16_t mb[kQXadd_AddressUnits] = {}, hp[kQXadd_AddressUnits] = {};
        const std::u16string a = FromUtf8(address);
        if (QXadd_GetType(a.c_str(), &type) != 0) return "?" + address;
        QXadd_GetComponent(a.c_str(), QXadd_ccMailbox, mb);
        QXadd_GetComponent(a.c_str(), QXadd_ccHost, hp);
        return std::to_string(type) + " " + ToUtf8(mb) + "@" + ToUtf8(hp);
    }
};

TEST_F(SmtpRoundTrip, SmtpFormsResolveBack) {
    // z and b come back at the fixed location 2 of the broadcasts.
    const struct {
        const char* address;
        const char* want;  // the core of the resolved address
    } cases[] = {
        {"m100@12", "64 100@12"}, {"c200@12", "16 200@12"}, {"l300@12", "512 300@12"}, {"n@12", "4 @12"},
        {"o@12", "4096 @12"},     {"z@12", "8192 @2"},      {"b1@12", "8 @2"},         {"s@12", "1024 @12"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        std::uint32_t type = 0;
        char16_t host[kQXadd_AddressUnits], local[kQXadd_AddressUnits];
        ASSERT_EQ(QXadd_AddressToSMTP(handle, FromUtf8(c.address).c_str(), &type, host, local), 0u);
        const Out o = Run(std::u16string(local) + u"@" + host);
        EXPECT_EQ(o.rc, 0u) << o.address;
        EXPECT_EQ(Core(o.address), c.want) << o.address;
        EXPECT_EQ(o.local, 1);
    }
    // The forms keep what the directory says of the entry.
    EXPECT_EQ(Run(u"55100@local.example").address,
              "m100@12|sSmith|a0|u00000001-0002-0000-0300-000004000000|i1");
    EXPECT_NE(Run(u"55200@local.example").address.find("|tTeam"), std::string::npos);
    ExpectLockFree();
}

TEST_F(SmtpRoundTrip, ImapFormsResolveBack) {
    const std::string list = std::string("d5@12|u") + "00000001-0002-0000-0300-000004000000";
    const struct {
        std::string address;
        std::uint32_t fax, mask;
        const char* want;
    } cases[] = {
        {"i5551234@12", 0, kAll, "128 5551234@12"},
        {"i5551234@12", 1, kAll, "128 5551234@12"},
        {"x5551234", 0, QXadd_ctExternalDN, "256 5551234@"},
        {"x5551234", 1, QXadd_ctExternalDN, "256 5551234@"},
        {"a123@45,6#", 0, kAll, "1 123@45,6#"},
        {"ejoe@example.com", 0, kAll, "2 joe@example.com"},
        {"ea/b@example.com", 0, kAll, "2 a/b@example.com"},
        {list, 0, kAll, "32 5@12"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address + " fax " + std::to_string(c.fax));
        std::uint32_t type = 0;
        char16_t host[kQXadd_AddressUnits], local[kQXadd_AddressUnits];
        ASSERT_EQ(QXadd_AddressToIMAP(handle, FromUtf8(c.address).c_str(), c.fax, &type, local, host), 0u);
        const Out o = Run(std::u16string(local) + u"@" + host, c.mask);
        EXPECT_EQ(o.rc, 0u) << o.address;
        EXPECT_EQ(Core(o.address), c.want) << ToUtf8(local) << " -> " << o.address;
    }
    // The list comes back whole, with the directory's name and count.
    EXPECT_EQ(Run(u"55100/DL=5@local.example").address,
              "d5@12|tTeam|r0|c2|u00000001-0002-0000-0300-000004000000");
    ExpectLockFree();
}

TEST_F(SmtpRoundTrip, ResolutionsThroughTheDirectory) {
    QXadd_tHandle* other = nullptr;  // a handle of another user at 12
    ASSERT_EQ(QXadd_OpenHandle(u"12", 1, 9, 9, 9, 9, &other), 0u);
    QXadd_tHandle* nobody = nullptr;
    ASSERT_EQ(QXadd_OpenHandle(u"12", 1, 0, 0, 0, 0, &nobody), 0u);
    struct Row {
        const char* text;
        std::uint32_t mask;
        int keep;
        QXadd_tHandle* h;
        QXadd_tStatus rc;
        const char* core;  // null: the fallback
    };
    const std::vector<Row> rows = {
        // VOICE= is a telephone number only at this server and its partner.
        {"VOICE=5551234@local.example", kAll, 0, handle, 0, "128 5551234@12"},
        {"\"FAX=5551234\"@local.example", kAll, 0, handle, 0, "128 5551234@12"},
        {"VOICE=5551234@elsewhere.org", kAll, 0, handle, 0, "2 VOICE=5551234@elsewhere.org"},
        // Digits behind an SMTP prefix name a mailbox; others at this server do not resolve.
        {"55100@local.example", kAll, 0, handle, 0, "64 100@12"},
        {"\"55100\"@local.example", kAll, 0, handle, 0, "64 100@12"},
        {"55100@local.example", QXadd_ctSMTP, 0, handle, QXadd_eNOT_FOUND, nullptr},
        {"55999@local.example", kAll, 0, handle, QXadd_eNOT_FOUND, nullptr},
        {"joe@local.example", kAll, 0, handle, QXadd_eNOT_FOUND, nullptr},
        {"joe@elsewhere.org", QXadd_ctMailbox, 0, handle, QXadd_eTYPE_NOT_MATCH, nullptr},
        {"joe@elsewhere.org", QXadd_ctMailbox, 1, handle, 0, "2 joe@elsewhere.org"},
        // "Postmaster" at a foreign host: the system mailbox, or kept plain.
        {"postmaster@elsewhere.org", kAll, 1, handle, 0, "2 postmaster@elsewhere.org"},
        // The network form of keyed digits.
        {"X-DRAVIK-NET=100@local.example", kAll, 0, handle, 0, "64 100@12"},
        {"X-DRAVIK-NET=100@local.example", QXadd_ctSMTP, 0, handle, QXadd_eTYPE_NOT_MATCH, nullptr},
        {"X-DRAVIK-NET=88@local.example", kAll, 0, handle, 0, "4 @12"},
        {"X-DRAVIK-NET=100/DL=5@local.example", kAll, 0, handle, 0, "32 5@12"},
        // Lists: only the owner's handle names them; a missing list does not resolve.
        {"55100/DL=5@local.example", kAll, 0, other, QXadd_eNOT_FOUND, nullptr},
        {"X-DRAVIK-NET=100/DL=5@local.example", kAll, 0, other, QXadd_eNOT_FOUND, nullptr},
        {"55100/DL=5@local.example", kAll, 0, nobody, QXadd_eSET_UUID, nullptr},
        {"X-DRAVIK-NET=100/DL=5@local.example", kAll, 0, nobody, QXadd_eSET_UUID, nullptr},
        {"55100/DL=6@local.example", kAll, 0, handle, QXadd_eNOT_FOUND, nullptr},
        {"55200/DL=5@local.example", kAll, 0, handle, QXadd_eNOT_FOUND, nullptr},  // a shared list owns none
        {"55100/DL=5@local.example", kAll & ~QXadd_ctPersonalList, 0, handle, QXadd_eTYPE_NOT_MATCH, nullptr},
        // Broadcasts by SMTP prefix.
        {"bcast.67@local.example", kAll, 0, handle, 0, "4096 @30"},
        {"netwidebcast.55@other.example", kAll, 0, handle, 0, "4 @12"},
        {"bcast.5@local.example", kAll, 0, handle, QXadd_eNOT_FOUND, nullptr},
        {"bcast.99@local.example", kAll, 0, handle, QXadd_eNOT_FOUND, nullptr},
        // Filter characters never reach a search: they are no digits.
        {"X-DRAVIK-NET=1*)(uid=*@local.example", kAll, 0, handle, QXadd_eINVALID_COMPONENT, nullptr},
        {"55*@local.example", kAll, 0, handle, QXadd_eNOT_FOUND, nullptr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.text) + " mask " + std::to_string(r.mask) + " keep " +
                     std::to_string(r.keep));
        char16_t out[kQXadd_AddressUnits];
        std::uint32_t type = 0;
        int local = 0;
        const std::u16string text = FromUtf8(r.text);
        EXPECT_EQ(QXadd_ResolveSMTPAdr(r.h, text.c_str(), r.mask, 0, out, &type, &local, r.keep), r.rc)
            << ToUtf8(out);
        if (r.core == nullptr) {
            EXPECT_EQ(ToUtf8(out), "e" + std::string(r.text));
            EXPECT_EQ(type, QXadd_ctSMTP);
        } else {
            EXPECT_EQ(Core(ToUtf8(out)), r.core) << ToUtf8(out);
        }
    }
    for (const LDAPClientSearch& s : fake.Searches())
        EXPECT_EQ(s.filter.find("uid=*"), std::string::npos) << s.filter;
    QXadd_CloseHandle(&other);
    QXadd_CloseHandle(&nobody);
    ExpectLockFree();
}

}  // namespace
