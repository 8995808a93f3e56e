/*
 * Exercises the service control layer end to end with real sockets, locks, child processes and the
 * command-line client, all under one temporary root. The tests share process-wide state: QX_ROOT,
 * NOTIFY_SOCKET, the recorded codes and the status handle, so they set or clear what they depend
 * on. The fixture registers a recording handler as service QXTest before each of its tests and
 * closes it afterwards. Where delivery is asynchronous, a test polls the recorded count for a
 * bounded time before it checks the code.
 */
#include "platform/sm/kwsm.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/sm/control_protocol.h"
#include "platform/sm/sd_notify.h"

namespace {

using qx::sm::ControlAnswer;
using qx::sm::ControlRequest;

// One root for the whole test program (the registry keeps one connection per
// process), removed when the program ends.
struct TempRoot {
    TempRoot() {
        // mkdtemp replaces the X characters in place, so the template has to be a writable array
        // and not a string literal.
        char tmpl[] = "/tmp/qxsm-XXXXXX";
        const char* dir = ::mkdtemp(tmpl);
        EXPECT_NE(dir, nullptr);
        path = dir ? dir : "/tmp";
        ::setenv("QX_ROOT", path.c_str(), 1);
        // Control sockets and lock files are created in run/, which therefore has to exist before
        // a service registers.
        std::filesystem::create_directories(path + "/run");
    }
    ~TempRoot() {
        std::error_code ec;
        // After a failed mkdtemp the path is /tmp itself, which must not be wiped. The error_code
        // overload reports a failed removal without throwing from the destructor.
        if (path != "/tmp") std::filesystem::remove_all(path, ec);
    }
    std::string path;
};

// The first call creates the root and sets QX_ROOT; later calls return the same path. A test has
// to call this before it uses code that looks up the root.
const std::string& TestRoot() {
    static TempRoot root;
    return root.path;
}

// A datagram socket bound at "path" (abstract when it starts with "@"); reads
// with a bounded wait.
class DatagramSink {
  public:
    explicit DatagramSink(const std::string& path) {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, path.c_str(), path.size());
        // The length decides what an abstract name is: a counted trailing zero would become part
        // of it. So "@ab" binds offset + 3 bytes, while the path "/t/a" binds offset + 4 and one
        // more for its terminator.
        socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size());
        if (path[0] == '@') {
            addr.sun_path[0] = '\0';
        } else {
            ::unlink(path.c_str());
            len += 1;
        }
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len), 0) << std::strerror(errno);
        // A datagram that does not come makes Receive return an empty string after five seconds,
        // so the comparison fails and the test does not hang.
        timeval tv{5, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~DatagramSink() { ::close(fd_); }
    std::string Receive() {
        char buf[4096];
        const ssize_t got = ::recv(fd_, buf, sizeof buf, 0);
        return got > 0 ? std::string(buf, static_cast<std::size_t>(got)) : std::string();
    }

  private:
    int fd_ = -1;
};

TEST(ControlProtocol, RequestsAndAnswersRoundTrip) {
    ControlRequest control;
    control.code = 173;
    auto parsed = qx::sm::ParseRequest(qx::sm::EncodeRequest(control));
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ(parsed->kind, ControlRequest::Kind::kControl);
    EXPECT_EQ(parsed->code, 173u);

    ControlRequest broadcast;
    broadcast.kind = ControlRequest::Kind::kBroadcast;
    broadcast.code = 174;
    broadcast.flag = 1;
    // The newline would otherwise let a sender add a line of its own to the message. It comes back
    // as a space, while the text field keeps its line breaks.
    broadcast.sender = "Quorvane\nforged line";
    broadcast.text = "two\nlines";
    parsed = qx::sm::ParseRequest(qx::sm::EncodeRequest(broadcast));
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ(parsed->kind, ControlRequest::Kind::kBroadcast);
    EXPECT_EQ(parsed->code, 174u);
    EXPECT_EQ(parsed->flag, 1u);
    EXPECT_EQ(parsed->sender, "Quorvane forged line");  // a sender never spans lines
    EXPECT_EQ(parsed->text, "two\nlines");

    // The fields are, in order, ok, result, state, error and message, as the checks below read
    // them back: 40604 is the result and 4 the state here, 5 the error in the refused answer.
    auto ok = qx::sm::ParseAnswer(qx::sm::EncodeAnswer({true, 40604, 4, 0, {}}));
    ASSERT_TRUE(ok.ok());
    EXPECT_TRUE(ok->ok);
    EXPECT_EQ(ok->result, 40604u);
    EXPECT_EQ(ok->state, 4u);
    auto err = qx::sm::ParseAnswer(qx::sm::EncodeAnswer({false, 0, 0, 5, "denied here"}));
    ASSERT_TRUE(err.ok());
    EXPECT_FALSE(err->ok);
    EXPECT_EQ(err->error, 5);
    EXPECT_EQ(err->message, "denied here");
}

