/*
 * Parses filter text into an SdFilter tree by recursive descent and writes such a tree out as BER.
 * One pointer moves forward through the text: a list recurses into its members, while a simple
 * item is cut out up to its matching parenthesis and then split into type, operator and value.
 * Nodes are hung on the caller's pointer before any later step can fail, so a failed parse leaves
 * a partial tree that can still be freed. The helpers abort when memory runs out instead of
 * returning an error.
 */
#include "directory/protocol/records/filter_string.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "directory/protocol/records/attr_syntax.h"
#include "directory/protocol/records/entry.h"

namespace {

bool TypeChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == ':' || c == ';' || c == '_';
}

// -1 lets Unescape tell a hex escape such as \2a from a quoted character such as \*.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Copies by size, so NUL octets inside the text survive, and adds a terminator so that the buffer
// also reads as C text. The caller releases it with free.
char* Dup(const std::string& s) {
    auto* p = static_cast<char*>(std::malloc(s.size() + 1));
    if (p == nullptr) std::abort();
    std::memcpy(p, s.data(), s.size());
    p[s.size()] = '\0';
    return p;
}

// Unescapes "raw" into "out". False for a bad escape.
bool Unescape(const std::string& raw, std::string* out) {
    out->clear();
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '\\') {
            out->push_back(raw[i]);
            continue;
        }
        if (i + 1 >= raw.size()) return false;
        int hi = HexValue(raw[i + 1]);
        if (hi < 0) {
            out->push_back(raw[i + 1]);
            ++i;
            continue;
        }
        // One hex digit commits to a pair, so \4 at the end and \4g are both refused.
        if (i + 2 >= raw.size()) return false;
        int lo = HexValue(raw[i + 2]);
        if (lo < 0) return false;
        // For \2a this is 2 * 16 + 10 = 42, a star. The 2 added below and the loop's own step pass
        // all three characters.
        out->push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    return true;
}

// A normalised owned copy of "value" for "type" (berval with its length). A
// value that holds NUL octets is normalised piece by piece between them.
berval Normalised(const std::string& value, const char* type) {
    // value_normalize gets no length, so each stretch between NULs is handed over as its own C
    // text and the NUL is put back afterwards. An empty value still gives an allocated, empty
    // buffer.
    std::string out;
    std::size_t start = 0;
    for (;;) {
        std::size_t nul = value.find('\0', start);
        std::string piece = value.substr(start, nul == std::string::npos ? std::string::npos : nul - start);
        value_normalize(piece.data(), attr_type_syntax(type));
        out.append(piece.c_str());
        if (nul == std::string::npos) break;
        out.push_back('\0');
        start = nul + 1;
    }
    return berval{static_cast<ber_len_t>(out.size()), Dup(out)};
}

SdFilter* NewNode(ber_tag_t choice) {
    auto* f = static_cast<SdFilter*>(std::calloc(1, sizeof(SdFilter)));
    if (f == nullptr) std::abort();
    f->choice = choice;
    return f;
}

