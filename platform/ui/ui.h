// The setup user interface: windows, modal and modeless dialogs built from
// templates kept as data (data/setup/dialogs.txt), message boxes with the
// platform's flags and answers, timers, posted messages, the message pump and
// the host string table. Dialogs keep their command protocol (init, commands,
// timers, EndDialog); a backend renders them: the terminal form (libnewt) or a
// scripted backend that tests drive with a queue of actions.
//
// Built as one shared library (libqxui.so) so every module of a process shares
// one terminal, one window table and one host string table.
//
// Thread-safety: windows, dialogs and the pump belong to the one UI thread that
// created them; PostMessageW and the string table may be used from any thread.
// Ownership: a CDialog is owned by its creator; a window's HWND is valid while
// the object lives.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct HWND__;
using HWND = HWND__*;
using UINT_PTR = std::uintptr_t;
using INT_PTR = std::intptr_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;

namespace qx::ui {
using UINT = std::uint32_t;
using DWORD = std::uint32_t;
}  // namespace qx::ui

// Message box types, icons and answers: the platform's numbers.
inline constexpr qx::ui::UINT MB_OK = 0x0;
inline constexpr qx::ui::UINT MB_OKCANCEL = 0x1;
inline constexpr qx::ui::UINT MB_ABORTRETRYIGNORE = 0x2;
inline constexpr qx::ui::UINT MB_YESNOCANCEL = 0x3;
inline constexpr qx::ui::UINT MB_YESNO = 0x4;
inline constexpr qx::ui::UINT MB_RETRYCANCEL = 0x5;
inline constexpr qx::ui::UINT MB_TYPEMASK = 0xF;
inline constexpr qx::ui::UINT MB_ICONHAND = 0x10;
inline constexpr qx::ui::UINT MB_ICONQUESTION = 0x20;
inline constexpr qx::ui::UINT MB_ICONEXCLAMATION = 0x30;
inline constexpr qx::ui::UINT MB_ICONASTERISK = 0x40;
inline constexpr qx::ui::UINT MB_DEFBUTTON2 = 0x100;
inline constexpr qx::ui::UINT MB_DEFBUTTON3 = 0x200;
inline constexpr qx::ui::UINT MB_SYSTEMMODAL = 0x1000;
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDABORT = 3;
inline constexpr int IDRETRY = 4;
inline constexpr int IDIGNORE = 5;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

// Messages the loop knows; private ones start at WM_APP.
inline constexpr qx::ui::UINT WM_CLOSE = 0x0010;
inline constexpr qx::ui::UINT WM_QUIT = 0x0012;
inline constexpr qx::ui::UINT WM_COMMAND = 0x0111;
inline constexpr qx::ui::UINT WM_TIMER = 0x0113;
inline constexpr qx::ui::UINT WM_USER = 0x0400;
inline constexpr qx::ui::UINT WM_APP = 0x8000;

// Control notifications handed to CDialog::OnNotify (the platform's numbers):
// a list or combo box whose selection moved, a row double-clicked (Enter on a
// row in the terminal), an edit whose text changed.
inline constexpr qx::ui::UINT LBN_SELCHANGE = 1;
inline constexpr qx::ui::UINT LBN_DBLCLK = 2;
inline constexpr qx::ui::UINT CBN_SELCHANGE = 1;
inline constexpr qx::ui::UINT EN_CHANGE = 0x0300;

inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOW = 5;
inline HWND const HWND_TOP = nullptr;
inline HWND const HWND_BOTTOM = reinterpret_cast<HWND>(1);
inline HWND const HWND_TOPMOST = reinterpret_cast<HWND>(-1);
inline constexpr qx::ui::UINT SWP_NOSIZE = 0x1;
inline constexpr qx::ui::UINT SWP_NOMOVE = 0x2;
inline constexpr qx::ui::UINT SWP_NOREDRAW = 0x8;
inline constexpr qx::ui::UINT SWP_HIDEWINDOW = 0x80;

