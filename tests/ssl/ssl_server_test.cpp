// LDAP over SSL against the real qxdirsrv in a fresh root
// with an authority of the test's own: openssl s_client and ldapsearch on the
// SSL port (chosen with "SSLPort"), a refresh by control code 174 that picks
// up new certificate files, and an SSL start-up that failed for want of
// certificates and succeeds at the reload after they came.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "directory/protocol/ssl/ssl_test_util.h"
#include "platform/text/text.h"
#include "platform/win/registry.h"
#include "tests/service/process_runner.h"
#include "tests/support/loopback_port.h"

namespace {

using qx::test::ChildProcess;
using qx::test::ReadFile;
using qx::test::RunCommand;

constexpr int kStartMs = 10000;
constexpr int kStopMs = 20000;
const std::string kBin = std::string(QX_BINARY_DIR) + "/bin";
constexpr char16_t kServerKey[] = u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Dravik\\KTRZ\\QXDIRSRV";
constexpr char16_t kConfKey[] = u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Dravik\\KTRZ\\QXLDAPCONF";

bool Accepts(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

bool WaitUntilAccepts(int port, int timeout_ms) {
    for (int waited = 0; waited < timeout_ms; waited += 50) {
        if (Accepts(port)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

class SslServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/qxssl-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        ASSERT_EQ(RunCommand("QX_BIN=" + kBin + " " + std::string(QX_SOURCE_DIR) +
                             "/scripts/init-root --force " + root_ + " >/dev/null"),
                  0);
        ::setenv("QX_ROOT", root_.c_str(), 1);
        ca_ = std::make_unique<qx::ssltest::TestCa>(root_ + "/test-ca");
        ASSERT_TRUE(ca_->ok());
        ssl_port_ = qx::testing::FreeLoopbackPort();
        plain_port_ = qx::testing::FreeLoopbackPort();
        ASSERT_GT(ssl_port_, 0);
        ASSERT_TRUE(
            qx::reg::SetString(kServerKey, u"SSLPort", qx::text::FromUtf8(std::to_string(ssl_port_))).ok());
        ASSERT_TRUE(qx::reg::SetDword(kConfKey, u"SslEnabled", 1).ok());
        output_ = root_ + "/log/qxdirsrv.out";
    }
    void TearDown() override {
        if (server_) {
            server_->Signal(SIGTERM);
            int status = 0;
            EXPECT_TRUE(server_->WaitExit(kStopMs, &status));
            server_.reset();
        }
        ::unsetenv("QX_ROOT");
        std::error_code ec;
        if (!HasFailure()) std::filesystem::remove_all(root_, ec);
    }

    std::string certs() const { return root_ + "/etc/certs"; }

    // Service mode, which takes control codes through its control socket; its
    // plain port comes from "LdapPort".
    void StartService() {
        ASSERT_TRUE(
            qx::reg::SetString(kServerKey, u"LdapPort", qx::text::FromUtf8(std::to_string(plain_port_)))
                .ok());
        server_ = ChildProcess::Start(
            {kBin + "/qxdirsrv"},
            {"QX_ROOT=" + root_, "QX_LIB_DIR=" + std::string(QX_BINARY_DIR) + "/lib", "NOTIFY_SOCKET="},
            output_);
        ASSERT_NE(server_, nullptr);
    }
    void StartConsole() {
        server_ = ChildProcess::Start(
            {kBin + "/qxdirsrv", "-d", "1", "-p", std::to_string(plain_port_)},
            {"QX_ROOT=" + root_, "QX_LIB_DIR=" + std::string(QX_BINARY_DIR) + "/lib"}, output_);
        ASSERT_NE(server_, nullptr);
    }

    // The serial number (hex) of the certificate the SSL port presents, as
    // openssl s_client sees it when it trusts the test authority; "" on failure.
    std::string PresentedSerial() {
        std::string out = root_ + "/s_client.out";
        int rc =
            RunCommand("echo | timeout 10 openssl s_client -connect 127.0.0.1:" + std::to_string(ssl_port_) +
                       " -CAfile " + ca_->ca_cert().string() +
                       " -verify_return_error 2>/dev/null | openssl x509 "
                       "-noout -serial >" +
                       out + " 2>&1");
        std::string text = ReadFile(out);
        if (rc != 0 || text.rfind("serial=", 0) != 0) return "";
        return text.substr(7, text.find('\n') - 7);
    }

    int Control(const std::string& code) {
        return RunCommand(kBin + "/qxsvcctl --root " + root_ + " --timeout 10 QXDirSrv " + code + " >>" +
                          root_ + "/log/qxsvcctl.out 2>&1");
    }

    std::string root_, output_;
    std::unique_ptr<qx::ssltest::TestCa> ca_;
    int ssl_port_ = -1, plain_port_ = -1;
    std::unique_ptr<ChildProcess> server_;
};

TEST_F(SslServerTest, OpensslAndLdapsearchWorkOnTheSslPort) {
    ASSERT_TRUE(ca_->IssueServer(certs(), 0x21));
    StartConsole();
    ASSERT_TRUE(WaitUntilAccepts(ssl_port_, kStartMs)) << ReadFile(output_);
    EXPECT_EQ(PresentedSerial(), "21");

    std::string out = root_ + "/ldapsearch.out";
    std::string search = "timeout 20 ldapsearch -x -P 2 -H ldaps://127.0.0.1:" + std::to_string(ssl_port_) +
                         " -s base -b cn=monitor >" + out + " 2>&1";
    ASSERT_EQ(RunCommand("LDAPTLS_CACERT=" + ca_->ca_cert().string() + " " + search), 0) << ReadFile(out);
    EXPECT_NE(ReadFile(out).find("dn: cn=monitor"), std::string::npos) << ReadFile(out);

    // A client that trusts another authority refuses the server.
    qx::ssltest::TestCa stranger(root_ + "/stranger-ca");
    ASSERT_TRUE(stranger.ok());
    EXPECT_NE(RunCommand("LDAPTLS_CACERT=" + stranger.ca_cert().string() + " " + search), 0);
    // Plain LDAP on the SSL port gets no answer: the connection just ends.
    EXPECT_NE(RunCommand("timeout 20 ldapsearch -x -P 2 -H ldap://127.0.0.1:" + std::to_string(ssl_port_) +
                         " -s base -b cn=monitor >/dev/null 2>&1"),
              0);
    // And the server still serves SSL afterwards.
    EXPECT_EQ(PresentedSerial(), "21");
}

// A new root serves SSL at once: init-root wrote a self-signed certificate
// whose key only the service's user may read.
TEST_F(SslServerTest, ANewRootServesItsOwnSelfSignedCertificate) {
    namespace fs = std::filesystem;
    ASSERT_TRUE(fs::exists(certs() + "/server.crt"));
    ASSERT_TRUE(fs::exists(certs() + "/ca.crt"));
    EXPECT_EQ(
        fs::status(certs() + "/server.key").permissions() & (fs::perms::group_all | fs::perms::others_all),
        fs::perms::none);
    StartConsole();
    ASSERT_TRUE(WaitUntilAccepts(ssl_port_, kStartMs)) << ReadFile(output_);
    std::string out = root_ + "/ldapsearch.out";
    EXPECT_EQ(RunCommand("LDAPTLS_CACERT=" + certs() +
                         "/ca.crt timeout 20 ldapsearch -x -P 2 -H ldaps://127.0.0.1:" +
                         std::to_string(ssl_port_) + " -s base -b cn=monitor >" + out + " 2>&1"),
              0)
        << ReadFile(out);
}

// Regression: requests that came in one TLS record with the first sat in the
// session after it was answered, and no socket readiness ever fetched them.
TEST_F(SslServerTest, RequestsInOneRecordAreAllAnswered) {
    ASSERT_TRUE(ca_->IssueServer(certs(), 0x41));
    StartConsole();
    ASSERT_TRUE(WaitUntilAccepts(ssl_port_, kStartMs)) << ReadFile(output_);
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval limit{5, 0};  // a lost answer fails the test instead of hanging it
    ASSERT_EQ(::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit), 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(ssl_port_));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    {
        qx::ssltest::TestClient client(fd, ca_->ca_cert());
        ASSERT_TRUE(client.Connect());
        std::string binds;
        for (char id = 1; id <= 3; ++id)
            binds += std::string("\x30\x0c\x02\x01", 4) + id +
                     std::string("\x60\x07\x02\x01\x02\x04\x00\x80\x00", 9);
        ASSERT_TRUE(client.Send(binds));
        // Each answer: result 0 with the text "anonymous bind", 28 octets.
        std::string answers = client.Receive(3 * 28);
        ASSERT_EQ(answers.size(), 3u * 28) << ReadFile(output_);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(answers[static_cast<std::size_t>(i) * 28 + 4], i + 1);
    }
    ::close(fd);
}

TEST_F(SslServerTest, SslRefreshCodePicksUpNewCertificateFiles) {
    ASSERT_TRUE(ca_->IssueServer(certs(), 0x31));
    StartService();
    ASSERT_TRUE(WaitUntilAccepts(ssl_port_, kStartMs)) << ReadFile(output_);
    EXPECT_EQ(PresentedSerial(), "31");
    ASSERT_TRUE(ca_->IssueServer(certs(), 0x32));
    EXPECT_EQ(PresentedSerial(), "31") << "new files wait for a refresh";
    ASSERT_EQ(Control("ssl-refresh"), 0) << ReadFile(root_ + "/log/qxsvcctl.out");
    std::string serial;
    for (int i = 0; i < 100 && (serial = PresentedSerial()) != "32"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(serial, "32") << ReadFile(output_);

    // Files that cannot be loaded fail the refresh: the server then stops
    // serving SSL rather than go on with what it cannot renew.
    std::filesystem::remove(certs() + "/server.key");
    ASSERT_EQ(Control("ssl-refresh"), 0);
    bool closed = false;
    for (int i = 0; i < 100 && !(closed = !Accepts(ssl_port_)); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(closed) << ReadFile(output_);
}

// Regression: a failed SSL start-up stayed counted as started, so the start
// at the next reload answered at once and no SSL listener could work.
TEST_F(SslServerTest, SslThatFailedToStartStartsAtTheReloadAfterTheCertificatesCame) {
    std::filesystem::remove_all(certs());
    StartService();
    ASSERT_TRUE(WaitUntilAccepts(plain_port_, kStartMs)) << ReadFile(output_);
    EXPECT_FALSE(Accepts(ssl_port_)) << "no certificates, no SSL listener";
    ASSERT_TRUE(ca_->IssueServer(certs(), 0x51));
    ASSERT_EQ(Control("reload"), 0) << ReadFile(root_ + "/log/qxsvcctl.out");
    ASSERT_TRUE(WaitUntilAccepts(ssl_port_, kStartMs)) << ReadFile(output_);
    EXPECT_EQ(PresentedSerial(), "51");
}

// Regression: the first load of the flags leaves "SSL changed" set, so the
// first reload opened the SSL listener a second time; that bind failed and
// switched SSL off although nothing had changed.
TEST_F(SslServerTest, AReloadKeepsTheOpenSslListener) {
    ASSERT_TRUE(ca_->IssueServer(certs(), 0x61));
    StartService();
    ASSERT_TRUE(WaitUntilAccepts(ssl_port_, kStartMs)) << ReadFile(output_);
    ASSERT_EQ(Control("reload"), 0) << ReadFile(root_ + "/log/qxsvcctl.out");
    // The daemon applies the reload at once (its wait is woken); give it two
    // seconds to close the listener, which it must not.
    bool open = true;
    for (int i = 0; i < 20 && (open = Accepts(ssl_port_)); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(open) << ReadFile(output_);
    EXPECT_EQ(PresentedSerial(), "61");
}

}  // namespace
