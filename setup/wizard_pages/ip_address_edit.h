// CIPAddressEdit: the IPv4 address field of the switch page, as a model of
// an edit control's text and selection. The text always holds four fields
// joined by the separator TAB "." (so one tab stop gives every field the
// same width); the model converts between that form and the dotted form,
// refuses typed characters that would make an impossible address, and keeps
// the caret out of the separators.
//
// Messages (41951, 41956, 41957) go to the message function the owner gives;
// the owner shows them in an OK message box with its caption.
//
// Thread-safety: the setup thread only. Ownership: plain value.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace qx::wizard {

inline constexpr char16_t kIpSeparator[] = u"\t.";
inline constexpr char16_t kEmptyIpText[] = u"\t.\t.\t.";
inline constexpr int kIpFieldCount = 4;
inline constexpr size_t kIpFieldDigits = 3;
// The tab stop interval, in average character widths.
inline constexpr int kIpTabStopChars = 3;

enum class IpCheckMode { kStrict, kLenient };

// Checks the shown text "text" field by field, stopping at the first invalid
// field. Returns true when valid; else *message (when given) is the text to
// show, or empty when the failing rule has none. Pure.
bool CheckIpText(std::u16string_view text, IpCheckMode mode, std::u16string* message);

// Drops all leading zeros, then every zero that follows a "." and precedes
// another digit. Pure.
std::u16string NormaliseIp(std::u16string_view text);

class CIPAddressEdit {
  public:
    // Keys whose key-down the control handles itself.
    enum class Key { kLeft, kRight, kBackspace, kDecimal, kDot, kOther };
    using MessageFn = std::function<void(const std::u16string& text)>;

    // "message" may be empty (messages are dropped).
    explicit CIPAddressEdit(MessageFn message = {}) : message_(std::move(message)) {}

    // Shows "dotted" after normalising it; a text that is not an address even
    // leniently gives 41951 with the converted text and shows the empty address.
    void SetAddress(std::u16string_view dotted);
    // The dotted form of the shown text, or "" (after the failing field's
    // message, when it has one) when it is not valid strictly.
    std::u16string GetAddress();

    // Key-down: caret moves over the separators.
    void OnKeyDown(Key key);
    // A typed character ('\b' deletes); one that makes the text invalid even
    // leniently is undone.
    void OnChar(char16_t c);
    // Left button released with the selection the click made.
    void OnLButtonUp();
    // Focus received: selects the first field.
    void OnSetFocus();

    const std::u16string& text() const { return text_; }
    // Replaces the text as the edit control would (a script typing whole
    // text); the selection goes to the end.
    void SetText(std::u16string_view text);
    size_t sel_start() const { return start_; }
    size_t sel_end() const { return end_; }
    // Sets the selection (clamped to the text).
    void SetSel(size_t start, size_t end);
    int tab_stop_chars() const { return tab_stop_; }

  private:
    bool CharAt(size_t i, char16_t c) const { return i < text_.size() && text_[i] == c; }
    void Say(const std::u16string& text) {
        if (message_) message_(text);
    }

    MessageFn message_;
    std::u16string text_ = kEmptyIpText;
    size_t start_ = 0, end_ = 0;
    int tab_stop_ = 0;
};

}  // namespace qx::wizard
