// The layer's own rules, against the scripted plug-in: use count and rollback,
// option and length conventions, refresh without changes, faults of the
// plug-in, and a shutdown while sessions live.
#include "directory/protocol/ssl/ssl_layer.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "directory/protocol/ssl/ssl_fake_module.h"
#include "directory/protocol/ssl/ssl_setup.h"
#include "directory/protocol/ssl/ssl_test_util.h"
#include "tests/support/temp_root.h"

namespace {

using qx::ssltest::StopLayer;

// One scripted library plays both roles here, the plug-in and the certificate manager. Each test
// sets faults and results in its control record before a call and reads the counters back
// afterwards, so a test can tell what reached the library from what the layer answered by itself.
class SslLayerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        qx::ssltest::UseBuildLibraries();
        // The fixture keeps its own handle on the library for the whole test. Loading the same
        // file again shares the one copy in the process, so the layer and the test see one control
        // record, and the counters can still be read after the last shutdown has released the
        // layer's libraries.
        handle_ = dlopen(QX_BINARY_DIR "/lib/libqxssl_fake.so", RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle_, nullptr) << dlerror();
        auto fn = reinterpret_cast<SslFakeControl* (*)()>(dlsym(handle_, "qxssl_fake_control"));
        ASSERT_NE(fn, nullptr);
        fake_ = fn();
        *fake_ = SslFakeControl{};
        // New names count only from the next start, so they are set while the layer is stopped.
        QXSSLSetLibraryNames("qxssl_fake", "qxssl_fake");
        ssl_set_host_resolver(qx::ssltest::TestHost);
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0);
    }
    // The layer stops first, while the sockets and the library it may still use are there; the
    // handle goes last because "fake_" points into that library. This also runs after a failed
    // assertion in SetUp, hence the check for a null handle.
    void TearDown() override {
        StopLayer();
        ::close(fds_[0]);
        ::close(fds_[1]);
        if (handle_ != nullptr) dlclose(handle_);
    }

    qx::testing::TempRoot root_;
    void* handle_ = nullptr;
    SslFakeControl* fake_ = nullptr;
    int fds_[2] = {-1, -1};
};

// The use count goes 1, 2, 1, 0 through this test. Credentials are made on the way from 0 to 1 and
// deleted on the way back to 0, and a shutdown beyond that answers -1.
TEST_F(SslLayerTest, SecondStartOnlyCountsAndFirstShutdownOnlyUncounts) {
    ASSERT_EQ(ssl_start_server(), 1);
    EXPECT_EQ(fake_->created, 1);
    EXPECT_EQ(fake_->certif_runs, 1);
    ASSERT_EQ(ssl_start_server(), 1);
    EXPECT_EQ(fake_->created, 1) << "a shared start makes no second credentials";
    ssl_shutdown();
    EXPECT_TRUE(QXSSLIsStarted());
    EXPECT_EQ(fake_->deleted, 0);
    ssl_shutdown();
    EXPECT_FALSE(QXSSLIsStarted());
    EXPECT_EQ(fake_->deleted, 1);
    EXPECT_EQ(QXSSLShutdown(), -1);
}

