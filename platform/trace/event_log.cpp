#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/base/root.h"
#include "platform/trace/trace_sinks.h"

#ifdef QX_TRACE_WITH_FLT
#include "platform/flt/kwflt.h"
#endif

namespace qx::trace {

#ifdef QX_TRACE_WITH_FLT

// The fault reporter owns the event log: one writer for every component.
void WriteEvent(unsigned long component, unsigned long event, bool failure, const std::string& text) {
    (void)qx::flt::WriteEventLog(component, event, text, failure);
}

#else

// Without the fault reporter in the build, the trace library writes the event
// log itself, in the same place and one line per event.
void WriteEvent(unsigned long component, unsigned long event, bool failure, const std::string& text) {
    std::string shown = Printable(text);
    char head[96];
    std::snprintf(head, sizeof head, " pid %ld component %lu event %lu: ", static_cast<long>(::getpid()),
                  component, event);
    std::string line = TimeStamp() + head + shown + "\n";
    if (qx::EnsureRootSubdir("log")) {
        std::string path = qx::RootPath("log/events.log").string();
        int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            // One write on an O_APPEND file: concurrent writers never interleave.
            (void)!::write(fd, line.data(), line.size());
            ::close(fd);
        }
    }
    ::syslog((failure ? LOG_ERR : LOG_NOTICE) | LOG_DAEMON, "component %lu event %lu: %s", component, event,
             shown.c_str());
}

#endif

}  // namespace qx::trace