// Parses one simple item (without its parentheses).
int ParseItem(const std::string& item, SdFilter** out) {
    // The first = divides the item, so a=b=c has the type a and the value b=c.
    std::size_t eq = item.find('=');
    if (eq == std::string::npos || eq == 0) return -1;
    ber_tag_t choice = kFilterEquality;
    std::size_t type_end = eq;
    // In uid>=100 the = is at index 4 and a > stands before it, so type_end drops to 3 and the
    // type is uid.
    switch (item[eq - 1]) {
        case '<':
            choice = kFilterLessOrEqual;
            --type_end;
            break;
        case '>':
            choice = kFilterGreaterOrEqual;
            --type_end;
            break;
        case '~':
            choice = kFilterApproximate;
            --type_end;
            break;
        default:
            break;
    }
    if (type_end == 0) return -1;
    std::string type = item.substr(0, type_end);
    for (char c : type)
        if (!TypeChar(c)) return -1;
    char* lowered = Dup(type);
    attr_type_lower(lowered);
    std::string raw = item.substr(eq + 1);
    // Compared before unescaping: cn=\2a does not match here and becomes an equality with the
    // value *.
    if (choice == kFilterEquality && raw == "*") {
        SdFilter* f = NewNode(kFilterPresent);
        f->present_type = lowered;
        *out = f;
        return 0;
    }
    // Unescaped stars cut a substrings value.
    std::vector<std::string> pieces(1);
    // A backslash and the character after it are copied together, so an escaped star never cuts:
    // a\*b*c gives a\*b and c. Under the other operators a star is plain text.
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\\' && i + 1 < raw.size()) {
            pieces.back() += raw.substr(i, 2);
            ++i;
        } else if (raw[i] == '*' && choice == kFilterEquality) {
            pieces.emplace_back();
        } else {
            pieces.back() += raw[i];
        }
    }
    if (pieces.size() == 1) {
        std::string value;
        if (!Unescape(raw, &value)) {
            std::free(lowered);
            return -1;
        }
        SdFilter* f = NewNode(choice);
        f->ava.type = lowered;
        f->ava.value = Normalised(value, lowered);
        *out = f;
        return 0;
    }
    // The node goes to the caller before the pieces are unescaped, so after a bad escape the type
    // and earlier pieces are freed with the tree.
    SdFilter* f = NewNode(kFilterSubstrings);
    f->sub.type = lowered;
    *out = f;
    std::vector<std::string> any;
    // Position decides the role: first is initial, last is final, the rest are any. *x* cuts into
    // empty, x and empty; the empty ones are dropped and x is the only any piece.
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        std::string value;
        if (!Unescape(pieces[i], &value)) return -1;
        berval v = Normalised(value, lowered);
        if (v.bv_val[0] == '\0') {  // pieces are C texts: one cut at a NUL octet to nothing is dropped
            std::free(v.bv_val);
            continue;
        }
        if (i == 0) {
            f->sub.initial = v.bv_val;
        } else if (i + 1 == pieces.size()) {
            f->sub.final = v.bv_val;
        } else {
            any.emplace_back(v.bv_val);
            std::free(v.bv_val);
        }
    }
    if (!any.empty()) {
        // The extra slot stays null and ends the list; without middle pieces the array itself
        // stays null.
        f->sub.any = static_cast<char**>(std::calloc(any.size() + 1, sizeof(char*)));
        if (f->sub.any == nullptr) std::abort();
        for (std::size_t i = 0; i < any.size(); ++i) f->sub.any[i] = Dup(any[i]);
    }
    return 0;
}

void SkipBlanks(const char*& p) {
    while (*p == ' ') ++p;
}

// The end of the item that starts at "p" (after its "("): its matching ")", or null.
const char* ItemEnd(const char* p) {
    // Unescaped parentheses inside a value must pair up. In cn=a(b)) the ( raises depth to 1, the
    // first ) lowers it to 0 and the second is the end.
    int depth = 0;
    for (; *p != '\0'; ++p) {
        if (*p == '\\') {
            if (p[1] == '\0') return nullptr;
            ++p;
        } else if (*p == '(') {
            ++depth;
        } else if (*p == ')') {
            if (depth == 0) return p;
            --depth;
        }
    }
    return nullptr;
}

