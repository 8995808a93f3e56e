// Dialogs: controls from templates, the modal loop, modeless windows, timers,
// the pump, and message boxes (dialogs on a template made for the box).
#include <algorithm>
#include <set>

#include "platform/ui/backend.h"
#include "platform/ui/scripted_backend.h"
#include "platform/ui/ui.h"

namespace qx::ui {
namespace {

std::vector<CDialog*> g_modeless;  // UI thread only

bool IsEdit(const ControlState& c) {
    return c.templ.kind == ControlKind::kEdit && !(c.templ.style & ES_MULTILINE);
}

// The edit's own handling of a key: caret moves, and Delete where the text may
// change. Returns true when the text changed.
bool EditKey(ControlState& c, UINT vk, bool read_only) {
    size_t& s = c.sel_start;
    size_t& e = c.sel_end;
    const size_t n = c.text.size();
    s = std::min(s, n);
    e = std::clamp(e, s, n);
    switch (vk) {
        case VK_LEFT:
            s = e = s != e ? s : (s ? s - 1 : 0);
            return false;
        case VK_RIGHT:
            s = e = s != e ? e : std::min(e + 1, n);
            return false;
        case VK_HOME:
            s = e = 0;
            return false;
        case VK_END:
            s = e = n;
            return false;
        case VK_DELETE:
            if (read_only || (s == e && s >= n)) return false;
            c.text.erase(s, s != e ? e - s : 1);
            e = s;
            return true;
        default:
            return false;
    }
}

// The edit's own handling of a typed character. Returns true when the text changed.
bool EditChar(ControlState& c, char16_t ch) {
    size_t& s = c.sel_start;
    size_t& e = c.sel_end;
    s = std::min(s, c.text.size());
    e = std::clamp(e, s, c.text.size());
    if (ch == u'\b') {
        if (s == e && s == 0) return false;
        if (s == e) --s;
        c.text.erase(s, e - s);
        e = s;
        return true;
    }
    if (ch < 0x20) return false;
    if (c.text_limit && c.text.size() - (e - s) >= c.text_limit) {
        MessageBeep();  // full: the edit refuses the character
        return false;
    }
    c.text.replace(s, e - s, 1, ch);
    s = e = s + 1;
    return true;
}

}  // namespace

class DialogLoop {
  public:
    // Delivers the waiting posted messages. WM_QUIT ends "modal" with -1.
    static void Deliver(CDialog* modal) {
        for (const Posted& p : TakePosted()) {
            if (p.msg == WM_QUIT) {
                CDialog* target = modal;
                if (p.window) target = dynamic_cast<CDialog*>(CWnd::FromHandle(p.window));
                if (target && !target->ended_) {
                    target->result_ = -1;
                    target->ended_ = true;
                }
                continue;
            }
            CDialog* d = p.window ? dynamic_cast<CDialog*>(CWnd::FromHandle(p.window)) : modal;
            if (!d || d->ended_) continue;
            if (p.msg == WM_CLOSE) {
                d->OnClose();
            } else if (p.msg == WM_COMMAND) {
                d->OnCommand(static_cast<UINT>(p.wparam & 0xFFFF));
            } else if (p.msg == WM_TIMER) {
                d->OnTimer(static_cast<UINT_PTR>(p.wparam));
            } else {
                d->OnMessage(p.msg, p.wparam, p.lparam);
            }
        }
    }

    static void FireTimers(CDialog& d, int64_t now) {
        // A handler may set or kill timers: fire from a copy of the due ids.
        std::vector<UINT_PTR> due;
        for (auto& t : d.timers_)
            if (t.due_ms <= now) due.push_back(t.id);
        for (UINT_PTR id : due) {
            auto it = std::find_if(d.timers_.begin(), d.timers_.end(), [&](auto& t) { return t.id == id; });
            if (it == d.timers_.end() || d.ended_) continue;
            it->due_ms = now + std::max<int64_t>(it->interval_ms, 1);
            d.OnTimer(id);
        }
    }

