// Decoding of single elements from a buffer. Every length is checked against
// the octets actually left before anything is allocated or copied, so a crafted
// length can neither make the codec read past its buffer nor allocate more than
// the PDU holds.
#include <cstring>

#include "directory/protocol/ber/ber_internal.h"

using namespace qx::ber::internal;

namespace {

const unsigned char* At(const BerElement* ber) {
    return reinterpret_cast<const unsigned char*>(ber->ber_ptr);
}

}  // namespace

namespace qx::ber::internal {

// The contents of the next element as a fresh NUL-terminated copy.
// OUT: *val, *len. Returns the tag or LBER_ERROR.
ber_tag_t GetStringCopy(BerElement* ber, char** val, ber_len_t* len) {
    ber_len_t datalen = 0;
    ber_tag_t tag = ber_skip_tag(ber, &datalen);
    if (tag == LBER_ERROR) return LBER_ERROR;
    char* copy = static_cast<char*>(Malloc(std::size_t{datalen} + 1));
    if (datalen) std::memcpy(copy, ber->ber_ptr, datalen);
    copy[datalen] = '\0';
    ber->ber_ptr += datalen;
    *val = copy;
    *len = datalen;
    return tag;
}

}  // namespace qx::ber::internal

extern "C" {

ber_tag_t ber_get_tag(BerElement* ber) {
    if (ber == nullptr) return LBER_ERROR;
    ber_tag_t tag = 0;
    std::size_t used = ParseTag(At(ber), Remaining(ber), &tag);
    if (used == 0) return LBER_ERROR;
    ber->ber_ptr += used;
    return tag;
}

ber_tag_t ber_skip_tag(BerElement* ber, ber_len_t* len) {
    if (len != nullptr) *len = 0;
    if (ber == nullptr || len == nullptr) return LBER_ERROR;
    char* start = ber->ber_ptr;
    ber_tag_t tag = ber_get_tag(ber);
    if (tag == LBER_ERROR) return LBER_ERROR;
    ber_len_t l = 0;
    std::size_t used = ParseLength(At(ber), Remaining(ber), &l);
    // Contents must lie inside the data: a length past the end is refused here,
    // so no caller ever sizes an allocation or a loop from it.
    if (used == 0 || l > Remaining(ber) - used) {
        ber->ber_ptr = start;
        return LBER_ERROR;
    }
    ber->ber_ptr += used;
    *len = l;
    return tag;
}

ber_tag_t ber_peek_tag(BerElement* ber, ber_len_t* len) {
    if (ber == nullptr) {
        if (len != nullptr) *len = 0;
        return LBER_ERROR;
    }
    char* save = ber->ber_ptr;
    ber_tag_t tag = ber_skip_tag(ber, len);
    ber->ber_ptr = save;
    return tag;
}

ber_tag_t ber_get_int(BerElement* ber, ber_int_t* num) {
    ber_len_t len = 0;
    ber_tag_t tag = ber_skip_tag(ber, &len);
    if (tag == LBER_ERROR || num == nullptr || len > 4) return LBER_ERROR;
    const unsigned char* p = At(ber);
    std::uint32_t v = 0;
    for (ber_len_t i = 0; i < len; ++i) v = (v << 8) | p[i];
    if (len > 0 && len < 4 && (p[0] & 0x80) != 0) v |= 0xFFFFFFFFu << (8 * len);
    ber->ber_ptr += len;
    *num = static_cast<ber_int_t>(v);
    return tag;
}

ber_tag_t ber_get_boolean(BerElement* ber, ber_int_t* boolval) {
    return ber_get_int(ber, boolval);
}

ber_tag_t ber_get_null(BerElement* ber) {
    ber_len_t len = 0;
    ber_tag_t tag = ber_skip_tag(ber, &len);
    if (tag == LBER_ERROR || len != 0) return LBER_ERROR;
    return tag;
}

ber_tag_t ber_get_stringb(BerElement* ber, char* buf, ber_len_t* len) {
    if (len == nullptr || buf == nullptr) return LBER_ERROR;
    ber_len_t datalen = 0;
    char* start = ber != nullptr ? ber->ber_ptr : nullptr;
    ber_tag_t tag = ber_skip_tag(ber, &datalen);
    if (tag == LBER_ERROR) return LBER_ERROR;
    if (*len == 0 || datalen > *len - 1) {
        ber->ber_ptr = start;
        return LBER_ERROR;
    }
    if (datalen) std::memcpy(buf, ber->ber_ptr, datalen);
    buf[datalen] = '\0';
    ber->ber_ptr += datalen;
    *len = datalen;
    return tag;
}

ber_tag_t ber_get_stringa(BerElement* ber, char** buf) {
    if (buf == nullptr) return LBER_ERROR;
    ber_len_t len = 0;
    return GetStringCopy(ber, buf, &len);
}

ber_tag_t ber_get_stringal(BerElement* ber, berval** bv) {
    if (bv == nullptr) return LBER_ERROR;
    *bv = nullptr;
    char* val = nullptr;
    ber_len_t len = 0;
    ber_tag_t tag = GetStringCopy(ber, &val, &len);
    if (tag == LBER_ERROR) return LBER_ERROR;
    auto* out = static_cast<berval*>(Malloc(sizeof(berval)));
    out->bv_len = len;
    out->bv_val = val;
    *bv = out;
    return tag;
}

ber_tag_t ber_get_bitstringa(BerElement* ber, char** buf, ber_len_t* bitcount) {
    if (buf == nullptr || bitcount == nullptr) return LBER_ERROR;
    ber_len_t len = 0;
    char* start = ber != nullptr ? ber->ber_ptr : nullptr;
    ber_tag_t tag = ber_skip_tag(ber, &len);
    if (tag == LBER_ERROR) return LBER_ERROR;
    ber_len_t datalen = len - 1;
    unsigned unused = len > 0 ? At(ber)[0] : 0;
    // The leading octet counts unused bits of the last data octet: 0 to 7, and
    // 0 when there is no data octet; the bit count must fit 32 bits.
    if (len == 0 || unused > 7 || (datalen == 0 && unused != 0) || datalen > 0x1FFFFFFFu) {
        ber->ber_ptr = start;
        return LBER_ERROR;
    }
    ber->ber_ptr += 1;
    char* data = static_cast<char*>(Malloc(datalen ? datalen : 1));
    if (datalen) std::memcpy(data, ber->ber_ptr, datalen);
    ber->ber_ptr += datalen;
    *buf = data;
    *bitcount = datalen * 8 - unused;
    return tag;
}

ber_tag_t ber_first_element(BerElement* ber, ber_len_t* len, char** last) {
    if (last != nullptr) *last = nullptr;
    if (ber == nullptr || len == nullptr || last == nullptr) return LBER_DEFAULT;
    if (ber_skip_tag(ber, len) == LBER_ERROR) return LBER_DEFAULT;
    *last = ber->ber_ptr + *len;
    if (ber->ber_ptr >= *last) return LBER_DEFAULT;
    return ber_peek_tag(ber, len);
}

ber_tag_t ber_next_element(BerElement* ber, ber_len_t* len, char* last) {
    if (ber == nullptr || len == nullptr) return LBER_DEFAULT;
    if (last == nullptr || ber->ber_ptr >= last) return LBER_DEFAULT;
    return ber_peek_tag(ber, len);
}

}  // extern "C"
