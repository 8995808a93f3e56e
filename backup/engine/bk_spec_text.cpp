/*
 * Builds a specification and its tree from text in one pass, a line at a time. A line is either a
 * header field, stored as it stands, or a node, which is split into words, checked and hung under
 * the latest node one level up. A stack holding the last node of each level finds that parent. The
 * first bad line ends the parse with null and its number in the error, and the unique pointers
 * free what was built so far. A text gives exactly one root.
 */
#include "backup/engine/bk_spec_text.h"

#include <vector>

#include "platform/text/text.h"

namespace {

BKString Wide(std::string_view s) {
    return BKString(std::u16string_view(qx::text::FromUtf8(std::string(s))));
}

// Splits "rest" into words; a word may be "quoted" or key="quoted".
bool Words(std::string_view rest, std::vector<std::string>* out) {
    // Only spaces separate words, so a tab becomes part of one. On false, the words found before
    // the open quote are already in "out".
    std::size_t i = 0;
    while (i < rest.size()) {
        while (i < rest.size() && rest[i] == ' ') ++i;
        if (i >= rest.size()) break;
        std::string word;
        bool quoted = false;
        while (i < rest.size() && (quoted || rest[i] != ' ')) {
            // Quotes switch the mode and are dropped, wherever they stand: path="D:\My Data" comes
            // out as the one word path=D:\My Data. A backslash escapes nothing.
            if (rest[i] == '"')
                quoted = !quoted;
            else
                word += rest[i];
            ++i;
        }
        if (quoted) return false;
        // A bare "" is pushed as an empty word, so an empty description still counts as given.
        out->push_back(word);
    }
    return true;
}

// The item kinds a node may name; any other number, or one past 32 bits,
// would be stored as a kind that no item serves.
bool KnownType(const std::string& v, std::uint32_t* out) {
    static constexpr std::uint32_t kTypes[] = {KWbkp_cNOTYPE,     KWbkp_cNTFSBRANCH, KWbkp_cMMFSVOL,
                                               KWbkp_cMMFSBRANCH, KWbkp_cDATABASE,   KWbkp_cREGISTRY,
                                               KWbkp_cNTFSFILE,   KWbkp_cNTFSDIR,    KWbkp_cMMFSFILE,
                                               KWbkp_cMMFSCAB,    KWbkp_cTEMPFILE};
    // Checked before the conversion, so std::stoul neither throws nor overflows. Leading zeros
    // pass: "008" is kind 8.
    if (v.empty() || v.size() > 3 || v.find_first_not_of("0123456789") != std::string::npos) return false;
    const auto n = static_cast<std::uint32_t>(std::stoul(v));
    for (std::uint32_t t : kTypes)
        if (t == n) {
            *out = n;
            return true;
        }
    return false;
}

bool Flag(const std::string& v, std::uint32_t* out) {
    // Leaves *out alone on false; "01" and "true" are refused as well.
    if (v != "0" && v != "1") return false;
    *out = v == "1" ? 1 : 0;
    return true;
}

}  // namespace