    static int NextWait(const CDialog& d, int64_t now) {
        if (AnyPosted()) return 0;
        int64_t wait = -1;
        for (const auto& t : d.timers_) {
            int64_t w = std::max<int64_t>(t.due_ms - now, 0);
            if (wait < 0 || w < wait) wait = w;
        }
        return static_cast<int>(std::min<int64_t>(wait, 1 << 30));
    }

    static void SyncShown(CDialog& d, Backend& b) {
        if (d.visible_ && (!d.shown_ || d.dirty)) {
            b.Show(d);
            d.shown_ = true;
        } else if (!d.visible_ && d.shown_) {
            b.Hide(d);
            d.shown_ = false;
        }
        d.dirty = false;
    }

    static void Dispatch(CDialog& d, const UiEvent& ev) {
        switch (ev.kind) {
            case UiEvent::kNone:
                break;
            case UiEvent::kPress: {
                const ControlState* c = d.Find(ev.id);
                if (c && c->enabled && c->visible) d.OnCommand(static_cast<UINT>(ev.id));
                break;
            }
            case UiEvent::kEnter: {
                int id = IDOK;
                for (const ControlState& c : d.controls_)
                    if (c.templ.kind == ControlKind::kButton && (c.templ.style & BS_DEFPUSHBUTTON) &&
                        c.enabled)
                        id = c.templ.id;
                d.OnCommand(static_cast<UINT>(id));
                break;
            }
            case UiEvent::kEscape:
                d.OnCommand(IDCANCEL);
                break;
            case UiEvent::kClose:
                d.OnClose();
                break;
            case UiEvent::kType:
                if (ControlState* c = d.Find(ev.id); c && c->enabled && c->templ.kind == ControlKind::kEdit &&
                                                     (c->templ.style & ES_READONLY)) {
                    for (char16_t ch : ev.text) d.OnChar(ev.id, ch);
                } else if (c && c->enabled) {
                    c->text = c->text_limit ? ev.text.substr(0, c->text_limit) : ev.text;
                    c->sel_start = c->sel_end = c->text.size();
                    d.OnNotify(ev.id, EN_CHANGE);
                }
                break;
            case UiEvent::kSelect:
                if (ControlState* c = d.Find(ev.id);
                    c && ev.value >= -1 && ev.value < static_cast<int>(c->items.size())) {
                    bool moved = c->selection != ev.value;
                    c->selection = ev.value;
                    if (moved) d.OnNotify(ev.id, LBN_SELCHANGE);
                }
                break;
            case UiEvent::kActivate:
                if (const ControlState* c = d.Find(ev.id); c && c->enabled && c->selection >= 0)
                    d.OnNotify(ev.id, LBN_DBLCLK);
                break;
            case UiEvent::kScroll:
                if (const ControlState* c = d.Find(ev.id); c && c->enabled)
                    d.OnVScroll(ev.id, static_cast<UINT>(ev.value));
                break;
            case UiEvent::kClickAt:
                if (const ControlState* c = d.Find(ev.id); c && c->enabled)
                    d.OnEditClick(ev.id, ev.value, ev.value2);
                break;
            case UiEvent::kCheck:
                if (ControlState* c = d.Find(ev.id); c && c->enabled) c->check = ev.value;
                break;
            case UiEvent::kKey:
                DispatchKey(d, ev);
                break;
            case UiEvent::kFocus:
                if (const ControlState* c = d.Find(ev.id); c && c->enabled && IsEdit(*c))
                    d.OnEditFocus(ev.id);
                break;
            case UiEvent::kToggle:
                if (ControlState* c = d.Find(ev.id); c && c->enabled && (c->templ.style & LBS_MULTIPLESEL) &&
                                                     ev.value >= 0 &&
                                                     ev.value < static_cast<int>(c->items.size())) {
                    c->selected.resize(c->items.size(), false);
                    c->selected[static_cast<size_t>(ev.value)] = !c->selected[static_cast<size_t>(ev.value)];
                }
                break;
        }
    }

