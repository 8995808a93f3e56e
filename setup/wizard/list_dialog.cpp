// DrawListDialog and its page.
#include "setup/wizard/list_dialog.h"

#include <algorithm>

#include "platform/text/text.h"
#include "setup/wizard/command_protocol.h"

namespace qx::wizard {

namespace ui = qx::ui;

namespace {

constexpr qx::setup::Code kTooMany = 41953;  // "Error: Too many items have been selected."
constexpr qx::setup::Code kTooFew = 41954;   // "Error: Too few items have been selected."

std::u16string Number(std::uint32_t n) {
    return qx::text::FormatUInt(n);
}

}  // namespace

// A text with n tabs gives n + 1 items, so the result is never empty: "" gives one empty item, and
// "a\t\tc" gives "a", "" and "c".
std::vector<std::u16string> SplitItems(std::u16string_view text) {
    std::vector<std::u16string> out;
    size_t start = 0;
    while (true) {
        size_t tab = text.find(u'\t', start);
        if (tab == std::u16string_view::npos) {
            out.emplace_back(text.substr(start));
            return out;
        }
        out.emplace_back(text.substr(start, tab - start));
        // After a trailing tab this equals text.size(), a position substr still allows; it yields
        // the empty last item.
        start = tab + 1;
    }
}

// Builds the part of the log line that depends only on the arguments. OnNext appends the selection
// and ")" to it, and DrawListDialog uses the same text as the replay prefix, so both must come
// from here to match. A negative "exact" or "multiple" is written as unsigned: -1 becomes
// 4294967295.
std::u16string ListLogPrefix(const char16_t* items, std::uint32_t count, int exact, int multiple,
                             const char16_t* title, const char16_t* label, const char16_t* description,
                             std::uint32_t helpContext, const char16_t* helpFile) {
    return std::u16string(kListCommand) + u"(" + Number(count) + u"," +
           Number(static_cast<std::uint32_t>(exact)) + u"," + Number(static_cast<std::uint32_t>(multiple)) +
           u"," + Text(items) + u"," + Text(title) + u"," + Text(label) + u"," + Text(description) + u"," +
           Number(helpContext) + u"," + Text(helpFile) + u",";
}

// Keeps the item text both split, for the list box, and whole, for the log line.
CListDlg::CListDlg(TarnHostContext* host, const char16_t* items, std::uint32_t count, int exact, int multiple,
                   const char16_t* title, const char16_t* label, const char16_t* description,
                   std::uint32_t helpContext, const char16_t* helpFile, int backEnabled)
    : CInptrDlg(host, kListTemplate, helpContext, helpFile, backEnabled),
      items_(SplitItems(Text(items))),
      items_text_(Text(items)),
      count_(count),
      exact_(exact),
      multiple_(multiple),
      title_text_(Text(title)),
      label_(Text(label)),
      description_(Text(description)) {
    // The base class starts its Back line with this name.
    command_name_ = kListCommand;
}

bool CListDlg::OnInitDialog() {
    if (!CInptrDlg::OnInitDialog()) return false;
    // There is no LBS_SORT, because OnNext takes list index i for items_[i]; a sorted list would
    // return the wrong items.
    DWORD style = WS_VISIBLE | WS_BORDER | WS_VSCROLL | WS_TABSTOP | LBS_NOINTEGRALHEIGHT | LBS_NOTIFY;
    // Only 1 means multiple selection; any other value, 3 for example, acts like 0. OnNext has to
    // test the same condition.
    if (multiple_ == 1) style |= LBS_MULTIPLESEL;
    SetControlStyle(kListBox, style);
    SetWindowTextW(title_text_);
    SetDlgItemTextW(kListLabel, label_);
    SetDlgItemTextW(kListDescription, description_);
    ClearList(kListBox);
    for (const auto& item : items_) AddListItem(kListBox, item);
    return true;
}

void CListDlg::OnNext() {
    // A refused Next leaves the page open, so the picks of the previous try must go first.
    selection_.clear();
    std::uint32_t picked = 0;
    const int single = GetListSelection(kListBox);
    for (size_t i = 0; i < items_.size(); ++i) {
        // Asked for single selection too, since LB_ERR shows that the list lacks an item it should
        // have; the state itself is then replaced by the comparison with "single".
        int state = IsListItemSelected(kListBox, static_cast<int>(i));
        if (state == LB_ERR) {
            ShowPageMessage(qx::setup::kInternalError, {});
            return;
        }
        if (multiple_ != 1) state = single == static_cast<int>(i) ? 1 : 0;
        if (!state) continue;
        // Tests the count before this pick, so every pick but the first gets a tab in front.
        // Testing selection_.empty() would lose the tab after an empty item: picking "" and "c"
        // must give "\tc".
        if (picked++) selection_ += u'\t';
        selection_ += items_[i];
    }
    if (picked > count_) {
        ShowPageMessage(kTooMany, {});
        return;
    }
    // With count 2 and exact 1, a single pick is too few; with exact 0 even no pick passes and the
    // answer is empty.
    if (exact_ == 1 && picked != count_) {
        ShowPageMessage(kTooFew, {});
        return;
    }
    (void)RecordAndAccept(ListLogPrefix(items_text_.c_str(), count_, exact_, multiple_, title_text_.c_str(),
                                        label_.c_str(), description_.c_str(), help_context_, help_file_) +
                          selection_ + u")");
}

// "items" is both input and output: it brings the tab-separated list and takes the answer. Its
// capacity is known only from the incoming text, so no answer may be longer than that.
TarnStatus DrawListDialog(char16_t* items, std::uint32_t count, int exact, int multiple,
                          const char16_t* title, const char16_t* label, const char16_t* description,
                          std::uint32_t helpContext, const char16_t* helpFile, int backEnabled,
                          TarnHostContext* host) {
    // Measured before an answer overwrites the buffer. The null test is needed because this runs
    // ahead of check_arguments.
    const size_t items_length = items ? std::char_traits<char16_t>::length(items) : 0;
    // Does not check the length itself; both users of it, the page and take_answer, depend on a
    // comparison with items_length made beforehand.
    auto copy_items = [&](std::u16string_view answer) {
        std::copy(answer.begin(), answer.end(), items);
        items[answer.size()] = 0;
    };
    DialogCommand command;
    command.name = kListCommand;
    command.check_arguments = [&] {
        if (!IsPlainText(items) || !IsPlainText(title) || !IsPlainText(label) || !IsPlainText(description) ||
            !IsPlainText(helpFile))
            return false;
        // A single-selection list can never give two items.
        if (count == 0 || (count >= 2 && multiple != 1)) return false;
        // Holds for "at most" as well as "exactly": count 3 with "a\tb" is refused whatever
        // "exact" says.
        return SplitItems(items).size() >= count;
    };
    // Has to be built before the command runs, because the answer later replaces the list in
    // "items".
    command.prefix =
        ListLogPrefix(items, count, exact, multiple, title, label, description, helpContext, helpFile);
    // Equal length fits, since the terminator of the original list leaves room for the new one.
    command.answer_fits = [&](std::u16string_view answer) { return answer.size() <= items_length; };
    command.take_answer = copy_items;
    command.show_page = [&](ui::CWnd* /*parent*/) -> TarnStatus {
        CListDlg page(host, items, count, exact, multiple, title, label, description, helpContext, helpFile,
                      backEnabled);
        INT_PTR result = page.DoModal();
        // 0 is an accepted Next. Other positive results, such as Back or Exit, are passed on as
        // the status and leave "items" untouched.
        if (result < 0) return qx::setup::kInternalError;
        if (result == 0) {
            // The picked items are some of the given ones, so they fit.
            if (page.selection().size() > items_length) return qx::setup::kInternalError;
            copy_items(page.selection());
        }
        return static_cast<TarnStatus>(result);
    };
    return RunDialogCommand(host, command);
}

}  // namespace qx::wizard
