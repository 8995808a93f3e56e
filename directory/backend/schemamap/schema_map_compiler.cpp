// Source parser and binary writer of the schema map.
#include "directory/backend/schemamap/schema_map_compiler.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>

#include "directory/backend/schemamap/schema_map_format.h"
#include "platform/text/text.h"

namespace {

// Values of one "attr" line, held as text until CompileSchemaMap turns them into pool offsets.
// Table 0 means the line named no table, and an empty column, constraint or rule ends up at offset
// 0 of its pool.
struct SrcAttr {
    std::string name;
    unsigned table = 0;
    std::string column, constraint, rule;
    unsigned rights = 0;
};

// One "class" line with the "attr" lines that follow it. The superior stays a name here because it
// may refer to a class declared further down; an empty one means the class has none.
struct SrcClass {
    std::string name;
    unsigned kind = 0;
    bool deletable = false;
    unsigned rights = 0;
    std::string superior;
    std::vector<SrcAttr> attrs;  // declared order
};

// What Parse collects and CompileSchemaMap reads. A class's position in the vector is its index in
// the map, so the order must not change after parsing. Naming entries keep the class as a name, so
// a naming line may come before its class.
struct Source {
    std::map<unsigned, std::string> tables;
    std::vector<SrcClass> classes;
    std::vector<std::pair<std::string, std::string>> naming;  // key, class name
};

// The one ordering behind the class index, the naming index, the attribute records and the
// duplicate checks. Changing it in one place but not the others would leave the tables sorted
// differently from the way names are compared.
int CompareNoCase(const std::string& a, const std::string& b) {
    return qx::text::CompareNoCase(std::string_view(a), std::string_view(b));
}

qx::Status LineError(int line, const std::string& what) {
    return qx::Status::InvalidArgument("line " + std::to_string(line) + ": " + what);
}

// Splits a line into words; "..." quotes a word (\" and \\ escape inside).
bool Tokenize(std::string_view line, std::vector<std::string>* words) {
    std::size_t i = 0;
    while (i < line.size()) {
        if (line[i] == ' ' || line[i] == '\t' || line[i] == '\r') {
            ++i;
            continue;
        }
        // A # starts a comment where a word would begin; inside a word it is an ordinary
        // character, so a#b stays one word.
        if (line[i] == '#') break;
        std::string w;
        bool quoted = false;
        // Quotes may open in the middle of a word, so column="a b" gives the single word column=a
        // b. An empty pair of quotes still yields a word, an empty one.
        while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t' && line[i] != '\r'))) {
            char c = line[i++];
            if (c == '"') {
                quoted = !quoted;
            } else if (quoted && c == '\\' && i < line.size() && (line[i] == '"' || line[i] == '\\')) {
                w += line[i++];
            } else {
                w += c;
            }
        }
        if (quoted) return false;
        words->push_back(std::move(w));
    }
    return true;
}

// Takes the text whole or not at all: 12a stops strtoul at the a and gives nullopt, as does an
// empty text. A number too large for strtoul comes back as ULONG_MAX, which lies above the limits
// passed here, so overflow is refused by the same test.
std::optional<unsigned> Number(const std::string& s, int base, unsigned max) {
    if (s.empty()) return std::nullopt;
    char* end = nullptr;
    unsigned long v = std::strtoul(s.c_str(), &end, base);
    if (*end != '\0' || v > max) return std::nullopt;
    return static_cast<unsigned>(v);
}

// Blanks are refused, which keeps naming keys unambiguous, since their attribute types are joined
// by one blank. The cast matters because isalnum is undefined for negative char values, which
// non-ASCII bytes can be.
bool IsName(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-')) return false;
    return true;
}

