// How dialogs reach the user: a Backend shows and hides a dialog, hands the
// loop the user's next step and keeps the clock that timers run on. The terminal
// backend (libnewt) is the default; tests put a ScriptedBackend in its place.
//
// Thread-safety: used from the UI thread, except Wake (any thread).
// Ownership: SetBackendForTest borrows its argument.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/ui.h"

namespace qx::ui {

struct UiEvent {
    enum Kind {
        kNone,
        kPress,
        kClose,
        kEscape,
        kEnter,
        kType,
        kSelect,
        kCheck,
        kToggle,
        kActivate,
        kScroll,
        kClickAt,
        kKey,   // a key in edit "id": value its VK_ number (0: none), text what it types
        kFocus  // edit "id" received the focus
    };
    Kind kind = kNone;
    int id = 0;
    std::u16string text;
    int value = 0;
    int value2 = 0;  // kClickAt: the selection's end (value: its start)
};

class Backend {
  public:
    virtual ~Backend() = default;
    // Makes the backend ready for windows; false with *why when it cannot.
    virtual bool Open(std::string* why) = 0;
    // Shows "d" (again, after a change of its controls).
    virtual void Show(CDialog& d) = 0;
    virtual void Hide(CDialog& d) = 0;
    // Waits up to "wait_ms" (-1: no limit) for the user's next step in "d", or a
    // posted message (then *ev is kNone). Returns false when no step can ever
    // come (input ended); the loop then ends the dialog with -1.
    virtual bool NextEvent(CDialog& d, int wait_ms, UiEvent* ev) = 0;
    // Milliseconds of the timer clock.
    virtual int64_t NowMs() = 0;
    // False makes SetTimer fail (tests of a missing timer).
    virtual bool AllowTimer() { return true; }
    // The standard beep.
    virtual void Beep() {}
    // Drops every key the user has typed and no window has taken yet.
    virtual void DiscardInput() {}
};

Backend& CurrentBackend();
void SetBackendForTest(Backend* backend);  // null: the terminal
// The terminal backend of the process (libnewt).
Backend& TerminalBackend();

// An edit's text as a terminal shows it, each TAB expanded to the next stop of
// "tab_cells" cells (0: 8). *columns (when given) gets, for every index of
// "text" and one past its end, the cell where that character starts. Pure.
std::u16string ExpandTabs(std::u16string_view text, int tab_cells, std::vector<size_t>* columns);

// The calling thread's window-creation error text.
void SetLastUiError(std::string text);

// Posted messages (messages.cpp): every message waiting, oldest first, taken
// out of the queue.
struct Posted {
    HWND window;
    UINT msg;
    WPARAM wparam;
    LPARAM lparam;
};
std::vector<Posted> TakePosted();
bool AnyPosted();
// Waits up to "ms" for a posted message; true when one waits.
bool WaitForPosted(int ms);
// A descriptor that is readable while messages wait (for poll loops).
int PostedFd();
void DrainPostedFd();

}  // namespace qx::ui
