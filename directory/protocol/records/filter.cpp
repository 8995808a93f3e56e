/*
 * Turns a BER-encoded search filter into a tree of nodes and builds its printable text in the same
 * pass, then frees such trees. DecodeFilter peeks at the choice tag and decodes one node; for
 * and/or it goes through DecodeList, which calls DecodeFilter again for each member, and
 * substrings go to DecodeSubstrings. These functions share the read position in the BerElement, so
 * each must leave it just after what it consumed. Nodes are linked into the tree before their
 * result is checked, so after an error filter_destroy can still reach what was decoded.
 */
#include "directory/protocol/records/filter.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "directory/protocol/base/fe_alloc.h"
#include "directory/protocol/records/attr_syntax.h"
#include "directory/protocol/records/filter_text.h"
#include "platform/trace/qxldptrace.h"

namespace {

using qxfe::FilterText;

inline constexpr unsigned long kTraceFilter = 64;
inline constexpr unsigned long kTraceError = 65535;
inline constexpr std::size_t kMaxHexTraceOctets = 499;  // keeps one trace line of a value bounded

// Any version other than 30 gets the plain framing, in which the choice tag itself heads the
// contents. With 30 the contents sit in an element of their own inside the choice, so one more
// header has to be stepped over.
bool IsFraming30(int conn_version) {
    return conn_version == kProtocolVersion30;
}

// True while "ber" still holds "len" octets at its read position.
bool Holds(const BerElement* ber, ber_len_t len) {
    // The pointer order is tested first because a negative difference cast to size_t would become
    // huge and pass the length test.
    return ber->ber_ptr <= ber->ber_end && static_cast<std::size_t>(ber->ber_end - ber->ber_ptr) >= len;
}

// Steps into the element at the read position (its tag and length are read).
bool StepInside(BerElement* ber) {
    ber_len_t len = 0;
    // A header can announce more octets than were received: a length of 200 with 5 octets left
    // fails here, before anything reads the contents.
    return ber_skip_tag(ber, &len) != LBER_ERROR && Holds(ber, len);
}

// Reads the header of the SEQUENCE OF or SET OF at the read position. Returns
// the tag of its first member, or LBER_DEFAULT for an empty one. OUT: *last =
// where its contents end, *malformed = true when the header does not decode
// (a header that cannot be read is not an empty list).
ber_tag_t FirstMember(BerElement* ber, char** last, bool* malformed) {
    ber_len_t len = 0;
    *malformed = false;
    *last = nullptr;
    // Peeking leaves the read position at the header, which ber_first_element must still consume.
    // The length is kept to tell an empty list from a broken one.
    const ber_tag_t header = ber_peek_tag(ber, &len);
    if (header == LBER_ERROR) {
        *malformed = true;
        return LBER_DEFAULT;
    }
    ber_len_t member_len = 0;
    const ber_tag_t tag = ber_first_element(ber, &member_len, last);
    // LBER_DEFAULT alone is ambiguous. The list is accepted as empty only if its header said
    // length 0, an end was set, and the read position is exactly at that end.
    if (tag == LBER_DEFAULT && (len != 0 || *last == nullptr || ber->ber_ptr != *last)) *malformed = true;
    return tag;
}

// Returns the tag of the member after the one just decoded, or LBER_DEFAULT at
// the end. A member that ran past the end of its list makes the list malformed.
ber_tag_t NextMember(BerElement* ber, char* last, bool* malformed) {
    // A member's own length is not checked against the list while it is decoded. If the list ends
    // at offset 10 and the member finished at 12, it took octets belonging to whatever follows the
    // list.
    if (ber->ber_ptr > last) {
        *malformed = true;
        return LBER_DEFAULT;
    }
    ber_len_t len = 0;
    const ber_tag_t tag = ber_next_element(ber, &len, last);
    // Octets left before the end that do not read as a member are not the end.
    if (tag == LBER_DEFAULT && ber->ber_ptr < last) *malformed = true;
    return tag;
}

void TraceValueHex(const char* label, const char* type, const char* value, int syntax) {
    // The mask is tested before any conversion, so a value costs nothing here unless filter
    // tracing is on.
    if ((QXldpTrace_GetMask() & kTraceFilter) == 0) return;
    static const char kHex[] = "0123456789ABCDEF";
    // Two digits per octet plus the terminator: 2 * 499 + 1 = 999 characters. Longer values are
    // cut in the trace only; the value itself is not changed.
    char hex[2 * kMaxHexTraceOctets + 1];
    std::size_t n = 0;
    for (const char* p = value; *p != '\0' && n < kMaxHexTraceOctets; ++p, ++n) {
        // Where char is signed, an octet such as 0xC4 would be negative and index before kHex. As
        // unsigned it gives 12 and 4, printed as "C4".
        const auto octet = static_cast<unsigned char>(*p);
        hex[2 * n] = kHex[octet >> 4];
        hex[2 * n + 1] = kHex[octet & 0x0F];
    }
    hex[2 * n] = '\0';
    tracer(kTraceFilter, 0, "%s |%s|=|%s| syntax=%d", label, type, hex, syntax);
}

// Appends "value" to the NULL-terminated array *any holding *count texts with
// room for *capacity entries (the NULL end included).
void AddAny(char*** any, std::size_t* count, std::size_t* capacity, char* value) {
    // Two slots must be free, one for the new text and one for the NULL end. Starting from
    // nothing, capacity becomes 4, which holds three texts; the fourth finds 3 + 2 > 4 and doubles
    // it to 8.
    if (*count + 2 > *capacity) {
        *capacity = *capacity == 0 ? 4 : *capacity * 2;
        *any = static_cast<char**>(fe_realloc(*any, *capacity * sizeof(char*)));
    }
    (*any)[(*count)++] = value;
    (*any)[*count] = nullptr;
}

// Declared ahead because DecodeFilter and DecodeList call each other.
int DecodeFilter(int conn_version, BerElement* ber, SdFilter** filt, char** fstr, int depth);

int DecodeList(int conn_version, BerElement* ber, SdFilter** first, char** fstr, int depth) {
    tracer(kTraceFilter, 0, "begin get_filter_list\n");
    *first = nullptr;
    FilterText text;
    int rc = kFilterOk;
    // In the 3.0 framing the and/or tag wraps the list, so it is stepped over and FirstMember
    // reads the inner header. Otherwise the and/or tag is itself the list header and must be left
    // for FirstMember.
    if (IsFraming30(conn_version) && !StepInside(ber)) rc = kFilterProtocolError;

    // Points at the slot the next member goes into: first the caller's pointer, then the next
    // field of the latest member. This keeps wire order without searching for the tail.
    SdFilter** link = first;
    char* last = nullptr;
    bool malformed = false;
    // A failed step inside starts the loop with LBER_DEFAULT, so no member is read. An empty list
    // also skips the body, but leaves the result at kFilterOk.
    for (ber_tag_t tag = rc == kFilterOk ? FirstMember(ber, &last, &malformed) : LBER_DEFAULT;
         tag != LBER_DEFAULT; tag = NextMember(ber, last, &malformed)) {
        SdFilter* member = nullptr;
        char* member_text = nullptr;
        rc = DecodeFilter(conn_version, ber, &member, &member_text, depth + 1);
        *link = member;
        // A member refused for its depth comes back as null, so there is no next field to move on
        // to.
        if (member != nullptr) link = &member->next;
        text.Append(member_text);
        std::free(member_text);
        if (rc != kFilterOk) break;
    }
    // An error from a member takes precedence: kFilterInvalidSyntax from a nested substring is
    // passed up unchanged.
    if (rc == kFilterOk && malformed) rc = kFilterProtocolError;
    *fstr = text.Release();
    if (rc == kFilterOk) tracer(kTraceFilter, 0, "end get_filter_list\n");
    return rc;
}

int DecodeSubstrings(int conn_version, BerElement* ber, SdFilter* f, char** fstr) {
    tracer(kTraceFilter, 0, "begin get_substring_filter\n");
    FilterText text;
    SdSubstringFilter& sub = f->sub;
    // Every early return hands over the text built so far, so *fstr is set on failure too. Pieces
    // already stored in "f" stay there for filter_destroy.
    auto fail = [&](int rc) {
        *fstr = text.Release();
        return rc;
    };

    if (IsFraming30(conn_version) && !StepInside(ber)) return fail(kFilterProtocolError);
    // Enters the sequence and reads the type, leaving the read position at the header of the
    // substring list, where FirstMember expects it.
    if (ber_scanf(ber, "{a", &sub.type) == LBER_ERROR) return fail(kFilterProtocolError);
    attr_type_lower(sub.type);
    const int syntax = attr_type_syntax(sub.type);
    text.Append("(");
    text.Append(sub.type);
    text.Append("=");

    std::size_t any_count = 0;
    std::size_t any_capacity = 0;
    char* last = nullptr;
    bool malformed = false;
    for (ber_tag_t tag = FirstMember(ber, &last, &malformed); tag != LBER_DEFAULT;
         tag = NextMember(ber, last, &malformed)) {
        char* value = nullptr;
        const ber_tag_t got =
            IsFraming30(conn_version) ? ber_scanf(ber, "{a}", &value) : ber_scanf(ber, "a", &value);
        if (got == LBER_ERROR) {
            ber_memfree(value);
            return fail(kFilterProtocolError);
        }
        // Tested before normalising and storing, and reported as kFilterInvalidSyntax rather than
        // as a malformed encoding. Until it is stored in "sub" the value belongs to this loop, so
        // each failing path frees it.
        if (value == nullptr || *value == '\0') {
            ber_memfree(value);
            return fail(kFilterInvalidSyntax);
        }
        TraceValueHex("in get_substring_filter", sub.type, value, syntax);
        value_normalize(value, syntax);
        TraceValueHex("in get_substring_filter after value_normalize", sub.type, value, syntax);

        switch (tag) {
            case kSubstringInitial:
            // 0x20 is the BER bit for a constructed element, so 0x80 and 0xA0 both mean the
            // initial piece.
            case kSubstringInitial | 0x20:
                tracer(kTraceFilter, 0, "  INITIAL\n");
                // At most one initial piece is allowed. Overwriting the pointer would also lose
                // the only reference to the first one.
                if (sub.initial != nullptr) {
                    ber_memfree(value);
                    return fail(kFilterProtocolError);
                }
                sub.initial = value;
                text.Append(value);
                break;
            case kSubstringAny:
            case kSubstringAny | 0x20:
                tracer(kTraceFilter, 0, "  ANY\n");
                AddAny(&sub.any, &any_count, &any_capacity, value);
                text.Append("*");
                text.Append(value);
                break;
            case kSubstringFinal:
            case kSubstringFinal | 0x20:
                tracer(kTraceFilter, 0, "  FINAL\n");
                if (sub.final != nullptr) {
                    ber_memfree(value);
                    return fail(kFilterProtocolError);
                }
                sub.final = value;
                text.Append("*");
                text.Append(value);
                break;
            default:
                tracer(kTraceFilter, 0, "  unknown type\n");
                ber_memfree(value);
                return fail(kFilterProtocolError);
        }
    }
    if (malformed) return fail(kFilterProtocolError);
    // Any and final pieces each put a "*" before themselves, so only a filter without a final
    // piece needs a closing one. Pieces A, B, C give "(cn=A*B*C)"; without the final C the text is
    // "(cn=A*B*)".
    if (sub.final == nullptr) text.Append("*");
    text.Append(")");
    *fstr = text.Release();
    tracer(kTraceFilter, 0, "end get_substring_filter\n");
    return kFilterOk;
}

// Appends the text of an assertion filter: "(" type op value ")".
void AppendAva(FilterText* text, const SdAva& ava, const char* op) {
    text->Append("(");
    text->Append(ava.type);
    text->Append(op);
    text->Append(ava.value.bv_val);
    text->Append(")");
}

int DecodeFilter(int conn_version, BerElement* ber, SdFilter** filt, char** fstr, int depth) {
    tracer(kTraceFilter, 0, "begin get_filter\n");
    FilterText text;
    *filt = nullptr;
    // Tested before the node is allocated, so *filt stays null. The outermost filter has depth 1:
    // 63 nested nots around a present filter put it at depth 64, which is accepted, and one more
    // not is refused. This bounds the recursion.
    if (depth > kMaxFilterDepth) {
        tracer(kTraceError, 0, "filter nested deeper than %d levels\n", kMaxFilterDepth);
        *fstr = text.Release();
        tracer(kTraceFilter, 0, "end get_filter %d\n", kFilterProtocolError);
        return kFilterProtocolError;
    }

    // The node must start zeroed: DecodeSubstrings takes a non-null initial or final as a
    // duplicate, and AddAny grows "any" from null.
    auto* f = static_cast<SdFilter*>(fe_calloc(1, sizeof(SdFilter)));
    f->next = nullptr;
    *filt = f;

    ber_len_t len = 0;
    // Only peeked, because the decoders below still need to read this header themselves.
    f->choice = ber_peek_tag(ber, &len);
    int rc = kFilterOk;
    if (IsFraming30(conn_version)) {
        // And, or, not and substrings are left out because their own decoding steps over the outer
        // header; doing it here as well would skip one level too many.
        switch (f->choice) {
            case kFilterPresent:
            case kFilterEquality:
            case kFilterGreaterOrEqual:
            case kFilterLessOrEqual:
            case kFilterPresent30:
            case kFilterApproximate:
                if (!StepInside(ber)) rc = kFilterProtocolError;
                // Folded into kFilterPresent so that the switch below, FreeNodeContents and users
                // of the tree meet a single present choice. Outside the 3.0 framing this tag is
                // not rewritten and ends as an unknown choice.
                if (f->choice == kFilterPresent30) f->choice = kFilterPresent;
                break;
            default:
                break;
        }
    }

    if (rc == kFilterOk) {
        switch (f->choice) {
            case kFilterPresent:
                tracer(kTraceFilter, 0, "PRESENT\n");
                if (ber_scanf(ber, "a", &f->present_type) == LBER_ERROR) {
                    rc = kFilterProtocolError;
                    break;
                }
                attr_type_lower(f->present_type);
                text.Append("(");
                text.Append(f->present_type);
                text.Append("=*)");
                break;

            case kFilterAnd:
            case kFilterOr: {
                const bool is_and = f->choice == kFilterAnd;
                tracer(kTraceFilter, 0, is_and ? "AND\n" : "OR\n");
                char* list_text = nullptr;
                rc = DecodeList(conn_version, ber, &f->first_child, &list_text, depth);
                // The list text holds the members only, so the operator is put around it here:
                // "(cn=A)(sn=B)" becomes "(&(cn=A)(sn=B))".
                if (rc == kFilterOk) {
                    text.Append(is_and ? "(&" : "(|");
                    text.Append(list_text);
                    text.Append(")");
                }
                std::free(list_text);
                break;
            }

            case kFilterNot: {
                tracer(kTraceFilter, 0, "NOT\n");
                // Not wraps exactly one filter in both framings, so this step does not depend on
                // the version.
                if (!StepInside(ber)) {
                    rc = kFilterProtocolError;
                    break;
                }
                char* child_text = nullptr;
                rc = DecodeFilter(conn_version, ber, &f->first_child, &child_text, depth + 1);
                if (rc == kFilterOk) {
                    text.Append("(!");
                    text.Append(child_text);
                    text.Append(")");
                }
                std::free(child_text);
                break;
            }

            case kFilterEquality:
                tracer(kTraceFilter, 0, "EQUALITY\n");
                rc = get_ava(ber, &f->ava);
                if (rc == kFilterOk) AppendAva(&text, f->ava, "=");
                break;
            case kFilterGreaterOrEqual:
                tracer(kTraceFilter, 0, "GE\n");
                rc = get_ava(ber, &f->ava);
                if (rc == kFilterOk) AppendAva(&text, f->ava, ">=");
                break;
            case kFilterLessOrEqual:
                tracer(kTraceFilter, 0, "LE\n");
                rc = get_ava(ber, &f->ava);
                if (rc == kFilterOk) AppendAva(&text, f->ava, "<=");
                break;
            case kFilterApproximate:
                tracer(kTraceFilter, 0, "APPROX\n");
                rc = get_ava(ber, &f->ava);
                if (rc == kFilterOk) AppendAva(&text, f->ava, "~=");
                break;

            case kFilterSubstrings: {
                tracer(kTraceFilter, 0, "SUBSTRINGS\n");
                char* sub_text = nullptr;
                rc = DecodeSubstrings(conn_version, ber, f, &sub_text);
                text.Append(sub_text);
                std::free(sub_text);
                break;
            }

            default:
                // An unreadable tag ends here too, as it matches no choice. The node stays in
                // *filt for the caller to free.
                tracer(kTraceError, 0, "unknown filter type %d\n", static_cast<int>(f->choice));
                rc = kFilterProtocolError;
                break;
        }
    }

    *fstr = text.Release();
    tracer(kTraceFilter, 0, "end get_filter %d\n", rc);
    return rc;
}

// Frees the node's own texts and values (not its children, not the node).
void FreeNodeContents(SdFilter* f) {
    // "choice" tells which union member is live, so it must not be changed once the node's
    // contents are filled in.
    switch (f->choice) {
        case kFilterPresent:
            ber_memfree(f->present_type);
            break;
        case kFilterAnd:
        case kFilterOr:
        case kFilterNot:
            break;
        case kFilterEquality:
        case kFilterGreaterOrEqual:
        case kFilterLessOrEqual:
        case kFilterApproximate:
            ava_free(&f->ava, 0);
            break;
        case kFilterSubstrings:
            ber_memfree(f->sub.type);
            ber_memfree(f->sub.initial);
            if (f->sub.any != nullptr) {
                for (char** p = f->sub.any; *p != nullptr; ++p) ber_memfree(*p);
                std::free(f->sub.any);
            }
            ber_memfree(f->sub.final);
            break;
        default:
            tracer(kTraceError, 0, "unknown filter type %d\n", static_cast<int>(f->choice));
            break;
    }
}

}  // namespace

