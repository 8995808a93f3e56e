// The request decoders in process: each request is encoded as a client would,
// handed to the decoder as the worker hands it, and the test checks what
// reached the recording back end and what went back on the wire.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "directory/protocol/backends/backend_object.h"
#include "directory/protocol/backends/backend_table.h"
#include "directory/protocol/backends/backend_test_conn.h"
#include "directory/protocol/backends/recording_backend.h"
#include "directory/protocol/config/config_settings.h"
#include "directory/protocol/config/server_state.h"
#include "directory/protocol/requests/requests.h"
#include "tests/support/temp_root.h"

namespace {

// Fixture that puts one recording back end behind the decoders. Run encodes a request and decodes
// it in the test's own thread, so when it returns Calls shows what reached the back end and
// NextPdu reads what was sent.
class Decoders : public ConnFixture {
  public:
    void SetUp() override {
        ConnFixture::SetUp();
        // Clears back ends, settings and server state left by an earlier test, since all three are
        // global to the process.
        backends_close();
        config_settings_reset();
        srv_state_init(srv_state());
        // The factory has to be in place before backend_new, which is meant to create a recording
        // back end with it.
        SetBackEndFactory(RecordingBackEndFactory);
        be_ = backend_new("TarnMaple-ODBC");
        rec_ = RecordingBackEnd::Of(be_);
        ASSERT_NE(rec_, nullptr);
    }
    void TearDown() override {
        // Undoes SetUp in reverse: the back ends are closed while their factory is still set, and
        // the connection goes last.
        backends_close();
        SetBackEndFactory(nullptr);
        srv_state_init(srv_state());
        ConnFixture::TearDown();
    }

