// Dialog templates: the text format of data/setup/dialogs.txt (compiled in),
// and dialog units to character cells.
#include <algorithm>
#include <mutex>
#include <sstream>

#include "platform/text/text.h"
#include "platform/ui/ui.h"

extern const char kSetupDialogTemplates[];

namespace qx::ui {
namespace {

std::mutex g_mu;
std::map<int, DialogTemplate>* g_templates = nullptr;  // built on first use, kept for the process

constexpr size_t kMaxTemplateText = 1024;  // one caption or control text

// Turns names joined by '|' into their combined bits, so "WS_POPUP|WS_CAPTION" sets both. Names
// must match exactly. On false, *out may still hold the bits of the parts before the unknown one.
bool StyleOf(const std::string& word, DWORD* out) {
    static const std::pair<const char*, DWORD> kNames[] = {{"WS_POPUP", WS_POPUP},
                                                           {"WS_VISIBLE", WS_VISIBLE},
                                                           {"WS_DISABLED", WS_DISABLED},
                                                           {"WS_CAPTION", WS_CAPTION},
                                                           {"WS_BORDER", WS_BORDER},
                                                           {"WS_VSCROLL", WS_VSCROLL},
                                                           {"WS_HSCROLL", WS_HSCROLL},
                                                           {"WS_SYSMENU", WS_SYSMENU},
                                                           {"WS_TABSTOP", WS_TABSTOP},
                                                           {"DS_MODALFRAME", DS_MODALFRAME},
                                                           {"BS_DEFPUSHBUTTON", BS_DEFPUSHBUTTON},
                                                           {"ES_MULTILINE", ES_MULTILINE},
                                                           {"ES_AUTOVSCROLL", ES_AUTOVSCROLL},
                                                           {"ES_AUTOHSCROLL", ES_AUTOHSCROLL},
                                                           {"ES_READONLY", ES_READONLY}};
    *out = 0;
    // The style field can't be left out, because the next word on the line would be read in its
    // place; "0" stands for no style.
    if (word == "0") return true;
    std::stringstream ss(word);
    std::string part;
    while (std::getline(ss, part, '|')) {
        bool found = false;
        for (const auto& [name, bits] : kNames)
            if (part == name) *out |= bits, found = true;
        if (!found) return false;
    }
    return true;
}

bool KindOf(const std::string& word, ControlKind* out) {
    static const std::pair<const char*, ControlKind> kKinds[] = {
        {"static", ControlKind::kStatic},     {"edit", ControlKind::kEdit},
        {"button", ControlKind::kButton},     {"checkbox", ControlKind::kCheckBox},
        {"radio", ControlKind::kRadio},       {"listbox", ControlKind::kListBox},
        {"combobox", ControlKind::kComboBox}, {"group", ControlKind::kGroup}};
    for (const auto& [name, kind] : kKinds)
        if (word == name) {
            *out = kind;
            return true;
        }
    return false;
}

// Reads a quoted text with \" and \\ escapes.
bool Quoted(std::istream& in, std::u16string* out) {
    in >> std::ws;
    // Only white space may come before the opening quote.
    if (in.get() != '"') return false;
    std::string s;
    for (int c; (c = in.get()) != EOF;) {
        if (c == '"') {
            bool replaced = false;
            *out = text::FromUtf8(s, &replaced);
            // The limit counts UTF-8 bytes after the escapes are undone, not UTF-16 units. Text
            // whose conversion needed a replacement is refused rather than altered.
            return !replaced && s.size() <= kMaxTemplateText;
        }
        if (c == '\\') {
            c = in.get();
            // This also catches a backslash at the end of the input, where c is EOF.
            if (c != '"' && c != '\\') return false;
        }
        s += static_cast<char>(c);
    }
    // The input ended before a closing quote.
    return false;
}

// Both ends are allowed: 0 and hi pass.
bool InRange(int v, int hi) {
    return v >= 0 && v <= hi;
}

}  // namespace

// One cell is 4 by 8 units. Positions and heights round down and widths round up, but a positive
// size gives at least one cell: x 10, y 20, cx 50, cy 14 become column 2, row 2, width 13, height
// 1.
CellRect ToCells(int x, int y, int cx, int cy) {
    return {x / 4, y / 8, cx > 0 ? std::max(1, (cx + 3) / 4) : 0, cy > 0 ? std::max(1, cy / 8) : 0};
}

// Size of the whole window, frame included: 200 by 100 units give 51 by 12 cells. The minimum
// height of 3 leaves one row inside once the frame takes two.
CellRect DialogCells(int cx, int cy) {
    if (cx <= 0 || cy <= 0) return {0, 0, 0, 0};
    return {0, 0, (cx + 3) / 4 + 1, std::max(3, cy / 8)};
}

CellRect ControlCells(const ControlTemplate& c, int width, int height) {
    CellRect r = ToCells(c.x, c.y, c.cx, c.cy);
    // Sizes are clamped before positions, because the position limits depend on the final size. A
    // control 10 wide at column 35 of a 40-wide window moves to column 30. The inner max keeps the
    // upper bound from falling below the lower one, which std::clamp requires.
    r.width = std::clamp(r.width, 1, std::max(1, width));
    r.height = std::clamp(r.height, 1, std::max(1, height));
    r.col = std::clamp(r.col, 0, std::max(0, width - r.width));
    // A combo box that runs past the bottom is shortened where it stands, while other kinds move
    // up. With 20 rows, a height of 6 at row 17 becomes 3 rows at row 17; a list box would keep 6
    // and start at row 14.
    if (c.kind == ControlKind::kComboBox && r.row < height) {
        r.height = std::max(1, std::min(r.height, height - r.row));
    }
    r.row = std::clamp(r.row, 0, std::max(0, height - r.height));
    return r;
}

// Centres the inside of a window: 40 by 10 on an 80 by 25 screen lands at column 20, row 7. A
// window too big for the screen starts at 1, 1 with its size unchanged.
CellRect WindowPlacement(int width, int height, int cols, int rows) {
    // The frame takes one cell on each side; the title sits on the top row of it.
    const int left = std::clamp((cols - width) / 2, 1, std::max(1, cols - width - 1));
    const int top = std::clamp((rows - height) / 2, 1, std::max(1, rows - height - 1));
    return {left, top, width, height};
}

std::u16string ScreenText(std::u16string_view text, bool one_line) {
    std::u16string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char16_t c = text[i];
        if (c == u'\r') {
            // CR LF is one break, so its LF is skipped; otherwise "a\r\nb" would show an empty
            // line, or two spaces when one_line is set.
            if (i + 1 < text.size() && text[i + 1] == u'\n') ++i;
            c = u'\n';
        }
        out += (one_line && c == u'\n') ? u' ' : c;
    }
    return out;
}

