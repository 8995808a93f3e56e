/*
 * Plays queued user steps to a dialog and records what each window looked like when it appeared.
 * Show takes one snapshot per appearance, and Hide ends the appearance, so a later Show records a
 * new one. NextEvent hands out steps first, then moves the fake clock, and blocks only when the
 * wait is negative.
 */
#include "platform/ui/scripted_backend.h"

#include <algorithm>

namespace qx::ui {

bool ScriptedBackend::Open(std::string* why) {
    if (unavailable_.empty()) return true;
    *why = unavailable_;
    return false;
}

void ScriptedBackend::Show(CDialog& d) {
    if (std::find(showing_.begin(), showing_.end(), &d) != showing_.end()) return;  // a redraw
    showing_.push_back(&d);
    Shown s;
    s.template_id = static_cast<int>(d.template_id());
    s.caption = d.GetWindowTextW();
    for (const ControlState& c : d.controls()) {
        s.texts[c.templ.id] = c.text;
        if (c.templ.id == kMessageTextId) s.box_type = c.templ.style;
        if (!c.enabled) s.disabled.insert(c.templ.id);
        if (!c.visible) s.hidden.insert(c.templ.id);
        if (c.check) s.checked.insert(c.templ.id);
    }
    shown_.push_back(std::move(s));
}

void ScriptedBackend::Hide(CDialog& d) {
    showing_.erase(std::remove(showing_.begin(), showing_.end(), &d), showing_.end());
}

bool ScriptedBackend::NextEvent(CDialog& d, int wait_ms, UiEvent* ev) {
    *ev = {};
    // Steps are the user's: they go to the visible window in front.
    if (d.IsWindowVisible() && !steps_.empty()) {
        *ev = steps_.front();
        steps_.pop_front();
        return true;
    }
    if (wait_ms >= 0) {
        now_ms_ += wait_ms;  // time passes at once
        return true;
    }
    // The message stays in the queue, since this only waits; false means the time limit passed
    // with nothing posted.
    if (!WaitForPosted(kIdleLimitMs)) return false;
    return true;
}

}  // namespace qx::ui
