// Sessions on the real plug-in (OpenSSL) over socket pairs, with an authority
// made by the test: the worker's one-octet read, whole PDUs through the BER
// codec's SSL entry points, requests that arrive together, closed sessions,
// failed and repeated start-up, and refreshes that pick up new files.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <future>
#include <thread>

#include "directory/protocol/ber/ber.h"
#include "directory/protocol/ssl/ssl_layer.h"
#include "directory/protocol/ssl/ssl_setup.h"
#include "directory/protocol/ssl/ssl_test_util.h"
#include "tests/support/temp_root.h"

namespace {

using qx::ssltest::TestCa;
using qx::ssltest::TestClient;

constexpr int kWaitMs = 5000;  // per wait; every loop below is bounded in count too

// An anonymous version 2 bind with message id "id".
std::string BindPdu(int id) {
    return std::string("\x30\x0c\x02\x01", 4) + static_cast<char>(id) +
           std::string("\x60\x07\x02\x01\x02\x04\x00\x80\x00", 9);
}

// The worker's side of one connection: a session over the socket, the codec's
// connection head over the session.
class ServerConn {
  public:
    explicit ServerConn(int fd) : fd_(fd) {
        qx::ber::InitConnHead(&head_, fd_);
        session_ = ssl_session_create(&fd_, 0);
        head_.sb_ssl = session_;
    }
    ~ServerConn() {
        ssl_session_destroy(&session_);
        qx::ber::FreeConnHead(&head_);
    }
    SslSession* session() const { return session_; }
    bool ok() const { return session_ != nullptr; }

    // Reads one PDU as a worker would: unless the session still holds octets,
    // waits for the socket and reads one octet into the session's buffer; then
    // lets the codec read on. Returns the PDU's message id, or -1.
    int NextPdu() {
        BerElement* ber = ber_alloc_t(0);
        int id = -1;
        for (int pass = 0; pass < 50 && id < 0; ++pass) {
            if (ssl_session_pending(session_) == 0) {
                pollfd p{fd_, POLLIN, 0};
                if (::poll(&p, 1, kWaitMs) != 1) break;
                ssize_t n = ::recv(fd_, ssl_session_read_buffer(session_), 1, MSG_DONTWAIT);
                if (n <= 0 || ssl_session_data_arrived(session_, static_cast<int>(n)) != 1) break;
            }
            errno = 0;
            ber_len_t len = 0;
            ber_tag_t tag = ber_get_next(&head_, &len, ber);
            if (tag == LBER_SEQUENCE) {
                ber_int_t msgid = 0;
                if (ber_get_int(ber, &msgid) == LBER_INTEGER) id = msgid;
                break;
            }
            if (errno != EAGAIN) break;
        }
        ber_free(ber, 1);
        return id;
    }
    // Sends a bind result for "id" through the codec. Returns ber_flush's result.
    int Answer(int id) {
        BerElement* ber = ber_alloc_t(0);
        ber_printf(ber, "{it{ess}}", id, 0x61, 0, "", "");
        int rc = ber_flush(&head_, ber, 1);
        return rc;
    }
    int fd() const { return fd_; }

  private:
    int fd_;
    SslSession* session_ = nullptr;
    SdConnHead head_{};
};

constexpr std::size_t kAnswerBytes = 14;  // 30 0c 02 01 id 61 07 0a 01 00 04 00 04 00

class SslSessionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        qx::ssltest::UseBuildLibraries();
        ssl_set_host_resolver(qx::ssltest::TestHost);
        ssl_set_lock_callbacks(&TakeRequest, &NoteReloaded);
        broadcasts_ = 0;
        requested_ = 0;
        ASSERT_TRUE(ca_.ok()) << "openssl could not make the test authority";
    }
    void TearDown() override { qx::ssltest::StopLayer(); }

    // The daemon's side of the host lock: its refresh request, and the
    // announcement of changed certificates to the other processes.
    static int TakeRequest(int) {
        int was = requested_;
        requested_ = 0;
        return was;
    }
    static int NoteReloaded(int flag) {
        if (flag) ++broadcasts_;
        return 0;
    }

    std::filesystem::path certs() const { return root_.path() / "etc" / "certs"; }

    // Connects a client to a new server connection, handshakes, runs one bind
    // each way. Returns the server certificate's serial the client saw, or -1.
    long Exchange(int id = 1) {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return -1;
        long serial = -1;
        {
            ServerConn server(fds[0]);
            if (server.ok()) {
                TestClient client(fds[1], ca_.ca_cert());
                auto done = std::async(std::launch::async, [&] {
                    if (!client.Connect() || client.VerifyResult() != X509_V_OK || !client.Send(BindPdu(id)))
                        return -1L;
                    std::string answer = client.Receive(kAnswerBytes);
                    return answer.size() == kAnswerBytes && answer[0] == '\x30' ? client.PeerSerial() : -1L;
                });
                if (server.NextPdu() == id && server.Answer(id) == 0)
                    serial = done.get();
                else
                    done.wait_for(std::chrono::seconds(10));
            }
        }
        ::close(fds[0]);
        ::close(fds[1]);
        return serial;
    }

    qx::testing::TempRoot root_;
    TestCa ca_{root_.path() / "ca"};
    static int broadcasts_;
    static int requested_;
};
int SslSessionTest::broadcasts_ = 0;
int SslSessionTest::requested_ = 0;