    // Runs the request encoded by "fmt" (its protocolOp, then optional controls)
    // through the decoder of "tag", as the worker does.
    template <typename... Args>
    void Run(ber_tag_t tag, const char* fmt, Args... args) {
        BerElement* ber = der_alloc();
        // A failed ASSERT leaves Run but not the calling test, which then goes on without a
        // decoded request.
        ASSERT_NE(ber_printf(ber, fmt, args...), -1);
        // Turns the element from writing to reading, positioned at the first octet.
        ber_reset(ber, 1);
        op->o_ber = ber;
        op->o_tag = tag;
        request_decode(conn, op);
    }
    // Returns the calls by value, so a result taken earlier does not change with later requests.
    std::vector<RecordedCall> Calls() { return rec_->Calls(); }
    bool Open() { return sd_conn_carries(conn, kConnId) == 1; }
    std::string EventLog() {
        std::ifstream in(root_.path() / "log" / "events.log");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    qx::testing::TempRoot root_;
    // Belongs to the back-end table and rec_ is the recorder behind it; the fixture frees neither
    // of them itself.
    SdBackend* be_ = nullptr;
    RecordingBackEnd* rec_ = nullptr;
};

// The values are all different where they could be mixed up: scope 2, deref 1, size limit 10, time
// limit 20. A swapped argument would therefore show.
TEST_F(Decoders, SearchHandsEveryFieldToTheBackEnd) {
    char a1[] = "CN", a2[] = "Mail";
    char* attrs[] = {a1, a2, nullptr};
    // The first piece writes the fixed fields, "ts" the filter (0x87, a presence test) and "{v}}"
    // the attribute names and the end of the request.
    Run(0x63,
        "t{siiiib"
        "ts"
        "{v}}",
        ber_tag_t{0x63}, "o = quorvane", 2, 1, 10, 20, 1, ber_tag_t{0x87}, "objectClass", attrs);
    // An ASSERT rather than an EXPECT, because the next line indexes the first call.
    ASSERT_EQ(Calls().size(), 1u);
    RecordedCall c = Calls()[0];
    EXPECT_EQ(c.op, "search");
    EXPECT_TRUE(c.slots_ok);
    EXPECT_EQ(c.search_base, "o=quorvane");
    EXPECT_EQ(std::vector<int>({c.scope, c.deref, c.size_limit, c.time_limit}),
              std::vector<int>({2, 1, 10, 20}));
    // BER lets any non-zero octet stand for true, so the exact value is not compared.
    EXPECT_NE(c.attrs_only, 0);
    EXPECT_EQ(c.attrs, std::vector<std::string>({"cn", "mail"}));
    EXPECT_EQ(c.filter_choice, 0x87u);
    EXPECT_EQ(c.filter_text, "(objectclass=*)");
}

// The name matches in any case, and scope 0 is answered without the back end. The second half
// sends the same name with scope 1, which must be passed on.
TEST_F(Decoders, MonitorIsAnsweredHereOnlyForABaseSearch) {
    Run(0x63,
        "t{siiiib"
        "ts"
        "{v}}",
        ber_tag_t{0x63}, "CN=Monitor", 0, 0, 0, 0, 0, ber_tag_t{0x87}, "x", static_cast<char**>(nullptr));
    PeerPdu entry = NextPdu();
    EXPECT_EQ(entry.tag, 0x64u);
    EXPECT_EQ(entry.dn, "cn=monitor");
    EXPECT_NE(std::find(entry.values.begin(), entry.values.end(), "readwaiters=0"), entry.values.end());
    // The entry is followed by a search result of its own, which has to be read before the next
    // request.
    EXPECT_EQ(NextPdu().code, 0);
    EXPECT_TRUE(Calls().empty());

    op = NewOperation(0x63, 6);
    Run(0x63,
        "t{siiiib"
        "ts"
        "{v}}",
        ber_tag_t{0x63}, "cn=monitor", 1, 0, 0, 0, 0, ber_tag_t{0x87}, "x", static_cast<char**>(nullptr));
    ASSERT_EQ(Calls().size(), 1u);  // one level goes to the back end
}

// The monitor's line per open connection follows the slots' open and bound
// state as their writers change it, in slot order.
TEST_F(Decoders, MonitorLinesFollowOpenAndBoundConnections) {
    // Slot 1 is a second connection that the test opens by setting its fields directly; slot 0 is
    // the fixture's own.
    SdConnection* other = sd_conn_at(1);
    const std::time_t start = 1790000000;
    auto monitor_lines = [&](ber_int_t msgid) {
        op = NewOperation(0x63, msgid);
        Run(0x63,
            "t{siiiib"
            "ts"
            "{v}}",
            ber_tag_t{0x63}, "cn=monitor", 0, 0, 0, 0, 0, ber_tag_t{0x87}, "x", static_cast<char**>(nullptr));
        PeerPdu entry = NextPdu();
        EXPECT_EQ(NextPdu().code, 0);
        std::vector<std::string> lines;
        // "connection=" has 11 characters, so substr(11) leaves just the line's content.
        for (const std::string& v : entry.values)
            if (v.rfind("connection=", 0) == 0) lines.push_back(v.substr(11));
        return lines;
    };
    // Uses the same function as the monitor, so this test checks the line's layout; the
    // MonitorTime tests check the stamp itself.
    const std::string stamp = monitor_time_text(start);
    other->c_start_time = start;
    other->c_ops_initiated = 5;
    other->c_ops_completed = 4;
    {
        // Takes the lock that guards the field, here and below, as a real writer would.
        std::lock_guard<std::mutex> lock(other->c_slot_mutex);
        other->c_open = 1;
    }
    sd_mutex_lock(other->c_ctx_mutex);
    sd_conn_set_bound(other, strdup("MLId=1000+1,o=quorvane"));
    sd_mutex_unlock(other->c_ctx_mutex);
    std::vector<std::string> lines = monitor_lines(7);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("0 : ", 0), 0u) << lines[0];
    // Slot 0 has a start time the test does not control, so only its beginning and end are
    // compared.
    EXPECT_TRUE(lines[0].ends_with(" : NULLDN : ")) << lines[0];
    // The numbers are the initiated and completed operations set above. A bound connection shows
    // the word LOGINDN, not its DN.
    EXPECT_EQ(lines[1], "1 : " + stamp + " : 5 : 4 : LOGINDN : ");

