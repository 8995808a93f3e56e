// qxreg: reads and writes the registry of a runtime root from the command line,
// and imports and exports it as registry text (docs/formats/registry_text.md).
//
// SECURITY: touches only registry.db under QX_ROOT (or --root; refused
// without either), and the export file named, with the
// caller's rights; values are printed as stored, so run it as the service user.
// LIMITS: import files up to 64 MiB; values up to 1 MiB.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "platform/base/durable_file.h"
#include "platform/text/text.h"
#include "platform/win/internal/registry_text.h"
#include "platform/win/internal/registry_tree.h"
#include "platform/win/registry.h"

namespace {

using qx::text::FromUtf8;
using qx::text::ToUtf8;
using qx::win::internal::RegValue;

constexpr const char* kUsage =
    "usage: qxreg [--root DIR] COMMAND ARGS...\n"
    "Reads and writes the registry (registry.db) of a runtime root (QX_ROOT).\n"
    "\n"
    "  get KEY [NAME]                 print a value (NAME omitted or \"\": the default value)\n"
    "  set KEY NAME TYPE VALUE...     write a value; TYPE is sz, expand_sz, dword, qword,\n"
    "                                 binary (hex bytes 01,02,...), multi_sz (one VALUE each)\n"
    "                                 or hex(N) (bytes of type N)\n"
    "  delete KEY [NAME]              delete a value, or without NAME the key with its subtree\n"
    "  list KEY                       list subkeys (ending in \\) and values of KEY\n"
    "  export KEY [FILE]              write KEY and its subtree as registry text (stdout without FILE)\n"
    "  import FILE                    load registry text (\"-\" reads stdin); the whole file is\n"
    "                                 checked first, so a file with an error changes nothing\n"
    "\n"
    "KEY is a full path such as HKEY_LOCAL_MACHINE\\SOFTWARE\\Dravik (also HKLM, HKCU, HKCR, HKU).\n"
    "The root folder comes from --root or QX_ROOT; there is no default.\n"
    "Exit status: 0 success, 1 failure, 2 wrong usage.\n";

// Returns the exit status along with the message, so commands can end with "return Fail(...)".
int Fail(const std::string& what) {
    std::fprintf(stderr, "qxreg: %s\n", what.c_str());
    return 1;
}

constexpr const char* kRootsHint =
    "a key begins with HKEY_LOCAL_MACHINE (HKLM), HKEY_CURRENT_USER (HKCU), HKEY_CLASSES_ROOT (HKCR)"
    " or HKEY_USERS (HKU)";

// Returns true when "key" begins with a root; otherwise says which roots a
// key may begin with.
bool HasRoot(const std::string& key) {
    // Only the success of the split matters here; the root and the subkey are discarded, and
    // commands that need them split the path again.
    HKEY root;
    std::u16string sub;
    if (qx::reg::SplitPath(FromUtf8(key), &root, &sub)) return true;
    std::fprintf(stderr, "qxreg: unknown registry root in %s: %s\n", key.c_str(), kRootsHint);
    return false;
}

// Wrong usage goes to stderr with status 2, whereas --help prints the same text to stdout with
// status 0.
int Usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

std::string Describe(LSTATUS rc) {
    // The detail text is added only for invalid parameters and for codes without wording of their
    // own.
    std::string detail = qx::reg::LastErrorText();
    switch (rc) {
        case ERROR_FILE_NOT_FOUND:
            return "not found";
        case ERROR_ACCESS_DENIED:
            return "access denied";
        case ERROR_INVALID_PARAMETER:
            return "invalid name or value" + (detail.empty() ? "" : " (" + detail + ")");
        default:
            return "registry error " + std::to_string(rc) + (detail.empty() ? "" : ": " + detail);
    }
}

// Appends the whole input to *out. On failure *error is set and *out may hold the part already
// read, so callers must not use it.
bool ReadAll(const std::string& file, std::string* out, std::string* error) {
    int fd = file == "-" ? 0 : ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = "cannot open " + file + ": " + std::strerror(errno);
        return false;
    }
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        // A read interrupted by a signal is repeated and is not taken for a failure.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *error = "cannot read " + file + ": " + std::strerror(errno);
            break;
        }
        if (n == 0) {
            // Descriptor 0 is the caller's standard input and is left open; only a file opened
            // here is closed.
            if (fd) ::close(fd);
            return true;
        }
        // Checked before appending, so *out never grows past the limit. Input of exactly the limit
        // is accepted.
        if (out->size() + static_cast<std::size_t>(n) > qx::win::internal::kMaxRegTextFileBytes) {
            *error = file + " is larger than the import limit";
            break;
        }
        out->append(buf, static_cast<std::size_t>(n));
    }
    if (fd) ::close(fd);
    return false;
}

