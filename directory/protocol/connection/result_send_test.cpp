/*
 * Checks the result senders against a real socketpair: a one-slot connection table is opened by
 * hand, a sender writes into one end, and the test compares the octets read from the other end
 * with expected hex. The fixture's slot, operation and descriptors are shared by the steps of a
 * test, and the slot's connection id must match the operation's, or nothing is sent. The later
 * cases fill the socket so that answers queue, then play the daemon by calling sd_out_flush, or a
 * worker by setting c_busy and calling sd_conn_release. A last group covers the operation list
 * without any socket.
 */
#include "directory/protocol/connection/result_send.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "directory/protocol/connection/sd_connection.h"
#include "directory/protocol/connection/sd_operation.h"
#include "directory/protocol/controls/ldap_control_raw.h"
#include "directory/protocol/records/entry.h"
#include "directory/protocol/records/filter.h"
#include "tests/support/hex.h"

namespace {

// At file scope because the notify hook is a plain function pointer, so the lambda that counts its
// calls cannot capture anything.
int g_notified = 0;

// One slot of a one-slot table on a socketpair: the server writes to "fd_",
// the test reads from "peer_".
class Sender : public ::testing::Test {
  protected:
    // Does by hand what an accept would do to a slot. c_version stays 0 from the table's zeroed
    // memory, so the 3.0 framing is off unless a test sets it.
    void SetUp() override {
        ASSERT_EQ(sd_conn_table_create(1), 0);
        int sv[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
        fd_ = sv[0];
        peer_ = sv[1];
        ::fcntl(fd_, F_SETFL, O_NONBLOCK);
        conn_ = sd_conn_at(0);
        conn_->c_head.sb_sd = fd_;
        conn_->c_open = 1;
        conn_->c_conn_id = 7;
        op_.o_msgid = 5;
        op_.o_tag = 0x60;
        // Equal to c_conn_id above: senders compare the two and drop the answer when they differ.
        op_.o_connid = 7;
        // The counters are process-wide; zeroing them here lets tests expect exact values of
        // bytes_sent and entries_sent.
        sd_front_end_reset();
        sd_senders_reset();
    }
    void TearDown() override {
        // Must come before the table goes away, since it works on the slot. A test that already
        // closed connection 7 is fine: the call then leaves the slot alone.
        close_connection(conn_, 7, 0);
        sd_conn_table_destroy();
        if (peer_ != -1) ::close(peer_);
    }
    // Takes what is readable now and stops at the first recv that yields nothing, be it an empty
    // socket or a closed one. It never blocks, so an empty string shows that nothing was written.
    std::string ReadAll() {
        std::string out;
        char buf[4096];
        for (;;) {
            ssize_t n = ::recv(peer_, buf, sizeof buf, MSG_DONTWAIT);
            if (n <= 0) break;
            out.append(buf, static_cast<std::size_t>(n));
        }
        return out;
    }
    // Builds "cn=a" with one attribute "cn" holding "x" then "y". The zeroed allocation starts it
    // without attributes; the caller releases it with entry_destroy.
    SdEntry* MakeEntry() {
        auto* e = static_cast<SdEntry*>(std::calloc(1, sizeof(SdEntry)));
        e->dn = strdup("cn=a");
        berval v1{1, const_cast<char*>("x")};
        berval v2{1, const_cast<char*>("y")};
        entry_merge_attr_value(e, "cn", &v1, 0);
        entry_merge_attr_value(e, "cn", &v2, 0);
        return e;
    }

    int fd_ = -1;
    // -1 once a test has closed the end itself, so that TearDown does not close the number again.
    int peer_ = -1;
    SdConnection* conn_ = nullptr;
    SdOperation op_{};
};

// Most tags just add one. 0x63 skips 0x64, which is the tag of a search entry, and 0x4A must give
// 0x6B, not 0x4B, because the response is constructed.
TEST(ResultTag, FollowsTheRequestTag) {
    struct Case {
        ber_tag_t request, response;
    } cases[] = {{0x60, 0x61}, {0x63, 0x65}, {0x4A, 0x6B}, {0x6A, 0x6B},
                 {0x66, 0x67}, {0x68, 0x69}, {0x6C, 0x6D}, {0x6E, 0x6F}};
    for (const auto& c : cases) EXPECT_EQ(result_tag_for(c.request), c.response) << c.request;
}

// The expected PDU is 2 octets of header, 3 of message id 5, 2 of response header 61 07, and 7 of
// body (result code 0 and two empty strings): 14 in all.
TEST_F(Sender, ASuccessfulBindWritesEmptyMatchedDnAndText) {
    send_ldap_result(conn_, &op_, 0, nullptr, nullptr);
    EXPECT_EQ(qx::testing::BytesToHex(ReadAll()),
              "300c020105610"
              "70a01000400"
              "0400");
    EXPECT_EQ(sd_counters()->bytes_sent.load(), 14);
}

// Lengths take the form 84 plus four octets, and the body sits in an extra SEQUENCE: 7 octets of
// body, 13 with that header (0x0d), 22 with the response header and message id (0x16).
TEST_F(Sender, Framing30UsesLongLengthsAndDropsControls) {
    conn_->c_version = kProtocolVersion30;
    LDAPControl ctrl{const_cast<char*>("1.2.3"), {0, nullptr}, 0};
    LDAPControl* ctrls[] = {&ctrl, nullptr};
    send_ldap_result_ctrls(conn_, &op_, 0, nullptr, nullptr, ctrls);
    std::string got = qx::testing::BytesToHex(ReadAll());
    EXPECT_EQ(got,
              "3084000000160201056184"
              "0000000d"
              "308400000007"
              "0a0100040004"
              "00");
}

// The outer length grows from 0x0c to 0x17: the controls add 11 octets, a0 09 and the 9 inside. A
// criticality of 0 and an absent value are left out of the encoding.
TEST_F(Sender, ControlsFollowTheResultInVersion2) {
    LDAPControl ctrl{const_cast<char*>("1.2.3"), {0, nullptr}, 0};
    LDAPControl* ctrls[] = {&ctrl, nullptr};
    send_ldap_result_ctrls(conn_, &op_, 0, nullptr, nullptr, ctrls);
    std::string got = qx::testing::BytesToHex(ReadAll());
    EXPECT_EQ(got,
              "3017020105610"
              "70a01000400"
              "0400"
              "a009"
              "3007"
              "0405312e322e33");
}

TEST_F(Sender, AttributesOnlyEntryCarriesEveryTypeWithAnEmptySet) {
    op_.o_tag = 0x63;
    SdEntry* e = MakeEntry();
    EXPECT_EQ(send_search_entry(nullptr, conn_, &op_, e, nullptr, 1), 0);
    // Without this the entry would stay in the output buffer and the read below would find
    // nothing.
    send_flush(conn_, &op_);
    EXPECT_EQ(qx::testing::BytesToHex(ReadAll()),
              "30150201056410"
              "0404636e3d61"
              "30083006"
              "0402636e"
              "3100");
    entry_destroy(e);
}

TEST_F(Sender, EntriesGoOutTogetherWithTheResultThatEndsTheAnswer) {
    op_.o_tag = 0x63;
    SdEntry* e = MakeEntry();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(send_search_entry(nullptr, conn_, &op_, e, nullptr, 0), 0);
    EXPECT_EQ(ReadAll(), "");  // held
    // Entries count once they are encoded, even while still held; bytes_sent is compared only
    // after the write.
    EXPECT_EQ(sd_counters()->entries_sent.load(), 3);
    send_ldap_search_result(conn_, &op_, 0, nullptr, nullptr, 3);
    std::string got = qx::testing::BytesToHex(ReadAll());
    const std::string entry =
        "301b020105641604"
        "04636e3d61"
        "300e300c"
        "0402636e"
        "3106"
        "040178"
        "040179";
    EXPECT_EQ(got, entry + entry + entry +
                       "300c020105650"
                       "70a01000400"
                       "0400");
    // Two hex digits per octet: three entries of 29 octets and a result of 14 make 101.
    EXPECT_EQ(sd_counters()->bytes_sent.load(), static_cast<long>(got.size() / 2));
    send_flush(conn_, &op_);  // nothing left
    EXPECT_EQ(ReadAll(), "");
    EXPECT_EQ(sd_counters()->bytes_sent.load(), static_cast<long>(got.size() / 2));
    entry_destroy(e);
}

TEST_F(Sender, HeldEntriesAreWrittenOnceTheyPassTheBufferSize) {
    op_.o_tag = 0x63;
    SdEntry* e = MakeEntry();
    std::string value(1000, 'v');
    berval bv{static_cast<ber_len_t>(value.size()), value.data()};
    entry_merge_attr_value(e, "big", &bv, 0);
    // 16384 / 1000 + 2 is 18 entries of over 1000 octets, enough to pass the limit, so octets must
    // arrive with no result or flush sent.
    std::size_t entries = kCoalesceBytes / 1000 + 2;
    for (std::size_t i = 0; i < entries; ++i)
        EXPECT_EQ(send_search_entry(nullptr, conn_, &op_, e, nullptr, 0), 0);
    EXPECT_GE(ReadAll().size(), kCoalesceBytes);
    entry_destroy(e);
}

TEST_F(Sender, NothingGoesToAConnectionClosedOrReusedMeanwhile) {
    op_.o_tag = 0x63;
    SdEntry* e = MakeEntry();
    op_.o_connid = 6;  // the slot carries connection 7 now
    EXPECT_EQ(send_search_entry(nullptr, conn_, &op_, e, nullptr, 0), -1);
    // This sender returns nothing, so the empty read is the only sign that it dropped the answer.
    send_ldap_result(conn_, &op_, 0, nullptr, nullptr);
    EXPECT_EQ(ReadAll(), "");
    entry_destroy(e);
}

// A peer that does not read never holds the sender: what the socket does not
// take waits in the connection's queue, later answers go behind it in order,
// and the daemon's flushes deliver all of it once the peer reads.
TEST_F(Sender, AnswersAPeerDoesNotTakeWaitInTheQueueInOrder) {
    // Far below the 200000-octet value, so one write cannot take the whole entry and the rest must
    // queue.
    int small = 4096;
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    sd_set_write_wait_notify([] { ++g_notified; });
    g_notified = 0;
    op_.o_tag = 0x63;
    SdEntry* e = MakeEntry();
    std::string big(200000, 'v');
    berval bv{static_cast<ber_len_t>(big.size()), big.data()};
    entry_merge_attr_value(e, "big", &bv, 0);
    EXPECT_EQ(send_search_entry(nullptr, conn_, &op_, e, nullptr, 0), 0);
    send_ldap_search_result(conn_, &op_, 0, nullptr, nullptr, 1);
    EXPECT_TRUE(sd_conn_carries(conn_, 7));
    EXPECT_EQ(conn_->c_write_waiter.load(), 1);
    EXPECT_EQ(g_notified, 1);  // the daemon is told once, when the queue starts
    // Read before the peer takes anything; from here on only sd_out_flush moves the queue.
    long queued = conn_->c_out_bytes.load();
    EXPECT_GT(queued, 0);
    EXPECT_EQ(conn_->c_out_queue.size(), 2u);  // the result waits behind the entry
    std::string got;
    // Reading first makes room for the flush that follows. The bound on rounds turns a queue that
    // never drains into a failed check instead of a hang.
    for (int i = 0; i < 10000 && conn_->c_write_waiter.load(); ++i) {
        got += ReadAll();
        EXPECT_EQ(sd_out_flush(conn_), 0);  // reading was never paused
    }
    // The flush that emptied the queue wrote after the last read, so its octets are still in the
    // socket.
    got += ReadAll();
    EXPECT_EQ(conn_->c_write_waiter.load(), 0);
    EXPECT_EQ(conn_->c_out_bytes.load(), 0);
    EXPECT_TRUE(conn_->c_out_queue.empty());
    ASSERT_GT(got.size(), big.size());
    EXPECT_NE(got.find(big), std::string::npos);
    // The search-done result comes last, whole.
    EXPECT_EQ(qx::testing::BytesToHex(got.substr(got.size() - 14)), "300c02010565070a010004000400");
    // The hook is process-wide and would otherwise go on counting in later tests.
    sd_set_write_wait_notify(nullptr);
    entry_destroy(e);
}

// The socket's failure while the daemon writes the queue closes the
// connection; a worker that still owns the slot then frees it and its queue.
TEST_F(Sender, AQueueOfAConnectionThatFailedIsFreedWithItsSlot) {
    int small = 4096;
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    op_.o_tag = 0x63;
    SdEntry* e = MakeEntry();
    std::string big(200000, 'v');
    berval bv{static_cast<ber_len_t>(big.size()), big.data()};
    entry_merge_attr_value(e, "big", &bv, 0);
    conn_->c_busy = 1;  // a worker owns the slot: close leaves the descriptor to it
    EXPECT_EQ(send_search_entry(nullptr, conn_, &op_, e, nullptr, 0), 0);
    // With an empty queue the flush below would have nothing to write and could not meet the
    // socket's failure.
    ASSERT_GT(conn_->c_out_bytes.load(), 0);
    ::close(peer_);
    peer_ = -1;
    // 0 only says that no reading has to resume; it is returned although the write failed and the
    // connection was closed.
    EXPECT_EQ(sd_out_flush(conn_), 0);
    EXPECT_FALSE(sd_conn_carries(conn_, 7));
    EXPECT_EQ(conn_->c_head.sb_sd, fd_);  // still open: its worker releases it
    EXPECT_EQ(sd_out_flush(conn_), 0);    // a closed connection's queue is not written
    // No rearm function is needed, because a closed slot is freed instead of being armed for
    // another read.
    EXPECT_EQ(sd_conn_release(conn_, nullptr), 0);
    EXPECT_EQ(conn_->c_head.sb_sd, -1);
    EXPECT_TRUE(conn_->c_out_queue.empty());
    EXPECT_EQ(conn_->c_out_bytes.load(), 0);
    EXPECT_EQ(conn_->c_write_waiter.load(), 0);
    EXPECT_EQ(sd_conn_is_free(conn_), 1);
    entry_destroy(e);
}

// Removing the head moves it to the next operation, and a missing DN is stored as the empty text,
// not as null.
TEST(Operations, AddFindAndDeleteKeepTheListInOrder) {
    SdOperation* head = nullptr;
    SdOperation* a = operation_add(&head, ber_alloc(), 1, 0x60, nullptr, 0, 3);
    SdOperation* b = operation_add(&head, ber_alloc(), 2, 0x63, "x", 1, 3);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(head, a);
    EXPECT_EQ(a->o_next, b);
    EXPECT_STREQ(a->o_dn, "");
    op_delete(&head, a);
    EXPECT_EQ(head, b);
    // Lives on the stack and was never linked, so op_delete must find an operation in the list
    // before it frees it.
    SdOperation stranger{};
    op_delete(&head, &stranger);  // traced, nothing freed
    EXPECT_EQ(head, b);
    op_delete(&head, b);
    EXPECT_EQ(head, nullptr);
}

}  // namespace
