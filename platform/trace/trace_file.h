// A named trace file of the runtime root, for trace facilities other than the
// directory's own (which keeps log/qxdirsrv.trace): log/NAME.trace, created
// 0600 and appended to, one line per call.
//
// Thread-safety: WriteLine may be called from any thread; each line is one
// write(2) on an O_APPEND file, so lines of threads and processes never mix.
// Ownership: the file closes with its object.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace qx::trace {

class TraceFile {
  public:
    // Opens log/NAME.trace under the root; in "name", characters other than
    // letters, digits, '-', '_' and '.' (and a leading '.') become '_'.
    // Returns null (errno set) when the file cannot be opened or "name" is empty.
    static std::unique_ptr<TraceFile> Open(std::string_view name);
    ~TraceFile();
    TraceFile(const TraceFile&) = delete;
    TraceFile& operator=(const TraceFile&) = delete;

    // Writes "TIME prefix: text" (control characters of "text" shown as "?"),
    // cut to kMaxTraceLineBytes. Failures are ignored: tracing never fails a caller.
    void WriteLine(std::string_view prefix, std::string_view text);

    const std::string& file_name() const { return file_name_; }

  private:
    TraceFile(int fd, std::string file_name) : fd_(fd), file_name_(std::move(file_name)) {}
    int fd_;
    std::string file_name_;
};

}  // namespace qx::trace