TEST(ControlProtocol, MalformedRequestsAreRefused) {
    struct Case {
        const char* name;
        std::string wire;
    } const cases[] = {
        {"empty", ""},
        {"other tag", "KWSM/2 CONTROL 1\n"},
        {"no code", "KWSM/1 CONTROL\n"},
        {"negative", "KWSM/1 CONTROL -1\n"},
        {"too big", "KWSM/1 CONTROL 4294967296\n"},
        {"not a number", "KWSM/1 CONTROL 12x\n"},
        {"extra word", "KWSM/1 CONTROL 1 2\n"},
        {"unknown verb", "KWSM/1 EXEC 1\n"},
        {"broadcast without flag", "KWSM/1 BROADCAST 174\n"},
        {"oversized", "KWSM/1 CONTROL 1\n" + std::string(KWsm_kMaxControlMessageBytes, 'x')},
    };
    // 4294967296 is 2^32, one more than 32 bits can hold; a 64-bit unsigned long would take it, so
    // the parser needs a range check of its own. The oversized case starts with a valid line, so
    // that its length is what is wrong with it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(qx::sm::ParseRequest(c.wire).ok());
    }
}

TEST(ControlProtocol, ServiceNamesBecomeSafeFileNames) {
    struct Case {
        const char* name;
        bool valid;
    } const cases[] = {
        {"QXDirSrv", true}, {"a.b-c_d9", true}, {"", false},
        {".hidden", false}, {"../etc", false},  {"a/b", false},
        {"a b", false},     {"x\\y", false},    {"0123456789012345678901234567890123456789", false},
    };
    // A dot is accepted inside a name but not at its start, which rules out hidden files and "..".
    // Both kinds of slash are refused, so a name cannot lead out of its folder.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(qx::sm::IsValidServiceName(c.name), c.valid);
    }
}

// A control socket whose backlog is full (a control thread that hangs, never
// accepting): the sender's timeout covers the connect too, so it ends with
// Busy instead of waiting for ever. Run in a child under an alarm, so a wait
// without end fails the test instead of hanging it.
TEST(ControlProtocolRegression, TheTimeoutCoversAConnectToAFullBacklog) {
    const std::string path = TestRoot() + "/run/Hung.ctl";
    ::unlink(path.c_str());
    const int listener = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
    // Asks for the smallest backlog, so that few connections fill it.
    ASSERT_EQ(::listen(listener, 0), 0);
    // Fill the backlog with connections nobody accepts (bounded in count).
    std::vector<int> queued;
    for (int i = 0; i < 64; ++i) {
        const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        // The sockets are non-blocking, so a connect to a full backlog fails at once and ends the
        // loop. A blocking one would hang the test here.
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(fd);
            break;
        }
        queued.push_back(fd);
    }
    ASSERT_FALSE(queued.empty());
    const pid_t kid = ::fork();
    ASSERT_GE(kid, 0);
    // The child leaves through _exit alone. A normal exit would run the destructor of the static
    // root and delete the folder that the parent still uses.
    if (kid == 0) {
        ::alarm(10);
        ControlRequest request;
        request.code = 4;
        const auto start = std::chrono::steady_clock::now();
        auto answer = qx::sm::SendControl(path, request, 500);
        const auto took = std::chrono::steady_clock::now() - start;
        // The answer has to be Busy and also come in time: the timeout is 500 ms, the limit 5 s,
        // and the alarm at 10 s ends a child that is still waiting.
        const bool busy = !answer.ok() && answer.status().code() == qx::Status::Code::kBusy;
        ::_exit(busy && took < std::chrono::seconds(5) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(kid, &status, 0), kid);
    // A child ended by a signal was most likely stopped by its alarm; a normal exit with 1 means a
    // wrong or late answer.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << (WIFSIGNALED(status) ? "the sender hung in its connect" : "no Busy answer in time");
    for (int fd : queued) ::close(fd);
    ::close(listener);
    ::unlink(path.c_str());
}

