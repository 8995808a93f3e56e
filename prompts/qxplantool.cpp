// qxplantool: an operator's command line over the prompt template library.
// Each command opens one template file, does one thing through the library's
// exports and saves it (commands that only read never save).
//
// SECURITY: reads and writes only the files named on the command line and, for
// "resolve", the run-time files under QX_ROOT/mmfs/lang/; needs no privilege.
// LIMITS: the library's field limits (path 125, template name 64, comment 256,
// product data 512 bytes); "resolve" keeps at most kMaxItems items.
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/text/text.h"
#include "prompts/qxplan.h"

namespace {

inline constexpr int kMaxItems = 4096;  // items one resolution may print
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;
// Passed to QXplan_Open. Edit uses kOpenCreate for "create", kOpenRead for the commands that only
// print, and kOpenModify for the rest.
inline constexpr int kOpenCreate = 0, kOpenModify = 1, kOpenRead = 2;
// Passed to QXplan_Close: the first writes the file back, the second drops the changes.
inline constexpr int kSaveAndClose = 1, kDiscard = 2;
// Template ids a file can hold (16 bits): the range "list" walks.
inline constexpr int kListFirstId = -32768, kListLastId = 32767;

const char kUsage[] =
    "usage: qxplantool [--c-header] COMMAND ARGS...\n"
    "\n"
    "Edits binary prompt template files and resolves their templates.\n"
    "\n"
    "Editing (FILE is the template file's path, at most 125 characters):\n"
    "  create FILE [LANGUAGE [VERSION]]      make a new, empty file\n"
    "  info FILE                             language, version, template count, library version\n"
    "  list FILE                             every template with its components\n"
    "  set-language FILE LANGUAGE\n"
    "  set-version FILE VERSION\n"
    "  add-template FILE NAME [COMMENT]      prints the new template id\n"
    "  comment FILE ID COMMENT               replace a template's comment\n"
    "  del-template FILE ID\n"
    "  find FILE NAME                        prints the id of the template so named\n"
    "  full-name FILE PREFIX NAME            prints __t_PREFIX_R<id>\n"
    "  add-component FILE ID TYPE SUBTYPE VALUE   prints the new component index\n"
    "  get-component FILE ID INDEX           prints type, subtype and value\n"
    "  set-component FILE ID INDEX TYPE SUBTYPE VALUE\n"
    "  del-component FILE ID INDEX\n"
    "  set-product FILE HEX                  product data as hexadecimal digits (at most 512 bytes)\n"
    "  get-product FILE                      prints the product data in hexadecimal\n"
    "  patch FILE FROM:TO...                 map prompt ids and patch the file once\n"
    "\n"
    "Run time (files are QX_ROOT/mmfs/lang/<LANGUAGE>/<NAME>.L):\n"
    "  resolve NAME LANGUAGE CUSTOMER (--id ID | --name TEMPLATE) [VARIABLE...]\n"
    "                                        prints one item per line\n"
    "  segments LANGUAGE CUSTOMER PROMPT_ID...   prints one prompt file id per line\n"
    "  check NAME LANGUAGE                   loads the run-time file as a voice service would\n"
    "\n"
    "Component types: 0 fixed prompt (VALUE is a prompt id), 1 spoken variable (VALUE is the\n"
    "1-based variable number, SUBTYPE 0 digits, 1 number, 2 date YYYYMMDD).\n"
    "--c-header also writes FILE.H, a C header naming every template id, on each save.\n"
    "Exit status: 0 success, 1 the library refused, 2 bad usage.\n";

// Returns string literals, so the caller frees nothing. Codes without a case of their own share
// the default text; Report prints the number beside it, which tells them apart.
const char* Meaning(int rc) {
    switch (rc) {
        case QXPLAN_E_SAVE_OR_LOAD:
            return "the file cannot be written or loaded";
        case QXPLAN_E_LIMIT:
            return "a text, length or count is beyond its limit";
        case QXPLAN_E_OPEN:
            return "the file cannot be opened (or exists, or is open already)";
        case QXPLAN_E_NO_FILE:
            return "no such open or loadable file";
        case QXPLAN_E_NO_TEMPLATE:
            return "no such template";
        case QXPLAN_E_NAME_EXISTS:
            return "a template of that name exists";
        case QXPLAN_E_NO_COMPONENT:
            return "no such component";
        case QXPLAN_E_ITEMS_FULL:
            return "too many items";
        case QXPLAN_E_BAD_SLOT:
            return "bad resolution slot";
        case QXPLAN_E_MAP_EMPTY:
            return "the prompt-id map is empty";
        case QXPLAN_E_PATCH:
            return "already patched, or a prompt id is not mapped";
        default:
            return "the prompt library could not build a prompt";
    }
}

// Messages go to stderr so that stdout carries only results a script can read. The attribute lets
// the compiler check the arguments against the format, and the newline is added here, so callers
// leave it out.
__attribute__((format(printf, 1, 2))) void Error(const char* fmt, ...) {
    std::fputs("qxplantool: ", stderr);
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stderr, fmt, ap);
    va_end(ap);
    std::fputc('\n', stderr);
}

