// The IP address field's checks, conversions and key rules.
#include "setup/wizard_pages/ip_address_edit.h"

#include <algorithm>

#include "platform/text/text.h"
#include "setup/framework/setup_codes.h"
#include "setup/wizard/wizard_dialog.h"

namespace qx::wizard {

namespace {

// Keeps an IPv4 address in the tabbed form an edit control shows, converts it to and from the
// dotted form, and decides which edits and caret positions are let through. CheckIpText is the
// judge for both ways: SetAddress and OnChar ask it leniently, so half-filled addresses pass,
// while GetAddress asks it strictly. OnKeyDown moves just the caret and OnChar changes the text,
// so for one key press the key-down has to come first. SetText stores its text unchecked, and a
// wrong one shows up at the next check.
constexpr qx::setup::Code kNotValid = 41951;    // "The following ip address is not valid : "
constexpr qx::setup::Code kOutOfRange = 41956;  // " is not a valid entry. ... between %d and %d ..."
constexpr qx::setup::Code kEmptyField = 41957;  // "Please enter IP address fields."

bool IsDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

// One field's rule; "index" 0 is the first field.
bool CheckField(std::u16string_view field, int index, IpCheckMode mode, std::u16string* message) {
    // These failures leave *message as it was, which the callers read as a silent refusal. The
    // digit limit also bounds the sum below at 999, so "value" cannot overflow.
    if (field.size() > kIpFieldDigits || !std::all_of(field.begin(), field.end(), IsDigit)) return false;
    // Empty fields are settled before the sum, which would read them as 0 and so refuse an empty
    // first field even leniently.
    if (field.empty()) {
        if (mode == IpCheckMode::kLenient) return true;
        if (message) *message = qx::setup::SetupString(kEmptyField);
        return false;
    }
    int value = 0;
    for (char16_t c : field) value = value * 10 + (c - u'0');
    const int low = index == 0 ? 1 : 0, high = index == 0 ? 223 : 255;
    if (value >= low && value <= high) return true;
    if (message)
        *message = std::u16string(field) + FillText(qx::setup::SetupString(kOutOfRange),
                                                    {qx::text::FormatUInt(static_cast<std::uint32_t>(low)),
                                                     qx::text::FormatUInt(static_cast<std::uint32_t>(high))});
    return false;
}

// The scan goes on behind each match in "text", so inserted text is not searched again; SetAddress
// needs that, as it replaces "." by a separator that itself holds ".". "from" must not be empty,
// or "start" would stop advancing.
std::u16string Replace(std::u16string_view text, std::u16string_view from, std::u16string_view to) {
    std::u16string out;
    size_t start = 0;
    while (true) {
        size_t at = text.find(from, start);
        if (at == std::u16string_view::npos) break;
        out.append(text.substr(start, at - start)).append(to);
        start = at + from.size();
    }
    out.append(text.substr(start));
    return out;
}

}  // namespace

bool CheckIpText(std::u16string_view text, IpCheckMode mode, std::u16string* message) {
    if (message) message->clear();
    const std::u16string_view sep(kIpSeparator);
    size_t start = 0;
    // The first three fields each need a separator behind them and the last takes all the rest. A
    // fifth field therefore lands in the fourth, as in "4\t.5", and fails there on its TAB.
    for (int i = 0; i < kIpFieldCount; ++i) {
        std::u16string_view field;
        if (i + 1 < kIpFieldCount) {
            size_t at = text.find(sep, start);
            if (at == std::u16string_view::npos) return false;
            field = text.substr(start, at - start);
            start = at + sep.size();
        } else {
            field = text.substr(start);
        }
        if (!CheckField(field, i, mode, message)) return false;
    }
    return true;
}

std::u16string NormaliseIp(std::u16string_view text) {
    std::u16string out(text);
    out.erase(0,
              out.find_first_not_of(u'0') == std::u16string::npos ? out.size() : out.find_first_not_of(u'0'));
    // The index stays put after an erase, so runs of zeros shrink one by one: "1.000.1" becomes
    // "1.00.1", then "1.0.1". Writing i + 2 on the left keeps texts shorter than two characters
    // from wrapping the unsigned size.
    for (size_t i = 0; i + 2 < out.size();) {
        if (out[i] == u'.' && out[i + 1] == u'0' && IsDigit(out[i + 2])) {
            out.erase(i + 1, 1);
        } else {
            ++i;
        }
    }
    return out;
}

void CIPAddressEdit::SetAddress(std::u16string_view dotted) {
    tab_stop_ = kIpTabStopChars;
    const std::u16string shown = Replace(NormaliseIp(dotted), u".", kIpSeparator);
    if (CheckIpText(shown, IpCheckMode::kLenient, nullptr)) {
        SetText(shown);
        return;
    }
    Say(qx::setup::SetupString(kNotValid) + shown);
    SetText(kEmptyIpText);
}

std::u16string CIPAddressEdit::GetAddress() {
    std::u16string message;
    if (!CheckIpText(text_, IpCheckMode::kStrict, &message)) {
        if (!message.empty()) Say(message);
        return {};
    }
    std::u16string plain;
    for (char16_t c : text_)
        if (c != u'\t') plain += c;
    // Typed text can still hold leading zeros, since a field such as "010" passes the check as 10.
    return NormaliseIp(plain);
}

void CIPAddressEdit::SetText(std::u16string_view text) {
    text_ = text;
    start_ = end_ = text_.size();
}

void CIPAddressEdit::SetSel(size_t start, size_t end) {
    // The start is clamped first and the end is then raised to it, so start_ <= end_ <=
    // text_.size() holds even for reversed or oversized input.
    start_ = std::min(start, text_.size());
    end_ = std::min(std::max(end, start_), text_.size());
}

void CIPAddressEdit::OnKeyDown(Key key) {
    const bool back = key == Key::kLeft || key == Key::kBackspace;
    const bool forward = key == Key::kRight || key == Key::kDecimal || key == Key::kDot;
    if (back && start_ >= 1 && CharAt(start_ - 1, u'.')) {
        SetSel(start_ - 2, start_ - 2);
        return;
    }
    if (forward && CharAt(end_, u'\t')) {
        SetSel(end_ + 2, end_ + 2);
        return;
    }
    // The edit control's own handling: the arrows collapse or move the caret;
    // Backspace and "." act through the character they type.
    if (key == Key::kLeft) {
        const size_t to = start_ != end_ ? start_ : (start_ ? start_ - 1 : 0);
        SetSel(to, to);
    } else if (key == Key::kRight) {
        const size_t to = start_ != end_ ? end_ : std::min(end_ + 1, text_.size());
        SetSel(to, to);
    }
    // A position between the TAB and its "." belongs to no field, so a backward key ends before
    // the TAB and a forward key behind the ".".
    if (back && CharAt(start_, u'.')) {
        SetSel(start_ - 1, start_ - 1);
    } else if (forward && CharAt(end_, u'.')) {
        SetSel(end_ + 1, end_ + 1);
    }
}

void CIPAddressEdit::OnChar(char16_t c) {
    const std::u16string old = text_;
    const size_t s = start_, e = end_;
    std::u16string next = text_;
    size_t caret = s;
    if (c == u'\b') {
        if (s != e) {
            next.erase(s, e - s);
        } else if (s > 0) {
            next.erase(s - 1, 1);
            caret = s - 1;
        }
    } else {
        next.replace(s, e - s, 1, c);
        caret = s + 1;
    }
    std::u16string message;
    // The whole candidate text is judged, so a deletion that breaks a separator is refused just
    // like a wrong digit.
    if (CheckIpText(next, IpCheckMode::kLenient, &message)) {
        text_ = std::move(next);
        SetSel(caret, caret);
        return;
    }
    if (!message.empty()) Say(message);
    text_ = old;
    if (old.size() > s && old[s] == u'.' && s >= 1) {
        SetSel(s - 1, s - 1);
    } else {
        SetSel(s, e);
    }
}

void CIPAddressEdit::OnLButtonUp() {
    size_t s = start_;
    if (CharAt(s, u'.')) ++s;
    size_t tab = text_.find(u'\t', s);
    if (tab == std::u16string::npos) tab = text_.size();
    // The outer max matters for a plain click on the ".": s has moved one past end_, and the
    // selection must become empty at s.
    SetSel(s, std::max(s, std::min(tab, end_)));
}

void CIPAddressEdit::OnSetFocus() {
    size_t at = text_.find(kIpSeparator);
    SetSel(0, at == std::u16string::npos ? text_.size() : at);
}

}  // namespace qx::wizard
