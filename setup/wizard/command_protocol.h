// The protocol that every dialog command of the host follows, as one routine:
// refused arguments (41981, nothing shown or logged), the remembered parent
// window and setupcore log for the message box handed to validators, the
// command's own working data, the replay of an interrupted run's answer from
// the package's pending lines, the modal page over the parent window, the
// silent answer list without one, and 41982 for an exception.
//
// A command describes itself with a DialogCommand and calls RunDialogCommand;
// it keeps only its arguments, its page, its answer format and its log line.
//
// Thread-safety: the setup thread only; one dialog command runs at a time
// (the message box's window and log are process-wide).
// Ownership: the routine borrows the host record; it consumes lines from the
// module record's pending list and from the host's dialogList.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ui/ui.h"
#include "setup/framework/setup_codes.h"
#include "setup/shared/tarn_code.h"

namespace qx::wizard {

// Marker that ends a command name in the record of a Back.
inline constexpr char16_t kBackMarker[] = u">BACK";

// "t" as a text; a null pointer is the empty text.
inline std::u16string Text(const char16_t* t) {
    return t ? std::u16string(t) : std::u16string();
}

struct DialogCommand {
    // The command as logged, e.g. "DrawGetPathDialog".
    std::u16string name;
    // The start of its log line: name, "(", each input followed by ",".
    std::u16string prefix;
    // The text in the silent failure line "NAME(TEXT,...) fails"; none gives
    // "NAME(...) fails".
    std::optional<std::u16string> fail_argument;
    // DrawCompDialog and DrawQueryDialog: a silent run without an answer
    // returns 0 and leaves the caller's buffers as they were.
    bool silent_miss_is_ok = false;

    // The argument checks; false gives 41981 before anything else happens.
    std::function<bool()> check_arguments;
    // Builds the command's working data; a non-zero code is returned as it is.
    // May be empty.
    std::function<TarnStatus()> prepare;
    // Reads the answer from "rest" (the text after the prefix); false passes
    // the line over. Empty: AnswerOfLine.
    std::function<bool(std::u16string_view rest, std::u16string* answer)> read_answer;
    // Whether a recorded answer (the text after the prefix, before the line's
    // closing parenthesis) fits the caller's buffers; a line that does not is
    // passed over. Empty: every answer fits.
    std::function<bool(std::u16string_view answer)> answer_fits;
    // Copies a recorded answer that fits into the caller's buffers.
    std::function<void(std::u16string_view answer)> take_answer;
    // Shows the page modally over "parent" and returns its result (0 with the
    // answers copied, 41929, 41930, 41988 or 41982).
    std::function<TarnStatus(qx::ui::CWnd* parent)> show_page;
};

// Runs "command" for "host" through the whole protocol. Returns 0 (answered),
// 41929 (Back, or a recorded Back), 41930 (Exit Setup), 41981 (refused
// arguments), 41982 (no host, an exception, a silent run without an answer),
// 41988 (the site log cannot be written), or a code of "prepare".
TarnStatus RunDialogCommand(TarnHostContext* host, const DialogCommand& command);

// The answer of a recorded line: "rest" (the text after the prefix) up to its
// last closing parenthesis. Returns false when it has none.
bool AnswerOfLine(std::u16string_view rest, std::u16string* answer);

// The message box the commands hand to validators: ShowSetupMessage with the
// parent window and setupcore log that the running command remembered.
void WizardMessageBox(const char16_t* text, const char16_t* caption, std::uint32_t flags,
                      std::uint32_t* answer);
// What RunDialogCommand remembers for WizardMessageBox (tests read it).
HWND RememberedParentWindow();
HANDLE RememberedSetupLog();

// Argument helpers: true when "text" is given and holds no CR or LF.
bool IsPlainText(const char16_t* text);
// True when "text" is null or holds no CR or LF.
bool IsPlainOptionalText(const char16_t* text);

// The site history log of the running package (the module record's), or
// INVALID_HANDLE_VALUE.
HANDLE SiteLogOf(const TarnHostContext* host);

}  // namespace qx::wizard