TEST_F(SslSessionTest, HandshakeAndOneRequestEachWayThroughTheCodec) {
    ASSERT_TRUE(ca_.IssueServer(certs(), 11));
    ASSERT_EQ(ssl_start_server(), 1);
    EXPECT_EQ(Exchange(5), 11);
    EXPECT_EQ(QXSSLLiveSessions(), 0);
}

// Two requests in one TLS record: the second is in the session, not the
// socket, so the worker must serve it without waiting for readability.
TEST_F(SslSessionTest, RequestsThatArriveTogetherAreServedFromTheSession) {
    ASSERT_TRUE(ca_.IssueServer(certs(), 12));
    ASSERT_EQ(ssl_start_server(), 1);
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    {
        ServerConn server(fds[0]);
        ASSERT_TRUE(server.ok());
        TestClient client(fds[1], ca_.ca_cert());
        auto sent = std::async(std::launch::async, [&] {
            return client.Connect() && client.Send(BindPdu(1) + BindPdu(2) + BindPdu(3));
        });
        EXPECT_EQ(server.NextPdu(), 1);
        ASSERT_TRUE(sent.get());
        EXPECT_GT(ssl_session_pending(server.session()), 0);
        pollfd p{fds[0], POLLIN, 0};
        EXPECT_EQ(::poll(&p, 1, 0), 0) << "the socket shows nothing more";
        EXPECT_EQ(server.NextPdu(), 2);
        EXPECT_EQ(server.NextPdu(), 3);
        EXPECT_EQ(ssl_session_pending(server.session()), 0);
        for (int id : {1, 2, 3}) EXPECT_EQ(server.Answer(id), 0);
        EXPECT_EQ(client.Receive(3 * kAnswerBytes).size(), 3 * kAnswerBytes);
    }
    ::close(fds[0]);
    ::close(fds[1]);
}

// A PDU split over several TLS records with pauses between them.
TEST_F(SslSessionTest, ARequestInPiecesIsReassembled) {
    ASSERT_TRUE(ca_.IssueServer(certs(), 13));
    ASSERT_EQ(ssl_start_server(), 1);
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    {
        ServerConn server(fds[0]);
        ASSERT_TRUE(server.ok());
        TestClient client(fds[1], ca_.ca_cert());
        auto sent = std::async(std::launch::async, [&] {
            if (!client.Connect()) return false;
            std::string pdu = BindPdu(9);
            for (std::size_t i = 0; i < pdu.size(); i += 5) {
                if (!client.Send(pdu.substr(i, 5))) return false;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            return true;
        });
        EXPECT_EQ(server.NextPdu(), 9);
        EXPECT_TRUE(sent.get());
    }
    ::close(fds[0]);
    ::close(fds[1]);
}

// Regression: handshake flights waited for the client's delayed ACK (Nagle),
// some 40 ms per new connection: sessions switch their TCP socket to no delay.
TEST_F(SslSessionTest, SessionsSendHandshakeFlightsWithoutDelay) {
    ASSERT_TRUE(ca_.IssueServer(certs(), 19));
    ASSERT_EQ(ssl_start_server(), 1);
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len), 0);
    int client = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    int fd = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(fd, 0);
    int nodelay = 0;
    socklen_t optlen = sizeof nodelay;
    ASSERT_EQ(::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &nodelay, &optlen), 0);
    ASSERT_EQ(nodelay, 0);
    SslSession* s = ssl_session_create(&fd, 0);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &nodelay, &optlen), 0);
    EXPECT_NE(nodelay, 0);
    ssl_session_destroy(&s);
    ::close(fd);
    ::close(client);
    ::close(listener);
}

