// Format-driven encoding: ber_printf and ber_printfV.
#include <cstdio>
#include <cstring>

#include "directory/protocol/ber/ber_internal.h"

namespace {

// Walks the format letter by letter and takes the arguments in step, so their number and types
// must match exactly. Returns -1 at the first failure, otherwise the result of the last letter, or
// 0 for an empty format. What was encoded before a failure stays in the element.
int Print(BerElement* ber, const char* fmt, va_list ap, bool report_unknown) {
    if (ber == nullptr || fmt == nullptr) return -1;
    int rc = 0;
    for (const char* f = fmt; *f != '\0' && rc != -1; ++f) {
        ber_tag_t tag = ber->ber_tag;
        switch (*f) {
            case 'b':
                rc = ber_put_boolean(ber, va_arg(ap, int), tag);
                break;
            case 'B': {
                const char* bits = va_arg(ap, const char*);
                // Read as ber_len_t, so a caller holding another integer type has to cast it.
                ber_len_t count = va_arg(ap, ber_len_t);
                rc = ber_put_bitstring(ber, bits, count, tag);
                break;
            }
            case 'e':
                rc = ber_put_enum(ber, va_arg(ap, int), tag);
                break;
            case 'i':
                rc = ber_put_int(ber, va_arg(ap, int), tag);
                break;
            case 'n':
                rc = ber_put_null(ber, tag);
                break;
            case 'o': {
                const char* bytes = va_arg(ap, const char*);
                ber_len_t len = va_arg(ap, ber_len_t);
                rc = ber_put_ostring(ber, bytes, len, tag);
                break;
            }
            case 's':
                rc = ber_put_string(ber, va_arg(ap, const char*), tag);
                break;
            case 't':
                ber->ber_tag = va_arg(ap, ber_tag_t);
                ber->ber_usertag = 1;
                continue;  // the tag applies to the next element only
            case 'v': {
                char** strings = va_arg(ap, char**);
                // A null or empty list writes nothing and leaves rc as it was. All strings share
                // the tag taken before the loop.
                for (char** s = strings; s != nullptr && *s != nullptr && rc != -1; ++s) {
                    rc = ber_put_string(ber, *s, tag);
                }
                break;
            }
            case 'V': {
                berval** values = va_arg(ap, berval**);
                for (berval** v = values; v != nullptr && *v != nullptr && rc != -1; ++v) {
                    rc = ber_put_ostring(ber, (*v)->bv_val, (*v)->bv_len, tag);
                }
                break;
            }
            case '{':
                rc = ber_start_seq(ber, tag);
                break;
            case '[':
                rc = ber_start_set(ber, tag);
                break;
            // Either letter closes a sequence or a set; the pairing is not checked here.
            case '}':
            case ']':
                rc = ber_put_seq(ber);
                break;
            default:
                if (report_unknown) std::printf("unknown fmt %c\n", *f);
                rc = -1;
                break;
        }
        // Drops a tag set by 't' once it has been used. In "t{i" with 0x63 the '{' gets 0x63 and
        // the 'i' gets its default tag; the "continue" above skips this reset for the 't' itself.
        ber->ber_tag = LBER_DEFAULT;
        ber->ber_usertag = 0;
    }
    return rc;
}

}  // namespace

extern "C" {

int ber_printf(BerElement* ber, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int rc = Print(ber, fmt, ap, true);
    va_end(ap);
    return rc;
}

// Works on a copy, so the caller's ap is not advanced and still needs its own va_end. Unlike
// ber_printf, an unknown letter fails without printing.
int ber_printfV(BerElement* ber, const char* fmt, va_list ap) {
    va_list copy;
    va_copy(copy, ap);
    int rc = Print(ber, fmt, copy, false);
    va_end(copy);
    return rc;
}

}  // extern "C"
