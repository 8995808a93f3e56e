/*
 * Rewrites a distinguished name in place with a single-pass state machine. The states follow one
 * component from type through "=" to a plain or quoted value, and a separator starts the next
 * component. The text gets shorter where white space is skipped or a backslash is overwritten. A
 * misplaced character is counted but still copied, so malformed text is carried through rather
 * than cut off.
 */
#include "directory/protocol/records/dn.h"

#include <cstring>

namespace {

enum class DnState {
    kBeforeType,
    kInType,
    kBeforeEquals,
    kBeforeValue,
    kInValue,
    kInQuotedValue,
    kAfterQuotedValue,
};

bool IsDnSpace(char c) {
    return c == ' ' || c == '\n';
}
bool IsSeparator(char c) {
    return c == ',' || c == ';' || c == '+';
}
// strchr also finds the terminator of "set", so NUL has to be ruled out first.
bool IsOneOf(char c, const char* set) {
    return c != '\0' && std::strchr(set, c) != nullptr;
}

}  // namespace

int dn_normalize(char* dn) {
    if (dn == nullptr) return 0;
    // The output never gets ahead of the input: every state writes at most the
    // one character it reads, so "out" trails "in" within the same buffer.
    char* out = dn;
    int out_of_place = 0;
    bool escaped = false;  // the previous input character was a backslash
    DnState state = DnState::kBeforeType;

    for (const char* in = dn; *in != '\0'; ++in) {
        const char c = *in;
        switch (state) {
            case DnState::kBeforeType:
                if (IsDnSpace(c)) break;
                if (IsOneOf(c, "=,;+\\\"")) ++out_of_place;
                *out++ = c;
                state = DnState::kInType;
                break;

            case DnState::kInType:
                if (c == '=') {
                    *out++ = c;
                    state = DnState::kBeforeValue;
                } else if (IsDnSpace(c)) {
                    state = DnState::kBeforeEquals;
                } else {
                    if (IsOneOf(c, ",;+\\\"")) ++out_of_place;
                    *out++ = c;
                }
                break;

            case DnState::kBeforeEquals:
                if (c == '=') {
                    *out++ = c;
                    state = DnState::kBeforeValue;
                } else if (!IsDnSpace(c)) {
                    // The state does not change, so each stray character counts: "cn x=y" becomes
                    // "cnx=y" with count 1.
                    ++out_of_place;
                    *out++ = c;
                }
                break;

            case DnState::kBeforeValue:
                if (c == '"') {
                    *out++ = c;
                    state = DnState::kInQuotedValue;
                } else if (!IsDnSpace(c)) {
                    // A separator here is counted and opens the value: in "cn=,o=x" everything
                    // after the first "=" is value text.
                    if (IsOneOf(c, "=,;+")) ++out_of_place;
                    *out++ = c;
                    state = DnState::kInValue;
                }
                break;

            // White space is copied as it comes, because only a later separator shows that it was
            // trailing; the separator then trims it off the output. Without one, as in "cn=a  ",
            // it stays.
            case DnState::kInValue:
                if (escaped) {
                    if (IsOneOf(c, "\\\",;+")) {
                        *out++ = c;
                    } else {
                        // An escape that needs none: the character takes the
                        // place of the backslash written just before it.
                        out[-1] = c;
                    }
                } else if (IsSeparator(c)) {
                    while (out > dn && IsDnSpace(out[-1])) --out;
                    *out++ = (c == '+') ? '+' : ',';
                    state = DnState::kBeforeType;
                } else {
                    if (c == '"') ++out_of_place;
                    *out++ = c;
                }
                break;

            case DnState::kInQuotedValue:
                if (escaped) {
                    // Inside quotes a separator needs no escape, so only an escaped backslash or
                    // quote keeps its backslash.
                    if (c == '\\' || c == '"') {
                        *out++ = c;
                    } else {
                        out[-1] = c;
                    }
                } else {
                    *out++ = c;
                    if (c == '"') state = DnState::kAfterQuotedValue;
                }
                break;

            case DnState::kAfterQuotedValue:
                // The separator is copied as it stands, so ";" after a quoted value is not turned
                // into ",".
                if (IsSeparator(c)) {
                    *out++ = c;
                    state = DnState::kBeforeType;
                } else if (!IsDnSpace(c)) {
                    ++out_of_place;
                    *out++ = c;
                }
                break;
        }
        // Updated in every state, so a backslash that opens a value also covers the next
        // character: the comma in "cn=\,a" stays in the value.
        escaped = (c == '\\');
    }
    *out = '\0';
    return out_of_place;
}

// Drops the count, so a caller that must notice a malformed DN needs dn_normalize itself.
char* dn_normalized(char* dn) {
    dn_normalize(dn);
    return dn;
}