    sd_mutex_lock(other->c_ctx_mutex);
    sd_conn_set_bound(other, nullptr);
    sd_mutex_unlock(other->c_ctx_mutex);
    // A waiting writer adds "w" at the end of the line, while clearing the bound text has turned
    // LOGINDN back into NULLDN.
    other->c_write_waiter = 1;
    lines = monitor_lines(8);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "1 : " + stamp + " : 5 : 4 : NULLDN : w");

    other->c_write_waiter = 0;
    {
        std::lock_guard<std::mutex> lock(other->c_slot_mutex);
        other->c_open = 0;
    }
    // A closed slot drops out of the list, which leaves the line of slot 0.
    lines = monitor_lines(9);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("0 : ", 0), 0u) << lines[0];
}

// Each row damages a request at a different stage of decoding. All expect code 2, the row's text,
// no call to the back end and a connection that stays open, since among refusals only those of a
// bind close it.
TEST_F(Decoders, MalformedRequestsAreAnsweredTwoAndNeverReachTheBackEnd) {
    struct Case {
        const char* name;
        // Tag of the expected answer, not of the request; Run is given the request's tag in each
        // row.
        ber_tag_t tag;
        std::function<void(Decoders*)> run;
        std::string text;
    };
    const Case cases[] = {
        {"search scope 3", 0x65,
         [](Decoders* t) {
             t->Run(0x63,
                    "t{siiiib"
                    "ts"
                    "{v}}",
                    ber_tag_t{0x63}, "o=x", 3, 0, 0, 0, 0, ber_tag_t{0x87}, "x",
                    static_cast<char**>(nullptr));
         },
         "Unknown search scope"},
        {"search cut short", 0x65, [](Decoders* t) { t->Run(0x63, "t{si}", ber_tag_t{0x63}, "o=x", 0); }, ""},
        {"add with an empty attribute list", 0x69,
         [](Decoders* t) { t->Run(0x68, "t{s{}}", ber_tag_t{0x68}, "cn=a,o=x"); }, "decoding error"},
        {"add attribute without values", 0x69,
         [](Decoders* t) { t->Run(0x68, "t{s{{s[]}}}", ber_tag_t{0x68}, "cn=a,o=x", "sn"); }, ""},
        {"modify replace without values", 0x67,
         [](Decoders* t) { t->Run(0x66, "t{s{{e{s[]}}}}", ber_tag_t{0x66}, "cn=a,o=x", 2, "sn"); },
         "no values given"},
        {"modify operation 3", 0x67,
         [](Decoders* t) { t->Run(0x66, "t{s{{e{s[s]}}}}", ber_tag_t{0x66}, "cn=a,o=x", 3, "sn", "v"); },
         "unrecognized modify operation"},
        {"compare without assertion", 0x6F,
         [](Decoders* t) { t->Run(0x6E, "t{s}", ber_tag_t{0x6E}, "cn=a"); }, ""},
        {"modify RDN without flag", 0x6D,
         [](Decoders* t) { t->Run(0x6C, "t{ss}", ber_tag_t{0x6C}, "cn=a", "cn=b"); }, ""},
    };
    int msgid = 10;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The tag 0 does not matter, because Run overwrites it.
        op = NewOperation(0, msgid++);
        c.run(this);
        PeerPdu got = NextPdu();
        EXPECT_EQ(got.tag, c.tag);
        EXPECT_EQ(got.code, 2);
        EXPECT_EQ(got.text, c.text);
        // Calls add up over the loop, so this also covers the rows before.
        EXPECT_TRUE(Calls().empty());
        EXPECT_TRUE(Open());
    }
}

