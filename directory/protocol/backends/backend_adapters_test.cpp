#include "directory/protocol/backends/backend_adapters.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "directory/protocol/backends/backend_object.h"
#include "directory/protocol/backends/backend_test_conn.h"
#include "directory/protocol/backends/ldap_request.h"
#include "directory/protocol/backends/recording_backend.h"
#include "directory/protocol/config/config_settings.h"
#include "directory/protocol/records/entry.h"
#include "directory/protocol/records/filter.h"
#include "tests/support/temp_root.h"

#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

namespace {

class Adapters : public ConnFixture {
  protected:
    void SetUp() override {
        ConnFixture::SetUp();
        backends_close();
        config_settings_reset();
        SetBackEndFactory(RecordingBackEndFactory);
        be = backend_new("TarnMaple-ODBC");
        rec = RecordingBackEnd::Of(be);
        ASSERT_NE(rec, nullptr);
    }
    void TearDown() override {
        backends_close();
        SetBackEndFactory(nullptr);
        unsetenv("QX_TRACE_RETHROW");
        ConnFixture::TearDown();
    }
    RecordedCall LastCall() {
        std::vector<RecordedCall> calls = rec->Calls();
        return calls.empty() ? RecordedCall{} : calls.back();
    }
    std::string EventLog() {
        std::ifstream in(root_.path() / "log" / "events.log");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    qx::testing::TempRoot root_;  // the events of the guards go to its log/

    SdBackend* be = nullptr;
    RecordingBackEnd* rec = nullptr;
    char base_[8] = "o=x";
    LDAPControl control_{const_cast<char*>("1.2.3"), {0, nullptr}, 0};
    LDAPControl* controls_[2] = {&control_, nullptr};
};

// Every request adapter, with the slots it must fill, what the back end saw,
// and the result on the wire.
TEST_F(Adapters, EachRequestReachesItsOperationWithExactlyItsSlots) {
    char dn[] = "cn=a,o=x";
    berval cred{6, const_cast<char*>("secret")};
    char type[] = "cn";
    SdAva ava{type, {1, const_cast<char*>("A")}};
    char filter_text[] = "(cn=*)";
    char attr0[] = "cn";
    char* attrs[] = {attr0, nullptr};
    SdFilter* filter = static_cast<SdFilter*>(calloc(1, sizeof(SdFilter)));
    filter->choice = kFilterPresent;
    filter->present_type = strdup("cn");
    berval value{1, const_cast<char*>("b")};
    berval* values[] = {&value, nullptr};
    LDAPMod mod{kLdapModReplace, type, values, nullptr};
    SdEntry* entry = static_cast<SdEntry*>(calloc(1, sizeof(SdEntry)));
    entry->dn = strdup("cn=new,o=x");
    entry_merge_attr(entry, "cn", values);

    struct Case {
        const char* op;
        std::function<int()> call;
        ber_tag_t request_tag;
    } cases[] = {
        {"bind", [&] { return be_bind(be, conn, op, dn, 0x80, &cred, base_, controls_); }, 0x60},
        {"search",
         [&] {
             return be_search(be, conn, op, dn, 2, 3, 10, 20, filter, filter_text, attrs, 1, base_, nullptr);
         },
         0x63},
        {"compare", [&] { return be_compare(be, conn, op, dn, &ava, base_); }, 0x6E},
        {"modify", [&] { return be_modify(be, conn, op, dn, &mod, base_, controls_); }, 0x66},
        {"add", [&] { return be_add(be, conn, op, entry, base_, controls_); }, 0x68},
        {"delete", [&] { return be_delete(be, conn, op, dn, base_, controls_); }, 0x4A},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.op);
        op->o_tag = c.request_tag;
        RecordingAnswer answer;
        answer.code = 16;
        answer.text = std::string(c.op) + " answered";
        rec->SetAnswer(c.op, answer);
        EXPECT_EQ(c.call(), 16);
        RecordedCall got = LastCall();
        EXPECT_EQ(got.op, c.op);
        EXPECT_EQ(got.slots, RecordingBackEnd::ExpectedSlots(c.op));
        EXPECT_TRUE(got.slots_ok);
        EXPECT_EQ(got.backend_base, "o=x");
        EXPECT_EQ(got.client_address, "10.1.2.3");
        PeerPdu pdu = NextPdu();
        ASSERT_TRUE(pdu.ok);
        EXPECT_EQ(pdu.tag, c.request_tag == 0x4A ? 0x6Bu : c.request_tag == 0x63 ? 0x65u : c.request_tag + 1);
        EXPECT_EQ(pdu.code, 16);
        EXPECT_EQ(pdu.text, answer.text);
    }
    std::vector<RecordedCall> calls = rec->Calls();
    ASSERT_EQ(calls.size(), 6u);
    const RecordedCall& bind = calls[0];
    EXPECT_EQ(bind.dn, "cn=a,o=x");
    EXPECT_EQ(bind.method, 0x80);
    EXPECT_EQ(bind.credentials, "secret");
    EXPECT_EQ(bind.controls, 1);
    const RecordedCall& search = calls[1];
    EXPECT_EQ(search.search_base, "cn=a,o=x");
    EXPECT_EQ(std::vector<int>(
                  {search.scope, search.deref, search.size_limit, search.time_limit, search.attrs_only}),
              std::vector<int>({2, 3, 10, 20, 1}));
    EXPECT_EQ(search.filter_choice, kFilterPresent);
    EXPECT_EQ(search.filter_text, "(cn=*)");
    EXPECT_EQ(search.attrs, std::vector<std::string>{"cn"});
    EXPECT_EQ(search.controls, -1);
    EXPECT_EQ(calls[2].compare_type, "cn");
    EXPECT_EQ(calls[2].compare_value, "A");
    EXPECT_EQ(calls[3].mods, std::vector<std::string>{"2:cn:1"});
    EXPECT_EQ(calls[4].entry_dn, "cn=new,o=x");
    EXPECT_EQ(calls[4].entry_attrs, std::vector<std::string>{"cn=b"});
    EXPECT_EQ(calls[5].dn, "cn=a,o=x");

