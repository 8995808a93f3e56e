// A backend for unit tests of dialog models: a queue of the user's steps (press
// a button, type, select, check, Enter, Esc, the close command, answer the next
// message box) and a record of every window that became visible. Waits advance
// a fake clock at once, so timers fire without real time passing; a wait
// without a timer blocks for a posted message at most kIdleLimitMs real time.
//
// Thread-safety: the UI thread only.
#pragma once

#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/ui/backend.h"

namespace qx::ui {

// The template id message boxes carry; their text is control kMessageTextId.
inline constexpr int kMessageBoxTemplateId = 0x7FFF0000;
inline constexpr int kMessageTextId = 0xFFFF;

class ScriptedBackend : public Backend {
  public:
    static constexpr int kIdleLimitMs = 5000;  // a script that waits on nothing fails, never hangs

    struct Shown {
        int template_id;
        std::u16string caption;
        std::map<int, std::u16string> texts;  // control id -> text when shown
        unsigned box_type = 0;                // message boxes: the MB_ flags
        std::set<int> disabled;               // controls greyed when shown
        std::set<int> hidden;                 // controls not visible when shown
        std::set<int> checked;                // buttons checked when shown
    };

    void Press(int id) { Push({UiEvent::kPress, id, {}, 0}); }
    void Enter() { Push({UiEvent::kEnter, 0, {}, 0}); }
    void Escape() { Push({UiEvent::kEscape, 0, {}, 0}); }
    void Close() { Push({UiEvent::kClose, 0, {}, 0}); }
    // Replaces the whole text of edit "id" at once (read-only edits: each
    // character goes to the dialog's character handler).
    void Type(int id, std::u16string text) { Push({UiEvent::kType, id, std::move(text), 0}); }
    // A key in edit "id", as the terminal hands it on: "vk" (0: none) and the
    // character it types, if any.
    void Key(int id, unsigned vk, std::u16string typed = {}) {
        Push({UiEvent::kKey, id, std::move(typed), static_cast<int>(vk)});
    }
    // Each character of "text" as its key: Backspace for '\b', the "." key for '.'.
    void Keys(int id, std::u16string_view text) {
        for (char16_t c : text) Key(id, c == u'\b' ? VK_BACK : c == u'.' ? VK_OEM_PERIOD : 0, {c});
    }
    // Edit "id" receives the focus.
    void Focus(int id) { Push({UiEvent::kFocus, id, {}, 0}); }
    void Select(int id, int index) { Push({UiEvent::kSelect, id, {}, index}); }
    void Check(int id, int state) { Push({UiEvent::kCheck, id, {}, state}); }
    // Toggles item "index" of a multiple-selection list.
    void Toggle(int id, int index) { Push({UiEvent::kToggle, id, {}, index}); }
    // Double-clicks row "index" of a list (Enter on the row in the terminal).
    void Activate(int id, int index) {
        Select(id, index);
        Push({UiEvent::kActivate, id, {}, index});
    }
    // A scroll-bar code on control "id"; a click that leaves [start, end) selected in edit "id".
    void Scroll(int id, unsigned code) { Push({UiEvent::kScroll, id, {}, static_cast<int>(code)}); }
    void ClickAt(int id, int start, int end) { Push({UiEvent::kClickAt, id, {}, start, end}); }
    // The next message box answers "answer" (IDOK ... IDNO).
    void AnswerBox(int answer) { Press(answer); }

    // Makes Open fail, as without a terminal.
    void SetUnavailable(std::string why) { unavailable_ = std::move(why); }
    void SetAllowTimer(bool allow) { allow_timer_ = allow; }

    const std::vector<Shown>& shown() const { return shown_; }
    size_t pending() const { return steps_.size(); }
    int64_t NowMs() override { return now_ms_; }
    void Beep() override { ++beeps_; }
    int beeps() const { return beeps_; }

    bool Open(std::string* why) override;
    void Show(CDialog& d) override;
    void Hide(CDialog& d) override;
    bool NextEvent(CDialog& d, int wait_ms, UiEvent* ev) override;
    bool AllowTimer() override { return allow_timer_; }
    // The queued steps are keys not yet taken: they go.
    void DiscardInput() override { steps_.clear(); }

  private:
    void Push(UiEvent ev) { steps_.push_back(std::move(ev)); }
    std::deque<UiEvent> steps_;
    std::vector<Shown> shown_;
    std::vector<const CDialog*> showing_;
    std::string unavailable_;
    bool allow_timer_ = true;
    int64_t now_ms_ = 0;
    int beeps_ = 0;
};

}  // namespace qx::ui