// The order of the attributes is part of the check: the RDN's cn and sn come after the first
// attribute sent. In the second request the component "cn" has no "=", which gives code 34.
TEST_F(Decoders, AddMergesTheFirstRdnAfterTheFirstAttribute) {
    Run(0x68, "t{s{{s[s]}}}", ber_tag_t{0x68}, "cn=a+sn=b,o=x", "objectClass", "person");
    ASSERT_EQ(Calls().size(), 1u);
    EXPECT_EQ(Calls()[0].entry_dn, "cn=a+sn=b,o=x");
    EXPECT_EQ(Calls()[0].entry_attrs, std::vector<std::string>({"objectclass=person", "cn=a", "sn=b"}));
    // Also takes this answer off the wire, so that the next NextPdu reads the reply to the second
    // request.
    EXPECT_EQ(NextPdu().tag, 0x69u);  // the back end's answer

    op = NewOperation(0x68, 6);
    Run(0x68, "t{s{{s[s]}}}", ber_tag_t{0x68}, "cn,o=x", "objectClass", "person");
    PeerPdu got = NextPdu();
    EXPECT_EQ(got.code, 34);
    // Still the one call of the first request; the refused add was not passed on.
    EXPECT_EQ(Calls().size(), 1u);
}

TEST_F(Decoders, AddWithMoreAttributesThanTheLimitIsRefused) {
    BerElement* ber = der_alloc();
    // Written piece by piece, as the number of attributes is known only from the limit; the
    // closing braces follow after the loop. The lines after that repeat what Run does.
    ASSERT_NE(ber_printf(ber, "t{s{", ber_tag_t{0x68}, "cn=a,o=x"), -1);
    // Runs from 0 up to and including the limit, so it writes one attribute more than is allowed.
    for (int i = 0; i <= kMaxAddAttributes; ++i)
        ASSERT_NE(ber_printf(ber, "{s[s]}", ("a" + std::to_string(i)).c_str(), "v"), -1);
    ASSERT_NE(ber_printf(ber, "}}"), -1);
    ber_reset(ber, 1);
    op->o_ber = ber;
    op->o_tag = 0x68;
    request_decode(conn, op);
    PeerPdu got = NextPdu();
    EXPECT_EQ(got.code, 2);
    EXPECT_EQ(got.text, "decoding error");
    EXPECT_TRUE(Calls().empty());
}

// The spaces and capitals of the DN must survive, while attribute types are lowered.
TEST_F(Decoders, ModifyPassesTheDnAsReceivedAndAcceptsADeleteWithoutValues) {
    Run(0x66, "t{s{{e{s[]}}{e{s[ss]}}}}", ber_tag_t{0x66}, "CN = A , o=x", 1, "Phone", 0, "Mail", "m1", "m2");
    ASSERT_EQ(Calls().size(), 1u);
    EXPECT_EQ(Calls()[0].dn, "CN = A , o=x");
    // Each text is operation, type and number of values: a delete of phone without values, then an
    // add of mail with two.
    EXPECT_EQ(Calls()[0].mods, std::vector<std::string>({"1:phone:0", "0:mail:2"}));
}

// Compare and delete both pass on the normalised DN, unlike modify. The delete is encoded as a
// bare string under 0x4A, without a sequence.
TEST_F(Decoders, CompareNormalisesTheValueAndDeleteTakesThePrimitiveForm) {
    Run(0x6E, "t{s{ss}}", ber_tag_t{0x6E}, "cn = a,o=x", "CN", "abc");
    ASSERT_EQ(Calls().size(), 1u);
    EXPECT_EQ(Calls()[0].dn, "cn=a,o=x");
    EXPECT_EQ(Calls()[0].compare_value, "ABC");

    op = NewOperation(0x4A, 6);
    Run(0x4A, "ts", ber_tag_t{0x4A}, "cn = a,o=x");
    ASSERT_EQ(Calls().size(), 2u);
    EXPECT_EQ(Calls()[1].op, "delete");
    EXPECT_EQ(Calls()[1].dn, "cn=a,o=x");
}