// Holds one key handle and closes it when the command returns, on error paths as well. Each object
// is opened once: a second Open would overwrite the first handle.
class OpenKey {
  public:
    ~OpenKey() {
        if (h_) RegCloseKey(h_);
    }
    LSTATUS Open(const std::u16string& path, REGSAM sam) {
        HKEY root;
        std::u16string sub;
        // A path without a known root leaves the handle null, and the destructor then closes
        // nothing.
        if (!qx::reg::SplitPath(path, &root, &sub)) return ERROR_INVALID_PARAMETER;
        return RegOpenKeyExW(root, sub.c_str(), 0, sam, &h_);
    }
    HKEY get() const { return h_; }

  private:
    HKEY h_ = nullptr;
};

// Prints strings, 4-byte dwords and string lists in plain form. Data of another type, or data that
// does not decode as its type claims, is printed in the registry text form, so a malformed value
// is still shown.
int CmdGet(const std::vector<std::string>& args) {
    if (args.empty() || args.size() > 2) return Usage();
    if (!HasRoot(args[0])) return 1;
    std::u16string key = FromUtf8(args[0]), name = args.size() > 1 ? FromUtf8(args[1]) : u"";
    auto v = qx::reg::ReadRaw(key, name);
    if (!v.ok()) {
        if (!v.status().IsNotFound()) return Fail(v.status().message());
        // "Not found" covers both a missing key and a missing value. Opening the key tells them
        // apart: if that works, the key is there and the value is what is missing.
        OpenKey k;
        LSTATUS rc = k.Open(key, KEY_QUERY_VALUE);
        std::string shown = args.size() > 1 && !args[1].empty() ? "\"" + args[1] + "\"" : "(default)";
        return Fail((rc == ERROR_SUCCESS ? "no value " + shown : Describe(rc)) + " in " + args[0]);
    }
    auto [type, data] = *v;
    std::u16string s;
    std::vector<std::u16string> list;
    if ((type == REG_SZ || type == REG_EXPAND_SZ) && qx::win::internal::DecodeRegString(data, &s)) {
        std::printf("%s\n", ToUtf8(s).c_str());
    } else if (type == REG_DWORD && data.size() == 4) {
        // The bytes are stored lowest first: 01 02 00 00 prints 513 (1 + 2 * 256). The top byte is
        // made unsigned before the shift, because a value of 0x80 or more would otherwise reach
        // the sign bit of an int.
        std::printf("%u\n",
                    static_cast<unsigned>(data[0] | data[1] << 8 | data[2] << 16 | unsigned(data[3]) << 24));
    } else if (type == REG_MULTI_SZ && qx::win::internal::DecodeRegMultiString(data, &list)) {
        // One entry per line, the counterpart of one VALUE per entry in CmdSet; an empty list
        // prints nothing.
        for (const auto& item : list) std::printf("%s\n", ToUtf8(item).c_str());
    } else {
        std::printf("%s\n", qx::win::internal::FormatRegData(type, data).c_str());
    }
    return 0;
}

