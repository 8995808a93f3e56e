// The real qxdirsrv in a fresh runtime root: as a console program and as a
// service under a stand-in for systemd, driven by signals and by qxsvcctl.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "directory/shareddata/qxldpshareddata.h"
#include "platform/text/text.h"
#include "platform/win/named_event.h"
#include "platform/win/registry.h"
#include "platform/win/shared_memory.h"
#include "tests/service/process_runner.h"
#include "tests/support/loopback_port.h"

namespace {

using qx::test::ChildProcess;
using qx::test::NotifySink;
using qx::test::ReadFile;
using qx::test::RunCommand;
using qx::test::WaitForText;

constexpr int kStartMs = 10000;  // from exec to the daemon's start line
constexpr int kStopMs = 20000;   // the skeleton's own stop limit

const std::string kBin = std::string(QX_BINARY_DIR) + "/bin";

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kUnderAsan = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kUnderAsan = true;
#else
constexpr bool kUnderAsan = false;
#endif
#else
constexpr bool kUnderAsan = false;
#endif

// A fresh root made by scripts/init-root. The shared data of the root is
// reached from this process too, so the root is set as our own QX_ROOT.
class ServerProcessTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/qxsrv-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        const std::string cmd = "QX_BIN=" + kBin + " " + std::string(QX_SOURCE_DIR) +
                                "/scripts/init-root --force " + root_ + " >/dev/null";
        ASSERT_EQ(RunCommand(cmd), 0);
        ASSERT_TRUE(std::filesystem::exists(root_ + "/etc/slapd.conf"));
        ::setenv("QX_ROOT", root_.c_str(), 1);
        output_ = root_ + "/log/qxdirsrv.out";
    }
    void TearDown() override {
        server_.reset();  // kills it when still running
        std::error_code ec;
        if (!HasFailure()) std::filesystem::remove_all(root_, ec);
    }

    // Starts qxdirsrv on a free loopback port: "-p" for a console run, the
    // "LdapPort" setting for a service.
    void StartServer(const std::vector<std::string>& args, std::vector<std::string> env = {}) {
        std::vector<std::string> argv = {kBin + "/qxdirsrv"};
        argv.insert(argv.end(), args.begin(), args.end());
        port_ = qx::testing::FreeLoopbackPort();
        if (args.empty()) {
            ASSERT_TRUE(qx::reg::SetString(u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Dravik\\KTRZ\\QXDIRSRV",
                                           u"LdapPort", qx::text::FromUtf8(std::to_string(port_)))
                            .ok());
        } else {
            argv.push_back("-p");
            argv.push_back(std::to_string(port_));
        }
        // The test's own assignments come last and win.
        env.insert(env.begin(), "QX_LIB_DIR=" + std::string(QX_BINARY_DIR) + "/lib");
        env.insert(env.begin(), "QX_ROOT=" + root_);
        server_ = ChildProcess::Start(argv, env, output_);
        ASSERT_NE(server_, nullptr);
    }
    // Waits for the end. Returns the exit status, or -1 (with a failure) when
    // the process did not exit normally within "timeout_ms".
    int WaitExit(int timeout_ms) {
        int status = 0;
        if (!server_->WaitExit(timeout_ms, &status)) {
            ADD_FAILURE() << "qxdirsrv did not end within " << timeout_ms << " ms\n" << ReadFile(output_);
            return -1;
        }
        if (!WIFEXITED(status)) {
            ADD_FAILURE() << "qxdirsrv died of signal " << WTERMSIG(status) << "\n" << ReadFile(output_);
            return -1;
        }
        return WEXITSTATUS(status);
    }
    int Svcctl(const std::string& args) {
        return RunCommand(kBin + "/qxsvcctl --root " + root_ + " --timeout 10 " + args + " >>" + root_ +
                          "/log/qxsvcctl.out 2>&1");
    }
    void WriteConfig(const std::string& text) { std::ofstream(root_ + "/etc/slapd.conf") << text; }
    // The service manager's debug argument of the service: its trace level at start.
    void SetServiceDebugArgument(DWORD level) {
        ASSERT_TRUE(qx::reg::SetDword(u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Dravik\\KWsm\\Arguments\\QXDirSrv",
                                      u"KWsm_DebugLevel", level)
                        .ok());
    }

    // An anonymous LDAP version 2 bind, message id 1.
    static constexpr char kAnonymousBind[] = "\x30\x0c\x02\x01\x01\x60\x07\x02\x01\x02\x04\x00\x80\x00";

    // Returns a connected socket to the loopback "port", or -1.
    static int Connect(int port) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
        if (fd >= 0) ::close(fd);
        return -1;
    }

    // Sends "pdu" (14 octets) and returns what arrives within 5 s: one answer,
    // or "" when the server closed the connection.
    static std::string Exchange(int fd, const char* pdu) {
        (void)!::send(fd, pdu, 14, MSG_NOSIGNAL);
        timeval tv{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        char buf[512];
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
    }

    int port_ = 0;
    std::string root_;
    std::string output_;
    std::unique_ptr<ChildProcess> server_;
};