// A client that sends a byte now and then holds a worker for one read's
// budget at most; what it sent stays in the session for the next read.
TEST_F(SslSessionTest, ATrickleEndsTheReadWithEagainWithinItsBudget) {
    ASSERT_TRUE(ca_.IssueServer(certs(), 17));
    ASSERT_EQ(ssl_start_server(), 1);
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    {
        ServerConn server(fds[0]);
        ASSERT_TRUE(server.ok());
        std::atomic<bool> stop{false};
        std::thread trickle([&] {
            // A handshake record header announcing 512 octets, then one octet
            // every 200 ms: never enough within the budget.
            const char header[] = {0x16, 0x03, 0x01, 0x02, 0x00};
            (void)!::write(fds[1], header, sizeof header);
            for (int i = 0; i < 40 && !stop; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                (void)!::write(fds[1], "\x01", 1);
            }
        });
        char buf[64];
        auto start = std::chrono::steady_clock::now();
        errno = 0;
        int n = ssl_read(server.session(), buf, sizeof buf);
        auto took = std::chrono::steady_clock::now() - start;
        int err = errno;
        stop = true;
        trickle.join();
        EXPECT_EQ(n, -1);
        EXPECT_EQ(err, EAGAIN);
        EXPECT_LT(took, std::chrono::milliseconds(kSslReadBudgetMs + 1500));
        EXPECT_GE(took, std::chrono::milliseconds(kSslReadBudgetMs - 100));
    }
    ::close(fds[0]);
    ::close(fds[1]);
}

// Regression: a write on a closed session returned 0 and left errno as it
// was, so a caller could read a stale EAGAIN and wait for room forever.
TEST_F(SslSessionTest, ClosedSessionsReadZeroAndWriteWithErrno) {
    ASSERT_TRUE(ca_.IssueServer(certs(), 14));
    ASSERT_EQ(ssl_start_server(), 1);
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    ServerConn server(fds[0]);
    ASSERT_TRUE(server.ok());
    {
        TestClient client(fds[1], ca_.ca_cert());
        auto sent =
            std::async(std::launch::async, [&] { return client.Connect() && client.Send(BindPdu(1)); });
        EXPECT_EQ(server.NextPdu(), 1);
        ASSERT_TRUE(sent.get());
        client.Close();
    }
    ::close(fds[1]);
    char buf[16];
    errno = EAGAIN;
    int n = 0;
    for (int i = 0; i < 10 && (n = ssl_read(server.session(), buf, sizeof buf)) < 0 && errno == EAGAIN; ++i) {
    }
    EXPECT_EQ(n, 0);
    EXPECT_EQ(errno, 0);
    for (int i = 0; i < 3; ++i) {
        errno = EAGAIN;
        n = ssl_write(server.session(), "abc", 3);
        if (n < 1) break;
    }
    EXPECT_LT(n, 1);
    EXPECT_NE(errno, EAGAIN);
    EXPECT_NE(errno, 0);
    ::close(fds[0]);
}

