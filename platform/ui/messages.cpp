// The posted-message queue: any thread posts, the UI thread's loops take. A pipe
// stays readable while messages wait, so the terminal's poll wakes for them.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "platform/ui/backend.h"

namespace qx::ui {
namespace {

std::mutex g_mu;
std::condition_variable g_cv;
std::deque<Posted> g_queue;
int g_pipe[2] = {-1, -1};

// Call with g_mu held. If the pipe can't be made both ends stay -1, so the next call tries again.
void EnsurePipeLocked() {
    if (g_pipe[0] >= 0) return;
    // O_NONBLOCK lets DrainPostedFd read until the pipe is empty and return, and keeps a post from
    // blocking on a full pipe while it holds g_mu.
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) g_pipe[0] = g_pipe[1] = -1;
}

}  // namespace

// Empties the queue in posting order. The wake-up bytes stay in the pipe until DrainPostedFd reads
// them.
std::vector<Posted> TakePosted() {
    std::lock_guard lk(g_mu);
    std::vector<Posted> out(g_queue.begin(), g_queue.end());
    g_queue.clear();
    return out;
}

bool AnyPosted() {
    std::lock_guard lk(g_mu);
    return !g_queue.empty();
}

bool WaitForPosted(int ms) {
    std::unique_lock lk(g_mu);
    return g_cv.wait_for(lk, std::chrono::milliseconds(ms), [] { return !g_queue.empty(); });
}

int PostedFd() {
    std::lock_guard lk(g_mu);
    EnsurePipeLocked();
    return g_pipe[0];
}

void DrainPostedFd() {
    std::lock_guard lk(g_mu);
    char buf[64];
    if (g_pipe[0] >= 0)
        while (::read(g_pipe[0], buf, sizeof buf) > 0) {
        }
}

}  // namespace qx::ui

bool PostMessageW(HWND window, qx::ui::UINT msg, WPARAM wparam, LPARAM lparam) {
    // A null window passes, which is how PostQuitMessage posts.
    if (window && !qx::ui::CWnd::FromHandle(window)) return false;
    std::lock_guard lk(qx::ui::g_mu);
    qx::ui::g_queue.push_back({window, msg, wparam, lparam});
    qx::ui::EnsurePipeLocked();
    // The result can be ignored: a full pipe is already readable, so the wake-up isn't lost.
    if (qx::ui::g_pipe[1] >= 0) (void)!::write(qx::ui::g_pipe[1], "m", 1);
    qx::ui::g_cv.notify_all();
    return true;
}

void PostQuitMessage(int code) {
    PostMessageW(nullptr, WM_QUIT, static_cast<WPARAM>(code), 0);
}