// Reads one statement per line and stops at the first fault. Dialogs already ended by then stay in
// *out, so a caller that wants all or nothing must clear it.
bool ParseTemplates(std::string_view text, std::map<int, DialogTemplate>* out, std::string* error) {
    std::stringstream in{std::string(text)};
    std::string line;
    int no = 0;
    DialogTemplate cur;
    bool open = false;
    auto bad = [&](const char* why) {
        *error = "dialog templates line " + std::to_string(no) + ": " + why;
        return false;
    };
    constexpr int kMaxUnits = 4096;
    while (std::getline(in, line)) {
        // Blank and comment lines count too, so the number in an error matches the text.
        ++no;
        std::stringstream ls(line);
        std::string kw;
        if (!(ls >> kw) || kw[0] == '#') continue;
        if (kw == "dialog") {
            if (open) return bad("dialog inside a dialog");
            std::string style;
            // Resets every field, because the last "end" moved the contents of cur away.
            cur = {};
            if (!(ls >> cur.id >> cur.cx >> cur.cy >> style)) return bad("needs id, size and style");
            if (!InRange(cur.cx, kMaxUnits) || !InRange(cur.cy, kMaxUnits) || cur.id <= 0)
                return bad("bad size");
            if (!StyleOf(style, &cur.style)) return bad("unknown style");
            if (!Quoted(ls, &cur.caption)) return bad("bad caption");
            open = true;
        } else if (kw == "control") {
            if (!open) return bad("control outside a dialog");
            ControlTemplate c;
            std::string kind, style;
            if (!(ls >> c.id >> kind >> c.x >> c.y >> c.cx >> c.cy >> style)) return bad("needs 7 fields");
            if (!KindOf(kind, &c.kind)) return bad("unknown kind");
            if (!StyleOf(style, &c.style)) return bad("unknown style");
            if (!InRange(c.x, kMaxUnits) || !InRange(c.y, kMaxUnits) || !InRange(c.cx, kMaxUnits) ||
                !InRange(c.cy, kMaxUnits))
                return bad("bad position");
            if (!Quoted(ls, &c.text)) return bad("bad text");
            cur.controls.push_back(std::move(c));
        } else if (kw == "end") {
            // A dialog enters the map only at its "end", so a half-read one is never stored. A
            // repeated id replaces the earlier dialog.
            if (!open) return bad("end without dialog");
            (*out)[cur.id] = std::move(cur);
            open = false;
        } else {
            return bad("unknown keyword");
        }
    }
    if (open) return bad("dialog without end");
    return true;
}

// The pointer outlives the lock. Adding other ids doesn't move a std::map element, but registering
// the same id again overwrites the template it points to.
const DialogTemplate* FindTemplate(int id) {
    std::lock_guard lk(g_mu);
    if (!g_templates) {
        // Set before parsing, so a failed parse isn't repeated: the map stays, emptied, and
        // lookups give null until something is registered.
        g_templates = new std::map<int, DialogTemplate>();
        std::string error;
        // The built-in set is part of the build and its test; a fault there is a build fault.
        if (!ParseTemplates(kSetupDialogTemplates, g_templates, &error)) g_templates->clear();
    }
    auto it = g_templates->find(id);
    return it == g_templates->end() ? nullptr : &it->second;
}

void RegisterTemplate(DialogTemplate templ) {
    (void)FindTemplate(0);
    // Locked only after FindTemplate returns, since that call takes the same non-recursive mutex.
    // It also guarantees that g_templates exists and that the built-in set can't later overwrite
    // this entry.
    std::lock_guard lk(g_mu);
    (*g_templates)[templ.id] = std::move(templ);
}

}  // namespace qx::ui