// Client credentials (not used by the server itself) verify the server
// against the authorities of the "ROOT" store, and refuse to start without them.
TEST_F(SslSessionTest, ClientSessionsVerifyTheServerAgainstTheRootStore) {
    ASSERT_TRUE(ca_.IssueServer(certs(), 18));
    std::filesystem::path ca_copy = root_.path() / "ca-copy.crt";
    std::filesystem::rename(certs() / "ca.crt", ca_copy);
    EXPECT_EQ(ssl_start_default(), 0) << "no authorities, no client";
    std::filesystem::copy_file(ca_copy, certs() / "ca.crt");
    ASSERT_EQ(ssl_start_default(), 1);

    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    ASSERT_EQ(SSL_CTX_use_certificate_chain_file(ctx, (certs() / "server.crt").c_str()), 1);
    ASSERT_EQ(SSL_CTX_use_PrivateKey_file(ctx, (certs() / "server.key").c_str(), SSL_FILETYPE_PEM), 1);
    SSL* peer = SSL_new(ctx);
    SSL_set_fd(peer, fds[1]);
    auto served = std::async(std::launch::async, [&] {
        char buf[4];
        if (SSL_accept(peer) != 1 || SSL_read(peer, buf, 4) != 4) return false;
        return SSL_write(peer, "pong", 4) == 4;
    });
    int fd = fds[0];
    SslSession* s = ssl_session_create(&fd, 0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(ssl_write(s, "ping", 4), 4);
    char buf[8] = {};
    int n = 0;
    for (int i = 0; i < 5 && (n = ssl_read(s, buf, 4)) < 0 && errno == EAGAIN; ++i) {
    }
    EXPECT_EQ(n, 4);
    EXPECT_EQ(std::string(buf, 4), "pong");
    EXPECT_TRUE(served.get());
    ssl_session_destroy(&s);
    SSL_free(peer);
    SSL_CTX_free(ctx);
    ::close(fds[0]);
    ::close(fds[1]);
}

// Regression: a failed start stayed counted, so the start after the
// certificates arrived answered at once, without credentials.
TEST_F(SslSessionTest, StartWithoutCertificatesFailsAndTheNextStartWorks) {
    EXPECT_EQ(ssl_start_server(), 0);
    EXPECT_FALSE(QXSSLIsStarted());
    ASSERT_TRUE(ca_.IssueServer(certs(), 15));
    ASSERT_EQ(ssl_start_server(), 1);
    EXPECT_EQ(Exchange(), 15);
}

TEST_F(SslSessionTest, KeyThatDoesNotMatchTheCertificateFailsTheStart) {
    ASSERT_TRUE(ca_.IssueServer(certs(), 16));
    std::filesystem::path other = root_.path() / "other";
    ASSERT_TRUE(ca_.IssueServer(other, 17));
    std::filesystem::copy_file(other / "server.key", certs() / "server.key",
                               std::filesystem::copy_options::overwrite_existing);
    EXPECT_EQ(ssl_start_server(), 0);
    EXPECT_FALSE(QXSSLIsStarted());
}

// The daemon's refresh: forced on request (it takes the request itself), or
// the daily check, which reloads only what changed.
TEST_F(SslSessionTest, RefreshPicksUpNewFilesAndOldSessionsGoOn) {
    ASSERT_TRUE(ca_.IssueServer(certs(), 21));
    ASSERT_EQ(ssl_start_server(), 1);

    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    ServerConn old_conn(fds[0]);
    ASSERT_TRUE(old_conn.ok());
    TestClient old_client(fds[1], ca_.ca_cert());
    auto connected =
        std::async(std::launch::async, [&] { return old_client.Connect() && old_client.Send(BindPdu(1)); });
    ASSERT_EQ(old_conn.NextPdu(), 1);
    ASSERT_TRUE(connected.get());
    EXPECT_EQ(old_client.PeerSerial(), 21);

    EXPECT_EQ(ssl_reinit(0), 1);
    EXPECT_EQ(broadcasts_, 0) << "the daily check without changes announces nothing";
    ASSERT_TRUE(ca_.IssueServer(certs(), 22));
    EXPECT_EQ(ssl_reinit(1), 1);
    EXPECT_EQ(Exchange(), 22);
    EXPECT_EQ(broadcasts_, 1) << "changed certificates are announced once";
    ASSERT_TRUE(ca_.IssueServer(certs(), 23));
    EXPECT_EQ(ssl_reinit(0), 1);
    EXPECT_EQ(Exchange(), 23) << "the daily check reloads what changed";
    EXPECT_EQ(broadcasts_, 2);
    EXPECT_EQ(ssl_reinit(0), 1);
    EXPECT_EQ(broadcasts_, 2);

    // The session made before every refresh still works.
    EXPECT_EQ(old_conn.Answer(1), 0);
    EXPECT_EQ(old_client.Receive(kAnswerBytes).size(), kAnswerBytes);
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST_F(SslSessionTest, RefreshAskedForInThisProcessReloadsWithoutAnnouncing) {
    ASSERT_TRUE(ca_.IssueServer(certs(), 31));
    ASSERT_EQ(ssl_start_server(), 1);
    ASSERT_TRUE(ca_.IssueServer(certs(), 32));
    requested_ = 1;  // arrives while the daemon is already on its way to the lock
    EXPECT_EQ(ssl_reinit(0), 1);
    EXPECT_EQ(requested_, 0) << "the lock took the request";
    EXPECT_EQ(Exchange(), 32);
    EXPECT_EQ(broadcasts_, 0);
}

TEST_F(SslSessionTest, RefreshWithBrokenFilesFailsAndKeepsTheCredentialsInForce) {
    ASSERT_TRUE(ca_.IssueServer(certs(), 41));
    ASSERT_EQ(ssl_start_server(), 1);
    std::ofstream(certs() / "server.crt", std::ios::trunc) << "not a certificate\n";
    EXPECT_EQ(ssl_reinit(1), 0) << "the daemon then disables SSL";
    std::filesystem::remove(certs() / "server.key");
    EXPECT_EQ(ssl_reinit(1), 0) << "a missing key fails the manager";
    EXPECT_EQ(Exchange(), 41);
}

}  // namespace