// Thrown by the argument helpers and commands, caught in main, which turns it into exit status 2.
// On the way out it unwinds through OpenFile, so a half-done edit is dropped, not saved.
struct UsageError {
    std::string what;
};

// Base 0 lets the prefix choose the radix: "0x10" is 16, and "010" is octal and gives 8.
int ParseInt(const std::string& text, const char* what) {
    // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would
    // reject a good number.
    errno = 0;
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 0);
    // The empty text needs its own test: strtol leaves end at the terminator, which looks like a
    // complete parse of 0. "12x" stops at the x and fails on *end. The INT limits matter where
    // long is wider than int, since the cast would otherwise change the value.
    if (text.empty() || *end != '\0' || errno == ERANGE || v < INT_MIN || v > INT_MAX) {
        throw UsageError{std::string("bad ") + what + ": " + text};
    }
    return static_cast<int>(v);
}

// One template file open for the length of a command.
class OpenFile {
  public:
    // A refused open does not throw. The caller must test rc() before using handle(), and the
    // destructor then closes nothing.
    OpenFile(const std::string& path, int mode) : mode_(mode) {
        rc_ = QXplan_Open(&handle_, path.c_str(), mode);
    }
    ~OpenFile() {
        // Leaving without a successful Save discards the changes. Early returns, refused library
        // calls and a thrown UsageError all rely on this to leave the file as it was.
        if (rc_ == 0 && !closed_) QXplan_Close(handle_, kDiscard);
    }
    int rc() const { return rc_; }
    int handle() const { return handle_; }
    // Saves and closes; returns the library's code.
    int Save() {
        // After a 0 the handle is closed, so Save has to be the last use of the file.
        int rc = QXplan_Close(handle_, kSaveAndClose);
        closed_ = rc == 0;  // a failed save leaves the file open; the destructor drops it
        return rc;
    }
    int mode() const { return mode_; }

  private:
    int handle_ = 0;
    int rc_ = 0;
    int mode_;
    bool closed_ = false;
};

// Turns a library code into an exit status. The code itself cannot serve as one, because a process
// status keeps 8 bits: 58161 would reach the shell as 49.
int Report(const char* command, int rc) {
    if (rc == 0) return 0;
    Error("%s: %s (%d)", command, Meaning(rc), rc);
    return kExitFailure;
}

// Both bounds are inclusive and count the command word. Need(args, 3, 4) for "add-template"
// therefore means FILE, NAME and an optional COMMENT.
void Need(const std::vector<std::string>& args, std::size_t min, std::size_t max) {
    if (args.size() < min || args.size() > max) throw UsageError{"wrong number of arguments for " + args[0]};
}

