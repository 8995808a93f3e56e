// A real LDAP client against the codec: ldapsearch (a separate process) binds
// with LDAP version 2 and searches; the test plays the server with nothing but
// ber_get_next, ber_scanf, ber_printf and ber_flush, and ldapsearch must print
// the entry it was sent.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "directory/protocol/ber/ber.h"

namespace {

constexpr int kWaitMs = 10000;  // every wait for the client is bounded

class ClientSession {
  public:
    ~ClientSession() {
        if (conn_.sb_sd >= 0) ::close(conn_.sb_sd);
        if (listener_ >= 0) ::close(listener_);
        qx::ber::FreeConnHead(&conn_);
    }

    // Listens on an ephemeral loopback port. Returns the port, or 0.
    int Listen() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return 0;
        if (::listen(listener_, 1) != 0) return 0;
        socklen_t len = sizeof addr;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
        return ntohs(addr.sin_port);
    }

    bool Accept() {
        pollfd p{listener_, POLLIN, 0};
        if (::poll(&p, 1, kWaitMs) != 1) return false;
        int sd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (sd < 0) return false;
        timeval tv{kWaitMs / 1000, 0};
        ::setsockopt(sd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        qx::ber::InitConnHead(&conn_, sd);
        return true;
    }

    // Reads one LDAPMessage. OUT: *id, *op (its protocolOp tag). The element is
    // left positioned at the operation; the caller frees it.
    BerElement* Next(ber_int_t* id, ber_tag_t* op) {
        BerElement* ber = ber_alloc();
        ber_len_t len = 0;
        if (ber_get_next(&conn_, &len, ber) != LBER_SEQUENCE || ber_get_int(ber, id) != LBER_INTEGER) {
            ber_free(ber, 1);
            return nullptr;
        }
        *op = ber_peek_tag(ber, &len);
        return ber;
    }

    bool Send(BerElement* ber) { return ber_flush(&conn_, ber, 1) == 0; }

  private:
    int listener_ = -1;
    SdConnHead conn_{-1, nullptr, {}, 0, 0, 0, nullptr, nullptr, nullptr};
};

// The client process; reaped on every path. Declared before the session, so
// the session's socket closes first and the client ends at once.
struct ClientProcess {
    FILE* pipe = nullptr;
    ~ClientProcess() {
        if (pipe != nullptr) ::pclose(pipe);
    }
};

TEST(BerRealClient, LdapsearchBindsSearchesAndPrintsOurEntry) {
    if (::access("/usr/bin/ldapsearch", X_OK) != 0) GTEST_SKIP() << "ldap-utils not installed";
    ClientProcess process;
    ClientSession server;
    int port = server.Listen();
    ASSERT_NE(port, 0);
    std::string cmd =
        "timeout 20 /usr/bin/ldapsearch -LLL -x -P 2 -o nettimeout=10 -H ldap://127.0.0.1:" +
        std::to_string(port) +
        " -D cn=admin,o=example -w secret -b o=example '(&(cn=bob)(objectClass=*))' cn mail 2>&1";
    process.pipe = ::popen(cmd.c_str(), "r");
    ASSERT_NE(process.pipe, nullptr);
    ASSERT_TRUE(server.Accept()) << "ldapsearch did not connect";

    // Bind, version 2: "{iato}" as the bind decoder reads it.
    ber_int_t id = 0, version = 0;
    ber_tag_t op = 0, method = 0;
    BerElement* req = server.Next(&id, &op);
    ASSERT_NE(req, nullptr);
    EXPECT_EQ(op, 0x60u);
    char* dn = nullptr;
    berval cred{0, nullptr};
    ASSERT_NE(ber_scanf(req, "{iato}", &version, &dn, &method, &cred), LBER_ERROR);
    EXPECT_EQ(version, 2);
    EXPECT_STREQ(dn, "cn=admin,o=example");
    EXPECT_EQ(method, 0x80u);
    EXPECT_STREQ(cred.bv_val, "secret");
    ber_memfree(dn);
    ber_memfree(cred.bv_val);
    ber_free(req, 1);
    BerElement* res = der_alloc();
    ASSERT_NE(ber_printf(res, "{it{ess}}", id, (ber_tag_t)0x61, 0, "", ""), -1);
    ASSERT_TRUE(server.Send(res));

    // Search: base, scope, the filter's terms, the attributes.
    req = server.Next(&id, &op);
    ASSERT_NE(req, nullptr);
    EXPECT_EQ(op, 0x63u);
    char* base = nullptr;
    ber_int_t scope = -1, deref, size, time, types;
    ASSERT_NE(ber_scanf(req, "{aiiiib", &base, &scope, &deref, &size, &time, &types), LBER_ERROR);
    EXPECT_STREQ(base, "o=example");
    EXPECT_EQ(scope, 2);
    ber_len_t len = 0;
    char* last = nullptr;
    std::vector<ber_tag_t> terms;
    EXPECT_EQ(ber_peek_tag(req, &len), 0xA0u);
    for (ber_tag_t t = ber_first_element(req, &len, &last); t != LBER_DEFAULT;
         t = ber_next_element(req, &len, last)) {
        terms.push_back(t);
        ber_scanf(req, "x");
    }
    EXPECT_EQ(terms, (std::vector<ber_tag_t>{0xA3, 0x87}));
    char** attrs = nullptr;
    ASSERT_NE(ber_scanf(req, "{v}}", &attrs), LBER_ERROR);
    ASSERT_NE(attrs, nullptr);
    EXPECT_STREQ(attrs[0], "cn");
    EXPECT_STREQ(attrs[1], "mail");
    for (char** a = attrs; *a; ++a) ber_memfree(*a);
    ber_memfree(attrs);
    ber_memfree(base);
    ber_free(req, 1);

    res = der_alloc();
    ASSERT_NE(ber_printf(res, "{it{s{", id, (ber_tag_t)0x64, "cn=bob,o=example"), -1);
    ASSERT_NE(ber_printf(res, "{s[o]}", "cn", "bob", (ber_len_t)3), -1);
    ASSERT_NE(ber_printf(res, "{s[oo]}}}}", "mail", "bob@example.com", (ber_len_t)15, "b@x", (ber_len_t)3),
              -1);
    ASSERT_TRUE(server.Send(res));
    res = der_alloc();
    ASSERT_NE(ber_printf(res, "{it{ess}}", id, (ber_tag_t)0x65, 0, "", ""), -1);
    ASSERT_TRUE(server.Send(res));

    // Unbind ends the session.
    req = server.Next(&id, &op);
    if (req != nullptr) {
        EXPECT_EQ(op, 0x42u);
        ber_free(req, 1);
    }

    std::string out;
    char buf[1024];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, process.pipe)) > 0) out.append(buf, n);
    int status = ::pclose(process.pipe);
    process.pipe = nullptr;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    EXPECT_NE(out.find("dn: cn=bob,o=example"), std::string::npos) << out;
    EXPECT_NE(out.find("cn: bob"), std::string::npos) << out;
    EXPECT_NE(out.find("mail: bob@example.com"), std::string::npos) << out;
    EXPECT_NE(out.find("mail: b@x"), std::string::npos) << out;
}

}  // namespace
