// The MIF reader: a tokenizer, a tree of Start/End blocks with their
// "Key = value" statements, and the interpretation of the groups we use.
#include "platform/dmi/mif.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <vector>

#include "platform/text/text.h"
#include "platform/win/fs/drive_map.h"

namespace qx::dmi {
namespace {

using qx::text::EqualsNoCase;

// ParseTree keeps raw pointers to the blocks still open. They stay valid while children grows,
// because the vector moves the unique_ptrs and not the blocks they own.
struct Block {
    std::u16string kind;                                            // "Component", "Group", "Attribute", ...
    std::vector<std::pair<std::u16string, std::u16string>> values;  // in file order
    std::vector<std::unique_ptr<Block>> children;
    // Line of the block's Start statement, so that ParseMif can place errors it finds after the
    // text is gone through; the root keeps 0.
    int line = 0;

    const std::u16string* Get(std::u16string_view key) const {
        // When a key is given twice, the first statement in the file wins. The result points into
        // values, so it must not outlive the block.
        for (const auto& [k, v] : values)
            if (EqualsNoCase(k, key)) return &v;
        return nullptr;
    }
};

// Decodes the file's bytes; nullopt for invalid text.
std::optional<std::u16string> Decode(std::string_view b) {
    if (b.size() >= 2 &&
        (static_cast<unsigned char>(b[0]) == 0xFF && static_cast<unsigned char>(b[1]) == 0xFE)) {
        // Each unit takes two bytes, mark included, so an odd size means a cut unit: FF FE 53 is
        // refused, while FF FE 53 00 gives u'S'.
        if (b.size() % 2 != 0) return std::nullopt;
        std::u16string out;
        // The casts matter where char is signed: a low byte of 0xE9 would widen to a negative int
        // and its sign bits would overwrite the high half of the unit.
        for (std::size_t i = 2; i + 1 < b.size(); i += 2)
            out.push_back(static_cast<char16_t>(static_cast<unsigned char>(b[i]) |
                                                (static_cast<unsigned char>(b[i + 1]) << 8)));
        return out;
    }
    if (b.size() >= 2 &&
        (static_cast<unsigned char>(b[0]) == 0xFE && static_cast<unsigned char>(b[1]) == 0xFF)) {
        if (b.size() % 2 != 0) return std::nullopt;
        std::u16string out;
        for (std::size_t i = 2; i + 1 < b.size(); i += 2)
            out.push_back(static_cast<char16_t>((static_cast<unsigned char>(b[i]) << 8) |
                                                static_cast<unsigned char>(b[i + 1])));
        return out;
    }
    // Without a UTF-16 mark the bytes are taken as UTF-8, whose own mark is optional and is
    // dropped here.
    if (b.size() >= 3 && b.substr(0, 3) == "\xEF\xBB\xBF") b.remove_prefix(3);
    bool replaced = false;
    std::u16string out = qx::text::FromUtf8(b, &replaced);
    if (replaced) return std::nullopt;
    return out;
}

enum class Tok { kWord, kText, kEquals, kEnd };

// Walks forward once over a borrowed view, so the decoded text must outlive the lexer. Next
// reports bad input as kEnd with *error set; a caller tells that from the real end of the text by
// looking at error.
class Lexer {
  public:
    explicit Lexer(std::u16string_view s) : s_(s) {}
    int line() const { return line_; }
    // Returns the next token in *text; kEnd at the end. Sets *error on bad input.
    Tok Next(std::u16string* text, std::string* error) {
        text->clear();
        // Blanks and comments can alternate, so both are skipped in turn until neither is found.
        // The comment loop stops at the line feed and leaves it to the blank loop, which counts
        // it.
        for (;;) {
            while (pos_ < s_.size() && IsSpace(s_[pos_])) {
                if (s_[pos_] == u'\n') ++line_;
                ++pos_;
            }
            // Comments are recognized at the start of a token only: in Value = a//b the slashes
            // belong to the word.
            if (pos_ + 1 < s_.size() && s_[pos_] == u'/' && s_[pos_ + 1] == u'/') {
                while (pos_ < s_.size() && s_[pos_] != u'\n') ++pos_;
                continue;
            }
            break;
        }
        if (pos_ >= s_.size()) return Tok::kEnd;
        char16_t c = s_[pos_];
        if (c == u'=') {
            ++pos_;
            return Tok::kEquals;
        }
        if (c == u'"') {
            ++pos_;
            while (pos_ < s_.size() && s_[pos_] != u'"') {
                char16_t ch = s_[pos_++];
                // line_ is not advanced here, so the error names the line the text is on and not
                // the one after it.
                if (ch == u'\n') {
                    *error = "a text runs past the end of its line";
                    return Tok::kEnd;
                }
                if (ch == u'\\' && pos_ < s_.size()) ch = s_[pos_++];
                // Tested after the escape is resolved and before the unit is stored, so the limit
                // counts stored units: 1024 fit and one more is refused, however many backslashes
                // the file used.
                if (text->size() >= kMaxMifTextUnits) {
                    *error = "a text is too long";
                    return Tok::kEnd;
                }
                text->push_back(ch);
            }
            if (pos_ >= s_.size()) {
                *error = "a text has no closing quote";
                return Tok::kEnd;
            }
            ++pos_;
            return Tok::kText;
        }
        // The first unit is known to be no blank, "=" or quote, so a word has at least one unit
        // and every call moves forward. Name="x" needs no blanks, since "=" and the quote both end
        // a word.
        while (pos_ < s_.size() && !IsSpace(s_[pos_]) && s_[pos_] != u'=' && s_[pos_] != u'"') {
            if (text->size() >= kMaxMifTextUnits) {
                *error = "a word is too long";
                return Tok::kEnd;
            }
            text->push_back(s_[pos_++]);
        }
        return Tok::kWord;
    }