// Reads the source line by line into src and stops at the first bad line. It checks what one line
// can show, plus class order and repeated table indexes; references between statements are left to
// CompileSchemaMap, once all names are known.
qx::Status Parse(std::string_view text, Source* src) {
    int line_no = 0;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        std::size_t nl = text.find('\n', pos);
        std::string_view line =
            text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        // Stepping past text.size() after the last line ends the loop. A text that ends in a
        // newline gives one more empty line, which is skipped like a blank one.
        pos = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
        ++line_no;
        std::vector<std::string> w;
        if (!Tokenize(line, &w)) return LineError(line_no, "unterminated quote");
        if (w.empty()) continue;
        std::map<std::string, std::string> opts;
        std::vector<std::string> plain;
        for (std::size_t i = 1; i < w.size(); ++i) {
            auto eq = w[i].find('=');
            // The naming branch never looks at opts, so its words all go to plain. There cn=x
            // fails IsName and is reported instead of being dropped silently.
            if (w[0] != "naming" && eq != std::string::npos) {
                opts[w[i].substr(0, eq)] = w[i].substr(eq + 1);
            } else {
                plain.push_back(w[i]);
            }
        }
        // A missing key succeeds and leaves *out at its default. A key that was read is erased, as
        // in the other option readers, so whatever remains in opts at the end of the statement is
        // an unknown option.
        auto take_hex = [&](const char* key, unsigned* out) -> bool {
            auto it = opts.find(key);
            if (it == opts.end()) return true;
            auto v = Number(it->second, 16, 0xFFFF);
            if (!v) return false;
            *out = *v;
            opts.erase(it);
            return true;
        };
        if (w[0] == "table") {
            if (plain.size() != 2 || !opts.empty()) return LineError(line_no, "table INDEX NAME");
            // Index 0 is kept free because an attribute uses it to say it is stored in no table.
            auto idx = Number(plain[0], 10, 0xFFFE);
            if (!idx || *idx == 0) return LineError(line_no, "table index must be 1..65534");
            if (!src->tables.emplace(*idx, plain[1]).second)
                return LineError(line_no, "table index used twice");
        } else if (w[0] == "class") {
            if (plain.size() < 2 || plain.size() > 3)
                return LineError(line_no, "class INDEX NAME [deletable] ...");
            // Requiring the index to equal the number of classes read so far makes the written
            // index and the vector position the same, and rules out gaps and repeats.
            auto idx = Number(plain[0], 10, 0xFFFE);
            if (!idx || *idx != src->classes.size())
                return LineError(line_no, "classes must come in index order from 0");
            SrcClass c;
            c.name = plain[1];
            if (!IsName(c.name)) return LineError(line_no, "bad class name");
            if (plain.size() == 3) {
                if (plain[2] != "deletable") return LineError(line_no, "unknown word " + plain[2]);
                c.deletable = true;
            }
            auto kind = opts.find("kind");
            if (kind == opts.end()) return LineError(line_no, "class needs kind=");
            auto k = Number(kind->second, 10, 15);
            if (!k || (*k != 0 && *k != kStorageSql && *k != kStorageRegistry && *k != kStorageConference))
                return LineError(line_no, "kind must be 0, 2, 4 or 8");
            c.kind = *k;
            opts.erase(kind);
            if (!take_hex("rights", &c.rights)) return LineError(line_no, "rights must be 4 hex digits");
            if (auto s = opts.find("super"); s != opts.end()) {
                c.superior = s->second;
                opts.erase(s);
            }
            if (!opts.empty()) return LineError(line_no, "unknown option " + opts.begin()->first);
            src->classes.push_back(std::move(c));
        } else if (w[0] == "attr") {
            if (src->classes.empty()) return LineError(line_no, "attr before any class");
            if (plain.size() != 1 || !IsName(plain[0])) return LineError(line_no, "attr NAME key=value...");
            SrcAttr a;
            a.name = plain[0];
            if (auto t = opts.find("table"); t != opts.end()) {
                auto v = Number(t->second, 10, 0xFFFE);
                if (!v) return LineError(line_no, "bad table index");
                a.table = *v;
                opts.erase(t);
            }
            for (auto [key, field] : {std::pair{"column", &a.column}, std::pair{"constraint", &a.constraint},
                                      std::pair{"rule", &a.rule}}) {
                if (auto it = opts.find(key); it != opts.end()) {
                    *field = it->second;
                    opts.erase(it);
                }
            }
            if (!take_hex("rights", &a.rights)) return LineError(line_no, "rights must be 4 hex digits");
            if (!opts.empty()) return LineError(line_no, "unknown option " + opts.begin()->first);
            // Attributes belong to the class line last read, so moving an attr line past another
            // class line changes its owner.
            src->classes.back().attrs.push_back(std::move(a));
        } else if (w[0] == "naming") {
            if (plain.size() < 2) return LineError(line_no, "naming CLASS TYPE...");
            std::string key;
            for (std::size_t i = 1; i < plain.size(); ++i) {
                if (!IsName(plain[i])) return LineError(line_no, "bad attribute type");
                if (!key.empty()) key += ' ';
                key += plain[i];
            }
            // The first word is the class and the rest form the key: "naming person cn uid" stores
            // the key "cn uid" for person. The order of the types is part of the key.
            src->naming.emplace_back(key, plain[0]);
        } else {
            return LineError(line_no, "unknown statement " + w[0]);
        }
    }
    return qx::Status::Ok();
}

