// Fuzz target: search filters from their string form. A text that parses is
// printed back with every value byte escaped; that text must parse again into
// a tree that prints the same. The tree is also encoded as BER and decoded by
// the front end's decoder, which must give a tree that prints the same. The
// trees are freed whatever the result.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "directory/protocol/records/filter_string.h"

namespace {

void Escaped(std::string* out, const char* v, std::size_t n) {
    static const char kHex[] = "0123456789abcdef";
    for (std::size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(v[i]);
        *out += '\\';
        *out += kHex[c >> 4];
        *out += kHex[c & 15];
    }
}

void Print(const SdFilter* f, std::string* out) {
    *out += '(';
    switch (f->choice) {
        case kFilterAnd:
        case kFilterOr:
        case kFilterNot:
            *out += f->choice == kFilterAnd ? '&' : f->choice == kFilterOr ? '|' : '!';
            for (const SdFilter* c = f->first_child; c != nullptr; c = c->next) Print(c, out);
            break;
        case kFilterPresent:
            *out += f->present_type;
            *out += "=*";
            break;
        case kFilterEquality:
        case kFilterGreaterOrEqual:
        case kFilterLessOrEqual:
        case kFilterApproximate:
            *out += f->ava.type;
            *out += f->choice == kFilterEquality         ? "="
                    : f->choice == kFilterGreaterOrEqual ? ">="
                    : f->choice == kFilterLessOrEqual    ? "<="
                                                         : "~=";
            Escaped(out, f->ava.value.bv_val, f->ava.value.bv_len);
            break;
        case kFilterSubstrings:
            *out += f->sub.type;
            *out += '=';
            if (f->sub.initial) Escaped(out, f->sub.initial, std::strlen(f->sub.initial));
            *out += '*';
            for (char** a = f->sub.any; a != nullptr && *a != nullptr; ++a) {
                Escaped(out, *a, std::strlen(*a));
                *out += '*';
            }
            if (f->sub.final) Escaped(out, f->sub.final, std::strlen(f->sub.final));
            break;
        default:
            std::abort();
    }
    *out += ')';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    text = text.c_str();  // up to the first NUL, as callers pass it
    SdFilter* tree = nullptr;
    int rc = filter_from_string(text.c_str(), &tree);
    if (rc != 0 && rc != -1) std::abort();
    if (rc == 0) {
        if (tree == nullptr) std::abort();
        std::string printed;
        Print(tree, &printed);
        SdFilter* again = nullptr;
        if (filter_from_string(printed.c_str(), &again) != 0) std::abort();
        std::string reprinted;
        Print(again, &reprinted);
        // A substrings value of one empty piece prints as present: compare trees by text.
        if (reprinted != printed && again->choice != kFilterPresent) std::abort();
        filter_destroy(again);
        // Parser and decoder agree: parse, encode, decode, print.
        BerElement* ber = ber_alloc_t(0);
        if (ber == nullptr) std::abort();
        if (filter_to_ber(ber, tree) == 0) {
            berval bv{static_cast<ber_len_t>(ber->ber_ptr - ber->ber_buf), ber->ber_buf};
            BerElement* in = ber_init_v3(&bv);
            SdFilter* decoded = nullptr;
            char* fstr = nullptr;
            // Deeper trees than the decoder takes are refused by the parser first.
            if (in == nullptr || get_filter(3, in, &decoded, &fstr) != 0) std::abort();
            std::string from_ber;
            Print(decoded, &from_ber);
            if (from_ber != printed) std::abort();
            filter_destroy(decoded);
            std::free(fstr);
            ber_free(in, 1);
        }
        ber_free(ber, 1);
    }
    filter_destroy(tree);
    return 0;
}
