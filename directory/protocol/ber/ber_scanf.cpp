// Format-driven decoding: ber_scanf and ber_scanfV.
#include <cstring>

#include "directory/protocol/ber/ber_internal.h"

using namespace qx::ber::internal;

namespace {

// Most attributes carry one to three values: room for them and the NULL at once.
constexpr std::size_t kFirstArrayEntries = 4;

// A NULL-terminated array of T* being filled member by member; the array is
// always terminated, so a caller can free what was decoded before a failure.
template <typename T>
class ArrayBuilder {
  public:
    // Clears the caller's pointer at once, so it is valid to inspect even if the header cannot be
    // read. "out" must not be null; ScanArray checks that first.
    explicit ArrayBuilder(T*** out) : out_(out) { *out_ = nullptr; }
    void Append(T* item) {
        // The extra 1 keeps room for the terminator. Four entries hold three items; the fourth
        // Append sees 3 + 1 >= 4 and grows the array to eight.
        if (count_ + 1 >= capacity_) {
            capacity_ = capacity_ == 0 ? kFirstArrayEntries : capacity_ * 2;
            *out_ = static_cast<T**>(Realloc(*out_, capacity_ * sizeof(T*)));
        }
        (*out_)[count_++] = item;
        (*out_)[count_] = nullptr;
    }

  private:
    // The caller's own pointer is updated directly, so it follows the array when Realloc moves it.
    T*** out_;
    std::size_t count_ = 0;
    std::size_t capacity_ = 0;
};

// Reads a SEQUENCE OF / SET OF OCTET STRING header and its members with
// "decode". An empty one leaves *out none and succeeds with its own tag.
template <typename T, typename Decode>
ber_tag_t ScanArray(BerElement* ber, T*** out, Decode decode) {
    // On success the result is the tag of the last member, or that of the sequence itself when it
    // has no members.
    if (out == nullptr) return LBER_ERROR;
    ArrayBuilder<T> array(out);
    ber_len_t len = 0;
    ber_tag_t tag = ber_skip_tag(ber, &len);
    if (tag == LBER_ERROR) return LBER_ERROR;
    char* last = ber->ber_ptr + len;
    while (ber->ber_ptr < last) {
        T* item = nullptr;
        tag = decode(ber, &item);
        // The members appended so far stay in *out, and the caller has to free them even though
        // the scan failed.
        if (tag == LBER_ERROR) return LBER_ERROR;
        array.Append(item);
    }
    return tag;
}

// Counterpart of Print in ber_printf.cpp. The result is that of the last letter that set one, so
// LBER_ERROR is the only value that signals failure; an empty format returns 0. Values stored by
// earlier letters are not undone when a later one fails, so a caller must release any strings it
// already received.
ber_tag_t Scan(BerElement* ber, const char* fmt, va_list ap, bool trace_unknown) {
    if (ber == nullptr || fmt == nullptr) return LBER_ERROR;
    ber_tag_t rc = 0;
    ber_len_t len = 0;
    for (const char* f = fmt; *f != '\0' && rc != LBER_ERROR; ++f) {
        switch (*f) {
            case 'a':
                rc = ber_get_stringa(ber, va_arg(ap, char**));
                break;
            case 'b':
                rc = ber_get_boolean(ber, va_arg(ap, ber_int_t*));
                break;
            case 'B': {
                char** bits = va_arg(ap, char**);
                ber_len_t* count = va_arg(ap, ber_len_t*);
                rc = ber_get_bitstringa(ber, bits, count);
                break;
            }
            case 'e':
            case 'i':
                rc = ber_get_int(ber, va_arg(ap, ber_int_t*));
                break;
            case 'l': {
                ber_len_t* out = va_arg(ap, ber_len_t*);
                // Peeking leaves the read position alone, so the next letter decodes this same
                // element. A null argument is allowed, and the length then goes to the local.
                rc = ber_peek_tag(ber, out != nullptr ? out : &len);
                break;
            }
            case 'n':
                rc = ber_get_null(ber);
                break;
            case 'o': {
                berval* bv = va_arg(ap, berval*);
                if (bv == nullptr) {
                    rc = LBER_ERROR;
                    break;
                }
                // Cleared before decoding, so old contents of the caller's berval are not mistaken
                // for a decoded string.
                bv->bv_val = nullptr;
                bv->bv_len = 0;
                rc = GetStringCopy(ber, &bv->bv_val, &bv->bv_len);
                break;
            }
            case 'O':
                rc = ber_get_stringal(ber, va_arg(ap, berval**));
                break;
            case 's': {
                char* buf = va_arg(ap, char*);
                ber_len_t* size = va_arg(ap, ber_len_t*);
                rc = ber_get_stringb(ber, buf, size);
                break;
            }
            case 't': {
                ber_tag_t* out = va_arg(ap, ber_tag_t*);
                rc = ber_peek_tag(ber, &len);
                // Stored on failure as well, so *out may be LBER_ERROR. 't' only looks at the tag,
                // while 'T' also moves past the header, leaving the position at the contents.
                if (out != nullptr) *out = rc;
                break;
            }
            case 'T': {
                ber_tag_t* out = va_arg(ap, ber_tag_t*);
                rc = ber_skip_tag(ber, &len);
                if (out != nullptr) *out = rc;
                break;
            }
            case 'v':
                rc = ScanArray<char>(ber, va_arg(ap, char***),
                                     [](BerElement* b, char** item) { return ber_get_stringa(b, item); });
                break;
            case 'V':
                rc = ScanArray<berval>(ber, va_arg(ap, berval***), [](BerElement* b, berval** item) {
                    return ber_get_stringal(b, item);
                });
                break;
            case 'x':
                // Skips a whole element. For 04 03 61 62 63 the header takes two octets and sets
                // len to 3, and the addition then passes the contents.
                rc = ber_skip_tag(ber, &len);
                if (rc != LBER_ERROR) ber->ber_ptr += len;  // inside the data: checked by ber_skip_tag
                break;
            // In "{v" the brace does nothing and 'v' consumes the header; in "{i" the brace
            // consumes it. Looking at f[1] is fine at the end of the format, where it is the
            // terminating zero.
            case '{':
            case '[':
                // "v" and "V" read the header of their SEQUENCE OF / SET OF themselves.
                if (f[1] != 'v' && f[1] != 'V') rc = ber_skip_tag(ber, &len);
                break;
            // Closing letters do not move the position or change rc. Members left unread are not
            // skipped here; the next letter continues right after the last decoded element.
            case '}':
            case ']':
                break;
            default:
                if (trace_unknown) Trace(kTraceFailure, "unknown fmt %c\n", *f);
                rc = LBER_ERROR;
                break;
        }
    }
    return rc;
}

}  // namespace

extern "C" {

ber_tag_t ber_scanf(BerElement* ber, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    ber_tag_t rc = Scan(ber, fmt, ap, true);
    va_end(ap);
    return rc;
}

// Scans a copy, so the caller's ap stays where it was. An unknown letter returns LBER_ERROR
// without the trace line that ber_scanf writes.
ber_tag_t ber_scanfV(BerElement* ber, const char* fmt, va_list ap) {
    va_list copy;
    va_copy(copy, ap);
    ber_tag_t rc = Scan(ber, fmt, copy, false);
    va_end(copy);
    return rc;
}

}  // extern "C"