int get_filter(int conn_version, BerElement* ber, SdFilter** filt, char** fstr) {
    // The outermost filter counts as depth 1.
    return DecodeFilter(conn_version, ber, filt, fstr, 1);
}

int get_filter_list(int conn_version, BerElement* ber, SdFilter** first, char** fstr) {
    // The list stands for an and/or node at depth 1, so its members start at depth 2, just as they
    // do under get_filter.
    return DecodeList(conn_version, ber, first, fstr, 1);
}

int get_substring_filter(int conn_version, BerElement* ber, SdFilter* f, char** fstr) {
    // "f" must arrive with its "sub" fields zeroed, and with choice set to kFilterSubstrings if
    // filter_destroy is to free the pieces.
    return DecodeSubstrings(conn_version, ber, f, fstr);
}

void filter_destroy(SdFilter* f) {
    // Walks the tree with a work list threaded through the next links instead
    // of recursion, so a tree of any depth is freed without deep stacks.
    SdFilter* pending = f;
    // Since the link is cut and the node then freed, a caller freeing a list must read next before
    // calling this.
    if (pending != nullptr) pending->next = nullptr;  // a member's siblings are not ours to free
    while (pending != nullptr) {
        SdFilter* node = pending;
        // Read before the node is freed below.
        pending = node->next;
        const bool has_children =
            node->choice == kFilterAnd || node->choice == kFilterOr || node->choice == kFilterNot;
        if (has_children && node->first_child != nullptr) {
            // Puts the children in front of the remaining work by hanging it on the last child.
            // With X pending, a node with children A and B leaves A, B, X. Each child list is
            // walked once, and no memory is allocated.
            SdFilter* tail = node->first_child;
            while (tail->next != nullptr) tail = tail->next;
            tail->next = pending;
            pending = node->first_child;
        }
        FreeNodeContents(node);
        std::free(node);
    }
}