TEST_F(ServerProcessTest, ConsoleRunReadsItsConfigurationAndStopsOnEachSignal) {
    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig == SIGINT ? "SIGINT" : "SIGTERM");
        StartServer({"-d", "2"});
        ASSERT_TRUE(WaitForText(output_, "LDAP initialized", kStartMs)) << ReadFile(output_);
        const std::string out = ReadFile(output_);
        EXPECT_NE(out.find("---------------------------------\nQuorvane LDAP Server 05.01.01.07\n"),
                  std::string::npos);
        EXPECT_NE(out.find("reading config file " + root_ + "/etc/slapd.conf"), std::string::npos) << out;
        server_->Signal(sig);
        EXPECT_EQ(WaitExit(kStopMs), 0);
        EXPECT_NE(ReadFile(output_).find("windows message handling Thread is exiting"), std::string::npos);
        // A console run leaves no control socket behind and makes no status reports.
        EXPECT_FALSE(std::filesystem::exists(root_ + "/run/QXDirSrv.ctl"));
    }
}

// Traces go to standard error; a reader of that pipe that goes away must cost
// the server its output, never its life (SIGPIPE).
TEST_F(ServerProcessTest, AnOutputPipeWithoutReaderNeverKillsTheServer) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);  // nobody will ever read
    const std::string program = kBin + "/qxdirsrv";
    const std::string lib_dir = std::string(QX_BINARY_DIR) + "/lib";
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int in = ::open("/dev/null", O_RDONLY);
        ::dup2(in, 0);
        ::dup2(fds[1], 1);
        ::dup2(fds[1], 2);
        ::setenv("QX_LIB_DIR", lib_dir.c_str(), 1);
        ::execl(program.c_str(), program.c_str(), "-d", "2", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    const bool started = WaitForText(root_ + "/log/events.log", "event=36200", kStartMs);
    ::kill(pid, SIGTERM);
    int status = 0;
    pid_t done = 0;
    for (int waited = 0; waited < kStopMs && (done = ::waitpid(pid, &status, WNOHANG)) == 0; waited += 20) {
        ::usleep(20000);
    }
    if (done == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        FAIL() << "qxdirsrv did not end within " << kStopMs << " ms";
    }
    EXPECT_TRUE(started) << ReadFile(root_ + "/log/events.log");
    ASSERT_TRUE(WIFEXITED(status)) << "qxdirsrv died of signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(ServerProcessTest, TheFileOptionNeverChangesWhichFileIsRead) {
    std::ofstream(root_ + "/other.conf") << "database TarnMaple-ODBC\n";
    StartServer({"-d", "2", "-f", root_ + "/other.conf", "-i"});
    ASSERT_TRUE(WaitForText(output_, "LDAP initialized", kStartMs)) << ReadFile(output_);
    const std::string out = ReadFile(output_);
    EXPECT_NE(out.find("reading config file " + root_ + "/etc/slapd.conf"), std::string::npos) << out;
    EXPECT_NE(out.find("usage: "), std::string::npos);  // -i: the usage text, and the start goes on
    server_->Signal(SIGTERM);
    EXPECT_EQ(WaitExit(kStopMs), 0);
}

