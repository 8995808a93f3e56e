// The message store where it meets other processes: calls per second of
// IsGRConfigured once the address module is bound (no lock) against the path
// that takes the machine-wide mutex on every call (their ratio must stay above
// 1); QXmsg_OpenVF of folders of 1,000 and 10,000 messages (the refill of the
// shared list is linear); queue records per second from this process to another.
#include "bench/msgstore/shared_bench.h"

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "messaging/msgstore/core/folder.h"
#include "messaging/msgstore/core/message.h"
#include "messaging/msgstore/gr_config.h"
#include "messaging/msgstore/shared/view_folder.h"
#include "platform/shmdr/qxshmdr.h"
#include "platform/text/text.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

void GrProbe(bool quick) {
    ::setenv("QX_LIB_DIR", QX_BINARY_DIR "/messaging/msgstore/fake_locator", 1);
    ::setenv("QX_FAKE_GR", "1", 1);
    int configured = 0;
    // This untimed call finds out whether the module can be used, and gets the binding done so
    // that the loop below measures only the bound path.
    if (IsGRConfigured(&configured) != 0) {
        std::printf("gr_probe unavailable (no stand-in address module)\n");
        return;
    }
    const int calls = quick ? 20000 : 200000;
    auto t0 = Clock::now();
    for (int i = 0; i < calls; ++i) IsGRConfigured(&configured);
    double bound = calls / Seconds(Clock::now() - t0);
    // A tenth of the calls is enough for the slower path: 2,000 against 20,000 in a quick run.
    // Rates are compared, so the counts need not match.
    const int locked_calls = calls / 10;
    t0 = Clock::now();
    for (int i = 0; i < locked_calls; ++i) qx::msgstore::testing::IsGRConfiguredLocked(&configured);
    double locked = locked_calls / Seconds(Clock::now() - t0);
    std::printf("gr_probe bound_calls_per_s=%.0f locked_calls_per_s=%.0f ratio=%.1f\n", bound, locked,
                bound / locked);
    ::unsetenv("QX_LIB_DIR");
    ::unsetenv("QX_FAKE_GR");
}

// "messages" is the divisor for the time per message, and 0 asks for an open that is closed again
// without printing a figure. A failed open is reported and the run goes on.
void OpenVF(const char16_t* path, int messages) {
    QXmsg_tFolderEnv env{};
    env.flags = 0x401;
    QXmsg_tFolderHandle* f = nullptr;
    auto t0 = Clock::now();
    std::int32_t rc = QXmsg_OpenVF(path, "bench", &env, &f);
    double ms = Seconds(Clock::now() - t0) * 1000;
    if (rc != 0) {
        std::printf("open_vf folder=%d failed rc=%d\n", messages, static_cast<int>(rc));
        return;
    }
    if (messages == 0) {
        QXmsg_CloseFolder(&f);
        return;
    }
    // The list size is read through the open handle, so it has to come before the close. As for
    // the units, 25 ms over 10,000 messages prints 2.50 us.
    std::printf("open_vf folder=%d entries=%u total_ms=%.1f per_message_us=%.2f\n", messages,
                QXvf_ListSize(f->vfView), ms, ms * 1000 / messages);
    QXmsg_CloseFolder(&f);
}

void QueueBetweenProcesses(bool quick) {
    const std::uint32_t records = quick ? 20000 : 200000;
    // Attached before the fork, so the queue already exists when the child attaches by the same
    // name and capacity.
    std::uint32_t q = QXvf_QueueAttach(qx::msgstore::kVFQueueName, qx::msgstore::kVFQueueCapacity);
    if (!q) {
        std::printf("queue unavailable\n");
        return;
    }
    pid_t kid = ::fork();
    if (kid == 0) {
        // The child drops the attachments inherited through the fork and makes its own, as an
        // unrelated process would. It leaves by _exit, which does not flush the copied stdio
        // buffers, so the parent's pending output is not printed twice. Exit code 1 means a failed
        // receive, 2 a failed attach.
        qx::shmdr::testing::DetachAll();
        std::uint32_t mine = QXvf_QueueAttach(qx::msgstore::kVFQueueName, qx::msgstore::kVFQueueCapacity);
        std::uint32_t rec[8];
        for (std::uint32_t i = 0; mine && i < records; ++i)
            if (QXvf_QueueRecv(mine, rec) != 0) ::_exit(1);
        ::_exit(mine ? 0 : 2);
    }
    auto t0 = Clock::now();
    std::uint32_t rec[8] = {};
    // A full queue makes the sender yield and try the same record again, so the rate is set by the
    // slower side.
    for (std::uint32_t i = 0; i < records; ++i) {
        rec[0] = i;
        while (QXvf_QueueSend(q, rec) == QXvf_eFULL) ::sched_yield();
    }
    int status = 0;
    ::waitpid(kid, &status, 0);
    // Taken after the child has exited, so the time covers receiving the last record and not just
    // sending it.
    double s = Seconds(Clock::now() - t0);
    std::printf("queue_between_processes records=%u per_s=%.0f%s\n", records, records / s,
                WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "" : " (receiver failed)");
    QXvf_QueueDetach(q);
}

}  // namespace

void RunSharedBench(bool quick, const char16_t* folder_10000) {
    GrProbe(quick);
    char16_t name[QXmsg_kFolderPathChars] = u"vf1000";
    QXmsg_tFolderHandle* f = nullptr;
    if (QXmsg_CreateFolder(u"1", 4, name, &f) == 0) {
        // Filled outside any timing; only the opens that follow are measured.
        for (int i = 0; i < 1000; ++i) {
            char16_t n[QXmsg_kNameChars] = {};
            QXmsg_tMessageHandle* m = nullptr;
            if (QXmsg_CreateMessage(f, n, 1, 0, &m) == 0) QXmsg_CloseMessage(&m, 0);
        }
        QXmsg_CloseFolder(&f);
        OpenVF(u"_F1\\cust\\cust1\\vf1000", 0);  // the first open makes the segment: not counted
        OpenVF(u"_F1\\cust\\cust1\\vf1000", 1000);
    }
    OpenVF(folder_10000, 10000);
    QueueBetweenProcesses(quick);
    // Comes last, once the folders are closed and the queue is detached.
    qx::shmdr::testing::DetachAll();
}