TEST(SdNotify, StateLinesCarryReadinessStoppingAndWaitHints) {
    struct Case {
        const char* name;
        unsigned long state, checkpoint, hint;
        std::vector<std::string> want;
    } const cases[] = {
        {"start pending", SERVICE_START_PENDING, 3, 2000, {"STATUS=Starting", "EXTEND_TIMEOUT_USEC=2000000"}},
        {"running", SERVICE_RUNNING, 1, 25000, {"READY=1"}},
        {"stop pending", SERVICE_STOP_PENDING, 1, 25000, {"STOPPING=1", "EXTEND_TIMEOUT_USEC=25000000"}},
        {"paused", SERVICE_PAUSED, 0, 0, {"STATUS=Paused"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string lines = qx::sm::NotifyLinesForState(c.state, 0, 0, c.checkpoint, c.hint);
        // Wait hints are given in milliseconds and sent in microseconds, so 2000 becomes 2000000.
        // The lines are searched as substrings, so additional lines do not fail a case.
        for (const auto& w : c.want) EXPECT_NE(lines.find(w), std::string::npos) << lines;
    }
    // A running service without a hint must not ask for more time.
    EXPECT_EQ(qx::sm::NotifyLinesForState(SERVICE_RUNNING, 0, 0, 0, 0).find("EXTEND"), std::string::npos);
}

TEST(SdNotify, PathAndAbstractSocketsReceiveTheDatagram) {
    const std::string path = TestRoot() + "/notify.sock";
    // Abstract names live outside the file system, so the temporary root does not keep them apart;
    // the process id does.
    const std::string abstract = "@qxsm-test-" + std::to_string(::getpid());
    for (const std::string& name : {path, abstract}) {
        SCOPED_TRACE(name);
        DatagramSink sink(name);
        ::setenv("NOTIFY_SOCKET", name.c_str(), 1);
        EXPECT_TRUE(qx::sm::SdNotify("READY=1\n").ok());
        EXPECT_EQ(sink.Receive(), "READY=1\n");
    }
    ::setenv("NOTIFY_SOCKET", "vsock:1:2", 1);
    // This address is neither a path nor an abstract name and is reported as an error.
    EXPECT_FALSE(qx::sm::SdNotify("READY=1\n").ok());
    ::setenv("NOTIFY_SOCKET", (TestRoot() + "/nobody.sock").c_str(), 1);
    // A path with no socket behind it gives NotFound, which callers can tell from other failures.
    EXPECT_TRUE(qx::sm::SdNotify("READY=1\n").IsNotFound());
    ::unsetenv("NOTIFY_SOCKET");
    // Without NOTIFY_SOCKET there is nobody to notify, and that counts as success, so a service
    // also runs outside a supervisor.
    EXPECT_TRUE(qx::sm::SdNotify("READY=1\n").ok());
}

// A reader that has fallen behind: a report waits a bounded time for room and
// goes out as soon as the reader takes one datagram; with no reader at all it
// is dropped within that bound.
TEST(SdNotify, ReportWaitsBrieflyForASlowReader) {
    const std::string path = TestRoot() + "/slow.sock";
    DatagramSink sink(path);
    ::setenv("NOTIFY_SOCKET", path.c_str(), 1);
    // Fill the reader's queue from a socket of our own.
    const int filler = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // The filler sends one-byte datagrams without blocking until one is refused, which means that
    // the queue is full; the count of 100000 only bounds the loop.
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::connect(filler, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    int queued = 0;
    while (queued < 100000 && ::send(filler, "X", 1, MSG_DONTWAIT) == 1) ++queued;
    ::close(filler);
    ASSERT_GT(queued, 0);

    auto start = std::chrono::steady_clock::now();
    // The queue is still full and no thread reads it, so the report has to give up with Busy
    // within the 1800 ms checked next.
    EXPECT_EQ(qx::sm::SdNotify("READY=1\n").code(), qx::Status::Code::kBusy);  // nobody reads
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1800));

    // Frees one place after 200 ms, while the report below is already waiting for room.
    std::thread reader([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        (void)sink.Receive();
    });
    start = std::chrono::steady_clock::now();
    const qx::Status sent = qx::sm::SdNotify("READY=1\n");
    const auto waited = std::chrono::steady_clock::now() - start;
    // Joined before the checks, because the thread uses the local sink and a joinable thread that
    // is destroyed ends the program.
    reader.join();
    EXPECT_TRUE(sent.ok()) << sent.ToString();
    EXPECT_LT(waited, std::chrono::seconds(3));
    ::unsetenv("NOTIFY_SOCKET");
}

// The handler under test: records each code and answers with a status report
// whose specific code is 1000 + code (none for code 4).
std::atomic<int> g_codes_seen{0};
// Atomic because the tests poll and read these values while the handler may be running on another
// thread.
std::atomic<unsigned long> g_last_code{0};
KWsm_tStatusHandle g_status = nullptr;

void RecordingHandler(unsigned long code) {
    // The code is stored before the count goes up. A test that waits for the count to change can
    // then read the matching code.
    g_last_code = code;
    ++g_codes_seen;
    // Code 173, for example, yields the result 1173. Code 4 makes no report, which lets the tests
    // see the answer of a silent handler.
    if (code != 4) KWsm_SetServiceStatus(g_status, SERVICE_RUNNING, 0, 1000 + code, 0, 0);
}

class ControlSocketTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Has to come before the registration, which puts the lock and the socket under this root.
        TestRoot();
        ::unsetenv("NOTIFY_SOCKET");
        // Cleared before the handler is registered, so that no call is lost. g_last_code keeps its
        // old value, so tests look at it after a code has arrived.
        g_codes_seen = 0;
        ASSERT_EQ(KWsm_RegisterServiceCtrlHandler(u"QXTest", RecordingHandler, &g_status), 0);
        path_ = *qx::sm::ControlSocketPath("QXTest");
    }
    // Releases the name QXTest; the next test registers it again and would otherwise get
    // KWsm_kErrorServiceExists.
    void TearDown() override { KWsm_CloseServiceCtrlHandler(); }

    ControlAnswer Send(unsigned long code) {
        ControlRequest request;
        request.code = code;
        // A failed exchange is recorded as a test failure, and a default answer is returned so
        // that the caller does not read an empty result.
        auto answer = qx::sm::SendControl(path_, request, 5000);
        EXPECT_TRUE(answer.ok()) << answer.status().ToString();
        return answer.ok() ? *answer : ControlAnswer{};
    }

    std::string path_;
};