// A pool of NUL-terminated texts with shared copies of equal texts.
template <typename Char>
class Pool {
  public:
    // With a leading empty text, offset 0 reads as "", so a zeroed or unset offset in a record is
    // still a valid reference. Without it, offset 0 is the first text added.
    explicit Pool(bool leading_empty) {
        if (leading_empty) Add({});
    }
    // Returns the offset (in Chars) or nullopt past 16 bits.
    std::optional<std::uint16_t> Add(const std::basic_string<Char>& s) {
        auto it = seen_.find(s);
        if (it != seen_.end()) return it->second;
        std::size_t off = data_.size();
        // The limit applies to where a text starts, so the last text may run beyond it. Offsets
        // count Chars, which lets a char16_t pool hold about twice the bytes of a char pool.
        if (off > 0xFFFF) return std::nullopt;
        data_.insert(data_.end(), s.begin(), s.end());
        data_.push_back(0);
        // Offsets grow with each new text, so texts added in sorted order can later be ordered by
        // comparing their offsets. The attribute records rely on this.
        seen_.emplace(s, static_cast<std::uint16_t>(off));
        return static_cast<std::uint16_t>(off);
    }
    std::size_t Bytes() const { return data_.size() * sizeof(Char); }
    const Char* Data() const { return data_.data(); }

  private:
    std::vector<Char> data_;
    std::map<std::basic_string<Char>, std::uint16_t> seen_;
};