int CmdSet(const std::vector<std::string>& args) {
    // KEY, NAME and TYPE are required, VALUE is not: multi_sz without one writes an empty list.
    if (args.size() < 3) return Usage();
    if (!HasRoot(args[0])) return 1;
    const std::string& type = args[2];
    std::vector<std::string> values(args.begin() + 3, args.end());
    // Begins as an error only because a result needs some state; each branch below either assigns
    // it or returns.
    qx::Result<RegValue> v = qx::Status::InvalidArgument("");
    if (type == "sz" || type == "expand_sz") {
        if (values.size() != 1) return Usage();
        bool bad = false;
        // Invalid UTF-8 is refused, so that no altered text gets stored.
        std::u16string text = FromUtf8(values[0], &bad);
        if (bad) return Fail("value is not valid UTF-8");
        RegValue r;
        r.type = type == "sz" ? REG_SZ : REG_EXPAND_SZ;
        r.data = qx::win::internal::EncodeRegString(text);
        v = r;
    } else if (type == "multi_sz") {
        RegValue r;
        r.type = REG_MULTI_SZ;
        std::vector<std::u16string> list;
        for (const auto& s : values) {
            // In the stored form an empty string marks the end of the list, so an empty entry
            // would cut off those after it.
            if (s.empty()) return Fail("multi_sz entries must not be empty");
            list.push_back(FromUtf8(s));
        }
        r.data = qx::win::internal::EncodeRegMultiString(list);
        v = r;
    } else {
        if (values.size() > 1) return Usage();
        // Type and value are joined into the notation of registry text, for example "dword:10",
        // and one parser serves both this command and imports. A TYPE that is not known above also
        // ends up here and is left to that parser.
        v = qx::win::internal::ParseRegData(type + ":" + (values.empty() ? "" : values[0]));
        if (!v.ok()) return Fail(v.status().message());
    }
    qx::Status st = qx::reg::SetRaw(FromUtf8(args[0]), FromUtf8(args[1]), v->type, v->data);
    return st.ok() ? 0 : Fail(st.message());
}

int CmdDelete(const std::vector<std::string>& args) {
    if (args.empty() || args.size() > 2) return Usage();
    std::u16string key = FromUtf8(args[0]);
    // The number of arguments decides, not their content: an empty NAME still makes two, so it
    // addresses a value and does not delete the key.
    if (args.size() == 1) {
        HKEY root;
        std::u16string sub;
        if (!HasRoot(args[0]) || !qx::reg::SplitPath(key, &root, &sub)) return 1;
        // A subkey that is empty or consists only of backslashes stands for the root itself, and
        // the tree deletion below must not be run on that.
        if (sub.find_first_not_of(u'\\') == std::u16string::npos) return Fail("a root key cannot be deleted");
        LSTATUS rc = RegDeleteTreeW(root, sub.c_str());
        return rc == ERROR_SUCCESS ? 0 : Fail(Describe(rc) + ": " + args[0]);
    }
    if (!HasRoot(args[0])) return 1;
    OpenKey k;
    LSTATUS rc = k.Open(key, KEY_SET_VALUE);
    // Runs only when the key could be opened; otherwise rc keeps the error of the open for the
    // message below.
    if (rc == ERROR_SUCCESS) rc = RegDeleteValueW(k.get(), FromUtf8(args[1]).c_str());
    return rc == ERROR_SUCCESS ? 0 : Fail(Describe(rc) + ": " + args[0] + " " + args[1]);
}