TEST_F(ControlSocketTest, CodesReachTheHandlerAndItsResultIsTheAnswer) {
    ControlAnswer a = Send(173);
    EXPECT_TRUE(a.ok);
    // The handler reported 1000 + 173 while it ran, and that report becomes the answer.
    EXPECT_EQ(a.result, 1173u);
    EXPECT_EQ(a.state, SERVICE_RUNNING);
    EXPECT_EQ(g_last_code.load(), 173u);
    // No status report during the handler: the answer is 0.
    a = Send(4);
    EXPECT_TRUE(a.ok);
    // The 1173 of the previous code must not be carried over into this answer.
    EXPECT_EQ(a.result, 0u);
    EXPECT_EQ(g_codes_seen.load(), 2);
}

TEST_F(ControlSocketTest, SocketIsPrivateAndHeldByOneInstance) {
    struct stat st {};
    ASSERT_EQ(::stat(path_.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A separate handle, so that the refused registrations cannot disturb g_status, which the live
    // handler uses.
    KWsm_tStatusHandle second = nullptr;
    EXPECT_EQ(KWsm_RegisterServiceCtrlHandler(u"QXTest", RecordingHandler, &second),
              KWsm_kErrorServiceExists);
    EXPECT_EQ(KWsm_RegisterServiceCtrlHandler(u"../x", RecordingHandler, &second), KWsm_kErrorInvalidName);
}

// Two instances that start at the same moment both find no live socket; the
// one that holds the service's lock wins even before its socket exists.
TEST(KWsmInstances, TheLockHolderWinsBeforeItsSocketExists) {
    TestRoot();
    const std::string lock_path = TestRoot() + "/run/QXRace.lock";
    const int held = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    // flock belongs to the open file description, so this lock also conflicts with a second open
    // in the same process and can stand in for another instance.
    ASSERT_EQ(::flock(held, LOCK_EX), 0);  // the other instance, between its lock and its bind
    KWsm_tStatusHandle status = nullptr;
    EXPECT_EQ(KWsm_RegisterServiceCtrlHandler(u"QXRace", RecordingHandler, &status),
              KWsm_kErrorServiceExists);
    EXPECT_EQ(status, nullptr);
    // The refused instance must not leave a socket behind, since the name belongs to the lock
    // holder.
    EXPECT_FALSE(std::filesystem::exists(TestRoot() + "/run/QXRace.ctl"));
    ::close(held);
    // Once that instance is gone the service registers, and its end frees the lock again.
    ASSERT_EQ(KWsm_RegisterServiceCtrlHandler(u"QXRace", RecordingHandler, &g_status), 0);
    KWsm_CloseServiceCtrlHandler();
    // Opened without O_CREAT: the lock file has to outlive the service, and only the lock on it is
    // released.
    const int again = ::open(lock_path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(again, 0);
    // LOCK_NB turns a lock that is still held into a failure where a plain LOCK_EX would wait.
    EXPECT_EQ(::flock(again, LOCK_EX | LOCK_NB), 0);
    ::close(again);
}

TEST_F(ControlSocketTest, SendersOfAnotherUserAreRefusedEvenWhenTheFileLetsThemIn) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    // Open the folders and the file to everybody: the credential check alone must refuse.
    ASSERT_EQ(::chmod(TestRoot().c_str(), 0711), 0);
    // Mode 0711 lets others pass through the folder to a known name but not list it.
    ASSERT_EQ(::chmod((TestRoot() + "/run").c_str(), 0711), 0);
    ASSERT_EQ(::chmod(path_.c_str(), 0666), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The group is changed first, because the process may no longer do so once it has given up
        // the root user. The exit codes tell the failures apart: 10 for the identity change, 11
        // for no answer, 12 for a wrong one.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(10);
        ControlRequest request;
        request.code = 173;
        auto answer = qx::sm::SendControl(path_, request, 5000);
        if (!answer.ok()) {
            std::fprintf(stderr, "%s\n", answer.status().ToString().c_str());
            ::_exit(11);
        }
        ::_exit(!answer->ok && answer->error == KWsm_kErrorAccessDenied ? 0 : 12);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The refusal has to come before the handler; an error answer after running the code would not
    // be enough.
    EXPECT_EQ(g_codes_seen.load(), 0);
    ::chmod((TestRoot() + "/run").c_str(), 0700);
    ::chmod(TestRoot().c_str(), 0700);
}

TEST_F(ControlSocketTest, GarbageAndSilentSendersAreAnsweredOrDropped) {
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path_.c_str());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // The text has no valid tag. The send leaves out its terminating zero.
    const char junk[] = "rm -rf /\n";
    ::send(fd, junk, sizeof junk - 1, MSG_NOSIGNAL);
    char buf[256];
    const ssize_t got = ::recv(fd, buf, sizeof buf, 0);
    ::close(fd);
    ASSERT_GT(got, 0);
    // Even garbage gets a well-formed answer that carries the error, so a sender can tell a
    // refusal from a lost connection.
    auto answer = qx::sm::ParseAnswer(std::string_view(buf, static_cast<std::size_t>(got)));
    ASSERT_TRUE(answer.ok());
    EXPECT_FALSE(answer->ok);
    EXPECT_EQ(answer->error, KWsm_kErrorInvalidParameter);
    EXPECT_EQ(g_codes_seen.load(), 0);
    // A sender that says nothing holds the handler thread for a bounded time only.
    const int quiet = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::connect(quiet, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // The silent connection is ahead in the queue, so this request is served only after the
    // service gives up on it, which has to happen within the 5000 ms that Send waits.
    EXPECT_TRUE(Send(130).ok);
    ::close(quiet);
}

TEST_F(ControlSocketTest, SigtermIsTheStopCode) {
    ::raise(SIGTERM);
    // The signal is only turned into a control code later, so the test polls up to 500 times at 10
    // ms, about 5 seconds.
    for (int i = 0; i < 500 && g_codes_seen.load() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(g_last_code.load(), 1u);
}

TEST_F(ControlSocketTest, BroadcastReachesEveryServiceWithItsText) {
    char16_t text[KWsm_kBroadcastTextChars];
    unsigned long flag = 0;
    // Before the broadcast there is no stored message for this service and code.
    EXPECT_EQ(KWsm_CheckGorvelBroadcastMessage(u"QXTest", 201, text, &flag), KWsm_kNotFound);
    EXPECT_EQ(KWsm_Broadcast(u"volume 2 back", u"Quorvane", 201, 1), 0);
    // KWsm_Broadcast returns once the request is posted, so the handler may not have run yet.
    for (int i = 0; i < 500 && g_codes_seen.load() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(g_last_code.load(), 201u);
    // The handler receives only the code; the text and the flag are fetched separately by service
    // name and code.
    ASSERT_EQ(KWsm_CheckGorvelBroadcastMessage(u"QXTest", 201, text, &flag), 0);
    EXPECT_EQ(std::u16string(text), u"volume 2 back");
    EXPECT_EQ(flag, 1u);
}

TEST(KWsmMailslot, AbsentSlotGivesTheCallersCodeAndPresentSlotGetsTheBytes) {
    TestRoot();
    const char msg[] = "status";
    EXPECT_EQ(KWsm_WriteToMailslot(u"\\\\.\\mailslot\\KWsm_SMmailslot", msg, sizeof msg, u"QXTest", 40611),
              40611);
    // What remains after the last backslash is "..", which is refused as a name before any socket
    // is tried.
    EXPECT_EQ(KWsm_WriteToMailslot(u"\\\\.\\mailslot\\..", msg, sizeof msg, u"QXTest", 40611),
              KWsm_kErrorInvalidName);
    // Bound only now, because the first check needs the slot to be absent.
    DatagramSink sink(TestRoot() + "/run/KWsm_SMmailslot");
    EXPECT_EQ(KWsm_WriteToMailslot(u"\\\\.\\mailslot\\KWsm_SMmailslot", msg, sizeof msg, u"QXTest", 40611),
              0);
    // sizeof counts the terminating zero, so 7 bytes are sent, and the string is built with that
    // length to compare the zero too.
    EXPECT_EQ(sink.Receive(), std::string(msg, sizeof msg));
}

TEST(KWsmStores, ArgumentAndRamValuesRoundTripWithTheirErrors) {
    TestRoot();
    // The argument store takes the service first and the RAM store the key first. The lambdas hide
    // this, so that one loop can hold both stores to the same rules.
    struct Store {
        const char* name;
        int (*put)(const char16_t* service, const char16_t* key, std::uint32_t v);
        int (*get)(const char16_t* service, const char16_t* key, void* value, unsigned long size);
    } const stores[] = {
        {"argument",
         [](const char16_t* s, const char16_t* k, std::uint32_t v) {
             return KWsm_ArgPutS(KWsm_kDefaultStore, s, k, KWsm_kTypeDword, &v, sizeof v);
         },
         [](const char16_t* s, const char16_t* k, void* value, unsigned long size) {
             unsigned long type = 0;
             return KWsm_ArgGet(KWsm_kDefaultStore, s, k, &type, value, size);
         }},
        {"ram",
         [](const char16_t* s, const char16_t* k, std::uint32_t v) {
             return KWsm_RamPut(KWsm_kDefaultStore, k, s, KWsm_kTypeDword, &v, sizeof v);
         },
         [](const char16_t* s, const char16_t* k, void* value, unsigned long size) {
             unsigned long type = 0;
             return KWsm_RamGet(KWsm_kDefaultStore, k, s, &type, value, size);
         }},
    };
    for (const auto& store : stores) {
        SCOPED_TRACE(store.name);
        std::uint32_t v = 0;
        // Relies on a fresh root and on no earlier test having written this name to the RAM store.
        EXPECT_EQ(store.get(u"QXStore", u"KWsm_DebugLevel", &v, sizeof v), KWsm_kNotFound);
        ASSERT_EQ(store.put(u"QXStore", u"KWsm_DebugLevel", 7), 0);
        EXPECT_EQ(store.get(u"QXStore", u"kwsm_debuglevel", &v, sizeof v), 0);  // names ignore case
        EXPECT_EQ(v, 7u);
        // The stored value has 4 bytes and the buffer offers 2, so nothing is copied and v stays
        // 7.
        EXPECT_EQ(store.get(u"QXStore", u"KWsm_DebugLevel", &v, 2), KWsm_kErrorMoreData);
        // A null buffer asks only whether the value exists and what type it has, so the size of 0
        // is not an error.
        EXPECT_EQ(store.get(u"QXStore", u"KWsm_DebugLevel", nullptr, 0), 0);
        EXPECT_EQ(store.get(u"QXOther", u"KWsm_DebugLevel", &v, sizeof v), KWsm_kNotFound);
    }
    std::uint32_t v = 1;
    // A backslash in the service name would open a deeper registry path, so the name is refused
    // before anything is written.
    EXPECT_EQ(KWsm_ArgPutS(KWsm_kDefaultStore, u"a\\b", u"x", KWsm_kTypeDword, &v, sizeof v),
              KWsm_kErrorInvalidParameter);
    ASSERT_EQ(KWsm_StoreReasonForGoingDown(u"QXStore", 160, u"KWsm_DownReasonFlag"), 0);
    unsigned long type = 0;
    EXPECT_EQ(KWsm_ArgGet(KWsm_kDefaultStore, u"QXStore", u"KWsm_DownReasonFlag", &type, &v, sizeof v), 0);
    // The reason is narrowed to 32 bits and stored as an ordinary argument, so it reads back
    // through KWsm_ArgGet as a DWORD of 4 bytes.
    EXPECT_EQ(type, KWsm_kTypeDword);
    EXPECT_EQ(v, 160u);
}

// The command-line client against a service of this process.
int RunSvcctl(const std::string& args) {
    // The command passes through a shell, which splits args into words; callers give plain words
    // without quoting.
    const std::string cmd = std::string(QX_BINARY_DIR) + "/bin/qxsvcctl " + args + " >/dev/null 2>&1";
    const int rc = std::system(cmd.c_str());
    // system returns a wait status, not the exit code. A client ended by a signal gives -1, which
    // no case expects.
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

TEST_F(ControlSocketTest, QxsvcctlSendsNamedAndNumberedCodes) {
    struct Case {
        const char* name;
        std::string args;
        int want_exit;
        unsigned long want_code;
    } const cases[] = {
        {"help", "--help", 0, 0},
        {"unknown name", "QXTest frobnicate", 2, 0},
        {"missing code", "QXTest", 2, 0},
        {"bad service name", "../QXTest 1", 2, 0},
        {"no such service", "QXNobody stop", 3, 0},
        // The recording handler answers 1000 + code: a non-zero result exits 1.
        {"reload by name", "QXTest reload", 1, 173},
        {"by number", "QXTest 131", 1, 131},
        {"interrogate answers 0", "QXTest interrogate", 0, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case, so that a code left by the previous one cannot satisfy the check.
        g_last_code = 0;
        // The client is a separate process, while the service answers from this one even though
        // this thread is blocked until the client ends.
        EXPECT_EQ(RunSvcctl("--root " + TestRoot() + " " + c.args), c.want_exit);
        // A want_code of 0 marks the cases where the client should fail or print help, and the
        // recorded code is then not compared.
        if (c.want_code != 0) {
            EXPECT_EQ(g_last_code.load(), c.want_code);
        }
    }
}

}  // namespace
