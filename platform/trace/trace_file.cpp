/*
 * Opens a trace file under the root's log directory and appends stamped lines to it. Open turns
 * the name into a single path component and hands the descriptor to the object, whose destructor
 * closes it.
 */
#include "platform/trace/trace_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/base/root.h"
#include "platform/trace/qxldptrace.h"
#include "platform/trace/trace_sinks.h"

namespace qx::trace {

std::unique_ptr<TraceFile> TraceFile::Open(std::string_view name) {
    if (name.empty()) {
        errno = EINVAL;
        return nullptr;
    }
    std::string file(name);
    // Since "/" is replaced too, a name cannot leave the log directory: "../x" becomes "_._x".
    for (std::size_t i = 0; i < file.size(); ++i) {
        char c = file[i];
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                  c == '_' || (c == '.' && i > 0);
        if (!ok) file[i] = '_';
    }
    file += ".trace";
    if (!qx::EnsureRootSubdir("log")) return nullptr;
    std::string path = qx::RootPath("log/" + file).string();
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return nullptr;
    return std::unique_ptr<TraceFile>(new TraceFile(fd, std::move(file)));
}

TraceFile::~TraceFile() {
    ::close(fd_);
}

void TraceFile::WriteLine(std::string_view prefix, std::string_view text) {
    std::string line = TimeStamp() + " " + std::string(prefix) + ": " + Printable(text);
    if (line.size() > kMaxTraceLineBytes - 1) {
        // Steps back over UTF-8 continuation bytes: a three-byte character starting at 4094 is
        // dropped whole, leaving 4094 bytes and the line end.
        std::size_t cut = kMaxTraceLineBytes - 1;
        while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;  // whole characters
        line.resize(cut);
    }
    line.push_back('\n');
    ssize_t n;
    do n = ::write(fd_, line.data(), line.size());
    while (n < 0 && errno == EINTR);
}

}  // namespace qx::trace