std::string Hex(const unsigned char* data, int n) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < n; ++i) {
        // High half first, so byte 0x5A becomes "5a", the order Unhex reads back.
        out += kDigits[data[i] >> 4];
        out += kDigits[data[i] & 15];
    }
    return out;
}

// Accepts both letter cases: "5A" gives 5 * 16 + 10 = 90. An empty text gives an empty vector,
// which "set-product" passes on with length 0.
std::vector<unsigned char> Unhex(const std::string& hex) {
    auto digit = [&](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        throw UsageError{"bad hexadecimal data: " + hex};
    };
    // Checked before the loop, which takes digits in pairs and reads hex[i + 1] without a test of
    // its own.
    if (hex.size() % 2 != 0) throw UsageError{"hexadecimal data needs an even number of digits"};
    std::vector<unsigned char> out;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        out.push_back(static_cast<unsigned char>(digit(hex[i]) * 16 + digit(hex[i + 1])));
    }
    return out;
}

// Serves both "info" and "list". With components false it stops after the header lines and adds
// the library version; otherwise it goes on to the templates.
int List(const char* cmd, const OpenFile& f, bool components) {
    int count = 0, language = 0, version = 0, major = 0, minor = 0, length = 0;
    char name[QXPLAN_NAME_BUFFER];
    unsigned char product[QXPLAN_MAX_PRODUCT_DATA];
    if (int rc = QXplan_GetHeader(f.handle(), &count, &language, &version, name)) return Report(cmd, rc);
    if (int rc = QXplan_GetProductData(f.handle(), product, &length)) return Report(cmd, rc);
    QXplan_DLLVersion(&major, &minor);
    std::printf("file %s\nlanguage %d\nversion %d\ntemplates %d\nproduct-data %d bytes\n", name, language,
                version, count, length);
    if (!components) {
        std::printf("library %d.%d\n", major, minor);
        return 0;
    }
    // By id, ascending: a name may stand for two templates (a file from
    // elsewhere), and a look-up by name would find the same one twice.
    int listed = 0;
    // Stops once count templates have been seen, so an empty file costs no look-ups, while a file
    // whose highest id is 3 costs 32772 (-32768 to 3). The int counter can step past 32767 and end
    // the loop, where a 16-bit one would wrap.
    for (int id = kListFirstId; id <= kListLastId && listed < count; ++id) {
        int ncomp = 0;
        char tn[QXPLAN_TEMPLATE_NAME_BUFFER], comment[QXPLAN_COMMENT_BUFFER];
        const int rc = QXplan_GetTemplateHeader(f.handle(), id, &ncomp, tn, comment);
        // Gaps between ids are normal and skipped. Another code ends the listing with an error,
        // after the lines already printed.
        if (rc == QXPLAN_E_NO_TEMPLATE) continue;
        if (rc != 0) return Report(cmd, rc);
        ++listed;
        std::printf("template %d %s components=%d comment=%s\n", id, tn, ncomp, comment);
        // Component indexes start at 1, and the number printed is the one "get-component" and
        // "set-component" take.
        for (int i = 1; i <= ncomp; ++i) {
            int type, subtype, value;
            if (int rc = QXplan_GetComponentData(f.handle(), id, i, &type, &subtype, &value))
                return Report(cmd, rc);
            std::printf("  %d type=%d subtype=%d value=%d\n", i, type, subtype, value);
        }
    }
    return 0;
}

