// The terminal form of the dialogs, on libnewt: a dialog becomes a centred newt
// window at 4 x 8 dialog units per cell; buttons are compact buttons, statics
// labels or wrapped text boxes, read-only multi-line edits a box that the arrow,
// page, Home and End keys scroll both ways (long lines scroll sideways, never
// wrap). Tab moves between controls, Enter presses, Esc is the cancel command
// and F12 the window's close command. Posted messages wake the loop through the
// queue's descriptor.
//
// Single-line edits are newt entries that edit nothing themselves: a filter
// takes every key that could change one, ends the form run with it and hands
// it to the dialog loop as a key event (preceded by a focus event when the
// edit had not taken the key before), so the toolkit's edit handling and the
// dialog's key and character handlers see what the scripted backend gives
// them. Up and Down on an edit with a scroll bar are its scroll arrows; on
// other edits they move the focus, as Tab does.
#include <newt.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string>

#include "platform/text/text.h"
#include "platform/ui/backend.h"

namespace qx::ui {
namespace {

// A control's text without its "&" marks, its line breaks as the terminal
// draws them (a Windows CR LF, or a lone CR, never reaches libnewt raw).
std::string Label(std::u16string_view text, bool one_line = false) {
    std::u16string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == u'&' && i + 1 < text.size()) ++i;  // "&&" stays one "&"
        out += text[i];
    }
    return text::ToUtf8(ScreenText(out, one_line));
}