    filter_destroy(filter);
    entry_destroy(entry);  // still the caller's: the holder freed nothing
}

TEST_F(Adapters, TheContextSlotIsNoneForAnUnboundBindAndEmptyForUnbind) {
    char dn[] = "cn=a";
    berval cred{0, nullptr};
    op->o_tag = 0x60;
    be_bind(be, conn, op, dn, 0x80, &cred, base_, nullptr);
    NextPdu();
    EXPECT_TRUE(LastCall().slots_ok);
    EXPECT_FALSE(LastCall().context_given);
    EXPECT_EQ(be_unbind(be, conn, op, nullptr), 0);
    EXPECT_EQ(LastCall().slots, RecordingBackEnd::ExpectedSlots("unbind"));
    EXPECT_TRUE(LastCall().context_given);
    EXPECT_EQ(LastCall().context, "");
    EXPECT_FALSE(LastCall().backend_base_given);
    EXPECT_TRUE(Quiet());  // an unbind is never answered

    SetBoundContext("ctx-9");
    be_delete(be, conn, op, dn, base_, nullptr);
    NextPdu();
    EXPECT_TRUE(LastCall().context_given);
    EXPECT_EQ(LastCall().context, "ctx-9");
}

TEST_F(Adapters, ModifyRdnAndAbandonAnswer53ThemselvesAndReturnMinusOne) {
    char dn[] = "cn=a,o=x", rdn[] = "cn=b";
    op->o_tag = 0x6C;
    EXPECT_EQ(be_modrdn(be, conn, op, dn, rdn, 1, base_), -1);
    PeerPdu pdu = NextPdu();
    EXPECT_EQ(pdu.tag, 0x6Du);
    EXPECT_EQ(pdu.code, 53);
    EXPECT_EQ(pdu.text, "Function not implemented");
    EXPECT_TRUE(Quiet());  // one reply only
    op->o_tag = 0x50;
    EXPECT_EQ(be_abandon(be, conn, op), -1);
    EXPECT_EQ(NextPdu().code, 53);
    EXPECT_TRUE(rec->Calls().empty());  // neither reached the back end
}

TEST_F(Adapters, AnExceptionInSearchGivesExactlyOneResultOneAfterTheEntries) {
    rec->SetSearchEntries(2);
    RecordingAnswer throws;
    throws.throws = true;
    rec->SetAnswer("search", throws);
    char dn[] = "o=x", ftext[] = "(objectclass=*)";
    EXPECT_EQ(be_search(be, conn, op, dn, 2, 0, 0, 0, nullptr, ftext, nullptr, 0, base_, nullptr), -1);
    EXPECT_EQ(NextPdu().dn, "cn=entry0,o=x");
    EXPECT_EQ(NextPdu().dn, "cn=entry1,o=x");
    PeerPdu done = NextPdu();
    EXPECT_EQ(done.tag, 0x65u);
    EXPECT_EQ(done.code, 1);
    EXPECT_EQ(done.text, "Search failed\n");
    EXPECT_TRUE(Quiet());
}

TEST_F(Adapters, EveryRequestAdapterCatchesWithItsOwnText) {
    char dn[] = "cn=a";
    berval cred{0, nullptr};
    SdAva ava{dn, {0, nullptr}};
    struct Case {
        const char* op;
        std::function<int()> call;
        const char* text;
    } cases[] = {
        {"bind", [&] { return be_bind(be, conn, op, dn, 0x80, &cred, base_, nullptr); }, "Bind failed\n"},
        {"compare", [&] { return be_compare(be, conn, op, dn, &ava, base_); }, "Compare failed\n"},
        {"modify", [&] { return be_modify(be, conn, op, dn, nullptr, base_, nullptr); }, "Modify failed\n"},
        {"add", [&] { return be_add(be, conn, op, nullptr, base_, nullptr); }, "Add failed\n"},
        {"delete", [&] { return be_delete(be, conn, op, dn, base_, nullptr); }, "Delete failed\n"},
        {"unbind", [&] { return be_unbind(be, conn, op, nullptr); }, "Unbind failed\n"},
    };
    RecordingAnswer throws;
    throws.throws = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.op);
        rec->SetAnswer(c.op, throws);
        EXPECT_EQ(c.call(), -1);
        PeerPdu pdu = NextPdu();
        EXPECT_EQ(pdu.code, 1);
        EXPECT_EQ(pdu.text, c.text);
        EXPECT_TRUE(Quiet(20));
    }
}