// Window and control styles used by the templates (the platform's bits).
inline constexpr qx::ui::DWORD WS_POPUP = 0x80000000;
inline constexpr qx::ui::DWORD WS_VISIBLE = 0x10000000;
inline constexpr qx::ui::DWORD WS_DISABLED = 0x08000000;
inline constexpr qx::ui::DWORD WS_CAPTION = 0x00C00000;
inline constexpr qx::ui::DWORD WS_BORDER = 0x00800000;
inline constexpr qx::ui::DWORD WS_VSCROLL = 0x00200000;
inline constexpr qx::ui::DWORD WS_HSCROLL = 0x00100000;
inline constexpr qx::ui::DWORD WS_SYSMENU = 0x00080000;
inline constexpr qx::ui::DWORD WS_TABSTOP = 0x00010000;
inline constexpr qx::ui::DWORD DS_MODALFRAME = 0x80;
inline constexpr qx::ui::DWORD BS_DEFPUSHBUTTON = 0x1;
inline constexpr qx::ui::DWORD ES_MULTILINE = 0x4;
inline constexpr qx::ui::DWORD ES_AUTOVSCROLL = 0x40;
inline constexpr qx::ui::DWORD ES_AUTOHSCROLL = 0x80;
inline constexpr qx::ui::DWORD ES_READONLY = 0x800;
inline constexpr qx::ui::UINT SB_LINEUP = 0;
inline constexpr qx::ui::UINT SB_LINEDOWN = 1;
inline constexpr qx::ui::UINT SB_PAGEUP = 2;
// Virtual keys that edits and their dialogs handle (the platform's numbers).
inline constexpr qx::ui::UINT VK_BACK = 0x08;
inline constexpr qx::ui::UINT VK_END = 0x23;
inline constexpr qx::ui::UINT VK_HOME = 0x24;
inline constexpr qx::ui::UINT VK_LEFT = 0x25;
inline constexpr qx::ui::UINT VK_UP = 0x26;
inline constexpr qx::ui::UINT VK_RIGHT = 0x27;
inline constexpr qx::ui::UINT VK_DOWN = 0x28;
inline constexpr qx::ui::UINT VK_DELETE = 0x2E;
inline constexpr qx::ui::UINT VK_DECIMAL = 0x6E;     // the keypad's decimal point
inline constexpr qx::ui::UINT VK_OEM_PERIOD = 0xBE;  // the "." key
inline constexpr qx::ui::DWORD LBS_NOTIFY = 0x1;
inline constexpr qx::ui::DWORD LBS_MULTIPLESEL = 0x8;  // a click (Space) toggles an item
inline constexpr qx::ui::DWORD LBS_NOINTEGRALHEIGHT = 0x100;
inline constexpr int LB_ERR = -1;

// The live window whose title is "title" ("class_name" is accepted and not
// compared), or null. Only windows of this process are known.
HWND FindWindowW(const char16_t* class_name, const char16_t* title);
// Shows a message box owned by "owner" (null: the terminal screen). Returns the
// pressed button (IDOK ... IDNO), or 0 when no window can be made (LastError()).
int MessageBoxW(HWND owner, const char16_t* text, const char16_t* caption, qx::ui::UINT type);
// Copies host string "id" into "buffer" (at most size - 1 units, terminated).
// Returns the units copied, 0 when the table has no such string. "instance" is
// accepted and ignored: every module reads the host's one table.
int LoadStringW(void* instance, qx::ui::UINT id, char16_t* buffer, int size);
// Queues a message for "window" (null: the calling thread's loop). Any thread.
// Returns false for a window that no longer exists.
bool PostMessageW(HWND window, qx::ui::UINT msg, WPARAM wparam, LPARAM lparam);
// Queues WM_QUIT for the UI thread's loops.
void PostQuitMessage(int code);
// The window order and the enabled state of a window. A terminal has one
// layer and takes input for the window in front only, so both calls succeed
// for a live window and change nothing; they fail for a window that is gone
// (or, for SetWindowPos, when a test made it fail).
bool SetWindowPos(HWND window, HWND insert_after, int x, int y, int cx, int cy, qx::ui::UINT flags);
bool EnableWindow(HWND window, bool enable);
namespace qx::ui {
void FailSetWindowPosForTest(bool fail);
}