// Runs an editing command on its file.
int Edit(const std::vector<std::string>& a) {
    const std::string& cmd = a[0];
    const char* c = cmd.c_str();
    // Chooses the open mode below. Each command named here returns from its own branch and so does
    // not reach the Save at the end. A new reading command needs a place here, a place in
    // kCommands and a return of its own.
    const bool read_only = cmd == "info" || cmd == "list" || cmd == "find" || cmd == "full-name" ||
                           cmd == "get-component" || cmd == "get-product";
    // Handled before the table because it opens in another mode and has optional arguments.
    if (cmd == "create") {
        Need(a, 2, 4);
        // Both numbers are parsed before the file is opened, so a bad one cannot leave a new file
        // behind.
        int language = a.size() > 2 ? ParseInt(a[2], "language") : 0;
        int version = a.size() > 3 ? ParseInt(a[3], "version") : 0;
        OpenFile f(a[1], kOpenCreate);
        if (f.rc()) return Report(c, f.rc());
        QXplan_SetLanguage(f.handle(), language);
        QXplan_SetVersion(f.handle(), version);
        return Report(c, f.Save());
    }
    // Checked before the open, so a mistyped command does not touch the file. A name listed here
    // without a branch below would pass through with rc 0 and just save the file again.
    static const char* const kCommands[] = {"info",          "list",          "find",         "full-name",
                                            "get-component", "get-product",   "set-language", "set-version",
                                            "add-template",  "comment",       "del-template", "add-component",
                                            "set-component", "del-component", "set-product",  "patch"};
    bool known = false;
    for (const char* k : kCommands) known = known || cmd == k;
    if (!known) throw UsageError{"unknown command " + cmd};
    // a[1] is needed for the open, ahead of the exact count each branch checks with Need. If that
    // later check throws, the file is closed without saving.
    if (a.size() < 2) throw UsageError{"missing FILE for " + cmd};
    OpenFile f(a[1], read_only ? kOpenRead : kOpenModify);
    if (f.rc()) return Report(c, f.rc());
    const int h = f.handle();
    // Editing branches leave their result here and fall through to the common end, which saves
    // only on 0.
    int rc = 0;
    if (cmd == "info" || cmd == "list") {
        Need(a, 2, 2);
        return List(c, f, cmd == "list");
    } else if (cmd == "find") {
        Need(a, 3, 3);
        int id = 0;
        if ((rc = QXplan_GetTemplateHandle(h, a[2].c_str(), &id)) == 0) std::printf("%d\n", id);
        return Report(c, rc);
    } else if (cmd == "full-name") {
        Need(a, 4, 4);
        // Room for __t_PREFIX_R<id>: besides the prefix that takes 4 + 2 characters, at most 11
        // for an int with its sign, and the zero, 18 in all. Printing through c_str() below stops
        // at the first zero and leaves out the padding.
        std::string out(a[2].size() + 32, '\0');
        QXplan_BuildFullName(h, a[2].c_str(), a[3].c_str(), out.data());
        std::printf("%s\n", out.c_str());
        return 0;
    } else if (cmd == "get-component") {
        Need(a, 4, 4);
        int type, subtype, value;
        rc = QXplan_GetComponentData(h, ParseInt(a[2], "id"), ParseInt(a[3], "index"), &type, &subtype,
                                     &value);
        // The three variables start without a value, so they are printed only after a success.
        if (rc == 0) std::printf("type=%d subtype=%d value=%d\n", type, subtype, value);
        return Report(c, rc);
    } else if (cmd == "get-product") {
        Need(a, 2, 2);
        unsigned char data[QXPLAN_MAX_PRODUCT_DATA];
        int length = 0;
        if ((rc = QXplan_GetProductData(h, data, &length)) == 0)
            std::printf("%s\n", Hex(data, length).c_str());
        return Report(c, rc);
    } else if (cmd == "set-language") {
        Need(a, 3, 3);
        rc = QXplan_SetLanguage(h, ParseInt(a[2], "language"));
    } else if (cmd == "set-version") {
        Need(a, 3, 3);
        rc = QXplan_SetVersion(h, ParseInt(a[2], "version"));
    } else if (cmd == "add-template") {
        Need(a, 3, 4);
        int id = 0;
        // A missing COMMENT is sent as an empty text, not as null.
        rc = QXplan_AddTemplate(h, &id, a[2].c_str(), a.size() > 3 ? a[3].c_str() : "");
        // Printed before the save at the end, so a script should use the id only when the exit
        // status is 0.
        if (rc == 0) std::printf("%d\n", id);
    } else if (cmd == "comment") {
        Need(a, 4, 4);
        rc = QXplan_UpdTemplateComment(h, ParseInt(a[2], "id"), a[3].c_str());
    } else if (cmd == "del-template") {
        Need(a, 3, 3);
        rc = QXplan_DelTemplate(h, ParseInt(a[2], "id"));
    } else if (cmd == "add-component") {
        Need(a, 6, 6);
        int index = 0;
        // ParseInt throws before the library is called, so a bad number adds nothing.
        rc = QXplan_AddComponent(h, ParseInt(a[2], "id"), &index, ParseInt(a[3], "type"),
                                 ParseInt(a[4], "subtype"), ParseInt(a[5], "value"));
        if (rc == 0) std::printf("%d\n", index);
    } else if (cmd == "set-component") {
        Need(a, 7, 7);
        rc = QXplan_UpdComponentData(h, ParseInt(a[2], "id"), ParseInt(a[3], "index"), ParseInt(a[4], "type"),
                                     ParseInt(a[5], "subtype"), ParseInt(a[6], "value"));
    } else if (cmd == "del-component") {
        Need(a, 4, 4);
        rc = QXplan_DelComponent(h, ParseInt(a[2], "id"), ParseInt(a[3], "index"));
    } else if (cmd == "set-product") {
        Need(a, 3, 3);
        std::vector<unsigned char> data = Unhex(a[2]);
        rc = QXplan_SetProductData(h, data.data(), static_cast<int>(data.size()));
    } else if (cmd == "patch") {
        // At least one mapping, with no upper bound. The steps are init, map, patch, save, all on
        // the same open handle.
        Need(a, 3, SIZE_MAX);
        QXplan_InitMap(h);
        // Stops at the first refused mapping. Patch is then skipped and the file is closed
        // unsaved, so a partly filled map is not applied.
        for (std::size_t i = 2; i < a.size() && rc == 0; ++i) {
            // "12:40" splits into 12 and 40. In "1:2:3" the second part is "2:3", which ParseInt
            // rejects, as it does an empty side.
            std::size_t colon = a[i].find(':');
            if (colon == std::string::npos) throw UsageError{"a mapping is FROM:TO, not " + a[i]};
            rc = QXplan_MapID(h, ParseInt(a[i].substr(0, colon), "prompt id"),
                              ParseInt(a[i].substr(colon + 1), "prompt id"));
        }
        if (rc == 0) rc = QXplan_Patch(h);
        // The map size is asked for while the handle is still open; Save closes it.
        if (rc == 0) std::printf("patched with %d mappings\n", QXplan_MapSize(h));
    }
    // Returning here skips Save, so the OpenFile destructor discards whatever the command changed.
    if (rc != 0) return Report(c, rc);
    return Report(c, f.Save());
}