    // A key in an edit: the dialog sees the key first, then the character it
    // types goes to the dialog (read-only edits and those whose keys it takes)
    // or into the text. A handler may change the controls: look the edit up again.
    static void DispatchKey(CDialog& d, const UiEvent& ev) {
        const ControlState* c = d.Find(ev.id);
        if (!c || !c->enabled || !IsEdit(*c)) return;
        const bool read_only = (c->templ.style & ES_READONLY) != 0;
        const bool dialog_keys = c->dialog_keys;
        const bool own = read_only || dialog_keys;
        bool changed = false;
        const UINT vk = static_cast<UINT>(ev.value);
        if (vk && !d.OnEditKey(ev.id, vk) && !dialog_keys) {
            if (ControlState* e = d.Find(ev.id)) changed = EditKey(*e, vk, read_only);
        }
        for (char16_t ch : ev.text) {
            if (own) {
                d.OnChar(ev.id, ch);
            } else if (ControlState* e = d.Find(ev.id)) {
                changed = EditChar(*e, ch) || changed;
            }
        }
        d.dirty = true;  // the caret moved at least
        if (changed) d.OnNotify(ev.id, EN_CHANGE);
    }

    static INT_PTR Run(CDialog& d, Backend& b) {
        while (!d.ended_) {
            Deliver(&d);
            if (d.ended_) break;
            FireTimers(d, b.NowMs());
            if (d.ended_) break;
            SyncShown(d, b);
            UiEvent ev;
            if (!b.NextEvent(d, NextWait(d, b.NowMs()), &ev)) {
                if (!d.ended_) {
                    SetLastUiError("input ended before the dialog did");
                    d.result_ = -1;
                    d.ended_ = true;
                }
                break;
            }
            Dispatch(d, ev);
        }
        if (d.shown_) b.Hide(d);
        d.shown_ = false;
        d.timers_.clear();
        return d.result_;
    }
};

CDialog::CDialog(UINT template_id, CWnd* parent) : template_id_(template_id), parent_(parent) {}
CDialog::CDialog(DialogTemplate own, CWnd* parent)
    : template_id_(static_cast<UINT>(own.id)), own_(std::move(own)), parent_(parent) {}

CDialog::~CDialog() {
    if (modeless_) DestroyWindow();
}

const DialogTemplate* CDialog::templ() const {
    return own_ ? &*own_ : FindTemplate(static_cast<int>(template_id_));
}

bool CDialog::Build() {
    const DialogTemplate* t = templ();
    if (!t) return false;
    controls_.clear();
    for (const ControlTemplate& ct : t->controls) {
        ControlState c;
        c.templ = ct;
        c.text = ct.text;
        if (c.text.empty()) c.text = HostString(static_cast<UINT>(ct.id)).value_or(u"");
        c.enabled = !(ct.style & WS_DISABLED);
        controls_.push_back(std::move(c));
    }
    title_ = t->caption;
    return true;
}

INT_PTR CDialog::DoModal() {
    Backend& b = CurrentBackend();
    std::string why;
    if (!Build()) {
        SetLastUiError("no dialog template " + std::to_string(template_id_));
        return -1;
    }
    if (!b.Open(&why)) {
        SetLastUiError(why);
        return -1;
    }
    ended_ = false;
    result_ = 0;
    visible_ = true;
    shown_ = false;
    OnInitDialog();
    return DialogLoop::Run(*this, b);
}

bool CDialog::Create() {
    Backend& b = CurrentBackend();
    std::string why;
    if (!Build()) {
        SetLastUiError("no dialog template " + std::to_string(template_id_));
        return false;
    }
    if (!b.Open(&why)) {
        SetLastUiError(why);
        return false;
    }
    ended_ = false;
    visible_ = true;
    modeless_ = true;
    g_modeless.push_back(this);
    OnInitDialog();
    DialogLoop::SyncShown(*this, b);
    return true;
}

void CDialog::DestroyWindow() {
    if (!modeless_) return;
    if (shown_) CurrentBackend().Hide(*this);
    shown_ = false;
    modeless_ = false;
    timers_.clear();
    g_modeless.erase(std::remove(g_modeless.begin(), g_modeless.end(), this), g_modeless.end());
}

void CDialog::EndDialog(int result) {
    result_ = result;
    ended_ = true;
}

bool CDialog::OnCommand(UINT id) {
    if (id == IDOK) {
        OnOK();
        return true;
    }
    if (id == IDCANCEL) {
        OnCancel();
        return true;
    }
    return false;
}

ControlState* CDialog::Find(int id) {
    for (ControlState& c : controls_)
        if (c.templ.id == id) return &c;
    return nullptr;
}
const ControlState* CDialog::Find(int id) const {
    for (const ControlState& c : controls_)
        if (c.templ.id == id) return &c;
    return nullptr;
}

bool CDialog::HasControl(int id) const {
    return Find(id) != nullptr;
}
bool CDialog::SetDlgItemTextW(int id, std::u16string_view text) {
    ControlState* c = Find(id);
    if (!c) return false;
    c->text = text;
    c->scroll_row = c->scroll_col = 0;
    c->sel_start = c->sel_end = c->text.size();  // typing goes on at the end
    dirty = true;
    return true;
}
std::u16string CDialog::GetDlgItemTextW(int id) const {
    const ControlState* c = Find(id);
    return c ? c->text : std::u16string();
}
bool CDialog::EnableDlgItem(int id, bool enable) {
    ControlState* c = Find(id);
    if (!c) return false;
    c->enabled = enable;
    dirty = true;
    return true;
}
bool CDialog::ShowDlgItem(int id, bool show) {
    ControlState* c = Find(id);
    if (!c) return false;
    c->visible = show;
    dirty = true;
    return true;
}
bool CDialog::CheckDlgButton(int id, int state) {
    ControlState* c = Find(id);
    if (!c) return false;
    c->check = state;
    dirty = true;
    return true;
}
int CDialog::IsDlgButtonChecked(int id) const {
    const ControlState* c = Find(id);
    return c ? c->check : 0;
}
bool CDialog::AddListItem(int id, std::u16string_view item) {
    ControlState* c = Find(id);
    if (!c) return false;
    c->items.emplace_back(item);
    dirty = true;
    return true;
}
bool CDialog::SetListSelection(int id, int index) {
    ControlState* c = Find(id);
    if (!c || index < -1 || index >= static_cast<int>(c->items.size())) return false;
    c->selection = index;
    dirty = true;
    return true;
}
int CDialog::GetListSelection(int id) const {
    const ControlState* c = Find(id);
    return c ? c->selection : -1;
}
bool CDialog::SetListItemSelected(int id, int index, bool selected) {
    ControlState* c = Find(id);
    if (!c || index < 0 || index >= static_cast<int>(c->items.size())) return false;
    c->selected.resize(c->items.size(), false);
    c->selected[static_cast<size_t>(index)] = selected;
    dirty = true;
    return true;
}
int CDialog::IsListItemSelected(int id, int index) const {
    const ControlState* c = Find(id);
    if (!c || index < 0 || index >= static_cast<int>(c->items.size())) return LB_ERR;
    return static_cast<size_t>(index) < c->selected.size() && c->selected[static_cast<size_t>(index)] ? 1 : 0;
}
bool CDialog::ClearList(int id) {
    ControlState* c = Find(id);
    if (!c) return false;
    c->items.clear();
    c->selected.clear();
    c->selection = -1;
    dirty = true;
    return true;
}
bool CDialog::SetControlStyle(int id, DWORD style) {
    ControlState* c = Find(id);
    if (!c) return false;
    c->templ.style = style;
    dirty = true;
    return true;
}
bool CDialog::LimitText(int id, size_t limit) {
    ControlState* c = Find(id);
    if (!c) return false;
    c->text_limit = limit;
    return true;
}
bool CDialog::SetEditSel(int id, size_t start, size_t end) {
    ControlState* c = Find(id);
    if (!c) return false;
    c->sel_start = std::min(start, c->text.size());
    c->sel_end = std::clamp(end, c->sel_start, c->text.size());
    dirty = true;
    return true;
}
bool CDialog::GetEditSel(int id, size_t* start, size_t* end) const {
    const ControlState* c = Find(id);
    if (!c) return false;
    *start = std::min(c->sel_start, c->text.size());
    *end = std::clamp(c->sel_end, *start, c->text.size());
    return true;
}
bool CDialog::SetEditTabStop(int id, int cells) {
    ControlState* c = Find(id);
    if (!c || cells < 1) return false;
    c->tab_cells = cells;
    dirty = true;
    return true;
}
bool CDialog::TakeEditKeys(int id) {
    ControlState* c = Find(id);
    if (!c) return false;
    c->dialog_keys = true;
    return true;
}
void CDialog::SetWindowTextW(std::u16string_view title) {
    title_ = title;
    dirty = true;
}

void CDialog::ShowWindow(int cmd) {
    visible_ = cmd != SW_HIDE;
}

void CDialog::SetWindowPos(HWND insert_after, UINT flags) {
    z_order_ = insert_after;
    if (flags & SWP_HIDEWINDOW) visible_ = false;
}

UINT_PTR CDialog::SetTimer(UINT_PTR id, UINT elapse_ms) {
    Backend& b = CurrentBackend();
    if (!b.AllowTimer() || id == 0) return 0;
    int64_t due = b.NowMs() + elapse_ms;
    for (auto& t : timers_)
        if (t.id == id) {
            t.interval_ms = elapse_ms;
            t.due_ms = due;
            return id;
        }
    timers_.push_back({id, elapse_ms, due});
    return id;
}

bool CDialog::KillTimer(UINT_PTR id) {
    auto it = std::find_if(timers_.begin(), timers_.end(), [&](auto& t) { return t.id == id; });
    if (it == timers_.end()) return false;
    timers_.erase(it);
    return true;
}

void PumpWaitingMessages(CDialog* dialog) {
    Backend& b = CurrentBackend();
    DialogLoop::Deliver(dialog);
    std::vector<CDialog*> windows = g_modeless;
    for (CDialog* d : windows) {
        if (std::find(g_modeless.begin(), g_modeless.end(), d) == g_modeless.end()) continue;
        DialogLoop::FireTimers(*d, b.NowMs());
        DialogLoop::SyncShown(*d, b);
    }
    // Keys go to the newest visible modeless window; a pass takes what waits.
    for (int bound = 0; bound < 64 && !g_modeless.empty(); ++bound) {
        CDialog* top = g_modeless.back();
        if (!top->IsWindowVisible()) break;
        UiEvent ev;
        if (!b.NextEvent(*top, 0, &ev) || ev.kind == UiEvent::kNone) break;
        DialogLoop::Dispatch(*top, ev);
        DialogLoop::SyncShown(*top, b);
    }
}

namespace {

struct BoxButton {
    int id;
    const char16_t* text;
};

std::vector<BoxButton> ButtonsOf(UINT type) {
    switch (type & MB_TYPEMASK) {
        case MB_OKCANCEL:
            return {{IDOK, u"OK"}, {IDCANCEL, u"Cancel"}};
        case MB_ABORTRETRYIGNORE:
            return {{IDABORT, u"&Abort"}, {IDRETRY, u"&Retry"}, {IDIGNORE, u"&Ignore"}};
        case MB_YESNOCANCEL:
            return {{IDYES, u"&Yes"}, {IDNO, u"&No"}, {IDCANCEL, u"Cancel"}};
        case MB_YESNO:
            return {{IDYES, u"&Yes"}, {IDNO, u"&No"}};
        case MB_RETRYCANCEL:
            return {{IDRETRY, u"&Retry"}, {IDCANCEL, u"Cancel"}};
        default:
            return {{IDOK, u"OK"}};
    }
}

// A message box: its buttons end it with their id; Esc and the close command
// answer Cancel only where the box has one (OK alone answers OK), as the
// platform does; a Yes/No box ignores them.
class MessageBoxDialog : public CDialog {
  public:
    MessageBoxDialog(DialogTemplate t, CWnd* parent, UINT type)
        : CDialog(std::move(t), parent), type_(type) {}
    bool OnCommand(UINT id) override {
        for (const BoxButton& b : ButtonsOf(type_))
            if (static_cast<UINT>(b.id) == id) {
                EndDialog(b.id);
                return true;
            }
        if (id == IDCANCEL && (type_ & MB_TYPEMASK) == MB_OK) EndDialog(IDOK);
        return true;
    }
    void OnClose() override { OnCommand(IDCANCEL); }
    UINT type() const { return type_; }