TEST_F(ServerProcessTest, FailedStartsEndWithTheirEventAndAMappedStatus) {
    struct Case {
        const char* name;
        const char* config;  // null: no slapd.conf at all
        std::vector<std::string> env;
        std::string want_event;
        std::string want_trace;
    } const cases[] = {
        {"no slapd.conf", nullptr, {}, "event=36204", "36204: 1"},
        {"no configuration library",
         "database TarnMaple-ODBC\n",
         {"QX_LIB_DIR=/nonexistent"},
         "event=36204",
         "36204: 1"},
        {"no database line", "sizelimit 10\nsuffix o=nowhere\n", {}, "event=36205", "36205"},
        {"a reading error", "database TarnMaple-ODBC\nsockets -1\n", {}, "event=36204", "36204: 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(root_ + "/log/events.log");
        if (c.config) {
            WriteConfig(c.config);
        } else {
            std::filesystem::remove(root_ + "/etc/slapd.conf");
        }
        StartServer({"-d", "2"}, c.env);
        // 41507: the server thread ended on its own with 40650.
        EXPECT_EQ(WaitExit(kStartMs), 7);
        const std::string events = ReadFile(root_ + "/log/events.log");
        EXPECT_NE(events.find(c.want_event), std::string::npos) << events;
        EXPECT_NE(events.find("41507"), std::string::npos) << events;
        EXPECT_NE(ReadFile(output_).find(c.want_trace), std::string::npos) << ReadFile(output_);
    }
}

TEST_F(ServerProcessTest, BadConfigurationNeverCrashesOrHangsTheServer) {
    std::string many_tokens = "database TarnMaple-ODBC\nsuffix";
    for (int i = 0; i < 101; ++i) many_tokens += " t" + std::to_string(i);
    struct Case {
        const char* name;
        std::string config;
    } const cases[] = {
        {"binary junk", std::string("\x01\xff\xfe\x00garbage\n\x80\x81", 14)},
        {"101 tokens", many_tokens + "\n"},
        {"includes itself", "database TarnMaple-ODBC\ninclude slapd.conf\n"},
        {"one huge line", "database TarnMaple-ODBC\nsuffix " + std::string(200000, 'x') + "\n"},
        {"unterminated quote", "database TarnMaple-ODBC\nsuffix \"o=open\n"},
        {"missing values", "database\n"},
        {"unknown database type", "database SomethingElse\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteConfig(c.config);
        StartServer({"-d", "3"});
        // Either the start fails and the process ends, or it runs and stops on SIGTERM.
        int status = 0;
        bool ended = false;
        for (int waited = 0; waited < kStartMs && !ended; waited += 50) {
            ended = server_->WaitExit(50, &status);
            if (!ended && ReadFile(output_).find("LDAP initialized") != std::string::npos) break;
        }
        if (!ended) {
            server_->Signal(SIGTERM);
            ended = server_->WaitExit(kStopMs, &status);
        }
        ASSERT_TRUE(ended) << ReadFile(output_);
        EXPECT_TRUE(WIFEXITED(status)) << "died of a signal\n" << ReadFile(output_);
    }
}

TEST_F(ServerProcessTest, ServiceRunReportsToSystemdAndObeysQxsvcctl) {
    SetServiceDebugArgument(2);
    NotifySink notify(root_ + "/notify.sock");
    StartServer({}, {"NOTIFY_SOCKET=" + root_ + "/notify.sock"});
    ASSERT_TRUE(notify.WaitFor("READY=1", kStartMs)) << notify.received() << ReadFile(output_);
    EXPECT_NE(notify.received().find("MAINPID="), std::string::npos);
    EXPECT_NE(notify.received().find("EXTEND_TIMEOUT_USEC="), std::string::npos);
    ASSERT_TRUE(WaitForText(output_, "LDAP initialized", kStartMs)) << ReadFile(output_);

    // Trace level: the debug codes change it (the level-3 line proves it).
    EXPECT_EQ(Svcctl("QXDirSrv debug3"), 0);
    EXPECT_TRUE(WaitForText(output_, "[ske]:Debug level = 3", 5000)) << ReadFile(output_);

    // Refused writes, as every process of the root sees them.
    unsigned long error = 0;
    EXPECT_FALSE(IsLdapActionPrevented(kLdapActionAdd, &error));
    EXPECT_EQ(Svcctl("QXDirSrv drivefull-set"), 0);
    EXPECT_TRUE(IsLdapActionPrevented(kLdapActionAdd, &error));
    EXPECT_EQ(error, 60657u);
    EXPECT_TRUE(IsLdapActionPrevented(kLdapActionModify, &error));
    EXPECT_EQ(Svcctl("QXDirSrv 172"), 0);
    EXPECT_FALSE(IsLdapActionPrevented(kLdapActionAdd, &error));
    EXPECT_FALSE(IsLdapActionPrevented(kLdapActionModify, &error));

    // Reload of the configuration flags: a library that now disables plain
    // LDAP hands the change to the listeners. A connection opened before
    // stays, and its next request is refused 53 "non-SSL was disabled".
    const int early = Connect(port_);
    ASSERT_GE(early, 0);
    EXPECT_EQ(Exchange(early, kAnonymousBind).substr(0, 4), std::string("\x30\x1a\x02\x01", 4));
    ASSERT_TRUE(
        qx::reg::SetDword(u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Dravik\\KTRZ\\QXLDAPCONF", u"LdapEnabled", 0).ok());
    EXPECT_EQ(Svcctl("QXDirSrv reload"), 0);
    EXPECT_TRUE(WaitForText(output_, "listeners_reconfigure: plain 0 (changed 1)", 5000))
        << ReadFile(output_);
    const std::string refused = Exchange(early, kAnonymousBind);
    EXPECT_NE(refused.find("\x0a\x01\x35"), std::string::npos);  // result 53
    EXPECT_NE(refused.find("non-SSL was disabled"), std::string::npos);
    EXPECT_EQ(Exchange(early, kAnonymousBind), "");  // and the connection is closed
    ::close(early);
    EXPECT_LT(Connect(port_), 0);  // the listener is gone
    // A poll and a priority code.
    EXPECT_EQ(Svcctl("QXDirSrv poll"), 0);
    EXPECT_EQ(Svcctl("QXDirSrv priority-normal"), 0);

    // The documented wire form, from a client of its own (Python's socket module).
    const std::string py =
        "/usr/bin/python3 -c \"import socket,sys; s=socket.socket(socket.AF_UNIX, "
        "socket.SOCK_SEQPACKET); s.settimeout(10); s.connect(sys.argv[1]); "
        "s.send(b'KWSM/1 CONTROL 4\\\\n'); a=s.recv(2048); "
        "sys.exit(0 if a == b'KWSM/1 OK 0 4\\\\n' else 1)\" " +
        root_ + "/run/QXDirSrv.ctl";
    EXPECT_EQ(RunCommand(py), 0) << py;

    // The control socket belongs to the service's user alone.
    EXPECT_EQ(
        std::filesystem::status(root_ + "/run/QXDirSrv.ctl").permissions() & std::filesystem::perms::all,
        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    EXPECT_EQ(Svcctl("QXDirSrv stop"), 0);
    EXPECT_EQ(WaitExit(kStopMs), 0);
    // Sent before the exit, the last datagrams may still wait for the sink's reader.
    EXPECT_TRUE(notify.WaitFor("STOPPING=1", 5000)) << notify.received();
    EXPECT_TRUE(notify.WaitFor("STATUS=Stopped", 5000)) << notify.received();
    EXPECT_EQ(Svcctl("QXDirSrv interrogate"), 3);  // gone
}

TEST_F(ServerProcessTest, ServiceRunStopsOnSigtermAndRefusesASecondInstance) {
    NotifySink notify(root_ + "/notify.sock");
    StartServer({}, {"NOTIFY_SOCKET=" + root_ + "/notify.sock"});
    ASSERT_TRUE(notify.WaitFor("READY=1", kStartMs)) << ReadFile(output_);
    // A second service on the same root cannot take the control socket.
    auto second = ChildProcess::Start({kBin + "/qxdirsrv"}, {"QX_ROOT=" + root_, "NOTIFY_SOCKET="},
                                      root_ + "/log/second.out");
    ASSERT_NE(second, nullptr);
    int status = 0;
    ASSERT_TRUE(second->WaitExit(kStartMs, &status));
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 4);  // 41504: an internal step failed
    // The first still answers, then stops on SIGTERM.
    EXPECT_EQ(Svcctl("QXDirSrv interrogate"), 0);
    server_->Signal(SIGTERM);
    EXPECT_EQ(WaitExit(kStopMs), 0);
    EXPECT_TRUE(notify.WaitFor("STOPPING=1", 1000)) << notify.received();
}

// A large registry import by another process neither fails the service's
// start (its registry writes wait a batch, not the whole file) nor changes
// the status of a SIGTERM stop.
TEST_F(ServerProcessTest, ServiceStartedAndStoppedDuringALargeImportEndsWithZero) {
    const std::string file = root_ + "/big.reg";
    {
        std::ofstream out(file);
        out << "QXREG 1\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Dravik\\Bulk]\n";
        // Enough to outlast the start and the stop (everything is slower
        // under AddressSanitizer, so fewer there).
        constexpr int kValues = kUnderAsan ? 150000 : 800000;
        for (int i = 0; i < kValues; ++i) out << "\"v" << i << "\"=sz:\"\"\n";
    }
    NotifySink notify(root_ + "/notify.sock");
    auto import = ChildProcess::Start({kBin + "/qxreg", "import", file}, {"QX_ROOT=" + root_},
                                      root_ + "/log/import.out");
    ASSERT_NE(import, nullptr);
    ::usleep(100000);  // the import is under way
    StartServer({}, {"NOTIFY_SOCKET=" + root_ + "/notify.sock"});
    ASSERT_TRUE(notify.WaitFor("READY=1", kStartMs)) << ReadFile(output_);
    server_->Signal(SIGTERM);
    EXPECT_EQ(WaitExit(kStopMs), 0) << ReadFile(output_);
    int status = 0;
    bool import_outlived_the_stop = !import->WaitExit(0, &status);
    ASSERT_TRUE(import_outlived_the_stop || (WIFEXITED(status) && WEXITSTATUS(status) == 0));
    if (!import_outlived_the_stop) std::printf("note: the import ended before the stop\n");
    ASSERT_TRUE(import->WaitExit(60000, &status)) << ReadFile(root_ + "/log/import.out");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadFile(root_ + "/log/import.out");
}

// A service set up for a lengthy start-up waits for the daemon to be ready;
// neither a stop nor a failed start may leave it waiting for ever.
TEST_F(ServerProcessTest, LengthyStartUpEndsOnStopAndOnAFailedStart) {
    ASSERT_TRUE(qx::reg::SetDword(u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Dravik\\KWsm\\Arguments\\QXDirSrv",
                                  u"KWsm_LengthyStartUp", 1)
                    .ok());
    {
        NotifySink notify(root_ + "/notify.sock");
        StartServer({}, {"NOTIFY_SOCKET=" + root_ + "/notify.sock"});
        ASSERT_TRUE(notify.WaitFor("READY=1", kStartMs)) << notify.received() << ReadFile(output_);
        EXPECT_EQ(Svcctl("QXDirSrv stop"), 0);
        EXPECT_EQ(WaitExit(kStopMs), 0);
    }
    std::filesystem::remove(root_ + "/etc/slapd.conf");
    StartServer({}, {"NOTIFY_SOCKET="});
    EXPECT_EQ(WaitExit(kStartMs), 7);  // 41507: the server thread ended on its own
}

// Shared-memory objects of the test's root that are still in /dev/shm.
std::vector<std::string> RootObjects() {
    const std::string mine = qx::win::SharedObjectName("x", "");
    const std::string prefix = mine.substr(1, mine.find('.', 4));  // "qx.<root hash>."
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/dev/shm", ec)) {
        const std::string f = e.path().filename().string();
        if (f.rfind(prefix, 0) == 0) found.push_back(f);
    }
    return found;
}

// A telephony process killed while it waited on the shutdown event must not
// wedge the event for the others, who set, take and wait on it afterwards:
// control code 5 sets it (waking a live waiter), is answered,
// and stops the service; and a clean end leaves no control socket and no
// shared memory of the root.
TEST_F(ServerProcessTest, ShutdownCodeAfterAKilledEventWaiterIsAnsweredAndEndsCleanly) {
    SetServiceDebugArgument(2);
    NotifySink notify(root_ + "/notify.sock");
    StartServer({}, {"NOTIFY_SOCKET=" + root_ + "/notify.sock"});
    ASSERT_TRUE(notify.WaitFor("READY=1", kStartMs)) << notify.received() << ReadFile(output_);
    ASSERT_TRUE(WaitForText(output_, "LDAP initialized", kStartMs)) << ReadFile(output_);
    EXPECT_FALSE(RootObjects().empty()) << "the server holds the root's shared data";

    // The event lives while a process holds it: the keeper, which makes it.
    // A first waiter (forked from the test thread) is killed inside its wait;
    // then the keeper waits on it, and code 5 must wake it.
    int to_keeper[2], from_keeper[2];
    ASSERT_EQ(::pipe(to_keeper), 0);
    ASSERT_EQ(::pipe(from_keeper), 0);
    const pid_t keeper = ::fork();
    ASSERT_GE(keeper, 0);
    if (keeper == 0) {
        ::alarm(40);
        ::close(to_keeper[1]);
        ::close(from_keeper[0]);
        char c = 0;
        HANDLE h = CreateEventW(nullptr, FALSE, FALSE, u"PXL_TSP_SYSTEM_SHUTDOWN");  // automatic reset
        (void)!::write(from_keeper[1], "1", 1);
        (void)!::read(to_keeper[0], &c, 1);  // the first waiter is dead
        // One set and take of its own, then a wait that code 5 must end.
        const bool cycled = h && SetEvent(h) && WaitForSingleObject(h, 0) == WAIT_OBJECT_0 &&
                            WaitForSingleObject(h, 50) == WAIT_TIMEOUT;
        const bool woken = cycled && WaitForSingleObject(h, 15000) == WAIT_OBJECT_0;
        ::_exit(!cycled ? 1 : !woken ? 2 : CloseHandle(h) ? 0 : 3);
    }
    ::close(to_keeper[0]);
    ::close(from_keeper[1]);
    char c = 0;
    ASSERT_EQ(::read(from_keeper[0], &c, 1), 1);
    const pid_t waiter = ::fork();
    ASSERT_GE(waiter, 0);
    if (waiter == 0) {
        ::alarm(40);
        HANDLE h = OpenEventW(SYNCHRONIZE, FALSE, u"PXL_TSP_SYSTEM_SHUTDOWN");
        ::_exit(h && WaitForSingleObject(h, INFINITE) == WAIT_OBJECT_0 ? 0 : 1);
    }
    ::usleep(200 * 1000);
    ASSERT_EQ(::kill(waiter, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(waiter, &status, 0), waiter);
    (void)!::write(to_keeper[1], "k", 1);
    ::close(to_keeper[1]);
    ::usleep(200 * 1000);  // the keeper waits by now

    // The answer is the stop's own result (41501); what matters is that one comes.
    Svcctl("QXDirSrv 5");
    EXPECT_NE(ReadFile(root_ + "/log/qxsvcctl.out").find("answered code 5 with 41501"), std::string::npos)
        << ReadFile(root_ + "/log/qxsvcctl.out");
    EXPECT_EQ(WaitExit(kStopMs), 0);
    ::close(from_keeper[0]);
    ASSERT_EQ(::waitpid(keeper, &status, 0), keeper);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the waiting keeper was not woken: " << status;

    EXPECT_FALSE(std::filesystem::exists(root_ + "/run/QXDirSrv.ctl"));
    EXPECT_TRUE(RootObjects().empty()) << RootObjects().front();
}

// The same after a plain SIGTERM stop: the next user of the shared data finds
// writes allowed, although the run refused them when it ended.
TEST_F(ServerProcessTest, SigtermStopLeavesNoSocketAndNoSharedData) {
    SetServiceDebugArgument(2);
    StartServer({}, {"NOTIFY_SOCKET="});
    ASSERT_TRUE(WaitForText(output_, "LDAP initialized", kStartMs)) << ReadFile(output_);
    EXPECT_EQ(Svcctl("QXDirSrv drivefull-set"), 0);
    server_->Signal(SIGTERM);
    EXPECT_EQ(WaitExit(kStopMs), 0);
    EXPECT_FALSE(std::filesystem::exists(root_ + "/run/QXDirSrv.ctl"));
    EXPECT_TRUE(RootObjects().empty()) << RootObjects().front();
    unsigned long error = 0;
    EXPECT_FALSE(IsLdapActionPrevented(kLdapActionAdd, &error));
}

// A FIFO named as the configuration is refused at once; it never blocks the
// server thread (which would leave a stop without end).
TEST_F(ServerProcessTest, AFifoAsConfigurationNeverBlocksTheService) {
    std::filesystem::remove(root_ + "/etc/slapd.conf");
    ASSERT_EQ(::mkfifo((root_ + "/etc/slapd.conf").c_str(), 0600), 0);
    StartServer({}, {"NOTIFY_SOCKET="});
    int status = 0;
    if (!server_->WaitExit(kStartMs, &status)) {
        server_->Signal(SIGTERM);
        ASSERT_TRUE(server_->WaitExit(kStopMs + 5000, &status)) << "no end after SIGTERM\n"
                                                                << ReadFile(output_);
        ADD_FAILURE() << "the start went on with a FIFO as configuration\n" << ReadFile(output_);
    }
    EXPECT_TRUE(WIFEXITED(status)) << ReadFile(output_);
    EXPECT_NE(WEXITSTATUS(status), 0) << ReadFile(output_);
}

TEST_F(ServerProcessTest, FatalStopEndsTheServiceWithItsMappedStatus) {
    SetServiceDebugArgument(2);
    StartServer({}, {"NOTIFY_SOCKET="});
    ASSERT_TRUE(WaitForText(output_, "LDAP initialized", kStartMs)) << ReadFile(output_);
    // The callback answers 41507 for a fatal stop, and the qxsvcctl answer says so.
    EXPECT_EQ(Svcctl("QXDirSrv fatal-stop"), 1);
    EXPECT_EQ(WaitExit(kStopMs), 10);  // 40650: the server thread's failure code
}

}  // namespace