int Resolve(const std::vector<std::string>& a) {
    // Six counts the command word: a[1] to a[3] are NAME, LANGUAGE and CUSTOMER, a[4] the option
    // and a[5] its value. Variables start at a[6], and there may be none.
    if (a.size() < 6) throw UsageError{"resolve needs NAME LANGUAGE CUSTOMER and --id or --name"};
    const int language = ParseInt(a[2], "language");
    const int customer = ParseInt(a[3], "customer");
    const std::string& how = a[4];
    if (how != "--id" && how != "--name") throw UsageError{"resolve needs --id ID or --name TEMPLATE"};
    // Copied because the library takes writable char pointers. The pointers in vars lead into
    // these strings, so values must not change size once vars is filled.
    std::vector<std::string> values(a.begin() + 6, a.end());
    std::vector<char*> vars;
    for (auto& v : values) vars.push_back(v.data());
    // Filled with null so that the print loop can find the end, even when the call fails before
    // writing an item.
    std::vector<char16_t*> items(kMaxItems, nullptr);
    const short slot = 0;
    QXplan_RTInitContext(slot);
    int rc;
    char name[QXPLAN_TEMPLATE_NAME_BUFFER] = {};
    if (how == "--id") {
        rc = QXplan_RTResolve(slot, language, customer, a[1].c_str(), ParseInt(a[5], "id"), vars.data(),
                              static_cast<int>(vars.size()), items.data(), kMaxItems, name);
    } else {
        int id = 0;
        rc = QXplan_RTResolveName(slot, language, customer, a[1].c_str(), &id, vars.data(),
                                  static_cast<int>(vars.size()), items.data(), kMaxItems, a[5].c_str());
    }
    // Runs even when rc is not 0, so items produced before a failure are still printed. A
    // completely full array has no null, and the loop then ends with the vector.
    for (char16_t* item : items) {
        if (item == nullptr) break;
        std::printf("%s\n", qx::text::ToUtf8(item).c_str());
    }
    // Comes after the printing, so no item is read once the slot has been cleared.
    QXplan_RTTidyContext(slot);
    QXplan_RTTidy();
    return Report("resolve", rc);
}