TEST_F(Adapters, TheTraceLibraryMayAskForTheRethrowAndTheAnswerStillGoesOut) {
    setenv("QX_TRACE_RETHROW", "1", 1);
    RecordingAnswer throws;
    throws.throws = true;
    rec->SetAnswer("delete", throws);
    char dn[] = "cn=a";
    int thrown = 0;
    try {
        be_delete(be, conn, op, dn, base_, nullptr);
    } catch (int code) {
        thrown = code;
    }
    EXPECT_EQ(thrown, 3333);
    EXPECT_EQ(NextPdu().text, "Delete failed\n");
}

TEST_F(Adapters, ARecordWithoutObjectAnswersNothing) {
    clBackEnd* object = be->be_private;
    be->be_private = nullptr;
    char dn[] = "cn=a";
    berval cred{0, nullptr};
    EXPECT_EQ(be_bind(be, conn, op, dn, 0x80, &cred, base_, nullptr), -1);
    EXPECT_EQ(be_search(be, conn, op, dn, 0, 0, 0, 0, nullptr, dn, nullptr, 0, base_, nullptr), -1);
    EXPECT_EQ(be_modrdn(be, conn, op, dn, dn, 0, base_), -1);
    EXPECT_EQ(be_init(be), 0);
    EXPECT_EQ(be_config(be, "f", 1, 0, nullptr), 0);
    EXPECT_TRUE(Quiet());
    be->be_private = object;
}