// Writes the low byte first whatever the host's byte order. The two bytes must already exist in
// out.
void Put16(std::vector<std::uint8_t>& out, std::size_t at, std::uint16_t v) {
    out[at] = static_cast<std::uint8_t>(v);
    out[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

void Put32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

bool InRange(unsigned v, unsigned lo, unsigned hi) {
    return v >= lo && v <= hi;
}

}  // namespace

// Parses the source, resolves names to indexes and pool offsets, builds the sorted tables in
// memory and then lays them out behind the header. Each failing check returns before *out is first
// written, so on error the caller's buffer keeps its old content.
qx::Status CompileSchemaMap(std::string_view text, std::vector<std::uint8_t>* out) {
    if (text.size() > kMaxSchemaSourceBytes) return qx::Status::TooLong("schema source too large");
    Source src;
    qx::Status st = Parse(text, &src);
    if (!st.ok()) return st;
    std::size_t nclasses = src.classes.size();
    // Class indexes must stay below kNoSuperior, or a real superior could not be told from none.
    if (nclasses == 0 || nclasses >= kNoSuperior)
        return qx::Status::InvalidArgument("no classes, or too many");

    // Serves three purposes: it refuses class names that differ just in case, resolves superiors
    // and naming classes, and later yields the class-name index already in order.
    std::map<std::string, std::size_t, bool (*)(const std::string&, const std::string&)> by_name(
        [](const std::string& a, const std::string& b) { return CompareNoCase(a, b) < 0; });
    for (std::size_t i = 0; i < nclasses; ++i)
        if (!by_name.emplace(src.classes[i].name, i).second)
            return qx::Status::InvalidArgument("class name used twice: " + src.classes[i].name);

    // Attribute names: one pool in name order without regard to case.
    std::vector<std::string> names;
    for (const auto& c : src.classes)
        for (const auto& a : c.attrs) names.push_back(a.name);
    // Names equal but for case are ordered by their bytes, so that exact copies end up adjacent
    // for std::unique. Spellings such as cn and CN both stay, side by side, and different classes
    // may use either.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        int c = CompareNoCase(a, b);
        return c != 0 ? c < 0 : a < b;
    });
    names.erase(std::unique(names.begin(), names.end()), names.end());
    Pool<char> attr_pool(false), class_pool(false), naming_pool(false);
    std::map<std::string, std::uint16_t> attr_off;
    // Adding in sorted order makes offset order equal name order: cn, mail and sn get offsets 0, 3
    // and 8, each text taking its length plus a NUL.
    for (const auto& n : names) {
        auto off = attr_pool.Add(n);
        if (!off) return qx::Status::InvalidArgument("attribute-name pool passes 64 KiB");
        attr_off[n] = *off;
    }
    Pool<char16_t> table_pool(true), column_pool(true), constraint_pool(true), rule_pool(true);

    unsigned max_ref = 0;
    for (const auto& [idx, _] : src.tables) max_ref = std::max(max_ref, idx);
    // Indexed directly by table number, so it reaches up to the highest one declared. Slot 0 and
    // numbers never declared hold 0, the offset of the empty name.
    std::vector<std::uint16_t> refs(max_ref + 1, 0);
    for (const auto& [idx, name] : src.tables) {
        auto off = table_pool.Add(qx::text::FromUtf8(name));
        if (!off) return qx::Status::InvalidArgument("table-name pool passes 64 K units");
        refs[idx] = *off;
    }

    // The extra record at the end carries no class; it marks where the last class's attributes
    // stop.
    std::vector<tSchemaMapClass> classes(nclasses + 1);
    std::vector<tSchemaMapAttr> attrs;
    for (std::size_t c = 0; c < nclasses; ++c) {
        const SrcClass& sc = src.classes[c];
        tSchemaMapClass& rec = classes[c];
        auto off = class_pool.Add(sc.name);
        if (!off) return qx::Status::InvalidArgument("class-name pool passes 64 KiB");
        rec.nameOffset = *off;
        rec.reserved = 0;
        rec.rights = static_cast<std::uint16_t>(sc.rights);
        rec.kind = static_cast<std::uint16_t>(sc.kind | (sc.deletable ? kKindDeletable : 0));
        rec.superior = kNoSuperior;
        if (!sc.superior.empty()) {
            auto it = by_name.find(sc.superior);
            if (it == by_name.end()) return qx::Status::InvalidArgument("unknown superior " + sc.superior);
            // Catches a class that names itself, with a clearer message; longer loops can be found
            // once all superiors are set, after this pass.
            if (it->second == c) return qx::Status::InvalidArgument("class is its own superior: " + sc.name);
            rec.superior = static_cast<std::uint16_t>(it->second);
        }
        // Attribute positions are stored in 16 bits, in firstAttr, declOrder and the end record,
        // so the total over all classes is bounded, not just the count of one class.
        if (attrs.size() + sc.attrs.size() > 0xFFFF)
            return qx::Status::InvalidArgument("too many attributes");
        rec.firstAttr = static_cast<std::uint16_t>(attrs.size());
        rec.attrCount = static_cast<std::uint16_t>(sc.attrs.size());
        // Records in name order; remember where each declared attribute went.
        std::vector<std::size_t> order(sc.attrs.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
        // Comparing offsets is enough because the name pool was filled in name order. Sorting
        // positions rather than the attributes leaves sc.attrs in declared order for the declOrder
        // pass.
        std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            return attr_off[sc.attrs[a].name] < attr_off[sc.attrs[b].name];
        });
        for (std::size_t k = 0; k < order.size(); ++k) {
            // Sorting has made names that match without regard to case neighbours, so comparing
            // each with the one before finds them all. This also ensures that each name offset
            // occurs once within a class.
            if (k > 0 && CompareNoCase(sc.attrs[order[k - 1]].name, sc.attrs[order[k]].name) == 0)
                return qx::Status::InvalidArgument("attribute " + sc.attrs[order[k]].name + " twice in " +
                                                   sc.name);
        }
        for (std::size_t k = 0; k < order.size(); ++k) {
            const SrcAttr& a = sc.attrs[order[k]];
            // The size test alone would let gaps through: with tables 1 and 5 declared, table 3
            // lies within refs but has no name, and the count test refuses it.
            if (a.table >= refs.size() || (a.table != 0 && src.tables.count(a.table) == 0))
                return qx::Status::InvalidArgument("attribute " + a.name + " of " + sc.name + ": no table " +
                                                   std::to_string(a.table));
            bool reg = InRange(a.table, kFirstRegistryTableRef, kLastRegistryTableRef);
            bool conf = InRange(a.table, kFirstConferenceTableRef, kLastConferenceTableRef);
            // A registry or conference class needs each attribute's table inside its own range, an
            // SQL class needs it outside both, and kind 0 is not checked.
            if ((sc.kind == kStorageRegistry && !reg) || (sc.kind == kStorageConference && !conf) ||
                (sc.kind == kStorageSql && (reg || conf)))
                return qx::Status::InvalidArgument("attribute " + a.name + " of " + sc.name +
                                                   ": table index does not match the class's storage kind");
            tSchemaMapAttr r{};
            r.nameOffset = attr_off[a.name];
            r.tableIndex = static_cast<std::uint16_t>(a.table);
            auto col = column_pool.Add(qx::text::FromUtf8(a.column));
            auto con = constraint_pool.Add(qx::text::FromUtf8(a.constraint));
            auto rul = rule_pool.Add(qx::text::FromUtf8(a.rule));
            if (!col || !con || !rul) return qx::Status::InvalidArgument("a UTF-16 pool passes 64 K units");
            r.columnOffset = *col;
            r.constraintOffset = *con;
            r.ruleOffset = *rul;
            r.rights = static_cast<std::uint16_t>(a.rights);
            r.ownerClass = static_cast<std::uint16_t>(c);
            attrs.push_back(r);
        }
    }
    // The k-th record of a class in table order names the record of the class's
    // k-th declared attribute.
    for (std::size_t c = 0; c < nclasses; ++c) {
        const SrcClass& sc = src.classes[c];
        std::size_t first = classes[c].firstAttr;
        // Take a class whose records start at 10 and that declares sn, cn, mail. In name order cn
        // is 10, mail 11 and sn 12, so decl is 12, 10, 11 and record 10 (cn) gets declOrder 12.
        // The value therefore describes the slot, not the attribute held in that record.
        std::vector<std::uint16_t> decl(sc.attrs.size());
        for (std::size_t k = 0; k < sc.attrs.size(); ++k) {
            // The record whose name is declared attribute k.
            for (std::size_t r = 0; r < sc.attrs.size(); ++r)
                if (attrs[first + r].nameOffset == attr_off[sc.attrs[k].name])
                    decl[k] = static_cast<std::uint16_t>(first + r);
        }
        for (std::size_t k = 0; k < sc.attrs.size(); ++k) attrs[first + k].declOrder = decl[k];
    }
    for (std::size_t c = 0; c < nclasses; ++c) {
        // A chain without a loop visits each class at most once, so more steps than classes proves
        // a loop. With two classes naming each other, the third step passes the limit of 2. Code
        // that climbs superiors can then count on reaching kNoSuperior.
        std::size_t steps = 0;
        for (std::uint16_t up = classes[c].superior; up != kNoSuperior; up = classes[up].superior)
            if (++steps > nclasses)
                return qx::Status::InvalidArgument("superior chain loops at " + src.classes[c].name);
    }
    classes[nclasses] = tSchemaMapClass{};
    // With this end mark, the next record's firstAttr is the end of a class's attributes for the
    // last class too.
    classes[nclasses].firstAttr = static_cast<std::uint16_t>(attrs.size());

    // Class-name index and naming index, sorted without regard to case.
    std::vector<tSchemaMapNameIndex> class_index;
    // Walking by_name gives the entries in name order, while the class records themselves stay in
    // index order; each entry links a name offset to its class index.
    for (const auto& [name, idx] : by_name)
        class_index.push_back({classes[idx].nameOffset, static_cast<std::uint16_t>(idx)});
    std::vector<std::pair<std::string, std::size_t>> naming;
    for (const auto& [key, cls] : src.naming) {
        auto it = by_name.find(cls);
        if (it == by_name.end()) return qx::Status::InvalidArgument("naming key for unknown class " + cls);
        naming.emplace_back(key, it->second);
    }
    // Sorting puts keys that match without regard to case next to each other, which the duplicate
    // check below depends on. A class may appear under several keys, but a key names one class.
    std::sort(naming.begin(), naming.end(),
              [](const auto& a, const auto& b) { return CompareNoCase(a.first, b.first) < 0; });
    std::vector<tSchemaMapNameIndex> naming_index;
    for (std::size_t i = 0; i < naming.size(); ++i) {
        if (i > 0 && CompareNoCase(naming[i - 1].first, naming[i].first) == 0)
            return qx::Status::InvalidArgument("naming key used twice: " + naming[i].first);
        auto off = naming_pool.Add(naming[i].first);
        if (!off) return qx::Status::InvalidArgument("naming pool passes 64 KiB");
        naming_index.push_back({*off, static_cast<std::uint16_t>(naming[i].second)});
    }

    // Layout: header, indexes, table references, class and attribute tables, pools.
    std::vector<std::uint8_t>& f = *out;
    // Reserves the header as zeros. Its words are filled in at the very end, because the section
    // offsets become known as the sections are appended.
    f.assign(kSchemaMapHeaderBytes, 0);
    std::uint32_t words[kHdrWords] = {};
    words[kHdrMagic] = kSchemaMapMagic;
    auto append = [&](int word, const void* data, std::size_t bytes) {
        // Pads to an even offset so that 16-bit values are aligned even after a byte pool of odd
        // length: a pool ending at 207 is followed by one zero byte and the next section starts at
        // 208. The offset must be taken after the padding.
        if (f.size() % 2) f.push_back(0);
        words[word] = static_cast<std::uint32_t>(f.size());
        const auto* p = static_cast<const std::uint8_t*>(data);
        f.insert(f.end(), p, p + bytes);
    };
    // Records are written field by field, little-endian.
    auto records16 = [&](int word, const void* data, std::size_t bytes) {
        // Repeats the padding rule of append to know where the section will start; the two must
        // change together. append first copies the host's bytes, then Put16 overwrites them as
        // little-endian, treating the data as one run of 16-bit values.
        std::size_t at = f.size() + (f.size() % 2);
        append(word, data, bytes);
        const auto* p = static_cast<const std::uint16_t*>(data);
        for (std::size_t i = 0; i < bytes / 2; ++i) Put16(f, at + 2 * i, p[i]);
    };
    records16(kHdrClassIndexOffset, class_index.data(), class_index.size() * sizeof(tSchemaMapNameIndex));
    words[kHdrClassCount] = static_cast<std::uint32_t>(nclasses);
    records16(kHdrNamingIndexOffset, naming_index.data(), naming_index.size() * sizeof(tSchemaMapNameIndex));
    // Without naming lines the section is empty; its offset is still set and this count of 0 says
    // there is nothing to read.
    words[kHdrNamingCount] = static_cast<std::uint32_t>(naming_index.size());
    records16(kHdrTableRefOffset, refs.data(), refs.size() * 2);
    // This is the highest declared table number plus one, not the number of tables, since slot 0
    // and gaps are written as well.
    words[kHdrTableRefCount] = static_cast<std::uint32_t>(refs.size());
    // Writes one record more than kHdrClassCount states, the end record included, so the table's
    // size must be worked out from the count plus one.
    records16(kHdrClassTableOffset, classes.data(), classes.size() * sizeof(tSchemaMapClass));
    records16(kHdrAttrTableOffset, attrs.data(), attrs.size() * sizeof(tSchemaMapAttr));
    // The three char pools need no byte-order step and go through append directly; the char16_t
    // pools below use records16.
    append(kHdrClassNamePool, class_pool.Data(), class_pool.Bytes());
    append(kHdrNamingPool, naming_pool.Data(), naming_pool.Bytes());
    append(kHdrAttrNamePool, attr_pool.Data(), attr_pool.Bytes());
    records16(kHdrTableNamePool, table_pool.Data(), table_pool.Bytes());
    records16(kHdrColumnNamePool, column_pool.Data(), column_pool.Bytes());
    records16(kHdrConstraintPool, constraint_pool.Data(), constraint_pool.Bytes());
    records16(kHdrRulePool, rule_pool.Data(), rule_pool.Bytes());
    // Runs last, when append has set the offsets and the counts are in place.
    for (int i = 0; i < kHdrWords; ++i) Put32(f, static_cast<std::size_t>(i) * 4, words[i]);
    return qx::Status::Ok();
}
