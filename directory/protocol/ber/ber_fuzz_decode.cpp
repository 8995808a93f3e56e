// Request-shaped decoding of fuzz input; see ber_fuzz_decode.h.
#include "directory/protocol/ber/ber_fuzz_decode.h"

#include <cstring>
#include <initializer_list>

#include "directory/protocol/ber/ber_internal.h"

namespace qx::ber::fuzz {
namespace {

// Runs arbitrary octets through the BER decoder as if they were LDAP messages, keeps none of the
// values and frees what the scans allocated. DecodeElement steps into the outer element and calls
// DecodeMessageBody, which reads the message id and runs DecodeOperation up to twice, once per
// framing; each of those passes ends in DecodeControls. They all share one BerElement and advance
// its ber_ptr, so code that needs another pass saves the pointer and puts it back. Result pointers
// start null, so cleanup is the same after a failed scan as after a complete one.
constexpr int kMaxFilterDepth = 32;  // the filter decoder's own bound is lower

void FreeStrings(char** v) {
    if (v == nullptr) return;
    for (char** s = v; *s != nullptr; ++s) ber_memfree(*s);
    ber_memfree(v);
}

// Null entries are passed on as they are, so callers rely on ber_memfree accepting null.
void FreeAll(std::initializer_list<void*> blocks) {
    for (void* p : blocks) ber_memfree(p);
}

// An add request and a search entry: a DN, then attributes read with
// "attribute_format" (type and value set), until one fails.
void DecodeEntryShape(BerElement* ber, const char* attribute_format) {
    ber_len_t len = 0;
    char* last = nullptr;
    char* dn = nullptr;
    if (ber_scanf(ber, "{a", &dn) != LBER_ERROR) {
        for (ber_tag_t t = ber_first_element(ber, &len, &last); t != LBER_DEFAULT;
             t = ber_next_element(ber, &len, last)) {
            char* type = nullptr;
            berval** vals = nullptr;
            ber_tag_t rc = ber_scanf(ber, attribute_format, &type, &vals);
            // Freed before rc is checked, because a scan that fails in the value set may already
            // have stored the type.
            ber_memfree(type);
            ber_bvecfree(vals);
            if (rc == LBER_ERROR) break;
        }
    }
    ber_memfree(dn);
}

void DecodeFilter(BerElement* ber, int depth) {
    // The outermost filter has depth 0, so depth 32 is still decoded and a call at 33 returns with
    // ber_ptr unmoved.
    if (depth > kMaxFilterDepth) return;
    ber_len_t len = 0;
    char* last = nullptr;
    ber_tag_t tag = ber_peek_tag(ber, &len);
    switch (tag) {
        case 0xA0:  // and
        case 0xA1:  // or
            for (ber_tag_t t = ber_first_element(ber, &len, &last); t != LBER_DEFAULT;
                 t = ber_next_element(ber, &len, last)) {
                char* before = ber->ber_ptr;
                DecodeFilter(ber, depth + 1);
                // A nested call that consumed nothing, as at the depth limit, would make the loop
                // meet the same element again. Skipping it with "x" guarantees progress, and if
                // even that fails the walk ends.
                if (ber->ber_ptr == before && ber_scanf(ber, "x") == LBER_ERROR) return;
            }
            break;
        case 0xA2:  // not
            // Skips just the tag and length, which leaves ber_ptr on the inner filter.
            if (ber_skip_tag(ber, &len) != LBER_ERROR) DecodeFilter(ber, depth + 1);
            break;
        case 0xA4: {  // substrings
            char* type = nullptr;
            if (ber_scanf(ber, "{a", &type) != LBER_ERROR) {
                // The pieces are read alike whatever their tag, so initial, middle and final
                // substrings are not told apart.
                for (ber_tag_t t = ber_first_element(ber, &len, &last); t != LBER_DEFAULT;
                     t = ber_next_element(ber, &len, last)) {
                    char* s = nullptr;
                    ber_tag_t rc = ber_scanf(ber, "a", &s);
                    ber_memfree(s);
                    if (rc == LBER_ERROR) break;
                }
            }
            ber_memfree(type);
            break;
        }
        case 0x87: {  // present
            char* type = nullptr;
            ber_scanf(ber, "a", &type);
            ber_memfree(type);
            break;
        }
        default: {  // equality, ordering, approximate: an assertion
            char* type = nullptr;
            berval value{0, nullptr};
            // Any tag not listed above lands here, including what the peek returns when no element
            // is left. If the assertion does not parse, "x" tries to step over an element so that
            // an enclosing and/or loop can go on.
            if (ber_scanf(ber, "{ao}", &type, &value) == LBER_ERROR) ber_scanf(ber, "x");
            FreeAll({type, value.bv_val});
            break;
        }
    }
}

void DecodeControls(BerElement* ber) {
    ber_len_t len = 0;
    char* last = nullptr;
    // Controls are found only if the operation's decoding left ber_ptr directly behind the
    // operation.
    if (ber_peek_tag(ber, &len) != 0xA0) return;
    for (ber_tag_t t = ber_first_element(ber, &len, &last); t != LBER_DEFAULT;
         t = ber_next_element(ber, &len, last)) {
        char* oid = nullptr;
        ber_int_t crit = 0;
        berval value{0, nullptr};
        ber_tag_t rc = ber_scanf(ber, "{a", &oid);
        // Criticality and value are both optional, so each is peeked at before it is read. An
        // absent one leaves rc from the previous scan and is not taken for a failure.
        if (rc != LBER_ERROR && ber_peek_tag(ber, &len) == LBER_BOOLEAN) rc = ber_scanf(ber, "b", &crit);
        if (rc != LBER_ERROR && ber_peek_tag(ber, &len) == LBER_OCTETSTRING) rc = ber_scanf(ber, "o", &value);
        FreeAll({oid, value.bv_val});
        if (rc == LBER_ERROR) break;
        ber_scanf(ber, "}");
    }
}

void DecodeOperation(BerElement* ber, ber_tag_t op) {
    ber_len_t len = 0;
    char* last = nullptr;
    switch (op) {
        case 0x60: {  // bind, in either framing
            // The look ahead happens on a duplicate, so ber itself does not move. Freeing the
            // probe with 0 leaves the buffer, which ber still uses, alone.
            BerElement* probe = ber_dup(ber);
            ber_skip_tag(probe, &len);
            // Directly inside the bind tag, the plain framing has the version integer, while the
            // other has one more sequence around the fields. That extra sequence selects the
            // format with doubled braces.
            bool framing30 = ber_peek_tag(probe, &len) == LBER_SEQUENCE;
            ber_free(probe, 0);
            ber_int_t version = 0;
            char* dn = nullptr;
            ber_tag_t method = 0;
            berval cred{0, nullptr};
            if (framing30) {
                ber_scanf(ber, "{{iaTo}}", &version, &dn, &method, &cred);
            } else {
                ber_scanf(ber, "{iato}", &version, &dn, &method, &cred);
            }
            FreeAll({dn, cred.bv_val});
            break;
        }
        case 0x63: {  // search
            char* base = nullptr;
            ber_int_t scope, deref, size, time, types;
            // The sequence stays open after the sixth field, which puts ber_ptr on the filter; the
            // "{v}}" scan below reads the attribute list and then closes it.
            if (ber_scanf(ber, "{aiiiib", &base, &scope, &deref, &size, &time, &types) != LBER_ERROR) {
                DecodeFilter(ber, 0);
                char** attrs = nullptr;
                ber_scanf(ber, "{v}}", &attrs);
                FreeStrings(attrs);
            }
            ber_memfree(base);
            break;
        }
        case 0x66: {  // modify
            char* dn = nullptr;
            if (ber_scanf(ber, "{a", &dn) != LBER_ERROR) {
                for (ber_tag_t t = ber_first_element(ber, &len, &last); t != LBER_DEFAULT;
                     t = ber_next_element(ber, &len, last)) {
                    ber_int_t mod_op = 0;
                    char* type = nullptr;
                    berval** vals = nullptr;
                    ber_tag_t rc = ber_scanf(ber, "{i{a[V]}}", &mod_op, &type, &vals);
                    ber_memfree(type);
                    ber_bvecfree(vals);
                    if (rc == LBER_ERROR) break;
                }
            }
            ber_memfree(dn);
            break;
        }
        case 0x68: {  // add
            // Differs from a search result entry only in the brackets around the values: "{V}"
            // here, "[V]" there.
            DecodeEntryShape(ber, "{a{V}}");
            break;
        }
        case 0x6E: {  // compare
            char *dn = nullptr, *type = nullptr;
            berval value{0, nullptr};
            ber_scanf(ber, "{a{ao}}", &dn, &type, &value);
            FreeAll({dn, type, value.bv_val});
            break;
        }
        case 0x4A: {  // delete
            char* dn = nullptr;
            // The DN is the content of the operation's own element, so there is no sequence to
            // open first.
            ber_scanf(ber, "a", &dn);
            ber_memfree(dn);
            break;
        }
        case 0x6C: {  // modify RDN
            char *dn = nullptr, *rdn = nullptr;
            ber_int_t del = 0;
            ber_scanf(ber, "{aab}", &dn, &rdn, &del);
            FreeAll({dn, rdn});
            break;
        }
        case 0x50: {  // abandon
            ber_int_t id = 0;
            ber_scanf(ber, "i", &id);
            break;
        }
        case 0x61:
        case 0x65:
        case 0x67:
        case 0x69:
        case 0x6B:
        case 0x6D:
        case 0x6F: {  // results, as the client classes read them
            ber_int_t code = 0;
            char *matched = nullptr, *text = nullptr;
            // Stops after the three common fields; whatever follows the text is where
            // DecodeControls starts looking.
            ber_scanf(ber, "{eaa", &code, &matched, &text);
            FreeAll({matched, text});
            break;
        }
        case 0x64: {  // search result entry
            DecodeEntryShape(ber, "{a[V]}");
            break;
        }
        default:
            // Steps over an unknown operation as one element, so that controls behind it can still
            // be reached.
            ber_scanf(ber, "x");
            break;
    }
    DecodeControls(ber);
}

}  // namespace

void QuietTraces() {
    internal::SetTraceSinkForTest([](unsigned long, const char*) {});
}

// ber_ptr is put back to the start only after the decoding passes. The early returns leave it
// where reading stopped, and DecodeElement resets it itself.
void DecodeMessageBody(BerElement* ber) {
    char* start = ber->ber_ptr;
    ber_int_t id = 0;
    ber_len_t len = 0;
    if (ber_get_int(ber, &id) != LBER_INTEGER) return;
    ber_tag_t op = ber_peek_tag(ber, &len);
    if (op == LBER_ERROR) return;
    char* after_id = ber->ber_ptr;
    DecodeOperation(ber, op);
    // Once more in the 3.0 framing: the worker steps into the operation's tag.
    ber->ber_ptr = after_id;
    // For a search in the plain framing, this pass meets the base's tag 0x04 instead of an
    // operation and takes the default case.
    if (ber_skip_tag(ber, &len) != LBER_ERROR) DecodeOperation(ber, ber_peek_tag(ber, &len));
    ber->ber_ptr = start;
    ber_dump(ber, 1);
}

void DecodeElement(BerElement* ber) {
    char* start = ber->ber_ptr;
    ber_len_t len = 0;
    if (ber_skip_tag(ber, &len) != LBER_ERROR) DecodeMessageBody(ber);

    // Single letters over the same octets.
    struct Letter {
        char fmt[3];
    };
    static const Letter kLetters[] = {{"a"}, {"b"}, {"B"}, {"e"}, {"l"}, {"n"}, {"o"},  {"O"},
                                      {"s"}, {"t"}, {"T"}, {"v"}, {"V"}, {"x"}, {"{v"}, {"[V"}};
    for (const auto& l : kLetters) {
        // The previous scan moved ber_ptr, so each letter starts again from the same octets.
        ber->ber_ptr = start;
        char* text = nullptr;
        ber_int_t num = 0;
        berval bv{0, nullptr};
        berval* pbv = nullptr;
        char** strings = nullptr;
        berval** values = nullptr;
        ber_tag_t tag = 0;
        char buf[16];
        // Set anew for each letter: "s" takes it as the capacity of buf, 16, and returns the
        // length in it, while "B" and "l" only store a result.
        ber_len_t size = sizeof buf;
        // Switches on the letter behind an opening bracket, so "{v" runs as 'v' and "[V" as 'V'.
        // ber_scanf is variadic and cannot check its arguments, so each case must pass the pointer
        // type its letter expects; a new table entry without a case is not scanned.
        switch (l.fmt[0] == '{' || l.fmt[0] == '[' ? l.fmt[1] : l.fmt[0]) {
            case 'a':
                ber_scanf(ber, l.fmt, &text);
                break;
            case 'b':
            case 'e':
                ber_scanf(ber, l.fmt, &num);
                break;
            case 'B':
                ber_scanf(ber, l.fmt, &text, &size);
                break;
            case 'l':
                ber_scanf(ber, l.fmt, &size);
                break;
            case 'n':
            case 'x':
                ber_scanf(ber, l.fmt);
                break;
            case 'o':
                ber_scanf(ber, l.fmt, &bv);
                break;
            case 'O':
                ber_scanf(ber, l.fmt, &pbv);
                break;
            case 's':
                ber_scanf(ber, l.fmt, buf, &size);
                break;
            case 't':
            case 'T':
                ber_scanf(ber, l.fmt, &tag);
                break;
            case 'v':
                ber_scanf(ber, l.fmt, &strings);
                break;
            case 'V':
                ber_scanf(ber, l.fmt, &values);
                break;
        }
        // Cleanup is the same for every letter, since results it did not fill are still null. For
        // "o" the berval is on the stack and only its data is freed; for "O" ber_bvfree releases
        // the struct as well.
        ber_memfree(text);
        ber_memfree(bv.bv_val);
        ber_bvfree(pbv);
        FreeStrings(strings);
        ber_bvecfree(values);
    }
    ber->ber_ptr = start;
}

}  // namespace qx::ber::fuzz