// One row of server settings and a DN, with the reply, the state of the connection and the number
// of be_bind calls they must lead to.
struct BindCase {
    const char* name;
    int anonymous_allowed, simple_allowed;
    const char* dn;
    int code;
    const char* text;
    bool closed;
    size_t calls;
};

class Binds : public Decoders, public ::testing::WithParamInterface<BindCase> {};

TEST_P(Binds, FollowTheServerState) {
    const BindCase& c = GetParam();
    // Set after SetUp has reset the state, so each row starts from the defaults and changes just
    // these two settings.
    srv_state()->anonymous_bind_allowed = c.anonymous_allowed;
    srv_state()->simple_bind_allowed = c.simple_allowed;
    Run(0x60, "t{isto}", ber_tag_t{0x60}, 2, c.dn, ber_tag_t{0x80}, "pw", ber_len_t{2});
    PeerPdu got = NextPdu();
    EXPECT_EQ(got.tag, 0x61u);
    EXPECT_EQ(got.code, c.code);
    EXPECT_EQ(got.text, c.text);
    // The connection must be closed exactly when the row says so; the anonymous success shows that
    // code 0 from the decoder keeps it open.
    EXPECT_EQ(!Open(), c.closed);
    ASSERT_EQ(Calls().size(), c.calls);
    // Rows that expect no call have no last element to look at.
    if (c.calls) {
        EXPECT_EQ(Calls().back().dn, "cn=a,o=x");
        EXPECT_EQ(Calls().back().method, 0x80);
        EXPECT_EQ(Calls().back().credentials, "pw");
    }
}