// Regression: a failed start stayed counted as started, so the next start
// answered at once and the server ran without credentials.
TEST_F(SslLayerTest, FailedStartIsRolledBackAndTheNextStartRunsInFull) {
    // The two cases fail at different steps: the first when the credentials are initialised, the
    // second in the certificate manager, where a result below 0 is a hard failure.
    struct Case {
        const char* name;
        void (*arrange)(SslFakeControl*);
    } cases[] = {
        {"credentials fail", [](SslFakeControl* c) { c->init_fails = true; }},
        {"manager fails hard", [](SslFakeControl* c) { c->certif_result = -1; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        *fake_ = SslFakeControl{};
        c.arrange(fake_);
        EXPECT_EQ(ssl_start_server(), 0);
        EXPECT_FALSE(QXSSLIsStarted());
        EXPECT_EQ(QXSSLCredentials(1), nullptr);
        EXPECT_EQ(QXSSLShutdown(), -1) << "nothing stays counted";
        *fake_ = SslFakeControl{};
        ASSERT_EQ(ssl_start_server(), 1);
        // The record was cleared just before this start, so 1 shows that the start itself
        // initialised credentials instead of joining a layer still counted as started.
        EXPECT_EQ(fake_->initialized, 1);
        EXPECT_NE(QXSSLCredentials(1), nullptr);
        ssl_shutdown();
        EXPECT_FALSE(QXSSLIsStarted());
    }
}

TEST_F(SslLayerTest, StartupResultsByMode) {
    SslIdentity* id = SslIdentityCreate("cn=h", 2, "MY", nullptr, nullptr);
    EXPECT_EQ(QXSSLStartup(0, id, nullptr), -1);
    EXPECT_EQ(QXSSLStartup(kSslModeStarted | kSslModeServer, nullptr, nullptr), -2);
    EXPECT_FALSE(QXSSLIsStarted());
    fake_->certif_result = -4;
    // The manager's own number is not passed on: -4 from it becomes -3, so it cannot be mistaken
    // for the -4 that stands for failed server credentials.
    EXPECT_EQ(QXSSLStartup(kSslModeStarted | kSslModeServer, id, nullptr), -3);
    fake_->certif_result = 0;
    fake_->init_fails = true;
    EXPECT_EQ(QXSSLStartup(kSslModeStarted | kSslModeClient, id, nullptr), -5);
    fake_->init_fails = false;
    EXPECT_EQ(QXSSLStartup(kSslModeStarted, nullptr, nullptr), 0)
        << "started without credentials needs no identity";
    EXPECT_TRUE(QXSSLIsStarted());
    EXPECT_EQ(QXSSLShutdown(), 0);
    EXPECT_FALSE(QXSSLIsStarted());
    SslIdentityFree(id);
}

TEST_F(SslLayerTest, IdentitiesOfTheHostAndTheirLock) {
    ASSERT_EQ(ssl_start_server(), 1);
    const SslIdentity* server = ssl_server_identity();
    ASSERT_NE(server, nullptr);
    EXPECT_STREQ(server->subject, "cn=testhost.example");
    EXPECT_STREQ(server->name, "testhost.example");
    EXPECT_STREQ(server->store_name, "MY");
    EXPECT_EQ(server->store_location, 2);
    ASSERT_NE(server->issuer, nullptr);
    EXPECT_STREQ(server->issuer->subject, "cn=testhost.example.authority");
    EXPECT_STREQ(server->issuer->store_name, "ROOT");
    EXPECT_NE(server->host_lock, nullptr);
    EXPECT_STREQ(ssl_lock_name(), "QXCERTIF-LOCK-testhost.example");
    const SslIdentity* copy = QXSSLGetIdentity();
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, server);
    // The names are compared as offsets because each record has its own subject text. For
    // "cn=testhost.example" the offset is 3 in both; a name pointer copied as it stands would
    // still point into the other record's text.
    EXPECT_EQ(copy->name - copy->subject, server->name - server->subject);
    EXPECT_EQ(copy->host_lock, server->host_lock);
}

TEST_F(SslLayerTest, UnknownHostGivesEmptySubjectsAndTheBareLockName) {
    ssl_set_host_resolver(qx::ssltest::UnknownHost);
    ASSERT_EQ(ssl_start_server(), 1);
    EXPECT_STREQ(ssl_server_identity()->subject, "");
    EXPECT_STREQ(ssl_server_identity()->name, "");
    EXPECT_STREQ(ssl_server_identity()->issuer->subject, "");
    EXPECT_STREQ(ssl_lock_name(), "QXCERTIF-LOCK-");
    EXPECT_TRUE(std::filesystem::exists(root_.path() / "run" / "QXCERTIF-LOCK-.lock"));
}

TEST_F(SslLayerTest, ReinitWithoutForceOrChangeLeavesTheCredentials) {
    ASSERT_EQ(ssl_start_server(), 1);
    EXPECT_EQ(ssl_reinit(0), 1);
    EXPECT_EQ(fake_->reinitialized, 0);
    EXPECT_EQ(ssl_reinit(1), 1);
    EXPECT_EQ(fake_->reinitialized, 1);
    // Unlike the first unforced call, this one finds changed certificates, which is enough to
    // raise the count from 1 to 2 without force.
    fake_->certif_changed = 1;
    EXPECT_EQ(ssl_reinit(0), 1);
    EXPECT_EQ(fake_->reinitialized, 2);
    fake_->reinit_fails = true;
    EXPECT_EQ(ssl_reinit(1), 0);
    EXPECT_EQ(QXSSLReinit(QXSSLCredentials(1), 1, nullptr), -3);
    fake_->certif_result = 1;
    EXPECT_EQ(QXSSLReinit(QXSSLCredentials(1), 1, nullptr), -2);
    // Both faults apply here, a failing manager and no credentials. The answer -2 shows that the
    // manager's failure is reported ahead of the missing credentials; -3 appears only once the
    // manager succeeds again.
    EXPECT_EQ(QXSSLReinit(nullptr, 1, nullptr), -2);
    fake_->certif_result = 0;
    EXPECT_EQ(QXSSLReinit(nullptr, 1, nullptr), -3) << "no credentials to refresh";
}

TEST_F(SslLayerTest, SessionsNeedAStartedLayerAndASocket) {
    int fd = fds_[0];
    EXPECT_EQ(ssl_session_create(&fd, 0), nullptr) << "not started";
    ASSERT_EQ(ssl_start_server(), 1);
    int none = -1;
    EXPECT_EQ(QXSSLSessionCreate(&none, 1, nullptr, nullptr), nullptr);
    EXPECT_EQ(QXSSLSessionCreate(nullptr, 1, nullptr, nullptr), nullptr);
    // The server start set up credentials for one side only, so asking for the client side finds
    // none although the layer is started.
    EXPECT_EQ(QXSSLSessionCreate(&fd, 0, nullptr, nullptr), nullptr) << "no client credentials";
    fake_->no_session = true;
    EXPECT_EQ(ssl_session_create(&fd, 0), nullptr);
    fake_->no_session = false;
    // Creating the plug-in session still succeeds here and only its start throws, so the half-made
    // session has to be destroyed on the way out.
    fake_->start_throws = true;
    EXPECT_EQ(ssl_session_create(&fd, 0), nullptr) << "a start that throws gives none";
    EXPECT_EQ(fake_->sessions, 0) << "and destroys what it made";
    fake_->start_throws = false;
    SslSession* s = ssl_session_create(&fd, 0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(fake_->sessions, 1);
    EXPECT_EQ(QXSSLLiveSessions(), 1);
    ssl_session_destroy(&s);
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(fake_->sessions, 0);
    EXPECT_EQ(ssl_session_destroy(&s), 1) << "destroying none is fine";
}

TEST_F(SslLayerTest, ReadLengthsDataArrivalAndOptionLevels) {
    ASSERT_EQ(ssl_start_server(), 1);
    int fd = fds_[0];
    SslSession* s = ssl_session_create(&fd, 0);
    ASSERT_NE(s, nullptr);
    char buf[200];
    // More than any read below asks for, so the length requested decides how much arrives. The
    // one-octet read is widened to 2560: one octet goes to the caller and 2559 stay in the stash.
    // The next read takes 100 of those.
    fake_->read_result = 3000;
    EXPECT_EQ(ssl_read(s, buf, 1), 1);
    EXPECT_EQ(fake_->last_read_length, kSslWidenedReadBytes);
    EXPECT_EQ(ssl_session_pending(s), kSslWidenedReadBytes - 1) << "the widened rest is kept, not lost";
    fake_->last_read_length = 0;
    EXPECT_EQ(ssl_read(s, buf, 100), 100);
    EXPECT_EQ(fake_->last_read_length, 0) << "served from what the widened read kept";
    // Emptying the stash forces the next read through to the plug-in, where a length of 100
    // arrives unchanged: only one-octet reads are widened.
    s->stash_begin = s->stash_end = 0;
    EXPECT_EQ(ssl_read(s, buf, 100), 100);
    EXPECT_EQ(fake_->last_read_length, 100);

    // Creating and starting the session may already have set options, so the count is compared
    // with its value here and not with 0.
    int options = fake_->set_options;
    EXPECT_EQ(ssl_session_data_arrived(s, 0), 1);
    EXPECT_EQ(fake_->set_options, options) << "0 octets never reach the plug-in";
    EXPECT_EQ(ssl_session_data_arrived(s, 1), 1);
    EXPECT_NE(ssl_session_read_buffer(s), nullptr);

    // For these two functions 1 means that the call was not handled, unlike the ssl_ calls above,
    // where it means success.
    EXPECT_EQ(QXSSLSetOption(s, 7, 1, nullptr, 0), 1);
    EXPECT_EQ(QXSSLSetOption(nullptr, 9, 1, nullptr, 0), 1);
    EXPECT_EQ(QXSSLSetOption(s, kSslLevelCredentials, 1, nullptr, 0), 0);
    void* value = nullptr;
    int length = 0;
    EXPECT_EQ(QXSSLGetOption(s, kSslLevelCredentials, 3, &value, &length), 1);
    EXPECT_EQ(QXSSLSessionControl(s), 7);
    ssl_session_destroy(&s);
}

TEST_F(SslLayerTest, PluginFaultsBecomeResultsWithErrno) {
    ASSERT_EQ(ssl_start_server(), 1);
    int fd = fds_[0];
    SslSession* s = ssl_session_create(&fd, 0);
    ASSERT_NE(s, nullptr);
    char buf[8];
    fake_->read_throws = true;
    errno = 0;
    EXPECT_EQ(ssl_read(s, buf, 8), -1);
    EXPECT_EQ(errno, EIO);
    fake_->read_throws = false;
    fake_->read_result = 0;
    errno = EAGAIN;
    EXPECT_EQ(ssl_read(s, buf, 8), 0);
    EXPECT_EQ(errno, 0) << "an orderly close never leaves a stale EAGAIN";
    errno = 0;
    // Each of these three calls breaks one precondition: a length below 1, no buffer, no session.
    EXPECT_EQ(QXSSLRead(s, buf, 0, 0), -1);
    EXPECT_EQ(QXSSLRead(s, nullptr, 8, 0), -1);
    EXPECT_EQ(QXSSLWrite(nullptr, buf, 8, 0), -1);
    EXPECT_EQ(errno, EINVAL);
    ssl_session_destroy(&s);
}

// Sessions that outlive the layer (the daemon stops SSL before it closes its
// connections) still destroy cleanly: their credentials wait for them.
TEST_F(SslLayerTest, ShutdownWithLiveSessionsReleasesAfterTheLast) {
    ASSERT_EQ(ssl_start_server(), 1);
    int fd = fds_[0];
    SslSession* a = ssl_session_create(&fd, 0);
    // Two sessions are needed to show that the release waits for the last one: "deleted" stays 0
    // after the shutdown and after the first destroy, and becomes 1 with the second.
    SslSession* b = ssl_session_create(&fd, 0);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ssl_shutdown();
    EXPECT_FALSE(QXSSLIsStarted());
    EXPECT_EQ(fake_->deleted, 0);
    char buf[4];
    EXPECT_EQ(ssl_read(a, buf, 4), -1) << "a stopped layer reads nothing";
    ssl_session_destroy(&a);
    EXPECT_EQ(fake_->deleted, 0);
    ssl_session_destroy(&b);
    EXPECT_EQ(fake_->deleted, 1);
    EXPECT_EQ(fake_->sessions, 0);
}

}  // namespace
