// The terminal form of the dialogs, on libnewt: a dialog becomes a centred newt
// window at 4 x 8 dialog units per cell; buttons are compact buttons, statics
// labels or wrapped text boxes, read-only multi-line edits a box that the arrow,
// page, Home and End keys scroll both ways (long lines scroll sideways, never
// wrap). Tab moves between controls, Enter presses, Esc is the cancel command
// and F12 the window's close command. Posted messages wake the loop through the
// queue's descriptor.
#include <newt.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "platform/text/text.h"
#include "platform/ui/backend.h"

namespace qx::ui {
namespace {

std::string Label(std::u16string_view text) {
    std::u16string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == u'&' && i + 1 < text.size()) ++i;  // "&&" stays one "&"
        out += text[i];
    }
    return text::ToUtf8(out);
}

std::vector<std::u16string> Lines(std::u16string_view text) {
    std::vector<std::u16string> lines;
    std::u16string cur;
    for (char16_t c : text) {
        if (c == u'\n') {
            lines.push_back(cur);
            cur.clear();
        } else if (c != u'\r') {
            cur += c;
        }
    }
    lines.push_back(cur);
    return lines;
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
            focus = FocusedId(it->second);
            Destroy(it->second);
            views_.erase(it);
        }
        View& v = views_[&d];
        Build(d, v, focus);
    }

    void Hide(CDialog& d) override {
        auto it = views_.find(&d);
        if (it == views_.end()) return;
        Destroy(it->second);
        views_.erase(it);
        newtRefresh();
    }

    bool NextEvent(CDialog& d, int wait_ms, UiEvent* ev) override {
        *ev = {};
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
        newtFormRun(v.form, &es);
        ReadBack(d, v);
        switch (es.reason) {
            case newtExitStruct::NEWT_EXIT_COMPONENT: {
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
    struct View {
        newtComponent form = nullptr;
        std::map<newtComponent, int> ids;
        newtComponent scroll_box = nullptr;
        int scroll_id = 0;
        int box_w = 0, box_h = 0;
    };

    static const ControlState* Control(const CDialog& d, int id) {
        for (const ControlState& c : d.controls())
            if (c.templ.id == id) return &c;
        return nullptr;
    }

    static int FocusedId(const View& v) {
        auto it = v.ids.find(newtFormGetCurrent(v.form));
        return it == v.ids.end() ? 0 : it->second;
    }

    void Destroy(View& v) {
        if (v.form) newtFormDestroy(v.form);
        newtPopWindow();
        v = {};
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
                if (c.templ.kind == ControlKind::kEdit && !(c.templ.style & ES_READONLY)) {
                    if (const char* val = newtEntryGetValue(co)) c.text = text::FromUtf8(val);
                } else if (c.templ.kind == ControlKind::kCheckBox) {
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

    void Build(CDialog& d, View& v, int focus) {
        const DialogTemplate* t = d.templ();
        CellRect outer = DialogCells(t ? t->cx : 40, t ? t->cy : 40);
        int w = std::max(4, outer.width - 2), h = std::max(1, outer.height - 2);
        newtCenteredWindow(static_cast<unsigned>(w), static_cast<unsigned>(h),
                           Label(d.GetWindowTextW()).c_str());
        v.form = newtForm(nullptr, nullptr, 0);
        newtComponent first_button = nullptr, def_button = nullptr, focus_co = nullptr;
        // The visible radio buttons of a page form one group.
        newtComponent last_radio = nullptr;
        for (const ControlState& c : d.controls()) {
            if (!c.visible) continue;
            CellRect r = ToCells(c.templ.x, c.templ.y, c.templ.cx, c.templ.cy);
            r.width = std::clamp(r.width, 1, w);
            r.height = std::clamp(r.height, 1, h);
            r.col = std::clamp(r.col, 0, w - r.width);
            r.row = std::clamp(r.row, 0, h - r.height);
            newtComponent co = nullptr;
            std::string label = Label(c.text);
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
                        co = newtEntry(r.col, r.row, label.c_str(), r.width, nullptr,
                                       NEWT_FLAG_SCROLL | (c.enabled ? 0 : NEWT_FLAG_DISABLED));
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
                        newtListboxAppendEntry(co, text::ToUtf8(c.items[i]).c_str(), key);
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
};

}  // namespace

Backend& TerminalBackend() {
    static NewtBackend* backend = new NewtBackend();  // one terminal for the process
    return *backend;
}

}  // namespace qx::ui
