// The wire connection against a hostile directory server on loopback: more
// entries than the search asked for, an entry or an answer past the client's
// byte limits, and a PDU whose announced length never arrives. The client
// answers each with a status within its time-out, holds no more than its
// limits, and drops the connection with the rest of the answer.
#include "directory/client/ldap_wire.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "directory/client/ldap_client.h"
#include "directory/client/ldap_client_connection.h"

namespace {

// BER of the few PDUs the server sends, definite lengths only.
std::string Tlv(unsigned char tag, const std::string& content) {
    std::string out(1, static_cast<char>(tag));
    std::size_t n = content.size();
    if (n < 0x80) {
        out += static_cast<char>(n);
    } else {
        out += static_cast<char>(0x84);
        for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((n >> shift) & 0xFF);
    }
    return out + content;
}
std::string Int(unsigned char tag, int v) {
    return Tlv(tag, std::string(1, static_cast<char>(v)));  // 0 to 127 here
}
std::string Str(const std::string& s) {
    return Tlv(0x04, s);
}
std::string Message(int id, const std::string& op) {
    return Tlv(0x30, Int(0x02, id) + op);
}
std::string Result(unsigned char tag, int code) {
    return Tlv(tag, Int(0x0A, code) + Str("") + Str(""));
}
std::string Entry(int id, int n, std::size_t value_bytes = 4) {
    std::string key = std::to_string(1000 + n);
    std::string attrs = Tlv(0x30, Str("locationid") + Tlv(0x31, Str(key)));
    attrs += Tlv(0x30, Str("mbxpfx") + Tlv(0x31, Str(std::string(value_bytes, 'x'))));
    return Message(id, Tlv(0x64, Str("locationid=" + key + ",o=quorvane") + Tlv(0x30, attrs)));
}
// The head of a search entry PDU of id 2 that announces "length" content bytes.
std::string AnnouncedHead(std::uint32_t length) {
    std::string head = "\x30\x84";
    for (int shift = 24; shift >= 0; shift -= 8) head += static_cast<char>((length >> shift) & 0xFF);
    return head + Int(0x02, 2) + "\x64";
}

constexpr auto kHoldLimit =
    std::chrono::seconds(60);  // the server's own bound: never reached by a sound client

// A directory server played by the test, for one connection after another:
// it answers the bind, reads the search and sends that connection's answer,
// then holds the connection until the client closes it (at most kHoldLimit).
class HostileServer {
  public:
    explicit HostileServer(std::vector<std::string> answers) : answers_(std::move(answers)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(::listen(listener_, 1), 0);
        EXPECT_EQ(::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len), 0);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~HostileServer() {
        if (thread_.joinable()) thread_.join();
        ::close(listener_);
    }
    int port() const { return port_; }
    // Waits for the connections to end; true when the client closed each
    // before the server gave up holding it.
    bool ClientClosed() {
        if (thread_.joinable()) thread_.join();
        return client_closed_;
    }

  private:
    // Reads one request PDU (short definite lengths only: the client's bind and search).
    bool ReadRequest(int c) {
        unsigned char head[2];
        if (::recv(c, head, 2, MSG_WAITALL) != 2) return false;
        std::size_t len = head[1];
        if (head[1] & 0x80) {
            unsigned char bytes[4];
            std::size_t n = head[1] & 0x7F;
            if (n > 4 || ::recv(c, bytes, n, MSG_WAITALL) != static_cast<ssize_t>(n)) return false;
            len = 0;
            for (std::size_t i = 0; i < n; ++i) len = (len << 8) | bytes[i];
        }
        std::string body(len, '\0');
        return ::recv(c, body.data(), len, MSG_WAITALL) == static_cast<ssize_t>(len);
    }
    void SendAll(int c, const std::string& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::send(c, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return;  // the client closed: what is left is not taken
            done += static_cast<std::size_t>(n);
        }
    }
    void Serve() {
        bool all_closed = true;
        for (const std::string& answer : answers_) {
            pollfd p{listener_, POLLIN, 0};
            if (::poll(&p, 1, 5000) != 1) break;  // no further connection came
            all_closed = ServeOne(answer) && all_closed;
        }
        client_closed_ = all_closed;
    }
    bool ServeOne(const std::string& answer) {
        int c = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) return false;
        if (ReadRequest(c)) SendAll(c, Message(1, Result(0x61, 0)));
        if (ReadRequest(c)) SendAll(c, answer);
        // Hold until the client closes (an unbind may come first).
        const auto until = std::chrono::steady_clock::now() + kHoldLimit;
        char sink[4096];
        bool closed = false;
        while (!closed && std::chrono::steady_clock::now() < until) {
            pollfd p{c, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            closed = ::recv(c, sink, sizeof sink, 0) <= 0;
        }
        ::close(c);
        return closed;
    }

