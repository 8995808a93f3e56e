// Process priority on nice values, sleeping and the tick count.
#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/osa/kwosa.h"

// A false *ok is the only sign of an unknown class: the value returned with it, 0, is also the
// valid answer for the normal class, so callers must test *ok before they use the result.
int KWosa_PriorityClassToNice(unsigned long priority_class, bool* ok) {
    *ok = true;
    switch (priority_class) {
        case KWosa_kPriorityIdle:
            return 19;
        case KWosa_kPriorityNormal:
            return 0;
        case KWosa_kPriorityHigh:
            return -10;
        case KWosa_kPriorityRealtime:
            return -20;
        default:
            *ok = false;
            return 0;
    }
}

// The bands are 10 and up idle, -4 to 9 normal, -15 to -5 high, and below that realtime. Each
// value KWosa_PriorityClassToNice gives lies inside its own class's band, so a class survives the
// round trip, and a nice of 5 set by other means still reads as normal.
unsigned long KWosa_NiceToPriorityClass(int nice) {
    if (nice >= 10) return KWosa_kPriorityIdle;
    if (nice >= -4) return KWosa_kPriorityNormal;
    if (nice >= -15) return KWosa_kPriorityHigh;
    return KWosa_kPriorityRealtime;
}

int KWosa_ProcessGetOwnHandle(KWosa_tProcess* process) {
    if (process == nullptr) return EINVAL;
    *process = static_cast<int>(::getpid());
    return 0;
}

int KWosa_ProcessSetPriority(KWosa_tProcess process, unsigned long priority_class) {
    if (process != static_cast<int>(::getpid())) return ESRCH;
    bool ok = false;
    const int nice = KWosa_PriorityClassToNice(priority_class, &ok);
    if (!ok) return EINVAL;
    // Linux keeps a nice value per thread: set every thread of the process, so
    // the server's threads that exist already follow the class too.
    DIR* tasks = ::opendir("/proc/self/task");
    // Without the task list only the calling thread is changed, since id 0 means the caller.
    if (tasks == nullptr) {
        return ::setpriority(PRIO_PROCESS, 0, nice) == 0 ? 0 : errno;
    }
    int first_error = 0;
    while (dirent* entry = ::readdir(tasks)) {
        if (entry->d_name[0] == '.') continue;
        const auto tid = static_cast<id_t>(std::strtoul(entry->d_name, nullptr, 10));
        // An entry that is not a number parses to 0, which setpriority would take as the calling
        // thread.
        if (tid == 0) continue;
        // ESRCH means that the thread ended after it was listed, which is no failure. After any
        // other error the loop goes on, so the remaining threads are still tried and the first
        // error is the one returned.
        if (::setpriority(PRIO_PROCESS, tid, nice) != 0 && errno != ESRCH && first_error == 0)
            first_error = errno;
    }
    ::closedir(tasks);
    return first_error;
}

int KWosa_ProcessGetPriority(KWosa_tProcess process, unsigned long* priority_class) {
    if (priority_class == nullptr) return EINVAL;
    if (process != static_cast<int>(::getpid())) return ESRCH;
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, 0);  // this thread: -1 is a valid value
    if (nice == -1 && errno != 0) return errno;
    *priority_class = KWosa_NiceToPriorityClass(nice);
    return 0;
}

void KWosa_Sleep(unsigned long ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::uint32_t KWosa_GetTickCount() {
    using namespace std::chrono;
    // The cast keeps the low 32 bits, so the count wraps after 4294967296 ms, about 49.7 days.
    // Unsigned subtraction still gives the right interval across one wrap: from 4294967290 to 4 is
    // 10 ms.
    return static_cast<std::uint32_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}