namespace qx::ui {

enum class ControlKind { kStatic, kEdit, kButton, kCheckBox, kRadio, kListBox, kComboBox, kGroup };

struct ControlTemplate {
    int id = 0;
    ControlKind kind = ControlKind::kStatic;
    int x = 0, y = 0, cx = 0, cy = 0;  // dialog units
    DWORD style = 0;
    std::u16string text;  // empty: a string-table text or one set at run time
};

struct DialogTemplate {
    int id = 0;
    int cx = 0, cy = 0;
    DWORD style = 0;
    std::u16string caption;
    std::vector<ControlTemplate> controls;
};

// Character cells of a dialog-unit rectangle: 4 horizontal and 8 vertical
// units per cell.
struct CellRect {
    int col, row, width, height;
};
CellRect ToCells(int x, int y, int cx, int cy);
// The outer size in cells of a dialog of "cx" x "cy" units, frame included
// (a 315 x 204 page fills 80 x 25).
CellRect DialogCells(int cx, int cy);
// Where control "c" is drawn inside a window of "width" x "height" cells: its
// cells, kept inside the window. A drop-down list's height holds its dropped
// list, which a terminal shows below the control: one that does not fit keeps
// its row and shows fewer rows; any other control that does not fit moves in.
CellRect ControlCells(const ControlTemplate& c, int width, int height);
// The window of "width" x "height" cells (inside its frame) on a screen of
// "cols" x "rows": centred, with the frame (one cell around it) on the screen
// whenever it fits, the title row first. Returns the inside's top-left cell.
CellRect WindowPlacement(int width, int height, int cols, int rows);
// "text" as a terminal draws it: CR LF and a lone CR are line breaks (LF);
// with "one_line" every line break becomes a space.
std::u16string ScreenText(std::u16string_view text, bool one_line = false);

// Parses a template text (format in data/setup/dialogs.txt). On error:
// InvalidArgument naming the line, as text in *error; returns false.
bool ParseTemplates(std::string_view text, std::map<int, DialogTemplate>* out, std::string* error);
// The template "id" of the built-in set, or null.
const DialogTemplate* FindTemplate(int id);
// Adds templates of a deliverable's own (a package's); later ids replace earlier.
void RegisterTemplate(DialogTemplate templ);

// The host string table: the host registers its texts, packages read them.
void RegisterHostStrings(const std::map<UINT, std::u16string>& strings);
std::optional<std::u16string> HostString(UINT id);
void ClearHostStrings();

// The standard beep (the terminal bell).
void MessageBeep();
// The calendar clock: seconds since 1970-01-01 00:00 UTC. Tests set it; null
// returns to the system clock. Any thread.
std::int64_t CalendarTime();
void SetCalendarTimeForTest(std::optional<std::int64_t> seconds);

// The calling thread's text for the last failure to make a window.
std::string LastError();

class CDialog;

// A window: the terminal screen or a dialog.
class CWnd {
  public:
    CWnd();
    virtual ~CWnd();
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;
    HWND GetSafeHwnd() const { return hwnd_; }
    // Returns the live window of "hwnd", or null.
    static CWnd* FromHandle(HWND hwnd);
    virtual std::u16string GetWindowTextW() const { return title_; }
    virtual void SetWindowTextW(std::u16string_view title) { title_ = title; }

  protected:
    std::u16string title_;

  private:
    HWND hwnd_;
};

// The terminal screen as the parent of top-level dialogs, or null when there is
// no terminal (silent mode). Never blocks.
CWnd* ScreenWindow();

struct ControlState {
    ControlTemplate templ;
    std::u16string text;
    bool enabled = true;
    bool visible = true;
    int check = 0;
    std::vector<std::u16string> items;
    int selection = -1;
    std::vector<bool> selected;    // items picked in a LBS_MULTIPLESEL list (shorter: the rest are not)
    bool enter_activates = false;  // Enter on a row is its double-click (LBN_DBLCLK), not the default button
    int scroll_row = 0, scroll_col = 0;
    size_t text_limit = 0;  // an edit's most characters; 0: no limit
    // An edit's selection [sel_start, sel_end) in text units; the caret is at
    // sel_end. Kept within the text.
    size_t sel_start = 0, sel_end = 0;
    int tab_cells = 0;         // an edit's tab stop interval in cells; 0: 8
    bool dialog_keys = false;  // the dialog edits the text itself (TakeEditKeys)
};

class CDialog : public CWnd {
  public:
    // "parent" may be null (owned by the screen).
    explicit CDialog(UINT template_id, CWnd* parent = nullptr);
    ~CDialog() override;

    // Runs the dialog modally. Returns the EndDialog value, -1 when no window can
    // be made (LastError() says why) or the loop met WM_QUIT.
    virtual INT_PTR DoModal();
    // Makes a modeless window that stays up while work runs; false on failure.
    bool Create();
    void DestroyWindow();
    void EndDialog(int result);