int Check(const std::vector<std::string>& a) {
    if (a.size() != 3) throw UsageError{"check needs NAME LANGUAGE"};
    const int language = ParseInt(a[2], "language");
    QXplan_RTInit();
    int handle = 0;
    // Only the code matters here. The handle is not used again, because RTUnLoad finds the file by
    // name and language.
    if (int rc = QXplan_RTLoad(&handle, a[1].c_str(), language, nullptr)) return Report("check", rc);
    return Report("check", QXplan_RTUnLoad(a[1].c_str(), language));
}

int Segments(const std::vector<std::string>& a) {
    if (a.size() < 4) throw UsageError{"segments needs LANGUAGE CUSTOMER PROMPT_ID..."};
    const int language = ParseInt(a[1], "language");
    const int customer = ParseInt(a[2], "customer");
    std::vector<int> ids;
    for (std::size_t i = 3; i < a.size(); ++i) {
        ids.push_back(ParseInt(a[i], "prompt id"));
        // The library's list ends at the first 0, so a 0 given by the user would silently cut off
        // the ids after it.
        if (ids.back() == 0) throw UsageError{"prompt ids are not 0"};
    }
    ids.push_back(0);
    // One entry per id, null until filled. An id that cannot be resolved keeps its null, which the
    // loop below skips.
    std::vector<char*> out(ids.size(), nullptr);
    short count = 0;
    int rc = QXplan_GetSegmentsFID(0, language, customer, ids.data(), out.data(), &count);
    // count covers the ids gone through, failed ones included: if the second of three fails, count
    // is 3 and out[1] is null.
    for (short i = 0; i < count; ++i) {
        if (out[i] != nullptr) std::printf("%s\n", out[i]);
        // The library allocates each text with malloc, so it is released with free, which accepts
        // null.
        std::free(out[i]);
    }
    return Report("segments", rc);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    // Recognised only as the first argument. It reaches the library as an environment variable,
    // set before a file is opened, and is then removed so that args[0] is the command.
    if (!args.empty() && args[0] == "--c-header") {
        ::setenv("MAKE_TEMPLATE_HEADER", "1", 1);
        args.erase(args.begin());
    }
    // The empty test has to come first, since args[0] does not exist without arguments.
    if (args.empty() || args[0] == "--help" || args[0] == "-h") {
        std::fputs(kUsage, args.empty() ? stderr : stdout);
        return args.empty() ? kExitUsage : 0;
    }
    try {
        if (args[0] == "resolve") return Resolve(args);
        if (args[0] == "segments") return Segments(args);
        if (args[0] == "check") return Check(args);
        // Takes everything else, and is also where an unknown command is rejected.
        return Edit(args);
    } catch (const UsageError& e) {
        // The text holds user input, so it is passed as an argument; a percent sign in it must not
        // be read as a format.
        Error("%s (see --help)", e.what.c_str());
        return kExitUsage;
    }
}