  private:
    UINT type_;
};

DialogTemplate BoxTemplate(std::u16string_view text, std::u16string_view caption, UINT type) {
    // Width from the longest line, at most 60 cells; height from the wrapped lines.
    constexpr int kMaxCols = 60;
    int longest = 10, lines = 0;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(u'\n', start);
        if (end == std::u16string_view::npos) end = text.size();
        int len = static_cast<int>(end - start);
        longest = std::max(longest, std::min(len, kMaxCols));
        lines += std::max(1, (len + kMaxCols - 1) / kMaxCols);
        start = end + 1;
    }
    auto buttons = ButtonsOf(type);
    int cols = std::max<int>(longest, static_cast<int>(buttons.size()) * 12) + 4;
    DialogTemplate t;
    t.id = kMessageBoxTemplateId;
    t.cx = cols * 4;
    t.cy = (lines + 5) * 8;
    t.style = WS_POPUP | WS_CAPTION | WS_VISIBLE;
    t.caption = caption;
    ControlTemplate body;
    body.id = kMessageTextId;
    body.kind = ControlKind::kStatic;
    body.x = 8, body.y = 8, body.cx = (cols - 4) * 4, body.cy = lines * 8;
    body.text = text;
    body.style = type;  // lets a backend tell the kind of box
    t.controls.push_back(body);
    int def = (type & MB_DEFBUTTON3) ? 2 : (type & MB_DEFBUTTON2) ? 1 : 0;
    int x = 8;
    for (size_t i = 0; i < buttons.size(); ++i) {
        ControlTemplate b;
        b.id = buttons[i].id;
        b.kind = ControlKind::kButton;
        b.x = x, b.y = (lines + 2) * 8, b.cx = 40, b.cy = 8;
        b.style = WS_TABSTOP | (static_cast<int>(i) == def ? BS_DEFPUSHBUTTON : 0);
        b.text = buttons[i].text;
        t.controls.push_back(b);
        x += 48;
    }
    return t;
}

}  // namespace

}  // namespace qx::ui

int MessageBoxW(HWND owner, const char16_t* text, const char16_t* caption, qx::ui::UINT type) {
    using namespace qx::ui;
    CWnd* parent = owner ? CWnd::FromHandle(owner) : nullptr;
    std::u16string title = caption ? std::u16string(caption) : parent ? parent->GetWindowTextW() : u"Error";
    MessageBoxDialog box(BoxTemplate(text ? text : u"", title, type), parent, type);
    INT_PTR r = box.DoModal();
    return r < 0 ? 0 : static_cast<int>(r);
}
