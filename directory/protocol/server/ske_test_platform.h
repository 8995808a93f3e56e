// Test support for the service skeleton: a platform that records status
// reports, fault codes, stored reasons and the process end, with a temporary
// runtime root for the stores and the shared data. Tests only.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "directory/protocol/server/ske.h"
#include "directory/protocol/server/ske_platform.h"
#include "directory/protocol/server/srv_server.h"
#include "directory/protocol/server/srv_settings.h"
#include "directory/shareddata/qxldpshareddata.h"
#include "platform/trace/qxldptrace.h"

// Thrown by the fake ExitProcess: the skeleton's end, with its status.
struct SkeExit {
    // The code as passed to ExitProcess, before any mapping to a process exit status.
    unsigned long status;
};

// The members stand in the order in which SetServiceStatus lists them in its braces; reordering
// them would silently swap recorded values.
struct StatusReport {
    unsigned long state, win32, specific, checkpoint, hint;
};

// Overrides record their arguments or return a result the test has set, and the optional functions
// replace the program's callbacks. ServiceStatusUpdate is not overridden and still reaches the
// real callback.
class RecordingPlatform : public SkePlatform {
  public:
    // The handle is filled in even when register_result makes the call fail. It is just the
    // address of a member, distinct and non-null, and must not be used as a real handle.
    int RegisterServiceCtrlHandler(const char16_t*, KWsm_tHandlerProc, KWsm_tStatusHandle* status) override {
        *status = reinterpret_cast<KWsm_tStatusHandle>(&status_token_);
        return register_result;
    }
    int RegisterConsoleStopHandler(KWsm_tHandlerProc) override { return 0; }
    int SetServiceStatus(KWsm_tStatusHandle, unsigned long state, unsigned long win32, unsigned long specific,
                         unsigned long checkpoint, unsigned long hint) override {
        std::lock_guard<std::mutex> lock(mu);
        reports.push_back({state, win32, specific, checkpoint, hint});
        // The count goes up before the comparison, so calls are numbered from 1: with
        // fail_status_at = 2 the results are 0, 5, 0. The failing report is recorded too, and 0
        // never matches.
        return ++status_calls == fail_status_at ? 5 : 0;
    }
    int TellSMWeStarted(const char16_t*, int, char16_t**) override { return 0; }
    int StoreReasonForGoingDown(const char16_t*, unsigned long reason, const char16_t* flag) override {
        std::lock_guard<std::mutex> lock(mu);
        // The flag name becomes a string here, so it must not be null.
        reasons.emplace_back(std::u16string(flag), reason);
        return ++reason_calls == fail_reason_at ? 5 : 0;
    }
    int WriteToMailslot(const char16_t*, const void* message, std::size_t size, const char16_t*,
                        int absent) override {
        std::lock_guard<std::mutex> lock(mu);
        ++mailslot_writes;
        last_mailslot_size = size;
        const auto* bytes = static_cast<const unsigned char*>(message);
        // The bytes are copied because the sender's message may be a local variable, as in
        // KWsm_SendStatusMsgToSM, and is gone once that returns.
        last_mailslot_bytes.assign(bytes, bytes + size);
        // With no mailslot the caller gets back its own "absent" code, yet the write is still
        // counted and its bytes kept.
        return mailslot_present ? 0 : absent;
    }
    void ReportEvent(unsigned long code, unsigned long value, const KWflt_EventRecord*,
                     const KWflt_Parm*) override {
        std::lock_guard<std::mutex> lock(mu);
        events.emplace_back(code, value);
    }
    // Throwing keeps the code after the call from running, as the real process end does. The
    // exception has to be caught on the thread that called; leaving a thread uncaught would
    // terminate the test program.
    void ExitProcess(unsigned long status) override { throw SkeExit{status}; }
    // A nonzero console_result makes ske_OpenConsole report the error and return 0.
    int OpenConsole() override { return console_result; }
    int ProcessGetOwnHandle(KWosa_tProcess* p) override {
        *p = 1;
        return 0;
    }
    int ProcessSetPriority(KWosa_tProcess, unsigned long c) override {
        priority = c;
        return 0;
    }
    // Gives back what ProcessSetPriority stored, so the read-back in SetProcessPriority sees the
    // requested class.
    int ProcessGetPriority(KWosa_tProcess, unsigned long* c) override {
        *c = priority;
        return 0;
    }
    int SetProcessAffinity(unsigned long long) override { return 0; }
    int TrimWorkingSet() override {
        ++trims;
        return 0;
    }
    void SetNamedEventIfExists(const char16_t* name) override { named_events.emplace_back(name); }
    int InitServiceVariables(int service_flag, int argc, char16_t** argv) override {
        // Without a replacement the real callback runs, which parses argv as the server's options.
        return init_variables ? init_variables()
                              : SkePlatform::InitServiceVariables(service_flag, argc, argv);
    }
    int InitServiceThread(int service_flag, KWosa_tThread* thread) override {
        return init_thread ? init_thread(thread) : SkePlatform::InitServiceThread(service_flag, thread);
    }
    unsigned long UserControlCodes(unsigned long code) override {
        {
            // The lock ends before the callback runs. mu is not recursive, so a control_override
            // that reported an event or called HasEvent would otherwise lock it twice.
            std::lock_guard<std::mutex> lock(mu);
            forwarded.push_back(code);
        }
        return control_override ? control_override(code) : SkePlatform::UserControlCodes(code);
    }