    std::vector<std::string> answers_;
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::atomic<bool> client_closed_{false};
};

struct Case {
    const char* name;
    std::string answer;  // what the server sends for the search (id 2)
    std::uint32_t status;
    std::size_t entries;
    bool kept;  // the connection goes back to the pool
};

std::string Entries(int from, int count, std::size_t value_bytes = 4) {
    std::string out;
    for (int i = from; i < from + count; ++i) out += Entry(2, i, value_bytes);
    return out;
}

class HostileDirectory : public ::testing::Test {
  protected:
    void TearDown() override {
        LDAPClientDrainPool();
        SetLDAPClientConnector({});
    }
    // New clients connect to "server" under "limits".
    static void PointClientsAt(const HostileServer& server, const LDAPClientLimits& limits = {}) {
        LDAPClientSettings settings;
        settings.port = server.port();
        settings.suffix = "o=quorvane";
        settings.limits = limits;
        SetLDAPClientConnector([settings](std::unique_ptr<LDAPClientConnection>* connection) {
            return ConnectWire(settings, connection);
        });
    }
    // Searches the server of "c" with a size limit of 200 under "limits".
    void Run(const Case& c, const LDAPClientLimits& limits) {
        SCOPED_TRACE(c.name);
        HostileServer server({c.answer});
        PointClientsAt(server, limits);
        {
            CLDAPClient client;
            ASSERT_EQ(client.Connect(), 0u);
            client.SetSearchRetLimit(200);
            CLDAPClientResult r;
            const char16_t* attrs[] = {u"locationid", u"mbxpfx", nullptr};
            EXPECT_EQ(client.Search(nullptr, u"(objectclass=NETWLOCATION)", attrs, &r), c.status);
            std::uint32_t count = 99;
            r.GetEntrycount(&count);
            EXPECT_EQ(count, c.entries);
            if (count > 0) {  // the first entries, as sent
                char16_t key[16];
                ASSERT_EQ(r.GetValue(u"locationid", key, 16), 0u);
                EXPECT_EQ(std::u16string(key), u"1000");
            }
            client.Disconnect();
        }
        EXPECT_EQ(LDAPClientPooledConnections(), c.kept ? 1u : 0u);
        LDAPClientDrainPool();
        EXPECT_TRUE(server.ClientClosed()) << "the client left the rest of the answer";
    }
};

TEST_F(HostileDirectory, TheSizeLimitHoldsWhateverTheServerSends) {
    const Case cases[] = {
        {"300 entries for a limit of 200", Entries(0, 300) + Message(2, Result(0x65, 0)),
         kLDAPClientSizeLimit, 200, false},
        {"201 entries and a size-limit result", Entries(0, 201) + Message(2, Result(0x65, 4)),
         kLDAPClientSizeLimit, 200, false},
        {"200 entries and a size-limit result", Entries(0, 200) + Message(2, Result(0x65, 4)),
         kLDAPClientSizeLimit, 200, true},
        {"199 entries, done", Entries(0, 199) + Message(2, Result(0x65, 0)), 0, 199, true},
    };
    for (const Case& c : cases) Run(c, {});
}

TEST_F(HostileDirectory, AnEntryOrAnAnswerPastTheByteLimitsFailsTheSearch) {
    LDAPClientLimits limits;
    limits.max_entry_bytes = 64 << 10;
    limits.max_answer_bytes = 256 << 10;
    const Case cases[] = {
        {"an entry of 32 MiB announced and sent", AnnouncedHead(32u << 20) + std::string(1u << 20, 'x'),
         kLDAPClientFailed, 0, false},
        {"an entry just past the entry limit", Entries(0, 3) + Entry(2, 3, 64 << 10), kLDAPClientFailed, 0,
         false},
        {"entries within the entry limit, past the answer limit", Entries(0, 20, 20 << 10), kLDAPClientFailed,
         0, false},
        {"entries within both", Entries(0, 10, 20 << 10) + Message(2, Result(0x65, 0)), 0, 10, true},
    };
    for (const Case& c : cases) Run(c, limits);
}

// The connection left with an unread answer is not used again: the next
// search of the same client (the next page of a paged read) goes to a new one.
TEST_F(HostileDirectory, TheSearchAfterACutAnswerTakesANewConnection) {
    HostileServer server(
        {Entries(0, 300) + Message(2, Result(0x65, 0)), Entries(200, 5) + Message(2, Result(0x65, 0))});
    PointClientsAt(server);
    {
        CLDAPClient client;
        ASSERT_EQ(client.Connect(), 0u);
        client.SetSearchRetLimit(200);
        CLDAPClientResult r;
        EXPECT_EQ(client.Search(nullptr, u"(objectclass=NETWLOCATION)", nullptr, &r), kLDAPClientSizeLimit);
        EXPECT_EQ(client.Search(nullptr, u"(&(objectclass=NETWLOCATION)(locationid>=1199 ))", nullptr, &r),
                  0u);
        std::uint32_t count = 0;
        r.GetEntrycount(&count);
        EXPECT_EQ(count, 5u);
        char16_t key[16];
        ASSERT_EQ(r.GetValue(u"locationid", key, 16), 0u);
        EXPECT_EQ(std::u16string(key), u"1200");
    }
    LDAPClientDrainPool();
    EXPECT_TRUE(server.ClientClosed());
}

// A server that announces a long PDU and sends no more: the client gives up
// after its time-out, having taken only what came.
TEST_F(HostileDirectory, ALengthThatNeverArrivesEndsWithTheTimeOut) {
    LDAPClientLimits limits;
    limits.timeout_seconds = 1;
    const Case cases[] = {
        {"an entry of 3 MiB announced, 100 bytes sent", AnnouncedHead(3u << 20) + std::string(100, 'x'),
         kLDAPClientFailed, 0, false},
        {"two entries, then half a head", Entries(0, 2) + "\x30\x84\x00", kLDAPClientFailed, 0, false},
    };
    for (const Case& c : cases) Run(c, limits);
}

}  // namespace
