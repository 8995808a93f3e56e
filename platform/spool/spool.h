// Delivery of calls to the outside services (transfer agent, notification
// server, desktop update, reporter, measurements). A call is a name and its
// arguments as texts or bytes; each service layer turns its calls into a Call
// and hands it to that service's CallSink.
//
// Two sinks exist: SpoolSink, the production form, which writes each call as
// one file into a spool folder run/spool/<service>/ under the root, where the
// real service (or a test) reads it; and RecordingSink, which keeps the calls
// in memory and can be told to fail, for tests. A call that nobody reads stays
// in the spool: it never blocks and never fails the caller. The file layout is
// in docs/formats/service_spool.md.
//
// Thread-safety: both sinks may be called from any thread at once.
// Ownership: a Call owns its texts; sinks installed with a service layer's
// Set*Sink function are borrowed and must outlive their use.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/status.h"

namespace qx::spool {

// Named limits.
inline constexpr std::size_t kMaxCallBytes = 4u << 20;   // one spooled call; larger ones are refused
inline constexpr std::size_t kMaxArgNameBytes = 64;      // argument names are fixed words
inline constexpr std::size_t kMaxServiceNameBytes = 32;  // the spool folder's name

struct Call {
    std::string name;                                       // the call, e.g. "QXmta_ulAddGrUser"
    std::vector<std::pair<std::string, std::string>> args;  // argument name, value (UTF-8 text or bytes)

    Call& Arg(std::string_view arg_name, std::string value) {
        args.emplace_back(std::string(arg_name), std::move(value));
        return *this;
    }
    Call& Arg(std::string_view arg_name, std::u16string_view wide);
    Call& Arg(std::string_view arg_name, unsigned long long number);
    // The value of argument "arg_name", or an empty text when there is none.
    std::string Get(std::string_view arg_name) const;
    bool operator==(const Call&) const = default;
};

// Encodes "call" as a spool record: the name, a line feed, then per argument
// its name, a space, the value's byte count in decimal, a line feed, the
// value's bytes and a line feed.
std::string EncodeCall(const Call& call);
// Decodes a spool record. On error: Corruption for a record that does not
// follow the layout (truncated, bad count, trailing bytes), TooLong above
// kMaxCallBytes.
Result<Call> DecodeCall(std::string_view record);

class CallSink {
  public:
    virtual ~CallSink() = default;
    // Delivers "call". Returns 0 on success, else the service's failure code.
    virtual unsigned long Deliver(const Call& call) = 0;
};

// The production form: run/spool/<service>/ under the root of the moment.
class SpoolSink : public CallSink {
  public:
    // Failure code of Deliver when the record cannot be written.
    static constexpr unsigned long kWriteFailed = 1;
    // REQUIRES: "service" is a fixed name of letters and digits.
    explicit SpoolSink(std::string service) : service_(std::move(service)) {}
    // Writes the call into a new file (".tmp" first, 0600, then renamed to
    // "<sequence>.call"); the folder is created 0700 when missing. Returns 0,
    // or kWriteFailed with a trace-free failure (the caller traces).
    unsigned long Deliver(const Call& call) override;
    std::filesystem::path Folder() const;

  private:
    std::string service_;
};

// Reads the spooled calls of "service" in the order they were written, and
// removes them when "consume" is set. Files that do not decode are skipped.
std::vector<Call> ReadSpool(std::string_view service, bool consume);

// The recording form for tests.
class RecordingSink : public CallSink {
  public:
    unsigned long Deliver(const Call& call) override;
    // The next "count" deliveries fail with "code" (and are still recorded).
    void FailNext(int count, unsigned long code);
    std::vector<Call> calls() const;
    void Clear();

  private:
    mutable std::mutex mu_;
    std::vector<Call> calls_;  // GUARDED_BY(mu_)
    int fail_left_ = 0;        // GUARDED_BY(mu_)
    unsigned long fail_code_ = 0;
};

// A service's sink slot: the production sink by default, a test's sink while
// installed. Thread-safety: the pointer is read and written atomically
// (acquire/release: a sink's construction happens before its use).
class SinkSlot {
  public:
    explicit SinkSlot(CallSink* production) : production_(production) {}
    CallSink* Get() const {
        CallSink* s = installed_.load(std::memory_order_acquire);
        return s ? s : production_;
    }
    // "sink" null brings the production sink back.
    void Install(CallSink* sink) { installed_.store(sink, std::memory_order_release); }

  private:
    CallSink* production_;
    std::atomic<CallSink*> installed_{nullptr};
};

}  // namespace qx::spool