TEST_F(Adapters, ConfigInitAndCloseCarryOnlyTheirSlots) {
    char k[] = "RecordSearchEntries", v[] = "3";
    char* argv[] = {k, v, nullptr};
    EXPECT_EQ(be_config(be, "slapd.conf", 12, 2, argv), 0);
    RecordedCall config = LastCall();
    EXPECT_TRUE(config.slots_ok);
    EXPECT_EQ(config.config_file, "slapd.conf");
    EXPECT_EQ(config.config_line, 12);
    EXPECT_EQ(config.config_args, (std::vector<std::string>{"RecordSearchEntries", "3"}));
    EXPECT_EQ(be_config(be, "slapd.conf", 13, 1, argv), -1);  // one word: the back end refuses it
    rec->SetInitResult(1);
    EXPECT_EQ(be_init(be), 1);
    EXPECT_TRUE(LastCall().slots_ok);

    // The configured count reaches the search.
    char dn[] = "o=x", ftext[] = "(cn=*)";
    EXPECT_EQ(be_search(be, conn, op, dn, 1, 0, 0, 0, nullptr, ftext, nullptr, 0, base_, nullptr), 0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(NextPdu().tag, 0x64u);
    EXPECT_EQ(NextPdu().tag, 0x65u);

    // A load run keeps no copies but still answers, and still checks the slots.
    char off_k[] = "RecordCalls", off_v[] = "off";
    char* off[] = {off_k, off_v, nullptr};
    EXPECT_EQ(be_config(be, "slapd.conf", 14, 2, off), 0);
    const std::size_t kept = rec->Calls().size();
    EXPECT_EQ(be_search(be, conn, op, dn, 1, 0, 0, 0, nullptr, ftext, nullptr, 0, base_, nullptr), 0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(NextPdu().dn, "cn=entry" + std::to_string(i) + ",o=x");
    EXPECT_EQ(NextPdu().code, 0);
    EXPECT_EQ(rec->Calls().size(), kept);
    op->o_tag = 0x4A;
    EXPECT_EQ(be_compare(be, conn, op, dn, nullptr, base_), 0);  // the others answer as before
    NextPdu();

    EXPECT_EQ(be_close(be), 0);
    EXPECT_EQ(be->be_private, nullptr);
    EXPECT_EQ(be->be_type, nullptr);
}

// A back end whose set-up operations throw.
struct SetupThrows final : clBackEnd {
    using clBackEnd::clBackEnd;
    int iBind(clLdapRequest*) override { return 0; }
    int iUnbind(clLdapRequest*) override { return 0; }
    int iCompare(clLdapRequest*) override { return 0; }
    int iSearch(clLdapRequest*) override { return 0; }
    int iModify(clLdapRequest*) override { return 0; }
    int iModRDN(clLdapRequest*) override { return 0; }
    int iAdd(clLdapRequest*) override { return 0; }
    int iDelete(clLdapRequest*) override { return 0; }
    int iAbandon(clLdapRequest*) override { return 0; }
    int Init(clLdapRequest* r) override { return r->GetInt(kSlotExtra); }  // never set by the server: throws
    int Config(clLdapRequest*) override { throw 1; }
    int Close(clLdapRequest*) override { throw 2; }
};

TEST_F(Adapters, SetupExceptionsAreReportedAndAnswerZeroAndAFailedCloseKeepsTheObject) {
    SetBackEndFactory([](SdBackend* b) -> clBackEnd* { return new SetupThrows(b); });
    SdBackend* other = backend_new("TarnMaple-ODBC");
    EXPECT_EQ(be_init(other), 0);
    EXPECT_EQ(be_config(other, "f", 1, 0, nullptr), 0);
    clBackEnd* kept = other->be_private;
    EXPECT_EQ(be_close(other), 0);
    EXPECT_EQ(other->be_private, kept);
    EXPECT_EQ(other->be_type, nullptr);  // the texts are freed all the same
    delete kept;
    other->be_private = nullptr;
    const std::string events = EventLog();
    std::size_t n = 0;
    for (std::size_t at = events.find("Server exception not rethrown. [fei_ldapv2:line ");
         at != std::string::npos;
         at = events.find("Server exception not rethrown. [fei_ldapv2:line ", at + 1))
        ++n;
    EXPECT_EQ(n, 3u) << events;
}

}  // namespace

namespace {

// Several workers run searches on one record at once, each on its own
// connection: every client gets exactly its own entries and results.
TEST(AdaptersConcurrency, WorkersShareTheRecordButNothingElse) {
    constexpr int kWorkers = 4;
    constexpr int kSearches = 50;
    constexpr int kEntries = 3;
    qx::testing::TempRoot root;
    ASSERT_EQ(sd_init_mutexes(), 0);
    sd_front_end_reset();
    ASSERT_EQ(sd_conn_table_create(kWorkers), 0);
    backends_close();
    config_settings_reset();
    SetBackEndFactory(RecordingBackEndFactory);
    SdBackend* be = backend_new("TarnMaple-ODBC");
    RecordingBackEnd::Of(be)->SetSearchEntries(kEntries);

    int peers[kWorkers];
    SdOperation* ops[kWorkers];
    for (int w = 0; w < kWorkers; ++w) {
        SdConnection* c = sd_conn_at(w);
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        peers[w] = fds[1];
        {
            std::lock_guard<std::mutex> lock(c->c_slot_mutex);
            c->c_head.sb_sd = fds[0];
            c->c_open = 1;
            c->c_conn_id = 100 + w;
        }
        sd_mutex_lock(c->c_ops_mutex);
        ops[w] = operation_add(&c->c_ops, nullptr, w + 1, 0x63, nullptr, 0, 100 + w);
        sd_mutex_unlock(c->c_ops_mutex);
    }
    // Each client reads everything on its own thread, so no socket fills up.
    std::vector<std::thread> readers, workers;
    std::vector<std::string> received(kWorkers);
    for (int w = 0; w < kWorkers; ++w)
        readers.emplace_back([&, w] {
            timeval limit{10, 0};
            ::setsockopt(peers[w], SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            char buf[4096];
            for (ssize_t n; (n = ::recv(peers[w], buf, sizeof buf, 0)) > 0;) received[w].append(buf, n);
        });
    for (int w = 0; w < kWorkers; ++w)
        workers.emplace_back([&, w] {
            std::string dn = "o=w" + std::to_string(w);
            char text[] = "(cn=*)";
            for (int i = 0; i < kSearches; ++i)
                be_search(be, sd_conn_at(w), ops[w], dn.data(), 2, 0, 0, 0, nullptr, text, nullptr, 0,
                          nullptr, nullptr);
        });
    for (auto& t : workers) t.join();
    for (int w = 0; w < kWorkers; ++w) {
        std::lock_guard<std::mutex> lock(sd_conn_at(w)->c_slot_mutex);
        ::shutdown(sd_conn_at(w)->c_head.sb_sd, SHUT_WR);  // the readers see the end
    }
    for (auto& t : readers) t.join();

    for (int w = 0; w < kWorkers; ++w) {
        SCOPED_TRACE(w);
        const std::string mine = "o=w" + std::to_string(w);
        std::size_t count = 0;
        for (std::size_t at = received[w].find("cn=entry"); at != std::string::npos;
             at = received[w].find("cn=entry", at + 1)) {
            EXPECT_EQ(received[w].compare(at + 10, mine.size(), mine), 0);  // "cn=entryN," then its base
            ++count;
        }
        EXPECT_EQ(count, static_cast<std::size_t>(kSearches * kEntries));
    }
    std::size_t searches = 0;
    for (const RecordedCall& c : RecordingBackEnd::Of(be)->Calls())
        searches += c.op == "search" && c.slots_ok;
    EXPECT_EQ(searches, static_cast<std::size_t>(kWorkers * kSearches));

    backends_close();
    SetBackEndFactory(nullptr);
    for (int w = 0; w < kWorkers; ++w) {
        std::lock_guard<std::mutex> lock(sd_conn_at(w)->c_slot_mutex);
        ::close(sd_conn_at(w)->c_head.sb_sd);
        sd_conn_at(w)->c_head.sb_sd = -1;
        ::close(peers[w]);
    }
    sd_conn_table_destroy();
}

}  // namespace