  private:
    static bool IsSpace(char16_t c) {
        // 0xFEFF is the byte-order mark; Decode removes the one in front, and any other between
        // tokens counts as a blank.
        return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == 0xFEFF;
    }
    std::u16string_view s_;
    std::size_t pos_ = 0;
    int line_ = 1;
};

Status Malformed(int line, const std::string& what) {
    return Status::Corruption("MIF line " + std::to_string(line) + ": " + what);
}

// Parses the whole text into a root block holding the top-level blocks.
Status ParseTree(std::u16string_view text, Block* root) {
    Lexer lx(text);
    // The back of the stack is the innermost open block. The root stays at the bottom, so a size
    // of 1 means that no block is open.
    std::vector<Block*> stack{root};
    std::size_t blocks = 0;
    std::string error;
    std::u16string tok, word;
    for (;;) {
        Tok t = lx.Next(&tok, &error);
        // Must come before the kEnd test, or a lexical error would pass for the end of the file.
        if (!error.empty()) return Malformed(lx.line(), error);
        if (t == Tok::kEnd) break;
        if (t != Tok::kWord) return Malformed(lx.line(), "a statement must start with a word");
        // Kept before more tokens are read, so that errors name the line of the statement's first
        // word even if its other parts follow on later lines.
        int line = lx.line();
        if (EqualsNoCase(tok, u"Start")) {
            if (lx.Next(&word, &error) != Tok::kWord) return Malformed(line, "\"Start\" needs a block kind");
            // The root counts in the size: with eight blocks open it is 9, which exceeds
            // kMaxMifDepth, so the ninth Start is refused.
            if (stack.size() > kMaxMifDepth) return Malformed(line, "blocks are nested too deep");
            // Counts every block of the file, closed ones too, which bounds the memory the tree
            // can take.
            if (++blocks > kMaxMifBlocks) return Malformed(line, "too many blocks");
            auto b = std::make_unique<Block>();
            b->kind = word;
            b->line = line;
            Block* raw = b.get();
            stack.back()->children.push_back(std::move(b));
            stack.push_back(raw);
        } else if (EqualsNoCase(tok, u"End")) {
            if (lx.Next(&word, &error) != Tok::kWord) return Malformed(line, "\"End\" needs a block kind");
            // The size test comes first and keeps the root from being popped. Kinds are compared
            // without case, so "end group" closes "Start Group".
            if (stack.size() == 1 || !EqualsNoCase(stack.back()->kind, word))
                return Malformed(line, "\"End " + qx::text::ToUtf8(word) + "\" closes no open block");
            stack.pop_back();
        } else {
            // word is only scratch here; the key stays in tok until the pair is stored.
            if (lx.Next(&word, &error) != Tok::kEquals) return Malformed(line, "a key needs \"=\"");
            Tok v = lx.Next(&word, &error);
            // Reported apart from the missing value below, so that an unclosed or overlong text
            // keeps its own message.
            if (!error.empty()) return Malformed(lx.line(), error);
            if (v != Tok::kText && v != Tok::kWord) return Malformed(line, "a key needs a value");
            if (stack.size() == 1) return Malformed(line, "a statement outside of any block");
            // This limit holds for each block by itself, unlike the one on blocks.
            if (stack.back()->values.size() >= kMaxMifBlocks) return Malformed(line, "too many statements");
            stack.back()->values.emplace_back(tok, word);
        }
    }
    if (stack.size() != 1)
        return Malformed(lx.line(), "\"Start " + qx::text::ToUtf8(stack.back()->kind) + "\" is never ended");
    return Status::Ok();
}

// The attribute values of a group by attribute name.
const std::u16string* Attribute(const Block& group, std::u16string_view name) {
    for (const auto& a : group.children)
        if (EqualsNoCase(a->kind, u"Attribute")) {
            // The first attribute of that name decides: if it has no Value the result is null,
            // even when a later one has. Callers treat null as an attribute that is not there.
            const std::u16string* n = a->Get(u"Name");
            if (n != nullptr && EqualsNoCase(*n, name)) return a->Get(u"Value");
        }
    return nullptr;
}

// The words a Dependency's Type may have, in any case. TypeWord in the fuzz target is the inverse
// table, so the two must change together.
std::optional<SWDependType_t> DependencyType(std::u16string_view word) {
    if (EqualsNoCase(word, u"Requires")) return SWDependNeededBy;
    if (EqualsNoCase(word, u"Patches")) return SWDependPatchedBy;
    if (EqualsNoCase(word, u"Contains")) return SWDependPartOf;
    if (EqualsNoCase(word, u"Conflicts")) return SWDependConflict;
    return std::nullopt;
}

}  // namespace

Result<StoredComponent> ParseMif(std::string_view bytes) {
    // Repeated here although ReadMifFile checks the size too, because callers can pass bytes that
    // came from no file. It runs before Decode allocates anything.
    if (bytes.size() > kMaxMifBytes) return Status::TooLong("the MIF file is too large");
    std::optional<std::u16string> text = Decode(bytes);
    if (!text) return Status::Corruption("the MIF file is not valid text");
    Block root;
    if (Status st = ParseTree(*text, &root); !st.ok()) return st;
    const Block* component = nullptr;
    for (const auto& b : root.children) {
        // Other kinds of top-level blocks are passed over, but they had to be well formed to get
        // through ParseTree.
        if (!EqualsNoCase(b->kind, u"Component")) continue;
        if (component != nullptr) return Malformed(b->line, "a second component");
        component = b.get();
    }
    if (component == nullptr) return Status::Corruption("the MIF file holds no component");
    StoredComponent out;
    bool have_id = false;
    for (const auto& g : component->children) {
        if (!EqualsNoCase(g->kind, u"Group")) continue;
        const std::u16string* name = g->Get(u"Name");
        if (name == nullptr) continue;
        if (EqualsNoCase(*name, u"ComponentID")) {
            if (have_id) return Malformed(g->line, "a second ComponentID group");
            const std::u16string* m = Attribute(*g, u"Manufacturer");
            const std::u16string* p = Attribute(*g, u"Product");
            const std::u16string* v = Attribute(*g, u"Version");
            // An empty value counts as missing, so a component that is returned has all three
            // parts of its identity.
            if (m == nullptr || p == nullptr || v == nullptr || m->empty() || p->empty() || v->empty())
                return Malformed(g->line, "ComponentID needs Manufacturer, Product and Version");
            out.manufacturer = *m;
            out.product = *p;
            out.version = *v;
            have_id = true;
        } else if (EqualsNoCase(*name, u"SoftwareComponent")) {
            if (const std::u16string* s = Attribute(*g, u"Subtype")) {
                std::optional<long long> n = qx::text::ParseInt(*s);
                // A number outside the three known subtypes is refused, such as 3, and so is a
                // text that is no number. Without a Subtype attribute out keeps its default.
                if (!n || (*n != DmiSWCompSubtypeSuite && *n != DmiSWCompSubtypePackage &&
                           *n != DmiSWCompSubtypePEP))
                    return Malformed(g->line, "Subtype must be 1, 2 or 4");
                out.subtype = static_cast<int>(*n);
            }
        } else if (EqualsNoCase(*name, u"Dependency")) {
            const std::u16string* t = Attribute(*g, u"Type");
            const std::u16string* m = Attribute(*g, u"Manufacturer");
            const std::u16string* p = Attribute(*g, u"Product");
            const std::u16string* v = Attribute(*g, u"Version");
            // A missing Type and an unknown word both end as nullopt and get the same message.
            std::optional<SWDependType_t> type = t ? DependencyType(*t) : std::nullopt;
            if (!type)
                return Malformed(g->line,
                                 "a Dependency's Type must be Requires, Patches, Contains or Conflicts");
            if (m == nullptr || p == nullptr || m->empty() || p->empty())
                return Malformed(g->line, "a Dependency needs Manufacturer and Product");
            if (out.deps.size() >= kMaxDependencies) return Malformed(g->line, "too many dependencies");
            // A missing Version is stored as an empty minimum, which Model::Link reads as "any
            // version will do".
            out.deps.push_back({*type, *m, *p, v ? *v : std::u16string()});
        }
    }
    if (!have_id) return Status::Corruption("the MIF file has no ComponentID group");
    return out;
}

Result<StoredComponent> ReadMifFile(std::u16string_view path) {
    std::string linux_path;
    // A leading slash marks a Linux path, which bypasses the drive map.
    if (!path.empty() && path[0] == u'/') {
        linux_path = qx::text::ToUtf8(path);
    } else if (DWORD err = qx::win::fs::MapPath(path, &linux_path); err != ERROR_SUCCESS) {
        return Status::NotFound("the MIF path \"" + qx::text::ToUtf8(path) + "\" names no file");
    }
    // O_NOFOLLOW makes open fail when the last part of the path is a symbolic link; links in the
    // directories before it are still followed.
    int fd = ::open(linux_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return PosixError("opening MIF file " + linux_path, errno);
    struct stat st {};
    // Asks the open descriptor and not the path, so the type and size belong to the very file that
    // is read below, even if the name is replaced meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return Status::IoError(linux_path + " is not a file");
    }
    if (static_cast<std::size_t>(st.st_size) > kMaxMifBytes) {
        ::close(fd);
        return Status::TooLong(linux_path + " is too large for a MIF file");
    }
    std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t got = 0;
    // read may return fewer bytes than asked for, so it is repeated until the buffer is full; a
    // call interrupted by a signal is simply tried again.
    while (got < bytes.size()) {
        ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    // If the file shrank after fstat, this cuts off the zero bytes that were never filled.
    bytes.resize(got);
    Result<StoredComponent> c = ParseMif(bytes);
    // Keeps the path as the caller gave it, not the mapped Linux path.
    if (c.ok()) c->mif_path = std::u16string(path);
    return c;
}

}  // namespace qx::dmi