std::unique_ptr<CKWbkp_BSpec> qx::backup::ParseSpecText(std::string_view text, std::string* error) {
    if (text.size() > kMaxSpecTextBytes) {
        *error = "description too long";
        return nullptr;
    }
    auto spec = std::make_unique<CKWbkp_BSpec>();
    // Borrowed pointers: the tree owns the nodes. The size is also the deepest level the next node
    // may take.
    std::vector<CKWbkp_Node*> stack;  // the last node of each level
    int line_no = 0;
    std::size_t pos = 0;
    auto fail = [&](const std::string& why) {
        *error = "line " + std::to_string(line_no) + ": " + why;
        return nullptr;
    };
    // The "<=" lets an empty text, or the end after a final newline, pass as one empty line, so it
    // ends in the "no node" check and not in a special case.
    while (pos <= text.size()) {
        const std::size_t end = std::min(text.find('\n', pos), text.size());
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        ++line_no;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        std::size_t indent = 0;
        while (indent < line.size() && line[indent] == ' ') ++indent;
        line.remove_prefix(indent);
        // Blank and comment lines may have any indentation and leave the stack as it was.
        if (line.empty() || line[0] == '#') {
            if (end == text.size()) break;
            continue;
        }
        const std::size_t sp = line.find(' ');
        const std::string_view key = line.substr(0, sp);
        const std::string_view rest = sp == std::string_view::npos ? std::string_view() : line.substr(sp + 1);
        if (key != "node") {
            if (indent != 0) return fail("a header field is not indented");
            const BKString value = Wide(rest);
            if (key == "application")
                spec->header.application_id = value;
            else if (key == "appname")
                spec->header.application_name = value;
            else if (key == "name")
                spec->header.spec_name = value;
            else if (key == "description")
                spec->header.description = value;
            else if (key == "version")
                spec->header.application_version.SetText(value);
            else if (key == "system_version")
                spec->header.system_version = value;
            else if (key == "device")
                spec->header.device_name = value;
            else
                return fail("unknown field '" + std::string(key) + "'");
        } else {
            if (indent % 2) return fail("indentation is two spaces a level");
            const std::size_t depth = indent / 2;
            if (depth > std::size_t(kMaxSpecTextDepth)) return fail("too deep");
            // With only a root on the stack (size 1), depth 1 is accepted and depth 2 is refused.
            // The first node must therefore have depth 0, and stack[depth - 1] below always
            // exists.
            if (depth > stack.size() || (depth == 0 && spec->RootNode())) return fail("node out of place");
            std::vector<std::string> words;
            if (!Words(rest, &words) || words.size() < 2)
                return fail("node TYPE \"DESCRIPTION\" [attributes]");
            std::uint32_t type = 0;
            if (!KnownType(words[0], &type)) return fail("bad type");
            auto* node = new CKWbkp_Node(depth ? stack[depth - 1] : nullptr);
            // Frees the node on each early return until the tree takes it over.
            std::unique_ptr<CKWbkp_Node> owned(node);
            node->physical.type = type;
            node->info.description = Wide(words[1]);
            node->info.checked = kBkCheckedYes;
            for (std::size_t i = 2; i < words.size(); ++i) {
                // Splits at the first '=', so a value may itself contain one.
                const std::size_t eq = words[i].find('=');
                if (eq == std::string::npos) return fail("attribute without '='");
                const std::string k = words[i].substr(0, eq), v = words[i].substr(eq + 1);
                std::uint32_t flag = 0;
                if (k == "path")
                    node->physical.path = Wide(v);
                else if (k == "filter")
                    node->physical.filter = Wide(v);
                else if (k == "recurse" && Flag(v, &flag))
                    node->physical.recurse = flag;
                else if (k == "hook" && Flag(v, &flag))
                    node->info.backup_hook = flag;
                else if (k == "restore_hook" && Flag(v, &flag))
                    node->info.restore_hook = flag;
                else if (k == "checked" && Flag(v, &flag))
                    node->info.checked = flag ? kBkCheckedYes : kBkCheckedNo;
                else
                    return fail("bad attribute '" + words[i] + "'");
            }
            if (depth == 0) {
                spec->SetRootNode(owned.release());
            } else if (stack[depth - 1]->AddChild(node) == 0) {
                owned.release();
            } else {
                return fail("no memory");
            }
            // Forgets the deeper levels: with A, B, C on the stack, a node D at depth 1 leaves A,
            // D, and a following depth 2 node goes under D, not B.
            stack.resize(depth);
            stack.push_back(node);
        }
        if (end == text.size()) break;
    }
    if (!spec->RootNode()) {
        *error = "no node";
        return nullptr;
    }
    // The pointer stays valid for the caller, since returning the unique_ptr does not move the
    // object itself.
    spec->RootNode()->SetSpecification(spec.get());
    return spec;
}