// The four rows follow the branches in do_bind: both outcomes for an empty DN, a simple bind that
// is switched off, and one that reaches the back end. The last DN has spaces, so the expected
// "cn=a,o=x" also proves the normalising. The names use underscores because googletest accepts no
// spaces or dashes there.
INSTANTIATE_TEST_SUITE_P(
    Decoders, Binds,
    ::testing::Values(BindCase{"anonymous", 1, 1, "", 0, "anonymous bind", false, 0},
                      BindCase{"anonymous_refused", 0, 1, "", 2, "Authentication required", true, 0},
                      BindCase{"simple_refused", 1, 0, "cn=a,o=x", 7, "Authentication not implemented", true,
                               0},
                      BindCase{"simple_to_the_back_end", 1, 1, "cn = a,o=x", 0, "", false, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Decoders, ARefusedMailboxLoginIsLoggedAndTheConnectionCloses) {
    // Version 3 in the plain framing is refused by the decoder itself, which is the condition for
    // the log line. The mailbox is the text between "=" and "+", so 1234.
    Run(0x60, "t{isto}", ber_tag_t{0x60}, 3, "mailboxid=1234+o=x", ber_tag_t{0x80}, "pw", ber_len_t{2});
    PeerPdu got = NextPdu();
    EXPECT_EQ(got.code, 2);
    EXPECT_EQ(got.text, "version not supported");
    EXPECT_FALSE(Open());
    EXPECT_NE(EventLog().find("Login failed to mailbox=1234."), std::string::npos) << EventLog();
}

TEST_F(Decoders, Framing30BindSwitchesTheConnection) {
    // The version number sent is still 2; the nested sequence alone marks the 3.0 framing.
    Run(0x60,
        "t{{is"
        "t{s}}}",
        ber_tag_t{0x60}, 2, "", ber_tag_t{0xA0}, "");
    EXPECT_EQ(conn->c_version, 30);
    PeerPdu got = NextPdu();  // the peer reads the first level only
    EXPECT_EQ(got.tag, 0x61u);
}

// Both operations are on the same connection, so the check on op proves that the flag follows the
// message id and does not hit the abandon request itself.
TEST_F(Decoders, AbandonFlagsTheOperationWithThatIdAndSendsNothing) {
    SdOperation* target = NewOperation(0x63, 77);
    op = NewOperation(0x50, 78);
    Run(0x50, "ti", ber_tag_t{0x50}, 77);
    EXPECT_EQ(operation_is_abandoned(target), 1);
    EXPECT_EQ(operation_is_abandoned(op), 0);
    // Neither the abandon nor the flagged operation may cause a reply.
    EXPECT_TRUE(Quiet());
    EXPECT_TRUE(Calls().empty());
}

TEST_F(Decoders, UnknownRequestGetsNoAnswer) {
    // 0x56 is none of the tags request_decode knows, so it takes the default branch.
    Run(0x56, "ts", ber_tag_t{0x56}, "");
    EXPECT_TRUE(Quiet());
    EXPECT_TRUE(Open());
}

// A client waiting for the answer to an extended request (StartTLS) must not hang.
TEST_F(Decoders, ExtendedRequestIsAnsweredProtocolErrorAndTheConnectionStays) {
    Run(0x77, "t{ts}", ber_tag_t{0x77}, ber_tag_t{0x80}, "1.3.6.1.4.1.1466.20037");
    PeerPdu answer = NextPdu();
    EXPECT_EQ(answer.tag, 0x78u);
    EXPECT_EQ(answer.code, 2);
    EXPECT_TRUE(Open());
    EXPECT_TRUE(Calls().empty());
}

// Cut short at a NUL, a DN would name another entry than the client sent.
TEST_F(Decoders, ADnHoldingANulIsRefused34BeforeAnyLookUp) {
    static const char kDn[] = "MLId=1000+1,o=quorvane\0junk";
    // Leaves out the literal's own terminator but keeps the NUL inside: n is 27, where strlen
    // would stop at 22. The "o" format sends that many octets.
    const int n = static_cast<int>(sizeof kDn - 1);
    struct Case {
        const char* name;
        ber_tag_t answer;
        std::function<void(Decoders*)> run;
    };
    // The add and modify rows have empty lists. An empty add would otherwise get code 2, so code
    // 34 shows that the DN is checked before the rest of the request.
    const Case cases[] = {
        {"search", 0x65,
         [&](Decoders* t) {
             t->Run(0x63,
                    "t{oiiiib"
                    "ts"
                    "{v}}",
                    ber_tag_t{0x63}, kDn, n, 2, 0, 0, 0, 0, ber_tag_t{0x87}, "x",
                    static_cast<char**>(nullptr));
         }},
        {"compare", 0x6F, [&](Decoders* t) { t->Run(0x6E, "t{o{ss}}", ber_tag_t{0x6E}, kDn, n, "cn", "x"); }},
        {"add", 0x69, [&](Decoders* t) { t->Run(0x68, "t{o{}}", ber_tag_t{0x68}, kDn, n); }},
        {"delete", 0x6B, [&](Decoders* t) { t->Run(0x4A, "to", ber_tag_t{0x4A}, kDn, n); }},
        {"modify", 0x67, [&](Decoders* t) { t->Run(0x66, "t{o{}}", ber_tag_t{0x66}, kDn, n); }},
        {"modrdn", 0x6D, [&](Decoders* t) { t->Run(0x6C, "t{osb}", ber_tag_t{0x6C}, kDn, n, "cn=b", 1); }},
        // Last: a refused bind closes the connection.
        {"bind", 0x61,
         [&](Decoders* t) { t->Run(0x60, "t{iots}", ber_tag_t{0x60}, 2, kDn, n, ber_tag_t{0x80}, "pw"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The tag given here is a placeholder, since Run sets the right one for each row.
        op = NewOperation(0x60, 9);
        c.run(this);
        PeerPdu answer = NextPdu();
        EXPECT_EQ(answer.tag, c.answer);
        EXPECT_EQ(answer.code, 34);
        EXPECT_TRUE(Calls().empty());
    }
}

// The same unknown control is sent twice and differs only in its critical flag. Not critical, it
// is ignored and the entry comes back; critical, the search gets result 12 and no entry.
TEST_F(Decoders, AnUnknownCriticalControlOnTheMonitorIsRefused12) {
    for (int critical : {0, 1}) {
        SCOPED_TRACE(critical);
        op = NewOperation(0x63, 6);
        // The last piece adds the controls after the closed request: a 0xA0 list with one control
        // of an OID and a flag.
        Run(0x63,
            "t{siiiib"
            "ts"
            "{v}}"
            "t{{sb}}",
            ber_tag_t{0x63}, "cn=monitor", 0, 0, 0, 0, 0, ber_tag_t{0x87}, "x", static_cast<char**>(nullptr),
            ber_tag_t{0xA0}, "1.2.3.4.5", critical);
        PeerPdu first = NextPdu();
        if (critical) {
            EXPECT_EQ(first.tag, 0x65u);
            EXPECT_EQ(first.code, 12);
        } else {
            EXPECT_EQ(first.tag, 0x64u);  // the entry, then the result
            EXPECT_EQ(NextPdu().code, 0);
        }
    }
}

TEST_F(Decoders, UnbindReachesTheBackEndAndCloses) {
    // The body of an unbind is a NULL, hence "n". No answer is read, because an unbind has none.
    Run(0x42, "tn", ber_tag_t{0x42});
    ASSERT_EQ(Calls().size(), 1u);
    EXPECT_EQ(Calls()[0].op, "unbind");
    EXPECT_FALSE(Open());
}

// The stamp of a repeated time is kept: repeats, and times of other blocks
// and other zones in between, still give strftime's text.
TEST(MonitorTime, RepeatedTimesKeepTheirStamp) {
    // Runs in its own thread so that the stamps kept by other tests play no part, and is joined
    // before the zone is reset.
    std::thread([] {
        ::setenv("TZ", "America/New_York", 1);
        ::tzset();
        std::time_t now = std::time(nullptr);
        // Mixes direct repeats, a step of one second, an hour ahead and 200 days back, and returns
        // to now after each of them. A stamp kept for the wrong time would differ from strftime.
        const std::time_t times[] = {now, now,        now + 1,    now, now - 200L * 86400, now - 200L * 86400,
                                     now, now + 3600, now + 3600, now};
        for (std::time_t t : times) {
            std::tm tm{};
            localtime_r(&t, &tm);
            char want[32];
            std::strftime(want, sizeof want, "%y%m%d%H%M%S", &tm);
            EXPECT_EQ(monitor_time_text(t), want) << t;
        }
    }).join();
    ::unsetenv("TZ");
    ::tzset();
}

TEST(MonitorTime, MatchesStrftimeAcrossOffsetChanges) {
    // Covers a zone without an offset, one with daylight saving, one with a half-hour offset and
    // daylight saving, and one at a quarter hour (+5:45).
    for (const char* zone : {"UTC", "America/New_York", "Australia/Adelaide", "Asia/Kathmandu"}) {
        SCOPED_TRACE(zone);
        std::thread([zone] {  // a fresh thread: its stamp cache starts empty under this zone
            ::setenv("TZ", zone, 1);
            ::tzset();
            // Two years around now, in steps that cross every quarter hour and
            // the offset changes of the zone.
            std::time_t start = std::time(nullptr) - 366L * 86400;
            // The step is 433 seconds, below the 900 of a quarter hour, so none is skipped. As 433
            // and 60 share no factor, the seconds field also takes every value.
            for (std::time_t t = start; t < start + 2 * 366L * 86400; t += 7 * 60 + 13) {
                std::tm tm{};
                localtime_r(&t, &tm);
                char want[32];
                std::strftime(want, sizeof want, "%y%m%d%H%M%S", &tm);
                // Leaves the thread's function at the first mismatch, so a wrong zone does not
                // report each of the many remaining times.
                ASSERT_EQ(monitor_time_text(t), want) << t;
            }
        })
            .join();
    }
    ::unsetenv("TZ");
    ::tzset();
}

}  // namespace
