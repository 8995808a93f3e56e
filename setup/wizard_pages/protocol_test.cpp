// The command protocol as one table over every dialog command: each row is a
// command with good inputs, the replay prefix they give, answers that fit and
// do not, and calls with one refused argument each. A command built later
// adds its row to Rows().
#include <filesystem>
#include <fstream>
#include <functional>

#include "setup/wizard/command_protocol.h"
#include "setup/wizard/comp_dialog.h"
#include "setup/wizard/get_path_dialog.h"
#include "setup/wizard/list_dialog.h"
#include "setup/wizard/wizard_test_support.h"
#include "setup/wizard_pages/msg_dialog.h"
#include "setup/wizard_pages/query_dialog.h"
#include "setup/wizard_pages/switch_dialog.h"
#include "setup/wizard_pages/text_dialog.h"
#include "setup/wizard_pages/time_dialog.h"
#include "setup/wizard_pages/user_dialog.h"
#include "setup/wizard_pages/wizard_services.h"

namespace {
// Every page of this program: the fixture fills the whole host record.
const bool kAllPages = (qx::wizard::testing::g_more_services = &SetWizardServices, true);
}  // namespace

namespace qx::wizard {
namespace {

using testing::kParentTitle;
using testing::WizardTest;

// One dialog command with good inputs.
struct CommandRow {
    // Goes into SCOPED_TRACE, so a failure inside a table loop names the command it belongs to.
    std::string name;
    std::u16string command;          // the name as logged
    // Has to agree with the arguments that "call" passes, field by field. The tests append an
    // answer and ")" to it to form a whole recorded line.
    std::u16string prefix;           // the replay prefix of the good inputs
    std::u16string answer;           // a recorded answer that fits the buffers
    // Tests append it to the same prefix, so nothing but the answer itself can make the line
    // unfit.
    std::u16string long_answer;      // one that does not
    std::u16string answer_out;       // the buffers after "answer", when not "answer" itself
    std::u16string other_line;       // a whole line of the same command for other inputs
    std::u16string fail_line;        // the setupcore line of a silent run without an answer
    bool silent_miss_is_ok = false;  // 0 and buffers untouched instead of 41982
    // Calls the command on "host" with fresh buffers; *out: the answer buffers after the call.
    std::function<TarnStatus(TarnHostContext* host, std::u16string* out)> call;
    // Compared with *out after BACK, exit, a silent miss and a failed log, to prove that those
    // ends do not write into the caller's buffers.
    std::u16string untouched;  // the buffers as the call passes them in
    // Calls with one refused argument each (name, call).
    std::vector<std::pair<std::string, std::function<TarnStatus(TarnHostContext* host)>>> refused;