int CmdList(const std::vector<std::string>& args) {
    if (args.size() != 1) return Usage();
    if (!HasRoot(args[0])) return 1;
    OpenKey k;
    LSTATUS rc = k.Open(FromUtf8(args[0]), KEY_READ);
    if (rc != ERROR_SUCCESS) return Fail(Describe(rc) + ": " + args[0]);
    // One buffer serves subkey names and value names. The extra character is for the terminating
    // null.
    std::vector<char16_t> name(kMaxRegValueNameChars + 1);
    std::vector<char16_t> key_class(kMaxRegClassChars + 1);
    for (DWORD i = 0;; ++i) {
        // Both sizes are set anew in each round, because the call replaces them with the lengths
        // it found.
        DWORD chars = static_cast<DWORD>(name.size());
        DWORD class_chars = static_cast<DWORD>(key_class.size());
        rc = RegEnumKeyExW(k.get(), i, name.data(), &chars, nullptr, key_class.data(), &class_chars, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS) break;
        if (rc != ERROR_SUCCESS) return Fail(Describe(rc));
        std::string line = ToUtf8(std::u16string_view(name.data(), chars)) + "\\";
        // A subkey with a class shows it as the text format writes it.
        if (class_chars != 0) {
            // Formats a made-up section named "x" that carries this class, then keeps the text
            // from "class=" onward. This way the listing shows the class with the same quoting as
            // an export.
            std::string text = qx::win::internal::FormatRegText(
                {{u"x", false, {}, std::u16string(key_class.data(), class_chars)}});
            line += " " + text.substr(text.rfind("class="));
            line.pop_back();  // its newline
        }
        std::printf("%s\n", line.c_str());
    }
    for (DWORD i = 0;; ++i) {
        DWORD chars = static_cast<DWORD>(name.size()), type = 0, bytes = 0;
        // The first call passes no data buffer and only asks for the type and the size in bytes;
        // the second one fetches the data.
        rc = RegEnumValueW(k.get(), i, name.data(), &chars, nullptr, &type, nullptr, &bytes);
        if (rc == ERROR_NO_MORE_ITEMS) break;
        if (rc != ERROR_SUCCESS) return Fail(Describe(rc));
        std::vector<BYTE> data(bytes);
        // The first call has overwritten this with the length of the name, so the full buffer size
        // must be given again.
        chars = static_cast<DWORD>(name.size());
        rc = RegEnumValueW(k.get(), i, name.data(), &chars, nullptr, &type, data.data(), &bytes);
        // The value may have changed between the two calls; an error here ends the listing with a
        // failure.
        if (rc != ERROR_SUCCESS) return Fail(Describe(rc));
        data.resize(bytes);
        // Formats the value inside a made-up section and prints only the last line. The search
        // starts before the final newline: in "A\nB\n" (4 characters) it starts at index 2, finds
        // the newline at 1 and prints from index 2, which is "B" and its newline.
        std::string line = qx::win::internal::FormatRegText(
            {{u"x", false, {RegValue{std::u16string(name.data(), chars), type, data, false}}}});
        // The value line of that one-section text.
        std::printf("%s", line.substr(line.rfind('\n', line.size() - 2) + 1).c_str());
    }
    return 0;
}

int CmdExport(const std::vector<std::string>& args) {
    if (args.empty() || args.size() > 2) return Usage();
    if (!HasRoot(args[0])) return 1;
    std::string text, error;
    // The whole text is built in memory first, so an export that fails writes no output and leaves
    // an existing file alone.
    LSTATUS rc = qx::win::internal::ExportRegText(FromUtf8(args[0]), &text, &error);
    if (rc != ERROR_SUCCESS) return Fail(error + ": " + args[0]);
    if (args.size() == 1 || args[1] == "-") {
        std::fwrite(text.data(), 1, text.size(), stdout);
        // Output is buffered, so a full disk or a closed pipe may show only at the flush.
        return std::fflush(stdout) == 0 ? 0 : Fail("cannot write the export");
    }
    // An export can hold secrets: the file is the caller's alone (0600), made
    // afresh through FILE.tmp (a planted link there is refused, never followed).
    qx::Status st = qx::WriteFileAtomically(args[1], text, 0600);
    return st.ok() ? 0 : Fail("cannot write " + args[1] + ": " + st.message());
}

int CmdImport(const std::vector<std::string>& args) {
    if (args.size() != 1) return Usage();
    std::string text, error;
    if (!ReadAll(args[0], &text, &error)) return Fail(error);
    // The file is handed over as one text after it has been read completely; a read error or an
    // oversized file never gets this far.
    LSTATUS rc = qx::win::internal::ImportRegText(text, &error);
    return rc == ERROR_SUCCESS ? 0 : Fail(args[0] + ": " + error);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    // Recognised only as the first argument. It replaces a QX_ROOT already in the environment, and
    // does so before any command touches the registry.
    if (args.size() >= 2 && args[0] == "--root") {
        ::setenv("QX_ROOT", args[1].c_str(), 1);
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.empty()) return Usage();
    std::string cmd = args[0];
    // With the command name removed, args[0] is the KEY or FILE in each command function.
    args.erase(args.begin());
    if (cmd == "get") return CmdGet(args);
    if (cmd == "set") return CmdSet(args);
    if (cmd == "delete") return CmdDelete(args);
    if (cmd == "list") return CmdList(args);
    if (cmd == "export") return CmdExport(args);
    if (cmd == "import") return CmdImport(args);
    std::fprintf(stderr, "qxreg: unknown command \"%s\"\n", cmd.c_str());
    return Usage();
}