std::vector<std::u16string> Lines(std::u16string_view text) {
    std::vector<std::u16string> lines;
    std::u16string cur;
    for (char16_t c : ScreenText(text)) {
        if (c == u'\n') {
            lines.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    lines.push_back(cur);
    return lines;
}

// Bytes of a UTF-8 sequence that starts with "lead"; 0 for a byte that starts none.
int SequenceLength(int lead) {
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    return 0;
}

class NewtBackend : public Backend {
  public:
    bool Open(std::string* why) override {
        if (open_) return true;
        if (!::isatty(STDIN_FILENO) || !::isatty(STDOUT_FILENO)) {
            *why = "no terminal: standard input and output must be a terminal for setup windows";
            return false;
        }
        const char* term = std::getenv("TERM");
        if (!term || !*term || std::strcmp(term, "dumb") == 0) {
            *why = "no terminal: TERM names no terminal type that can show windows";
            return false;
        }
        if (newtInit() != 0) {
            *why = "no terminal: the screen library could not start";
            return false;
        }
        newtCls();
        newtPushHelpLine("  <Tab> next  <Enter> press  <Esc> cancel  <F12> close window  arrows scroll");
        newtRefresh();
        std::atexit([] { newtFinished(); });
        open_ = true;
        return true;
    }

    void Show(CDialog& d) override {
        int focus = 0;
        if (auto it = views_.find(&d); it != views_.end()) {
            View& v = it->second;
            focus = FocusedId(v);
            // The window in front keeps its frame: opening a window again would
            // drop the keys typed ahead (newt flushes input when it opens one).
            if (!windows_.empty() && windows_.back() == &d && v.title == Label(d.GetWindowTextW(), true)) {
                newtFormDestroy(v.form);
                v.form = nullptr;
                v.ids.clear();
                v.hooks.clear();
                v.scroll_box = nullptr;
                Blank(v);
                Build(d, v, focus, false);
                return;
            }
            Destroy(d, v);
            views_.erase(it);
        }
        View& v = views_[&d];
        Build(d, v, focus, true);
    }

    void Hide(CDialog& d) override {
        if (pending_for_ == &d) pending_.clear();
        key_edit_ = 0;
        auto it = views_.find(&d);
        if (it == views_.end()) return;
        Destroy(d, it->second);
        views_.erase(it);
        newtRefresh();
    }

    bool NextEvent(CDialog& d, int wait_ms, UiEvent* ev) override {
        *ev = {};
        if (TakePending(d, ev)) return true;
        auto it = views_.find(&d);
        if (it == views_.end()) {  // a hidden window waits for its timers and messages only
            pollfd p[2] = {{PostedFd(), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
            const bool swallow = d.swallow_keys && open_;
            (void)::poll(p, swallow ? 2 : 1, wait_ms);
            if (swallow && (p[1].revents & POLLIN)) newtClearKeyBuffer();
            DrainPostedFd();
            return true;
        }
        View& v = it->second;
        newtFormSetTimer(v.form, wait_ms < 0 ? 0 : std::max(wait_ms, 1));
        newtExitStruct es{};
        keying_ = &d;
        newtFormRun(v.form, &es);
        keying_ = nullptr;
        ReadBack(d, v);
        if (FocusedId(v) != key_edit_) key_edit_ = 0;  // the focus went elsewhere
        switch (es.reason) {
            case newtExitStruct::NEWT_EXIT_COMPONENT: {
                if (TakePending(d, ev)) return true;
                auto c = v.ids.find(es.u.co);
                const ControlState* cs = c == v.ids.end() ? nullptr : Control(d, c->second);
                if (cs && cs->templ.kind == ControlKind::kButton) {
                    *ev = {UiEvent::kPress, cs->templ.id, {}, 0};
                } else if (cs && cs->enter_activates) {
                    *ev = {UiEvent::kActivate, cs->templ.id, {}, cs->selection};  // Enter on a row
                } else {
                    ev->kind = UiEvent::kEnter;
                }
                return true;
            }
            case newtExitStruct::NEWT_EXIT_HOTKEY:
                if (es.u.key == NEWT_KEY_ESCAPE) {
                    ev->kind = UiEvent::kEscape;
                } else if (es.u.key == NEWT_KEY_F12) {
                    ev->kind = UiEvent::kClose;
                } else {
                    Scroll(d, v, es.u.key);
                }
                return true;
            case newtExitStruct::NEWT_EXIT_FDREADY:
                DrainPostedFd();
                return true;
            case newtExitStruct::NEWT_EXIT_TIMER:
                return true;
            default:
                return false;
        }
    }

    void DiscardInput() override {
        if (open_) newtClearKeyBuffer();
    }

    void Beep() override { newtBell(); }
    int64_t NowMs() override {
        using namespace std::chrono;
        return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    }

  private:
    // What an entry's key filter needs to know of its edit.
    struct EntryHook {
        NewtBackend* backend;
        int id;
        bool scroll_arrows;  // Up and Down are the edit's scroll arrows
    };

    struct View {
        newtComponent form = nullptr;
        std::map<newtComponent, int> ids;
        newtComponent scroll_box = nullptr;
        int scroll_id = 0;
        int box_w = 0, box_h = 0;
        std::vector<std::unique_ptr<EntryHook>> hooks;
        std::string title;  // the window's frame: its title and inside size
        int width = 0, height = 0;
    };

    bool TakePending(const CDialog& d, UiEvent* ev) {
        if (pending_.empty()) return false;
        if (pending_for_ != &d) {
            pending_.clear();
            return false;
        }
        *ev = pending_.front();
        pending_.pop_front();
        return true;
    }

    static int FilterThunk(newtComponent /*entry*/, void* data, int ch, int /*cursor*/) {
        auto* hook = static_cast<EntryHook*>(data);
        return hook->backend->FilterKey(*hook, ch);
    }

    // Returns the key for newt to handle (focus moves, Enter), or Enter to
    // end the run with the key queued, or 0 to drop it.
    int FilterKey(const EntryHook& hook, int ch) {
        UiEvent ev{UiEvent::kKey, hook.id, {}, 0};
        if (ch < 0x80 || ch >= NEWT_KEY_EXTRA_BASE) utf8_.clear();
        switch (ch) {
            case NEWT_KEY_UP:
            case NEWT_KEY_DOWN:
                if (!hook.scroll_arrows) return ch;
                ev = {UiEvent::kScroll,
                      hook.id,
                      {},
                      static_cast<int>(ch == NEWT_KEY_UP ? SB_LINEUP : SB_LINEDOWN)};
                break;
            case NEWT_KEY_ENTER:
            case NEWT_KEY_TAB:
            case NEWT_KEY_UNTAB:
                return ch;
            case NEWT_KEY_LEFT:
                ev.value = static_cast<int>(VK_LEFT);
                break;
            case NEWT_KEY_RIGHT:
                ev.value = static_cast<int>(VK_RIGHT);
                break;
            case NEWT_KEY_HOME:
                ev.value = static_cast<int>(VK_HOME);
                break;
            case NEWT_KEY_END:
                ev.value = static_cast<int>(VK_END);
                break;
            case NEWT_KEY_DELETE:
                ev.value = static_cast<int>(VK_DELETE);
                break;
            case NEWT_KEY_BKSPC:
            case 0x08:
            case 0x7F:
                ev.value = static_cast<int>(VK_BACK);
                ev.text = u"\b";
                break;
            default:
                if (ch == '.') {
                    ev.value = static_cast<int>(VK_OEM_PERIOD);
                    ev.text = u".";
                } else if (ch >= 0x20 && ch < 0x7F) {
                    ev.text = static_cast<char16_t>(ch);
                } else if (ch >= 0x80 && ch < 0x100) {
                    // A character beyond ASCII comes a byte at a time.
                    utf8_ += static_cast<char>(ch);
                    const int want = SequenceLength(static_cast<unsigned char>(utf8_[0]));
                    if (want == 0 || static_cast<int>(utf8_.size()) > want) {
                        utf8_.clear();
                        return 0;
                    }
                    if (static_cast<int>(utf8_.size()) < want) return 0;
                    ev.text = text::FromUtf8(utf8_);
                    utf8_.clear();
                    if (ev.text.empty()) return 0;
                } else {
                    return 0;  // nothing else changes an edit
                }
                break;
        }
        if (!keying_) return 0;
        if (pending_for_ != keying_) pending_.clear();
        pending_for_ = keying_;
        if (key_edit_ != hook.id) pending_.push_back({UiEvent::kFocus, hook.id, {}, 0});
        key_edit_ = hook.id;
        pending_.push_back(std::move(ev));
        return NEWT_KEY_ENTER;  // the entry ends the run (NEWT_FLAG_RETURNEXIT)
    }

    static const ControlState* Control(const CDialog& d, int id) {
        for (const ControlState& c : d.controls())
            if (c.templ.id == id) return &c;
        return nullptr;
    }

    static int FocusedId(const View& v) {
        auto it = v.ids.find(newtFormGetCurrent(v.form));
        return it == v.ids.end() ? 0 : it->second;
    }

    void Destroy(const CDialog& d, View& v) {
        if (v.form) newtFormDestroy(v.form);
        newtPopWindow();
        windows_.erase(std::remove(windows_.begin(), windows_.end(), &d), windows_.end());
        v = {};
    }

    // Clears the inside of the window in front, where the old controls were drawn.
    static void Blank(const View& v) {
        std::string rows;
        for (int r = 0; r < v.height; ++r) rows += std::string(static_cast<size_t>(v.width), ' ') + "\n";
        newtComponent form = newtForm(nullptr, nullptr, 0);
        newtComponent box = newtTextbox(0, 0, v.width, v.height, 0);
        newtTextboxSetText(box, rows.c_str());
        newtFormAddComponent(form, box);
        newtDrawForm(form);
        newtFormDestroy(form);
    }

    void Render(const ControlState& c, View& v) {
        std::vector<std::u16string> lines = Lines(c.text);
        std::u16string shown;
        for (int r = 0; r < v.box_h; ++r) {
            size_t i = static_cast<size_t>(c.scroll_row + r);
            if (i < lines.size() && static_cast<size_t>(c.scroll_col) < lines[i].size())
                shown += lines[i].substr(static_cast<size_t>(c.scroll_col), static_cast<size_t>(v.box_w));
            if (r + 1 < v.box_h) shown += u'\n';
        }
        newtTextboxSetText(v.scroll_box, text::ToUtf8(shown).c_str());
    }

    void Scroll(CDialog& d, View& v, int key) {
        if (!v.scroll_box) return;
        for (ControlState& c : d.mutable_controls()) {
            if (c.templ.id != v.scroll_id) continue;
            std::vector<std::u16string> lines = Lines(c.text);
            int longest = 0;
            for (const auto& l : lines) longest = std::max(longest, static_cast<int>(l.size()));
            int max_row = std::max(0, static_cast<int>(lines.size()) - v.box_h);
            int max_col = std::max(0, longest - v.box_w);
            int page = std::max(1, v.box_h - 1);
            switch (key) {
                case NEWT_KEY_UP:
                    --c.scroll_row;
                    break;
                case NEWT_KEY_DOWN:
                    ++c.scroll_row;
                    break;
                case NEWT_KEY_PGUP:
                    c.scroll_row -= page;
                    break;
                case NEWT_KEY_PGDN:
                    c.scroll_row += page;
                    break;
                case NEWT_KEY_HOME:
                    c.scroll_row = 0, c.scroll_col = 0;
                    break;
                case NEWT_KEY_END:
                    c.scroll_row = max_row;
                    break;
                case NEWT_KEY_LEFT:
                    c.scroll_col -= 8;
                    break;
                case NEWT_KEY_RIGHT:
                    c.scroll_col += 8;
                    break;
                default:
                    break;
            }
            c.scroll_row = std::clamp(c.scroll_row, 0, max_row);
            c.scroll_col = std::clamp(c.scroll_col, 0, max_col);
            Render(c, v);
            newtRefresh();
        }
    }

    void ReadBack(CDialog& d, View& v) {
        for (auto& [co, id] : v.ids) {
            for (ControlState& c : d.mutable_controls()) {
                if (c.templ.id != id) continue;
                // An entry's text is the toolkit's: it edits nothing itself.
                if (c.templ.kind == ControlKind::kCheckBox) {
                    c.check = newtCheckboxGetValue(co) == '*' ? 1 : 0;
                } else if (c.templ.kind == ControlKind::kRadio) {
                    c.check = newtRadioGetCurrent(co) == co ? 1 : 0;
                } else if ((c.templ.kind == ControlKind::kListBox ||
                            c.templ.kind == ControlKind::kComboBox) &&
                           !c.items.empty()) {
                    c.selection =
                        static_cast<int>(reinterpret_cast<std::intptr_t>(newtListboxGetCurrent(co)));
                    if (c.templ.style & LBS_MULTIPLESEL) {
                        c.selected.assign(c.items.size(), false);
                        int n = 0;
                        void** picked = newtListboxGetSelection(co, &n);
                        for (int k = 0; picked && k < n; ++k) {
                            auto i = static_cast<size_t>(reinterpret_cast<std::intptr_t>(picked[k]));
                            if (i < c.selected.size()) c.selected[i] = true;
                        }
                        std::free(picked);
                    }
                }
            }
        }
    }

    // A single-line edit: its text with the TABs expanded, the caret at the
    // selection's end, every key through the filter.
    newtComponent Entry(const ControlState& c, View& v, const CellRect& r) {
        std::vector<size_t> columns;
        const std::u16string shown = ExpandTabs(c.text, c.tab_cells, &columns);
        const std::string value = text::ToUtf8(shown);
        newtComponent co =
            newtEntry(r.col, r.row, value.c_str(), r.width, nullptr,
                      NEWT_FLAG_SCROLL | NEWT_FLAG_RETURNEXIT | (c.enabled ? 0 : NEWT_FLAG_DISABLED));
        const size_t caret = std::min(c.sel_end, c.text.size());
        newtEntrySetCursorPosition(co,
                                   static_cast<int>(text::ToUtf8(shown.substr(0, columns[caret])).size()));
        v.hooks.push_back(std::make_unique<EntryHook>(
            EntryHook{this, c.templ.id, (c.templ.style & ES_READONLY) && (c.templ.style & WS_VSCROLL)}));
        newtEntrySetFilter(co, &NewtBackend::FilterThunk, v.hooks.back().get());
        return co;
    }

    // The controls of "d" as a form in its window; "open" opens the window first.
    void Build(CDialog& d, View& v, int focus, bool open) {
        const DialogTemplate* t = d.templ();
        CellRect outer = DialogCells(t ? t->cx : 40, t ? t->cy : 40);
        int w = std::max(4, outer.width - 2), h = std::max(1, outer.height - 2);
        if (open) {
            v.title = Label(d.GetWindowTextW(), true);
            v.width = w, v.height = h;
            // Placed by hand: libnewt's centring moves a window up a row on a
            // screen of odd height, which puts the frame and title of a full
            // page off an 80 x 25 screen.
            int cols = 0, rows = 0;
            newtGetScreenSize(&cols, &rows);
            const CellRect at = WindowPlacement(w, h, cols, rows);
            newtOpenWindow(at.col, at.row, static_cast<unsigned>(w), static_cast<unsigned>(h),
                           v.title.c_str());
            windows_.push_back(&d);
        }
        v.form = newtForm(nullptr, nullptr, 0);
        newtComponent first_button = nullptr, def_button = nullptr, focus_co = nullptr;
        // The visible radio buttons of a page form one group.
        newtComponent last_radio = nullptr;
        for (const ControlState& c : d.controls()) {
            if (!c.visible) continue;
            CellRect r = ControlCells(c.templ, w, h);
            newtComponent co = nullptr;
            const bool multi_line = c.templ.kind == ControlKind::kStatic && r.height > 1;
            std::string label = Label(c.text, !multi_line);
            switch (c.templ.kind) {
                case ControlKind::kButton:
                    if (!c.enabled) {
                        // Greyed: the button's face in the disabled colours, never focused.
                        co = newtLabel(r.col, r.row, ("<" + label + ">").c_str());
                        newtLabelSetColors(co, NEWT_COLORSET_DISENTRY);
                        break;
                    }
                    co = newtCompactButton(r.col, r.row, label.c_str());
                    if (!first_button) first_button = co;
                    if (c.templ.style & BS_DEFPUSHBUTTON) def_button = co;
                    break;
                case ControlKind::kEdit:
                    if (c.templ.style & ES_MULTILINE) {
                        co = newtTextbox(r.col, r.row, r.width, r.height, 0);
                        if (!v.scroll_box) {
                            v.scroll_box = co, v.scroll_id = c.templ.id, v.box_w = r.width,
                            v.box_h = r.height;
                            Render(c, v);
                        }
                    } else {
                        co = Entry(c, v, r);
                    }
                    break;
                case ControlKind::kCheckBox:
                    co = newtCheckbox(r.col, r.row, label.c_str(), c.check ? '*' : ' ', nullptr, nullptr);
                    break;
                case ControlKind::kRadio:
                    co = newtRadiobutton(r.col, r.row, label.c_str(), c.check ? 1 : 0, last_radio);
                    last_radio = co;
                    break;
                case ControlKind::kListBox:
                case ControlKind::kComboBox: {  // a drop-down list shows as a short list
                    const bool multiple = (c.templ.style & LBS_MULTIPLESEL) != 0;
                    co = newtListbox(r.col, r.row, r.height,
                                     NEWT_FLAG_SCROLL | (multiple ? NEWT_FLAG_MULTIPLE : 0) |
                                         (c.templ.style & WS_BORDER ? NEWT_FLAG_BORDER : 0) |
                                         (c.enter_activates ? NEWT_FLAG_RETURNEXIT : 0));
                    newtListboxSetWidth(co, std::max(1, r.width - 2));
                    for (size_t i = 0; i < c.items.size(); ++i) {
                        void* key = reinterpret_cast<void*>(static_cast<std::intptr_t>(i));
                        newtListboxAppendEntry(co, text::ToUtf8(ScreenText(c.items[i], true)).c_str(), key);
                        if (multiple && i < c.selected.size() && c.selected[i])
                            newtListboxSelectItem(co, key, NEWT_FLAGS_SET);
                    }
                    if (c.selection >= 0) newtListboxSetCurrent(co, c.selection);
                    break;
                }
                case ControlKind::kGroup:
                    // A group box shows its caption on its top line.
                    label = text::ToUtf8(text::FromUtf8(label).substr(0, static_cast<size_t>(r.width)));
                    co = newtLabel(r.col, r.row, label.c_str());
                    break;
                default:
                    if (r.height > 1) {
                        co = newtTextbox(r.col, r.row, r.width, r.height, NEWT_FLAG_WRAP);
                        newtTextboxSetText(co, label.c_str());
                    } else {
                        label = text::ToUtf8(text::FromUtf8(label).substr(0, static_cast<size_t>(r.width)));
                        co = newtLabel(r.col, r.row, label.c_str());
                    }
                    break;
            }
            newtFormAddComponent(v.form, co);
            v.ids[co] = c.templ.id;
            if (c.templ.id == focus && focus != 0) focus_co = co;
        }
        newtFormAddHotKey(v.form, NEWT_KEY_ESCAPE);
        if (v.scroll_box) {
            for (int key : {NEWT_KEY_UP, NEWT_KEY_DOWN, NEWT_KEY_LEFT, NEWT_KEY_RIGHT, NEWT_KEY_PGUP,
                            NEWT_KEY_PGDN, NEWT_KEY_HOME, NEWT_KEY_END})
                newtFormAddHotKey(v.form, key);
        }
        newtFormWatchFd(v.form, PostedFd(), NEWT_FD_READ);
        if (newtComponent f = focus_co ? focus_co : def_button ? def_button : first_button)
            newtFormSetCurrent(v.form, f);
        newtDrawForm(v.form);
        newtRefresh();
    }

    bool open_ = false;
    std::map<const CDialog*, View> views_;
    std::vector<const CDialog*> windows_;  // open windows, oldest first: the last is in front
    // Events the filter took during a form run, for the dialog that ran it.
    std::deque<UiEvent> pending_;
    const CDialog* pending_for_ = nullptr;
    const CDialog* keying_ = nullptr;  // the dialog whose form runs now
    int key_edit_ = 0;                 // the edit that took the last key (0: none)
    std::string utf8_;                 // the bytes so far of a character beyond ASCII
};

}  // namespace

std::u16string ExpandTabs(std::u16string_view text, int tab_cells, std::vector<size_t>* columns) {
    const size_t stop = tab_cells > 0 ? static_cast<size_t>(tab_cells) : 8;
    std::u16string out;
    if (columns) columns->clear();
    for (char16_t c : text) {
        if (columns) columns->push_back(out.size());
        if (c == u'\t') {
            out.append(stop - out.size() % stop, u' ');
        } else {
            out += c;
        }
    }
    if (columns) columns->push_back(out.size());
    return out;
}

Backend& TerminalBackend() {
    static NewtBackend* backend = new NewtBackend();  // one terminal for the process
    return *backend;
}

}  // namespace qx::ui