// Parses "(" ... ")" at "p" (REQUIRES: *p == '('); advances "p" past it.
int ParseParenthesised(const char*& p, SdFilter** out, int depth) {
    // The outermost parenthesis counts as 1. This check also bounds the recursion.
    if (depth > kMaxStringFilterDepth) return -1;
    ++p;  // "("
    char c = *p;
    if (c == '&' || c == '|' || c == '!') {
        ++p;
        SdFilter* f = NewNode(c == '&' ? kFilterAnd : c == '|' ? kFilterOr : kFilterNot);
        *out = f;
        // link is the slot for the next member, so members keep the order of the text.
        SdFilter** link = &f->first_child;
        int children = 0;
        for (;;) {
            SkipBlanks(p);
            if (*p == ')') {
                ++p;
                break;
            }
            if (*p != '(') return -1;
            if (c == '!' && children == 1) return -1;
            // A member that fails partway may already hang on *link, which keeps it reachable from
            // the root for freeing.
            int rc = ParseParenthesised(p, link, depth + 1);
            if (*link != nullptr) link = &(*link)->next;
            ++children;
            if (rc != 0) return rc;
        }
        // (!) is refused for want of a member, while (&) and (|) may be empty.
        return c == '!' && children != 1 ? -1 : 0;
    }
    const char* end = ItemEnd(p);
    if (end == nullptr) return -1;
    int rc = ParseItem(std::string(p, end), out);
    p = end + 1;
    return rc;
}

}  // namespace

int filter_from_string(const char* text, SdFilter** filt) {
    *filt = nullptr;
    const char* p = text;
    SkipBlanks(p);
    if (*p != '(') {
        std::string item(p);
        if (ItemEnd(p) != nullptr) return -1;  // a ")" that closes nothing
        return ParseItem(item, filt);
    }
    int rc = ParseParenthesised(p, filt, 1);
    if (rc != 0) return rc;
    SkipBlanks(p);
    return *p == '\0' ? 0 : -1;
}

// Recurses once per tree level. After -1 the element may hold a half-written filter with open
// sequences, so its content must not be used.
int filter_to_ber(BerElement* ber, const SdFilter* f) {
    if (ber == nullptr || f == nullptr) return -1;
    bool ok = false;
    switch (f->choice) {
        case kFilterAnd:
        case kFilterOr:
        case kFilterNot:
            if (ber_start_seq(ber, f->choice) < 0) return -1;
            for (const SdFilter* c = f->first_child; c != nullptr; c = c->next)
                if (filter_to_ber(ber, c) != 0) return -1;
            ok = ber_put_seq(ber) >= 0;
            break;
        case kFilterPresent:
            ok = ber_put_ostring(ber, f->present_type, std::strlen(f->present_type), kFilterPresent) >= 0;
            break;
        case kFilterEquality:
        case kFilterGreaterOrEqual:
        case kFilterLessOrEqual:
        case kFilterApproximate:
            // The type is measured with strlen, the value by bv_len because it may hold NUL
            // octets.
            ok = ber_start_seq(ber, f->choice) >= 0 &&
                 ber_put_ostring(ber, f->ava.type, std::strlen(f->ava.type), LBER_OCTETSTRING) >= 0 &&
                 ber_put_ostring(ber, f->ava.value.bv_val, f->ava.value.bv_len, LBER_OCTETSTRING) >= 0 &&
                 ber_put_seq(ber) >= 0;
            break;
        case kFilterSubstrings:
            ok = ber_start_seq(ber, kFilterSubstrings) >= 0 &&
                 ber_put_ostring(ber, f->sub.type, std::strlen(f->sub.type), LBER_OCTETSTRING) >= 0 &&
                 ber_start_seq(ber, LBER_SEQUENCE) >= 0;
            if (ok && f->sub.initial)
                ok = ber_put_ostring(ber, f->sub.initial, std::strlen(f->sub.initial), 0x80) >= 0;
            for (char** a = f->sub.any; ok && a != nullptr && *a != nullptr; ++a)
                ok = ber_put_ostring(ber, *a, std::strlen(*a), 0x81) >= 0;
            if (ok && f->sub.final)
                ok = ber_put_ostring(ber, f->sub.final, std::strlen(f->sub.final), 0x82) >= 0;
            ok = ok && ber_put_seq(ber) >= 0 && ber_put_seq(ber) >= 0;
            break;
        default:
            return -1;
    }
    return ok ? 0 : -1;
}
