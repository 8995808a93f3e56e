// Recording fakes of the provider, its lines, links and calls for the event
// and timer subsystem tests.
//
// Thread-safety: handlers run on the event thread; the test thread reads what
// they recorded under the fakes' lock, after Wait.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "telephony/async_requests.h"
#include "telephony/provider_hooks.h"

namespace kwtl_test {

// One handler call: who saw which record.
struct Seen {
    std::string who;
    DWORD event;
    CCall* call;
    CLine* line;
    DWORD word0;
};

class Recorder {
  public:
    void Add(Seen s) {
        std::lock_guard lk(mu_);
        seen_.push_back(std::move(s));
        cv_.notify_all();
    }
    std::vector<Seen> Seen_() {
        std::lock_guard lk(mu_);
        return seen_;
    }
    // Waits (bounded) until "pred" holds over what was seen.
    bool WaitFor(const std::function<bool(const std::vector<Seen>&)>& pred,
                 std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock lk(mu_);
        return cv_.wait_for(lk, limit, [&] { return pred(seen_); });
    }
    int Count(const std::string& who, DWORD event) {
        std::lock_guard lk(mu_);
        int n = 0;
        for (const auto& s : seen_) n += s.who == who && s.event == event;
        return n;
    }

  private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Seen> seen_;
};

// Every handler answers with "result" unless "hook" (if set) decides.
using Hook = std::function<DWORD(KWtl_Event*)>;

class FakeLine;

class FakeCall : public CCall {
  public:
    FakeCall(Recorder* r, CLine* line) : r_(r), line_(line) {}
    void EventProcessor(DWORD* result, KWtl_Event* ev) override {
        r_->Add({"call", ev->event, ev->pCall, ev->pLine, KWtl_EventWord(*ev, 0)});
        *result = hook ? hook(ev) : this->result;
    }
    CLine* GetLine() override { return line_; }
    void GetCallStateInfo(DWORD* state, DWORD* mode) override {
        *state = 0x10;
        *mode = 0;
    }
    DWORD result = kKWtl_NotHandled;
    Hook hook;

  private:
    Recorder* r_;
    CLine* line_;
};

class FakeLine : public CLine {
  public:
    FakeLine(Recorder* r, DWORD id) : r_(r), id_(id) {}
    void EventProcessor(DWORD* result, KWtl_Event* ev) override {
        r_->Add({"line", ev->event, ev->pCall, ev->pLine, KWtl_EventWord(*ev, 0)});
        *result = hook ? hook(ev) : this->result;
    }
    CCall* GetActiveCall() override { return active; }
    DWORD GetLineId() const override { return id_; }
    DWORD result = kKWtl_NotHandled;
    Hook hook;
    CCall* active = nullptr;

  private:
    Recorder* r_;
    DWORD id_;
};

class FakeProvider : public ProviderHooks {
  public:
    explicit FakeProvider(Recorder* r)
        : requests([this](DWORD id, LONG result) { replies.emplace_back(id, result); }), r_(r) {}
    bool IsValidCall(CCall* call) override {
        std::lock_guard lk(mu_);
        return live_.count(call) != 0;
    }
    void EventProcessor(DWORD* result, KWtl_Event* ev) override {
        r_->Add({"provider", ev->event, ev->pCall, ev->pLine, KWtl_EventWord(*ev, 0)});
        *result = hook ? hook(ev) : this->result;
    }
    void GetConfigData(DWORD* count, DWORD* base) override {
        *count = line_count;
        *base = line_base;
    }
    void AsyncReply(DWORD id, LONG result) override { requests.Complete(id, result); }
    void AddLive(CCall* c) {
        std::lock_guard lk(mu_);
        live_.insert(c);
    }
    void RemoveLive(CCall* c) {
        std::lock_guard lk(mu_);
        live_.erase(c);
    }

    DWORD result = kKWtl_NotHandled;
    Hook hook;
    DWORD line_count = 30;
    DWORD line_base = 100;
    std::vector<std::pair<DWORD, LONG>> replies;  // event thread writes, test reads after a sentinel
    KWtl_AsyncRequests requests;

  private:
    Recorder* r_;
    std::mutex mu_;
    std::set<CCall*> live_;
};

}  // namespace kwtl_test
