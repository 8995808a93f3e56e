// Status and Result<T>: how our own layers report failure. Codes that the
// system's interfaces fix (LDAP results, 32-bit component codes) are converted
// to and from a Status at those interfaces, never inside.
//
// Thread-safety: values; no shared state.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace qx {

class [[nodiscard]] Status {
  public:
    enum class Code { kOk = 0, kNotFound, kInvalidArgument, kCorruption, kIoError, kTooLong, kBusy, kFailed };

    Status() = default;
    static Status Ok() { return Status(); }
    static Status NotFound(std::string_view msg) { return Status(Code::kNotFound, msg); }
    static Status InvalidArgument(std::string_view msg) { return Status(Code::kInvalidArgument, msg); }
    static Status Corruption(std::string_view msg) { return Status(Code::kCorruption, msg); }
    static Status IoError(std::string_view msg) { return Status(Code::kIoError, msg); }
    static Status TooLong(std::string_view msg) { return Status(Code::kTooLong, msg); }
    static Status Busy(std::string_view msg) { return Status(Code::kBusy, msg); }
    static Status Failed(std::string_view msg) { return Status(Code::kFailed, msg); }

    bool ok() const { return code_ == Code::kOk; }
    bool IsNotFound() const { return code_ == Code::kNotFound; }
    Code code() const { return code_; }
    const std::string& message() const { return message_; }
    std::string ToString() const;

  private:
    Status(Code code, std::string_view msg) : code_(code), message_(msg) {}
    Code code_ = Code::kOk;
    std::string message_;
};

// Maps an errno value to a Status whose message names "context", the error text
// and the caller's file and line. (__builtin_FILE/LINE rather than
// std::source_location: clang 14 on libstdc++ 12 lacks the latter.)
Status PosixError(std::string_view context, int err, const char* file = __builtin_FILE(),
                  int line = __builtin_LINE());

template <typename T>
class [[nodiscard]] Result {
  public:
    Result(T value) : v_(std::move(value)) {}         // NOLINT: implicit by design
    Result(Status status) : v_(std::move(status)) {}  // REQUIRES: !status.ok()
    bool ok() const { return std::holds_alternative<T>(v_); }
    const Status& status() const {
        static const Status kOk;
        return ok() ? kOk : std::get<Status>(v_);
    }
    T& value() & { return std::get<T>(v_); }
    const T& value() const& { return std::get<T>(v_); }
    T&& value() && { return std::get<T>(std::move(v_)); }
    T* operator->() { return &value(); }
    T& operator*() { return value(); }

  private:
    std::variant<T, Status> v_;
};

}  // namespace qx