    // An empty answer_out stands for "same as answer", so a row cannot ask for empty buffers after
    // an answer that is not empty. The message row has both empty and still fits.
    const std::u16string& AnswerOut() const { return answer_out.empty() ? answer : answer_out; }
};

// Gives the same reply for any folder, so the results of the row do not hang on a validator's
// decision.
int AcceptAll(const char16_t*, const char16_t*, TarnMessageBoxFn) {
    return 1;
}

// The logged order is not the call's order: the help context 7 and the help file come before the
// subfolder and the limit 12. The limit tells the two answers apart, with 10 characters in
// "D:\\Apps(1)" and 15 in the long one.
CommandRow GetPathRow() {
    CommandRow r;
    r.name = "get-path";
    r.command = u"DrawGetPathDialog";
    r.prefix = u"DrawGetPathDialog(Where,One,Two,Three,7,C:\\h.hlp,sub,12,";
    r.answer = u"D:\\Apps(1)";  // a folder with parentheses replays whole
    r.long_answer = u"D:\\far\\too\\long";
    r.other_line = u"DrawGetPathDialog(Where,One,Two,Three,7,C:\\h.hlp,sub,40,D:\\x)";
    r.fail_line = u"DrawGetPathDialog(Where,...) fails\r\n";
    r.untouched = u"C:\\dest";
    r.call = [](TarnHostContext* host, std::u16string* out) {
        // The array size, the limit in the call and the 12 in the prefix belong together; changing
        // one means changing all three.
        char16_t folder[12] = u"C:\\dest";
        TarnStatus s = host->pfnDrawGetPathDialog(u"Where", u"One", u"Two", u"Three", folder, 12, u"sub",
                                                  &AcceptAll, 7, u"C:\\h.hlp", 1, host);
        *out = folder;
        return s;
    };
    auto with = [](const char16_t* caption, const char16_t* t1, const char16_t* folder_in, std::uint32_t max,
                   const char16_t* sub, TarnPathValidatorFn validator, const char16_t* help) {
        // The inner lambda copies the pointers and not the texts. It runs long after this function
        // has returned, which works because the rows pass string literals.
        return [=](TarnHostContext* host) {
            // The copy below does not write a terminator and relies on this zero fill. The buffer
            // is larger than the limits under test, so a row can state a limit of 4 or 0 without
            // shrinking the real storage.
            char16_t folder[64] = {};
            if (folder_in)
                std::char_traits<char16_t>::copy(folder, folder_in,
                                                 std::char_traits<char16_t>::length(folder_in));
            return host->pfnDrawGetPathDialog(caption, t1, u"Two", u"Three", folder_in ? folder : nullptr,
                                              max, sub, validator, 7, help, 1, host);
        };
    };
    // Each entry spoils one argument and leaves the others good, so the refusal can be put down to
    // that argument. "C:\\d" with limit 4 is the edge case: its four characters fit, but the
    // terminator does not.
    r.refused = {
        {"null caption", with(nullptr, u"One", u"C:\\d", 12, nullptr, &AcceptAll, u"h")},
        {"null text", with(u"W", nullptr, u"C:\\d", 12, nullptr, &AcceptAll, u"h")},
        {"null folder", with(u"W", u"One", nullptr, 12, nullptr, &AcceptAll, u"h")},
        {"null help file", with(u"W", u"One", u"C:\\d", 12, nullptr, &AcceptAll, nullptr)},
        {"null validator", with(u"W", u"One", u"C:\\d", 12, nullptr, nullptr, u"h")},
        {"line feed in caption", with(u"W\n", u"One", u"C:\\d", 12, nullptr, &AcceptAll, u"h")},
        {"carriage return in text", with(u"W", u"O\rne", u"C:\\d", 12, nullptr, &AcceptAll, u"h")},
        {"line feed in folder", with(u"W", u"One", u"C:\\d\n", 12, nullptr, &AcceptAll, u"h")},
        {"line feed in help file", with(u"W", u"One", u"C:\\d", 12, nullptr, &AcceptAll, u"h\n")},
        {"line feed in subfolder", with(u"W", u"One", u"C:\\d", 12, u"s\n", &AcceptAll, u"h")},
        {"folder of maximum length", with(u"W", u"One", u"C:\\d", 4, nullptr, &AcceptAll, u"h")},
        {"maximum length 0", with(u"W", u"One", u"", 0, nullptr, &AcceptAll, u"h")},
    };
    return r;
}

// The call passes no buffer size. The long answer has 22 characters against 16 in the items passed
// in, and it also names four items where the call asks for two.
CommandRow ListRow() {
    CommandRow r;
    r.name = "list";
    r.command = u"DrawListDialog";
    r.prefix = u"DrawListDialog(2,0,1,alpha\tbeta\tgamma,Title,Label,Desc,5,C:\\h.hlp,";
    r.answer = u"beta\tgamma";
    r.long_answer = u"alpha\tbeta\tgamma\tdelta";
    // Differs from the prefix in the second number alone, 1 instead of 0, so the command name and
    // the first field still match.
    r.other_line = u"DrawListDialog(2,1,1,alpha\tbeta\tgamma,Title,Label,Desc,5,C:\\h.hlp,alpha)";
    r.fail_line = u"DrawListDialog(...) fails\r\n";
    r.untouched = u"alpha\tbeta\tgamma";
    r.call = [](TarnHostContext* host, std::u16string* out) {
        // The items are both input and output: the call reads the choices from this array and
        // leaves the picked ones in it.
        char16_t items[32] = u"alpha\tbeta\tgamma";
        TarnStatus s =
            host->pfnDrawListDialog(items, 2, 0, 1, u"Title", u"Label", u"Desc", 5, u"C:\\h.hlp", 1, host);
        *out = items;
        return s;
    };
    auto with = [](const char16_t* items_in, std::uint32_t count, int multiple, const char16_t* title,
                   const char16_t* label, const char16_t* desc, const char16_t* help) {
        return [=](TarnHostContext* host) {
            // A fresh, zero-filled copy for each call, since the command takes a writable buffer
            // and the literals must not be handed to it.
            char16_t items[64] = {};
            if (items_in)
                std::char_traits<char16_t>::copy(items, items_in,
                                                 std::char_traits<char16_t>::length(items_in));
            return host->pfnDrawListDialog(items_in ? items : nullptr, count, 0, multiple, title, label, desc,
                                           5, help, 1, host);
        };
    };
    // The count rows cover both ends: 0 asks for nothing, and 3 asks for more than the two items
    // in "a\tb". A count of 2 is refused when the multiple-selection argument is 0 and also when
    // it is 7, so not every non-zero value permits several items.
    r.refused = {
        {"null items", with(nullptr, 1, 1, u"T", u"L", u"D", u"h")},
        {"null title", with(u"a\tb", 1, 1, nullptr, u"L", u"D", u"h")},
        {"null label", with(u"a\tb", 1, 1, u"T", nullptr, u"D", u"h")},
        {"null description", with(u"a\tb", 1, 1, u"T", u"L", nullptr, u"h")},
        {"null help file", with(u"a\tb", 1, 1, u"T", u"L", u"D", nullptr)},
        {"line feed in items", with(u"a\nb", 1, 1, u"T", u"L", u"D", u"h")},
        {"carriage return in title", with(u"a\tb", 1, 1, u"T\r", u"L", u"D", u"h")},
        {"line feed in label", with(u"a\tb", 1, 1, u"T", u"L\n", u"D", u"h")},
        {"line feed in description", with(u"a\tb", 1, 1, u"T", u"L", u"D\n", u"h")},
        {"line feed in help file", with(u"a\tb", 1, 1, u"T", u"L", u"D", u"h\n")},
        {"count 0", with(u"a\tb", 0, 1, u"T", u"L", u"D", u"h")},
        {"count 2 with single selection", with(u"a\tb", 2, 0, u"T", u"L", u"D", u"h")},
        {"count 2 with another single-selection value", with(u"a\tb", 2, 7, u"T", u"L", u"D", u"h")},
        {"more to pick than items", with(u"a\tb", 3, 1, u"T", u"L", u"D", u"h")},
    };
    return r;
}

int AcceptFolder(const char16_t*, const char16_t*, int, TarnMessageBoxFn) {
    return 1;
}

// The list files of the component row, each with a size on its second line.
void CompListFiles() {
    // QX_ROOT has to be set by now, because a path cannot be built from a null pointer. The files
    // go to drive_c, where the row's names C:\p1, C:\p2 and C:\q1 lead.
    const auto dir = std::filesystem::path(getenv("QX_ROOT")) / "drive_c";
    for (const char* name : {"p1", "p2", "q1"}) {
        std::ofstream out(dir / name, std::ios::binary);
        // Each character is followed by a zero byte, which makes the file UTF-16 little-endian
        // without a byte order mark. Binary mode keeps the CR LF pairs as they are written here.
        for (char c : std::string("[Files]\r\n42\r\n")) out.put(c).put(0);
    }
}

// One TAB separates the files of a group and two separate the groups, so "Voice" owns p1 and p2
// and "Fax" owns q1. The good answer is a folder, a comma and the files of the first group. The
// long one fails on its folder, whose 15 characters exceed the limit of 12.
CommandRow CompRow() {
    CommandRow r;
    r.name = "component";
    r.command = u"DrawCompDialog";
    r.prefix = u"DrawCompDialog(Voice\tFax,C:\\p1\tC:\\p2\t\tC:\\q1,100,sub,12,7,C:\\h.hlp,";
    r.answer = u"D:\\Apps(1),C:\\p1\tC:\\p2";
    r.long_answer = u"D:\\far\\too\\long,C:\\p1";
    // Just the base size differs, 0 instead of 100, while components, groups and folder limit are
    // the same.
    r.other_line = u"DrawCompDialog(Voice\tFax,C:\\p1\tC:\\p2\t\tC:\\q1,0,sub,12,7,C:\\h.hlp,D:\\x,C:\\q1)";
    r.fail_line = u"DrawCompDialog(Voice\tFax,...) fails\r\n";
    r.silent_miss_is_ok = true;
    r.untouched = u"C:\\dest,C:\\p1\tC:\\p2\t\tC:\\q1";
    r.call = [](TarnHostContext* host, std::u16string* out) {
        // The list files are written again for each call, so a call does not depend on what an
        // earlier test or a reset left on the disk.
        CompListFiles();
        char16_t folder[12] = u"C:\\dest";
        char16_t groups[32] = u"C:\\p1\tC:\\p2\t\tC:\\q1";
        TarnStatus s = host->pfnDrawCompDialog(u"Voice\tFax", groups, folder, 12, 100, u"sub", &AcceptFolder,
                                               7, u"C:\\h.hlp", 1, host);
        *out = std::u16string(folder) + u"," + groups;
        return s;
    };
    auto with = [](const char16_t* names, const char16_t* groups_in, const char16_t* folder_in, int max,
                   int base, const char16_t* sub, TarnCompValidatorFn validator, const char16_t* help) {
        return [=](TarnHostContext* host) {
            CompListFiles();
            // Both buffers are zero-filled because the copies below leave out the terminator. They
            // are filled even when the other argument is the null one.
            char16_t folder[64] = {}, groups[64] = {};
            if (folder_in)
                std::char_traits<char16_t>::copy(folder, folder_in,
                                                 std::char_traits<char16_t>::length(folder_in));
            if (groups_in)
                std::char_traits<char16_t>::copy(groups, groups_in,
                                                 std::char_traits<char16_t>::length(groups_in));
            return host->pfnDrawCompDialog(names, groups_in ? groups : nullptr, folder_in ? folder : nullptr,
                                           max, base, sub, validator, 7, help, 1, host);
        };
    };
    // Two groups of one file each, which pair with the two names "A" and "B". The last refused row
    // keeps the two names but passes a single group.
    const char16_t* g = u"C:\\p1\t\tC:\\q1";
    r.refused = {
        {"negative maximum length", with(u"A\tB", g, u"C:\\d", -1, 0, nullptr, &AcceptFolder, u"h")},
        {"negative base size", with(u"A\tB", g, u"C:\\d", 12, -1, nullptr, &AcceptFolder, u"h")},
        {"null components", with(nullptr, g, u"C:\\d", 12, 0, nullptr, &AcceptFolder, u"h")},
        {"null groups", with(u"A\tB", nullptr, u"C:\\d", 12, 0, nullptr, &AcceptFolder, u"h")},
        {"null folder", with(u"A\tB", g, nullptr, 12, 0, nullptr, &AcceptFolder, u"h")},
        {"null help file", with(u"A\tB", g, u"C:\\d", 12, 0, nullptr, &AcceptFolder, nullptr)},
        {"null validator", with(u"A\tB", g, u"C:\\d", 12, 0, nullptr, nullptr, u"h")},
        {"line feed in components", with(u"A\nB", g, u"C:\\d", 12, 0, nullptr, &AcceptFolder, u"h")},
        {"carriage return in groups",
         with(u"A\tB", u"C:\\p1\r\t\tC:\\q1", u"C:\\d", 12, 0, nullptr, &AcceptFolder, u"h")},
        {"line feed in folder", with(u"A\tB", g, u"C:\\d\n", 12, 0, nullptr, &AcceptFolder, u"h")},
        {"line feed in help file", with(u"A\tB", g, u"C:\\d", 12, 0, nullptr, &AcceptFolder, u"h\n")},
        {"line feed in subfolder", with(u"A\tB", g, u"C:\\d", 12, 0, u"s\n", &AcceptFolder, u"h")},
        {"folder of maximum length", with(u"A\tB", g, u"C:\\d", 4, 0, nullptr, &AcceptFolder, u"h")},
        {"names and groups that do not pair",
         with(u"A\tB", u"C:\\p1", u"C:\\d", 12, 0, nullptr, &AcceptFolder, u"h")},
    };
    return r;
}

// The page asks nothing: the "answer" is empty and only the exact line replays.
CommandRow MsgRow() {
    CommandRow r;
    r.name = "message";
    r.command = u"DrawMsgDialog";
    // There is no comma at the end, unlike in the other rows. With the empty answer the tests
    // build prefix + ")", which is the complete line.
    r.prefix = u"DrawMsgDialog(Notes,Read,Found,a\tb,5,C:\\h.hlp";
    // Turns the rest of the line into "x)", which is not the bare parenthesis this command asks
    // for.
    r.long_answer = u"x";
    r.other_line = u"DrawMsgDialog(Notes,Read,Found,a\tb,50,C:\\h.hlp)";
    r.fail_line = u"DrawMsgDialog(Notes,...) fails\r\n";
    r.call = [](TarnHostContext* host, std::u16string* out) {
        // The command has no answer buffer, so the result is empty by design and agrees with both
        // "answer" and "untouched" being left empty.
        out->clear();
        return host->pfnDrawMsgDialog(u"Notes", u"Read", u"Found", u"a\tb", 5, u"C:\\h.hlp", 1, host);
    };
    auto with = [](const char16_t* title, const char16_t* message, const char16_t* help) {
        return [=](TarnHostContext* host) {
            return host->pfnDrawMsgDialog(title, u"Read", u"Found", message, 5, help, 1, host);
        };
    };
    r.refused = {
        {"null title", with(nullptr, u"m", u"h")},
        {"line feed in the message", with(u"T", u"a\nb", u"h")},
        {"null help file", with(u"T", u"m", nullptr)},
    };
    return r;
}

int AcceptText(const char16_t*, const char16_t*, TarnMessageBoxFn) {
    return 1;
}

// The initial text is null in the call and appears as an empty field between two commas. The
// buffer's old content "old" is not part of the prefix. The limit of 8 counts characters without
// the terminator, hence the array of 9 and the nine digits of the long answer.
CommandRow TextRow() {
    CommandRow r;
    r.name = "text";
    r.command = u"DrawTextDialog";
    r.prefix = u"DrawTextDialog(Key,Enter,Key:,,8,7,C:\\h.hlp,";
    r.answer = u"AB-12";
    r.long_answer = u"123456789";
    r.other_line = u"DrawTextDialog(Key,Enter,Key:,x,8,7,C:\\h.hlp,AB)";
    r.fail_line = u"DrawTextDialog(Key,Enter,...) fails\r\n";
    r.untouched = u"old";
    r.call = [](TarnHostContext* host, std::u16string* out) {
        char16_t text[9] = u"old";
        TarnStatus s = host->pfnDrawTextDialog(u"Key", u"Enter", u"Key:", nullptr, 8, text, &AcceptText, 7,
                                               u"C:\\h.hlp", 1, host);
        *out = text;
        return s;
    };
    // The three parameters are the ones the refused rows spoil; title, prompt and help file stay
    // good throughout.
    auto with = [](std::uint32_t limit, const char16_t* label, TarnTextValidatorFn validator) {
        return [=](TarnHostContext* host) {
            char16_t text[9] = {};
            return host->pfnDrawTextDialog(u"Key", u"Enter", label, nullptr, limit, text, validator, 7, u"h",
                                           1, host);
        };
    };
    r.refused = {
        {"limit 0", with(0, u"l", &AcceptText)},
        {"null label", with(8, nullptr, &AcceptText)},
        {"null validator", with(8, u"l", nullptr)},
    };
    return r;
}

// The answer is the index; the buffer receives the choice it names.
CommandRow QueryRow() {
    CommandRow r;
    r.name = "query";
    r.command = u"DrawQueryDialog";
    r.prefix = u"DrawQueryDialog(Mode,Pick,A\tB,first\tsecond,A,3,C:\\h.hlp,";
    r.answer = u"1";
    r.answer_out = u"B";
    r.long_answer = u"2";
    r.other_line = u"DrawQueryDialog(Mode,Pick,A\tB,first\tsecond,B,3,C:\\h.hlp,0)";
    r.fail_line = u"DrawQueryDialog(Mode,...) fails\r\n";
    r.silent_miss_is_ok = true;
    r.untouched = u"A\tB";
    r.call = [](TarnHostContext* host, std::u16string* out) {
        // Holds the list of choices on entry and the chosen one on return, so a silent miss leaves
        // the whole list in it.
        char16_t choices[8] = u"A\tB";
        TarnStatus s = host->pfnDrawQueryDialog(u"Mode", u"Pick", choices, u"first\tsecond", u"A", 3,
                                                u"C:\\h.hlp", 1, host);
        *out = choices;
        return s;
    };
    auto with = [](const char16_t* prompt, const char16_t* choices_in, const char16_t* descriptions) {
        return [=](TarnHostContext* host) {
            char16_t choices[16] = {};
            if (choices_in)
                std::char_traits<char16_t>::copy(choices, choices_in,
                                                 std::char_traits<char16_t>::length(choices_in));
            return host->pfnDrawQueryDialog(u"Mode", prompt, choices_in ? choices : nullptr, descriptions,
                                            u"A", 3, u"h", 1, host);
        };
    };
    // The last row gives two choices but one description, so the second choice would have nothing
    // to show beside it.
    r.refused = {
        {"null prompt", with(nullptr, u"A\tB", u"a\tb")},
        {"null choices", with(u"P", nullptr, u"a\tb")},
        {"lists that do not pair", with(u"P", u"A\tB", u"a")},
    };
    return r;
}

// The limits are 8 for the name and 10 for the company. "Ann Lee" has 7 characters and "Acme (UK)"
// has 9, while "Annabelle Lee" with its 13 is over.
CommandRow UserRow() {
    CommandRow r;
    r.name = "user";
    r.command = u"DrawUserDialog";
    r.prefix = u"DrawUserDialog(Ann,,8,10,5,C:\\h.hlp,";
    r.answer = u"Ann Lee,Acme (UK)";  // the company may hold parentheses
    r.long_answer = u"Annabelle Lee,Acme";
    r.other_line = u"DrawUserDialog(Ann,,9,10,5,C:\\h.hlp,Ann,Acme)";
    r.fail_line = u"DrawUserDialog(...) fails\r\n";
    r.untouched = u"x,y";
    r.call = [](TarnHostContext* host, std::u16string* out) {
        // Each array is one larger than the limit in the call, for the terminator. The old
        // contents "x" and "y" are not in the prefix, which logs the initial values instead.
        char16_t name[9] = u"x", company[11] = u"y";
        TarnStatus s =
            host->pfnDrawUserDialog(u"Ann", nullptr, name, company, 8, 10, 5, u"C:\\h.hlp", 1, host);
        *out = std::u16string(name) + u"," + company;
        return s;
    };
    auto with = [](const char16_t* initial_name, const char16_t* initial_company, bool name_out,
                   bool company_out, const char16_t* help) {
        return [=](TarnHostContext* host) {
            char16_t name[9] = {}, company[11] = {};
            return host->pfnDrawUserDialog(initial_name, initial_company, name_out ? name : nullptr,
                                           company_out ? company : nullptr, 8, 10, 5, help, 1, host);
        };
    };
    // The length rows sit exactly one past the limits: "Annabelle" has 9 characters against 8, and
    // "Acme Corp.!" has 11 against 10. The initial texts may be null, as the buffer rows show, but
    // the buffers and the help file may not.
    r.refused = {
        {"null name buffer", with(nullptr, nullptr, false, true, u"h")},
        {"null company buffer", with(nullptr, nullptr, true, false, u"h")},
        {"null help file", with(nullptr, nullptr, true, true, nullptr)},
        {"initial name one longer than its limit", with(u"Annabelle", nullptr, true, true, u"h")},
        {"initial company one longer than its limit", with(nullptr, u"Acme Corp.!", true, true, u"h")},
        {"line feed in initial name", with(u"A\nB", nullptr, true, true, u"h")},
        {"carriage return in initial company", with(nullptr, u"A\rB", true, true, u"h")},
        {"line feed in help file", with(nullptr, nullptr, true, true, u"h\n")},
    };
    return r;
}

// The six values the caller passes in and the title and prompt do not appear in the prefix; it
// holds just the mode 1, the context 7 and the help file. A line recorded with other start values
// therefore still replays.
CommandRow TimeRow() {
    CommandRow r;
    r.name = "time";
    r.command = u"DrawTimeDialog";
    r.prefix = u"DrawTimeDialog(1,7,C:\\h.hlp,";
    r.answer = u"2031,5,6,7,8,9";
    r.long_answer = u"2031,5,6,7,8";  // five numbers do not read
    // Differs from the prefix in the mode, 0 instead of 1.
    r.other_line = u"DrawTimeDialog(0,7,C:\\h.hlp,1,5,6,7,8,9)";
    r.fail_line = u"DrawTimeDialog(...) fails\r\n";
    r.untouched = u"2029,1,2,3,4,5";
    r.call = [](TarnHostContext* host, std::u16string* out) {
        std::uint32_t v[6] = {2029, 1, 2, 3, 4, 5};
        TarnStatus s = host->pfnDrawTimeDialog(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5], u"When", 1, u"Pick",
                                               7, u"C:\\h.hlp", 1, host);
        out->clear();
        // Joins the six numbers with commas, without one in front, so the result can be compared
        // with the recorded answer as it stands.
        for (int i = 0; i < 6; ++i) *out += (i ? u"," : u"") + qx::text::FormatUInt(v[i]);
        return s;
    };
    // "missing": the index of the pointer among the six values left null, or -1.
    auto with = [](int missing, const char16_t* title, const char16_t* prompt, const char16_t* help) {
        return [=](TarnHostContext* host) {
            std::uint32_t v[6] = {2029, 1, 2, 3, 4, 5};
            std::uint32_t* p[6];
            // Nulls one pointer at most; with -1 the index never matches and all six stay valid,
            // which the title, prompt and help file rows need.
            for (int i = 0; i < 6; ++i) p[i] = i == missing ? nullptr : &v[i];
            return host->pfnDrawTimeDialog(p[0], p[1], p[2], p[3], p[4], p[5], title, 1, prompt, 7, help, 1,
                                           host);
        };
    };
    const char* kValues[] = {"when", "month", "day", "hour", "minute", "second"};
    for (int i = 0; i < 6; ++i)
        r.refused.push_back({std::string("null ") + kValues[i], with(i, u"T", u"P", u"h")});
    r.refused.push_back({"null title", with(-1, nullptr, u"P", u"h")});
    r.refused.push_back({"null prompt", with(-1, u"T", nullptr, u"h")});
    r.refused.push_back({"null help file", with(-1, u"T", u"P", nullptr)});
    return r;
}

// The name limit is 30 characters. The long answer's name is three times "abcdefghij" plus "X", so
// 31, while its other three values are the good ones.
CommandRow SwitchRow() {
    CommandRow r;
    r.name = "switch";
    r.command = u"DrawSwitchDialog";
    // Types named by their own index, so the chosen type reads like the recorded index.
    r.prefix = u"DrawSwitchDialog(T,P,N,A,Y,C,sw0,1.2.3.4,1,5,0\t1\t2,7,C:\\h.hlp,";
    // Four values come back: name, address, type and number. The parentheses in the name check
    // that the line is not cut at the first ")".
    r.answer = u"sw(1),10.1.0.1,2,42";
    r.long_answer = u"abcdefghijabcdefghijabcdefghijX,10.1.0.1,2,42";
    r.other_line = u"DrawSwitchDialog(T,P,N,A,Y,C,sw0,1.2.3.4,1,6,0\t1\t2,7,C:\\h.hlp,x,1.1.1.1,0,1)";
    r.fail_line = u"DrawSwitchDialog(...) fails\r\n";
    r.silent_miss_is_ok = true;
    r.untouched = u"old,old,0\t1\t2,9";
    r.call = [](TarnHostContext* host, std::u16string* out) {
        // The name and address arrays hold 30 and 15 characters plus the terminator. "types"
        // carries the list in and the chosen type out.
        char16_t name[31] = u"old", address[16] = u"old", types[8] = u"0\t1\t2";
        std::uint32_t number = 9;
        TarnStatus s = host->pfnDrawSwitchDialog(u"T", u"P", u"N", u"A", u"Y", u"C", u"sw0", u"1.2.3.4", u"1",
                                                 5, name, address, types, &number, 7, u"C:\\h.hlp", 1, host);
        *out = std::u16string(name) + u"," + address + u"," + types + u"," + qx::text::FormatUInt(number);
        return s;
    };
    struct Args {
        // Slots 0 to 8 follow the order of the call. Slot 9 is the help file, which the call takes
        // much later, behind the outputs.
        const char16_t* text[10] = {u"T", u"P", u"N", u"A", u"Y", u"C", u"sw0", u"1.2.3.4", u"1", u"h"};
        std::uint32_t number = 5;
        const char16_t* types = u"0\t1\t2";
        bool outputs = true;
    };
    // Takes Args by value and the inner lambda copies it again, so the code below may go on
    // changing "a" after a row has been added.
    auto with = [](Args a) {
        return [=](TarnHostContext* host) {
            char16_t name[31] = {}, address[16] = {}, types[64] = {};
            if (a.types)
                std::char_traits<char16_t>::copy(types, a.types, std::char_traits<char16_t>::length(a.types));
            std::uint32_t number = 0;
            return host->pfnDrawSwitchDialog(a.text[0], a.text[1], a.text[2], a.text[3], a.text[4], a.text[5],
                                             a.text[6], a.text[7], a.text[8], a.number,
                                             a.outputs ? name : nullptr, address, a.types ? types : nullptr,
                                             &number, 7, a.text[9], 1, host);
        };
    };
    // Must stay in the order of Args::text, since the loop uses one index for both.
    const char* names[10] = {"title",        "prompt",       "name label",      "address label", "type label",
                             "number label", "initial name", "initial address", "initial type",  "help file"};
    for (int i = 0; i < 10; ++i) {
        Args a;
        // The same "a" serves two rows. The first keeps its own copy with the null pointer, and
        // the next assignment replaces it for the line feed row.
        a.text[i] = nullptr;
        r.refused.push_back({std::string("null ") + names[i], with(a)});
        a.text[i] = u"x\ny";
        r.refused.push_back({std::string("line feed in ") + names[i], with(a)});
    }
    Args a;
    a.text[6] = u"abcdefghijabcdefghijabcdefghijX";
    r.refused.push_back({"initial name of 31 characters", with(a)});
    a = Args();
    // Sixteen characters, one more than the 15 that the address array can hold beside its
    // terminator.
    a.text[7] = u"100.100.100.1000";
    r.refused.push_back({"initial address of 16 characters", with(a)});
    a = Args();
    // The first value with six digits, one above the limit.
    a.number = 100000;
    r.refused.push_back({"initial number above 99999", with(a)});
    a = Args();
    a.types = u"a\tb\tc\td\te\tf";
    r.refused.push_back({"six types", with(a)});
    a = Args();
    a.types = u"a\rb";
    r.refused.push_back({"carriage return in the types", with(a)});
    a = Args();
    a.types = nullptr;
    r.refused.push_back({"null types", with(a)});
    a = Args();
    // Nulls just the name buffer; address, types and number stay valid.
    a.outputs = false;
    r.refused.push_back({"null name out", with(a)});
    return r;
}

// Builds the whole table anew on each call. A new command takes part in all the table loops as
// soon as its row is listed here.
std::vector<CommandRow> Rows() {
    return {GetPathRow(), ListRow(), CompRow(), MsgRow(),   TextRow(),
            QueryRow(),   UserRow(), TimeRow(), SwitchRow()};
}

// Puts the lines in the form the logs are read back in, each one ended by CR LF.
std::u16string Lines(std::initializer_list<std::u16string> lines) {
    std::u16string out;
    for (const auto& l : lines) out += l + u"\r\n";
    return out;
}

class Protocol : public WizardTest {
  protected:
    // The framework sets the fixture up once per test and not once per row, so each table loop
    // calls this to keep lists, logs and shown pages of one command away from the next.
    void Reset() { Fresh(); }
};

TEST_F(Protocol, RefusedArgumentsGive41981WithNothingShownOrLogged) {
    for (const CommandRow& row : Rows()) {
        for (const auto& [what, call] : row.refused) {
            SCOPED_TRACE(row.name + ": " + what);
            // Both lists offer a line that would fit the good inputs. If the arguments were
            // checked after the replay, a line would be consumed and the size checks below would
            // notice.
            Pending({row.prefix + row.answer + u")"});
            Answers({row.prefix + row.answer + u")"});
            EXPECT_EQ(call(&host_), 41981u);
            EXPECT_EQ(module_.pending->size(), 1u) << "no replay line taken";
            EXPECT_EQ(host_.dialogList->size(), 1u);
        }
        // The same calls are repeated without a parent window, since the silent way must not skip
        // the argument checks.
        Silent();
        for (const auto& [what, call] : row.refused) {
            SCOPED_TRACE(row.name + " silent: " + what);
            EXPECT_EQ(call(&host_), 41981u);
        }
        // Ends the silent mode, so the next row starts with its shown half again.
        host_.parentWindow = parent_.GetSafeHwnd();
    }
    EXPECT_TRUE(script_.shown().empty());
    EXPECT_EQ(SiteLog(), u"");
    EXPECT_EQ(SetupLog(), u"");
}

TEST_F(Protocol, AReplayHitAnswersWithoutAPageAndCarriesTheLinesUpToIt) {
    for (const CommandRow& row : Rows()) {
        SCOPED_TRACE(row.name);
        Reset();
        const std::u16string hit = row.prefix + row.answer + u")";
        // The hit stands behind a line of another kind and a line of the same command for other
        // inputs. Both have to be passed over and copied into the site log, and the line behind
        // the hit has to stay pending.
        Pending({u"CheckPoint(1)", row.other_line, hit, u"CheckPoint(2)"});
        Answers({u"first", u"second"});
        std::u16string out;
        EXPECT_EQ(row.call(&host_, &out), 0u);
        EXPECT_EQ(U8(out), U8(row.AnswerOut()));
        EXPECT_TRUE(script_.shown().empty());
        EXPECT_EQ(U8(SiteLog()), U8(Lines({u"CheckPoint(1)", row.other_line, hit})));
        ASSERT_TRUE(module_.pending);
        EXPECT_EQ(*module_.pending, LogLineList{u"CheckPoint(2)"});
        // Neither "first" nor "second" matches the command. The front line is dropped all the
        // same, one for each dialog answered by replay.
        EXPECT_EQ(*host_.dialogList, LogLineList{u"second"}) << "the silent list stays in step";
        // The prefix is compared without regard to case.
        Pending({qx::text::ToUpper(row.prefix) + row.answer + u")"});
        EXPECT_EQ(row.call(&host_, &out), 0u);
        EXPECT_EQ(U8(out), U8(row.AnswerOut()));
    }
}

TEST_F(Protocol, ABackLineFirstGives41929AndCarriesTheLinesUpToIt) {
    for (const CommandRow& row : Rows()) {
        SCOPED_TRACE(row.name);
        Reset();
        const std::u16string back = row.command + u">BACK";
        // A fitting answer waits behind the BACK line. The BACK line comes first and wins, and the
        // answer stays in the list for the next call.
        Pending({u"CheckPoint(1)", back, row.prefix + row.answer + u")"});
        std::u16string out;
        EXPECT_EQ(row.call(&host_, &out), 41929u);
        EXPECT_EQ(U8(out), U8(row.untouched));
        EXPECT_TRUE(script_.shown().empty());
        EXPECT_EQ(U8(SiteLog()), U8(Lines({u"CheckPoint(1)", back})));
        EXPECT_EQ(module_.pending->size(), 1u);
    }
}

TEST_F(Protocol, ALineForOtherInputsDoesNotMatchAndThePageIsShown) {
    for (const CommandRow& row : Rows()) {
        SCOPED_TRACE(row.name);
        Reset();
        // Neither line counts: the first has other inputs, and the second is a BACK line of
        // another command.
        Pending({row.other_line, u"OtherDialog>BACK"});
        // Two presses are needed because the exit button opens a confirmation, which is also why
        // two pages are counted below.
        script_.Press(kExitButton);
        script_.Press(qx::setup::kExitSetupButton);
        std::u16string out;
        EXPECT_EQ(row.call(&host_, &out), 41930u);
        EXPECT_EQ(U8(out), U8(row.untouched));
        ASSERT_EQ(script_.shown().size(), 2u);
        EXPECT_EQ(script_.shown()[1].template_id, qx::setup::kCancelTemplate);
        // Lines are taken from the list just when a match is found, so a failed search leaves the
        // list and the site log alone.
        EXPECT_EQ(module_.pending->size(), 2u) << "nothing consumed";
        EXPECT_EQ(SiteLog(), u"");
    }
}

TEST_F(Protocol, AnAnswerTooLongIsPassedOverAndALaterOneUsed) {
    for (const CommandRow& row : Rows()) {
        SCOPED_TRACE(row.name);
        Reset();
        // Two kinds of unfit line precede the good one: an answer the command does not accept and
        // a line without its closing parenthesis.
        const std::u16string too_long = row.prefix + row.long_answer + u")";
        const std::u16string no_parenthesis = row.prefix + u"X";
        const std::u16string good = row.prefix + row.answer + u")";
        Pending({too_long, no_parenthesis, good, u"after"});
        std::u16string out;
        EXPECT_EQ(row.call(&host_, &out), 0u);
        EXPECT_EQ(U8(out), U8(row.AnswerOut()));
        // The lines passed over are logged too, in their order, so the new log stays a full record
        // up to the hit.
        EXPECT_EQ(U8(SiteLog()), U8(Lines({too_long, no_parenthesis, good})));
        EXPECT_EQ(*module_.pending, LogLineList{u"after"});
        // Only lines that do not fit: the page is asked.
        Pending({too_long});
        script_.Press(kExitButton);
        script_.Press(qx::setup::kExitSetupButton);
        EXPECT_EQ(row.call(&host_, &out), 41930u);
    }
}

TEST_F(Protocol, ASilentHitWritesOnlyItsLine) {
    for (const CommandRow& row : Rows()) {
        SCOPED_TRACE(row.name);
        Reset();
        Silent();
        const std::u16string hit = row.prefix + row.answer + u")";
        // In contrast to the replay of pending lines, the lines before the hit are dropped from
        // the list without being logged. Three of the four entries are gone afterwards, and one is
        // in the site log.
        Answers({u"CheckPoint(1)", row.other_line, hit, u"after"});
        std::u16string out;
        EXPECT_EQ(row.call(&host_, &out), 0u);
        EXPECT_EQ(U8(out), U8(row.AnswerOut()));
        EXPECT_EQ(U8(SiteLog()), U8(Lines({hit})));
        EXPECT_EQ(*host_.dialogList, LogLineList{u"after"});
        EXPECT_EQ(SetupLog(), u"");
        // A silent BACK line.
        Answers({row.command + u">back"});
        EXPECT_EQ(row.call(&host_, &out), 41929u);
        EXPECT_TRUE(script_.shown().empty());
    }
}

TEST_F(Protocol, ASilentMissWritesTheFailsLine) {
    for (const CommandRow& row : Rows()) {
        SCOPED_TRACE(row.name);
        Reset();
        Silent();
        // The first pass runs without an answer list and the second with a list that holds no
        // match. Both are misses and each writes the fails line, so the log below holds it twice.
        for (bool with_list : {false, true}) {
            if (with_list) Answers({row.other_line});
            std::u16string out;
            // Some commands can go on with the values the caller passed in and report 0; the
            // others have no usable answer and give 41982.
            EXPECT_EQ(row.call(&host_, &out), row.silent_miss_is_ok ? 0u : 41982u);
            EXPECT_EQ(U8(out), U8(row.untouched)) << "the buffers stay as they were";
        }
        EXPECT_EQ(U8(SetupLog()), U8(row.fail_line + row.fail_line));
        EXPECT_EQ(SiteLog(), u"");
        EXPECT_TRUE(script_.shown().empty());
        // Without a setupcore log nothing is written and nothing breaks.
        host_.setupLog = INVALID_HANDLE_VALUE;
        std::u16string out;
        EXPECT_EQ(row.call(&host_, &out), row.silent_miss_is_ok ? 0u : 41982u);
    }
}

TEST_F(Protocol, ALogThatCannotBeWrittenGives41988AndDropsTheReplayLines) {
    for (const CommandRow& row : Rows()) {
        SCOPED_TRACE(row.name);
        Reset();
        BreakSiteLog();
        // The hit itself is good. What fails is writing the lines up to it, and the command must
        // then neither deliver the answer nor keep the rest for later.
        Pending({u"CheckPoint(1)", row.prefix + row.answer + u")", u"after"});
        std::u16string out;
        EXPECT_EQ(row.call(&host_, &out), 41988u);
        EXPECT_FALSE(module_.pending) << "no further resumption";
        EXPECT_EQ(U8(out), U8(row.untouched));
        Silent();
        // The silent way has to record its hit as well, so the same broken log gives the same code
        // and untouched buffers.
        Answers({row.prefix + row.answer + u")"});
        EXPECT_EQ(row.call(&host_, &out), 41988u);
        EXPECT_EQ(U8(out), U8(row.untouched));
    }
}

TEST_F(Protocol, TheMessageBoxForValidatorsUsesTheRememberedWindowAndLog) {
    std::u16string out;
    Silent();
    // The command fails for lack of an answer, but by then it has stored the host's window and
    // log, which WizardMessageBox has no parameters for.
    ASSERT_EQ(GetPathRow().call(&host_, &out), 41982u);
    EXPECT_EQ(RememberedParentWindow(), nullptr);
    EXPECT_EQ(RememberedSetupLog(), setup_log_);
    // An arbitrary start value that no button would give, so a write to the answer would show.
    std::uint32_t answer = 77;
    WizardMessageBox(u"Check the folder", nullptr, MB_OK, &answer);
    EXPECT_EQ(answer, 77u) << "untouched without a window";
    EXPECT_NE(U8(SetupLog()).find("\n |SETUPCORE.DLL|  Check the folder\r\n"), std::string::npos);

    host_.parentWindow = parent_.GetSafeHwnd();
    // A recorded line answers the command without a page, so the one entry in shown() further down
    // is the message box alone.
    Pending({GetPathRow().prefix + u"D:\\x)"});
    ASSERT_EQ(GetPathRow().call(&host_, &out), 0u);
    EXPECT_EQ(RememberedParentWindow(), parent_.GetSafeHwnd());
    script_.AnswerBox(IDNO);
    WizardMessageBox(u"Use it?", nullptr, MB_YESNO, &answer);
    EXPECT_EQ(answer, static_cast<std::uint32_t>(IDNO));
    ASSERT_EQ(script_.shown().size(), 1u);
    EXPECT_EQ(script_.shown()[0].caption, kParentTitle) << "the window's text without a caption";
    // The caller passes MB_YESNO; the system-modal flag is added by WizardMessageBox.
    EXPECT_EQ(script_.shown()[0].box_type, MB_YESNO | MB_SYSTEMMODAL);
}

TEST_F(Protocol, ExceptionsAndAMissingHostGive41982) {
    DialogCommand command;
    command.name = u"Probe";
    command.prefix = u"Probe(";
    // A page that throws must end as a status, because the caller gets a code back and no
    // exception.
    command.show_page = [](qx::ui::CWnd*) -> TarnStatus { throw std::bad_alloc(); };
    EXPECT_EQ(RunDialogCommand(&host_, command), 41982u);
    EXPECT_EQ(RunDialogCommand(nullptr, command), 41982u);
    // show_page still throws, so getting 41980 proves that a failing prepare ends the command
    // before the page is tried.
    command.prepare = []() -> TarnStatus { return 41980; };
    EXPECT_EQ(RunDialogCommand(&host_, command), 41980u) << "the working data's code as it is";
    // The host is null and prepare still fails, yet 41981 comes back. That fixes the order:
    // arguments, then the host, then the working data.
    command.check_arguments = [] { return false; };
    EXPECT_EQ(RunDialogCommand(nullptr, command), 41981u) << "argument checks come first";
    EXPECT_EQ(SiteLog(), u"");
}

}  // namespace
}  // namespace qx::wizard
