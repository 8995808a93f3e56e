// The window table, the screen window, the host string table and the backend
// in use.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <unordered_map>

#include "platform/ui/backend.h"
#include "platform/ui/ui.h"

namespace qx::ui {
namespace {

// Guards both the table and the handle counter. A std::mutex is not recursive, so code that runs
// while it is held must not create, destroy or look up a window.
std::mutex g_windows_mu;
std::unordered_map<HWND, CWnd*> g_windows;
// Handles run 0x10, 0x20, 0x30 and so on. Starting above zero keeps the first one distinct from a
// null HWND.
std::uintptr_t g_next_hwnd = 0x10;

std::mutex g_strings_mu;
std::map<UINT, std::u16string> g_strings;

// Null stands for the terminal backend, see CurrentBackend.
std::atomic<Backend*> g_backend{nullptr};
// One text per thread: an error set on one thread is not seen by LastError on another.
thread_local std::string t_last_error;

}  // namespace

CWnd::CWnd() {
    std::lock_guard lk(g_windows_mu);
    hwnd_ = reinterpret_cast<HWND>(g_next_hwnd);
    g_next_hwnd += 0x10;  // never reused: a stale handle finds nothing
    g_windows[hwnd_] = this;
}

CWnd::~CWnd() {
    std::lock_guard lk(g_windows_mu);
    g_windows.erase(hwnd_);
}

CWnd* CWnd::FromHandle(HWND hwnd) {
    std::lock_guard lk(g_windows_mu);
    auto it = g_windows.find(hwnd);
    return it == g_windows.end() ? nullptr : it->second;
}

CWnd* ScreenWindow() {
    // Built on the first call, and its constructor takes g_windows_mu, so that call must not be
    // made with the lock held. The window stays registered even when Open fails below, and a later
    // call tries Open again.
    static CWnd* screen = new CWnd();  // lives as long as the process
    std::string why;
    if (!CurrentBackend().Open(&why)) {
        SetLastUiError(why);
        return nullptr;
    }
    return screen;
}

void RegisterHostStrings(const std::map<UINT, std::u16string>& strings) {
    std::lock_guard lk(g_strings_mu);
    // Merges into the table: an id already present takes the new text, and ids not named here keep
    // theirs.
    for (const auto& [id, text] : strings) g_strings[id] = text;
}

std::optional<std::u16string> HostString(UINT id) {
    std::lock_guard lk(g_strings_mu);
    auto it = g_strings.find(id);
    if (it == g_strings.end()) return std::nullopt;
    // Hands out a copy made under the lock, so the caller's text outlives a later
    // ClearHostStrings.
    return it->second;
}

void ClearHostStrings() {
    std::lock_guard lk(g_strings_mu);
    g_strings.clear();
}

std::string LastError() {
    return t_last_error;
}
void SetLastUiError(std::string text) {
    t_last_error = std::move(text);
}

Backend& CurrentBackend() {
    Backend* b = g_backend.load(std::memory_order_acquire);
    return b ? *b : TerminalBackend();
}
void SetBackendForTest(Backend* backend) {
    // Only the pointer is kept, so the caller keeps the backend alive while it is set. Null goes
    // back to the terminal backend.
    g_backend.store(backend, std::memory_order_release);
}

}  // namespace qx::ui

int LoadStringW(void* /*instance*/, qx::ui::UINT id, char16_t* buffer, int size) {
    auto text = qx::ui::HostString(id);
    if (!text || !buffer || size <= 0) return 0;
    // "size" counts the terminator: "hello" with size 4 stores "hel" plus the zero and returns 3.
    // Size 1 stores just the zero and returns 0.
    size_t n = std::min(text->size(), static_cast<size_t>(size - 1));
    std::copy(text->begin(), text->begin() + static_cast<std::ptrdiff_t>(n), buffer);
    buffer[n] = 0;
    return static_cast<int>(n);
}

HWND FindWindowW(const char16_t* /*class_name*/, const char16_t* title) {
    if (!title) return nullptr;
    std::lock_guard lk(qx::ui::g_windows_mu);
    // The map has no order, so when several windows share a title, which handle comes back is
    // unspecified.
    for (const auto& [hwnd, window] : qx::ui::g_windows)
        if (window->GetWindowTextW() == title) return hwnd;
    return nullptr;
}