    // Handlers. Defaults: init TRUE; OK ends with IDOK, Cancel with IDCANCEL,
    // the close command runs OnCancel; commands 1 and 2 run OnOK/OnCancel.
    virtual bool OnInitDialog() { return true; }
    virtual void OnOK() { EndDialog(IDOK); }
    virtual void OnCancel() { EndDialog(IDCANCEL); }
    virtual void OnClose() { OnCancel(); }
    virtual bool OnCommand(UINT id);
    virtual void OnTimer(UINT_PTR /*id*/) {}
    virtual void OnMessage(UINT /*msg*/, WPARAM /*wparam*/, LPARAM /*lparam*/) {}
    // A control's notification: "code" is LBN_SELCHANGE, LBN_DBLCLK or EN_CHANGE.
    virtual void OnNotify(int /*id*/, UINT /*code*/) {}
    // A character typed into a read-only edit, or into one whose keys the
    // dialog takes (TakeEditKeys): the text changes only as the dialog sets
    // it. Other edits insert it themselves (Backspace is '\b').
    virtual void OnChar(int /*id*/, char16_t /*c*/) {}
    // A key pressed in edit "id" ("vk" a VK_ number), before the character it
    // types, if any, reaches OnChar or the edit. Returns true when the dialog
    // handled it: the edit's own caret moves and Delete are then skipped.
    virtual bool OnEditKey(int /*id*/, UINT /*vk*/) { return false; }
    // Edit "id" received the focus.
    virtual void OnEditFocus(int /*id*/) {}
    // A scroll-bar code (SB_LINEUP, SB_LINEDOWN, other) of control "id".
    virtual void OnVScroll(int /*id*/, UINT /*code*/) {}
    // The left button released in edit "id" with the selection [start, end).
    virtual void OnEditClick(int /*id*/, int /*start*/, int /*end*/) {}

    // Controls by id; a call for a missing control does nothing (false).
    bool HasControl(int id) const;
    bool SetDlgItemTextW(int id, std::u16string_view text);
    std::u16string GetDlgItemTextW(int id) const;
    bool EnableDlgItem(int id, bool enable);
    bool ShowDlgItem(int id, bool show);
    bool CheckDlgButton(int id, int state);
    int IsDlgButtonChecked(int id) const;
    bool AddListItem(int id, std::u16string_view item);
    bool SetListSelection(int id, int index);
    int GetListSelection(int id) const;
    // Multiple-selection lists: picks or drops item "index"; IsListItemSelected
    // returns 1 or 0, LB_ERR for a missing control or index.
    bool SetListItemSelected(int id, int index, bool selected);
    int IsListItemSelected(int id, int index) const;
    // Empties a list (items, selection, picks).
    bool ClearList(int id);
    // Replaces a control's style bits (a page that sets a list's selection kind).
    bool SetControlStyle(int id, DWORD style);
    // Most characters the user can type into edit "id" (0: no limit).
    bool LimitText(int id, size_t limit);
    // The selection of edit "id", end exclusive (clamped to its text).
    bool SetEditSel(int id, size_t start, size_t end);
    bool GetEditSel(int id, size_t* start, size_t* end) const;
    // The tab stop interval of edit "id", in cells (at least 1).
    bool SetEditTabStop(int id, int cells);
    // Every key typed into edit "id" goes to OnEditKey and OnChar, which set
    // its text and selection; the edit inserts nothing itself.
    bool TakeEditKeys(int id);
    void SetWindowTextW(std::u16string_view title) override;

    void ShowWindow(int cmd);
    bool IsWindowVisible() const { return visible_; }
    void SetWindowPos(HWND insert_after, UINT flags);
    HWND z_order() const { return z_order_; }

    // Timers on the backend's clock; periodic until killed. Returns "id", 0 on failure.
    UINT_PTR SetTimer(UINT_PTR id, UINT elapse_ms);
    bool KillTimer(UINT_PTR id);

    UINT template_id() const { return template_id_; }
    CWnd* parent() const { return parent_; }
    bool ended() const { return ended_; }
    const DialogTemplate* templ() const;
    const std::vector<ControlState>& controls() const { return controls_; }
    std::vector<ControlState>& mutable_controls() { return controls_; }
    // Set by handlers that change what is shown, read by backends.
    bool dirty = false;
    // A hidden window that takes every key typed while it is up and drops it.
    bool swallow_keys = false;

  protected:
    // A dialog on a template of its own making (message boxes).
    CDialog(DialogTemplate own, CWnd* parent);

  private:
    friend class DialogLoop;
    ControlState* Find(int id);
    const ControlState* Find(int id) const;
    bool Build();  // controls from the template; false when it is missing

    UINT template_id_;
    std::optional<DialogTemplate> own_;
    CWnd* parent_;
    std::vector<ControlState> controls_;
    bool visible_ = false;
    bool shown_ = false;
    bool ended_ = false;
    bool modeless_ = false;
    int result_ = 0;
    HWND z_order_ = HWND_TOP;
    struct Timer {
        UINT_PTR id;
        UINT interval_ms;
        int64_t due_ms;
    };
    std::vector<Timer> timers_;
};

// Removes and dispatches every waiting message, timer and key of the thread's
// modeless windows without blocking; messages for "dialog" go to its handling.
void PumpWaitingMessages(CDialog* dialog);

}  // namespace qx::ui