    // Forgets every recorded call and injected behaviour.
    void Reset() {
        std::lock_guard<std::mutex> lock(mu);
        reports.clear();
        reasons.clear();
        events.clear();
        forwarded.clear();
        named_events.clear();
        register_result = console_result = 0;
        // Counters and failure positions are cleared together, so the next "Nth call fails" counts
        // from 1 again.
        fail_status_at = status_calls = fail_reason_at = reason_calls = 0;
        mailslot_present = false;
        mailslot_writes = 0;
        last_mailslot_size = 0;
        last_mailslot_bytes.clear();
        priority = KWosa_kPriorityNormal;
        trims = 0;
        init_variables = nullptr;
        init_thread = nullptr;
        control_override = nullptr;
    }

    // Returns a copy of the codes in reporting order, which the caller can walk without holding
    // mu.
    std::vector<unsigned long> EventCodes() {
        std::lock_guard<std::mutex> lock(mu);
        std::vector<unsigned long> codes;
        for (auto& e : events) codes.push_back(e.first);
        return codes;
    }
    // Takes no lock itself, since EventCodes does; call it without holding mu.
    bool HasEvent(unsigned long code) {
        for (unsigned long c : EventCodes())
            if (c == code) return true;
        return false;
    }

    // Public so that a test can hold it while reading the vectors directly as skeleton threads
    // still add to them.
    std::mutex mu;
    std::vector<StatusReport> reports;
    std::vector<std::pair<std::u16string, unsigned long>> reasons;
    std::vector<std::pair<unsigned long, unsigned long>> events;
    std::vector<unsigned long> forwarded;
    std::vector<std::u16string> named_events;
    int register_result = 0;
    int fail_status_at = 0;  // the Nth status report fails (0: none)
    int status_calls = 0;
    int fail_reason_at = 0;  // the Nth stored reason fails (0: none)
    int reason_calls = 0;
    int console_result = 0;
    bool mailslot_present = false;
    int mailslot_writes = 0;
    std::size_t last_mailslot_size = 0;
    std::vector<unsigned char> last_mailslot_bytes;
    unsigned long priority = KWosa_kPriorityNormal;
    int trims = 0;
    // Empty means that the real callback is used; the same goes for the two functions below.
    std::function<int()> init_variables;
    std::function<int(KWosa_tThread*)> init_thread;
    std::function<unsigned long(unsigned long)> control_override;

  private:
    int status_token_ = 0;
};

// One temporary root for the whole test program (the registry and the shared
// data keep one connection per process), removed when the program ends.
struct SkeTempRoot {
    SkeTempRoot() {
        // mkdtemp writes the chosen name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/qxske-XXXXXX";
        const char* dir = ::mkdtemp(tmpl);
        EXPECT_NE(dir, nullptr);
        path = dir ? dir : "/tmp";
        ::setenv("QX_ROOT", path.c_str(), 1);
        ::unsetenv("NOTIFY_SOCKET");
        for (const char* sub : {"/run", "/log", "/etc"}) std::filesystem::create_directories(path + sub);
    }
    ~SkeTempRoot() {
        std::error_code ec;
        // Protects the shared /tmp itself, which is the fallback path when mkdtemp fails. The
        // error_code form reports a failed removal without throwing from the destructor.
        if (path != "/tmp") std::filesystem::remove_all(path, ec);
    }
    std::string path;
};

inline const std::string& SkeTestRoot() {
    // Built on the first call and destroyed at normal program end, so every test shares the same
    // directory.
    static SkeTempRoot root;
    return root.path;
}

// Resets the skeleton and the server's process-wide state and installs "platform".
inline void ResetSkeleton(RecordingPlatform* platform, int service_flag) {
    // Called for its side effect: QX_ROOT and the directories exist before the resets below run.
    SkeTestRoot();
    // The objects of an earlier run: a real run never frees them (the process ends).
    SkeState* old = ske_state();
    // Closing comes before ske_state_reset, which would overwrite the handles and lose them. The
    // threads of the earlier run must have ended, since they could still wait on these events.
    for (KWosa_tHandle* e : {&old->poll_event, &old->stop_event, &old->start_event}) {
        if (*e) KWosa_EventClose(*e);
        *e = nullptr;
    }
    if (old->server_thread.handle) KWosa_ThreadClose(old->server_thread.handle);
    old->server_thread = {};
    ske_state_reset();
    srv_startup_reset();
    srv_ResetControlState();
    SkeState* s = ske_state();
    s->service_flag = service_flag;
    // Set after srv_startup_reset so that the reset cannot undo it. The two flags are opposites:
    // service_flag 1 gives console 0, as in KWsm_InitServiceVariables.
    srv_startup()->console = service_flag ? 0 : 1;
    ske_SetPlatform(platform);
    SetPreventLdapAction(false, kLdapActionAdd, 0);
    SetPreventLdapAction(false, kLdapActionModify, 0);
    QXldpTrace_SetDebugLevel(0);
}
