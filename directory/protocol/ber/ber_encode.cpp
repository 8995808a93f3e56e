// Encoding of primitive elements, sequences and sets.
//
// A sequence reserves its tag and a 5-octet length in front of its contents
// when it opens, so outside DER mode closing it never moves the contents; in
// DER mode they move left once, when it closes.
#include <cstring>

#include "directory/protocol/ber/ber_internal.h"

using namespace qx::ber::internal;

namespace {

// Open records are short-lived and come in bursts (one per "{" of a PDU), so
// each thread keeps a few closed ones for reuse instead of a heap call apiece.
constexpr int kCachedOpenRecords = 32;

class OpenRecordCache {
  public:
    ~OpenRecordCache() {
        for (int i = 0; i < count_; ++i) Free(records_[i]);
    }
    BerOpenSeq* Take() {
        if (count_ > 0) return records_[--count_];
        return static_cast<BerOpenSeq*>(Malloc(sizeof(BerOpenSeq)));
    }
    void Give(BerOpenSeq* sos) {
        if (count_ < kCachedOpenRecords) {
            records_[count_++] = sos;
        } else {
            Free(sos);
        }
    }

  private:
    BerOpenSeq* records_[kCachedOpenRecords];
    int count_ = 0;
};

thread_local OpenRecordCache t_open_records;

char* WritePos(BerElement* ber) {
    return ber->ber_sos != nullptr ? ber->ber_sos->sos_ptr : ber->ber_ptr;
}

// Appends "hlen" header octets and "len" contents octets at the write position
// in one step. Returns their count, or -1 (nothing written).
int PutOctets(BerElement* ber, const char* header, ber_len_t hlen, const char* contents, ber_len_t len) {
    std::size_t total = std::size_t{hlen} + len;
    if (!EnsureRoom(ber, WritePos(ber), total)) return -1;
    char*& at = ber->ber_sos != nullptr ? ber->ber_sos->sos_ptr : ber->ber_ptr;
    std::memcpy(at, header, hlen);
    if (len) std::memcpy(at + hlen, contents, len);
    at += total;
    if (ber->ber_sos != nullptr) ber->ber_sos->sos_clen += static_cast<ber_len_t>(total);
    return static_cast<int>(total);
}

// One primitive element: tag, minimal length, contents. Room for all of it is
// made first, so a failure leaves nothing half-written.
int PutPrimitive(BerElement* ber, ber_tag_t tag, const char* contents, ber_len_t len) {
    if (ber == nullptr || (contents == nullptr && len != 0)) return -1;
    char header[kMaxTagOctets + 5];
    ber_len_t hlen = PutTagOctets(header, tag);
    hlen += PutLengthOctets(header + hlen, len);
    return PutOctets(ber, header, hlen, contents, len);
}

// Two's-complement contents of "num" in the fewest octets.
ber_len_t IntegerOctets(ber_int_t num, char out[4]) {
    auto u = static_cast<std::uint32_t>(num);
    unsigned sign = num < 0 ? 0xFFu : 0x00u;
    int first = 3;  // index (from the least significant) of the first octet kept
    while (first > 0 && ((u >> (8 * first)) & 0xFFu) == sign) --first;
    unsigned top = (u >> (8 * first)) & 0xFFu;
    // The kept octet's high bit must agree with the sign, else one octet more.
    if (((top & 0x80u) != 0) != (num < 0) && first < 3) ++first;
    ber_len_t n = static_cast<ber_len_t>(first + 1);
    for (ber_len_t i = 0; i < n; ++i) out[i] = static_cast<char>(u >> (8 * (n - 1 - i)));
    return n;
}

int PutInteger(BerElement* ber, ber_int_t num, ber_tag_t tag) {
    char contents[4];
    ber_len_t n = IntegerOctets(num, contents);
    return PutPrimitive(ber, tag, contents, n);
}

int StartConstructed(BerElement* ber, ber_tag_t tag) {
    if (ber == nullptr) return -1;
    ber_len_t room = TagOctets(tag) + kSeqLengthRoom;
    if (!EnsureRoom(ber, WritePos(ber), room)) return -1;
    BerOpenSeq* sos = t_open_records.Take();
    sos->sos_ber = ber;
    sos->sos_tag = tag;
    sos->sos_first = WritePos(ber);
    sos->sos_ptr = sos->sos_first + room;
    sos->sos_clen = 0;
    sos->sos_next = ber->ber_sos;
    ber->ber_sos = sos;
    return 0;
}

int CloseConstructed(BerElement* ber) {
    if (ber == nullptr || ber->ber_sos == nullptr) return -1;
    BerOpenSeq* sos = ber->ber_sos;
    ber_len_t clen = sos->sos_clen;
    ber_len_t tlen = TagOctets(sos->sos_tag);
    char* first = sos->sos_first;
    bool der = (ber->ber_options & LBER_USE_DER) != 0;

    ber_len_t llen;
    if (der) {
        llen = PutLengthOctets(first + tlen, clen);
        if (llen < kSeqLengthRoom) std::memmove(first + tlen + llen, first + tlen + kSeqLengthRoom, clen);
    } else {
        char* l = first + tlen;
        l[0] = static_cast<char>(0x84);
        for (int i = 0; i < 4; ++i) l[1 + i] = static_cast<char>(clen >> (8 * (3 - i)));
        llen = kSeqLengthRoom;
    }
    PutTagOctets(first, sos->sos_tag);
    ber_len_t total = tlen + llen + clen;

    ber->ber_sos = sos->sos_next;
    if (ber->ber_sos == nullptr) {
        ber->ber_ptr = first + total;
    } else {
        ber->ber_sos->sos_clen += total;
        ber->ber_sos->sos_ptr = first + total;
    }
    t_open_records.Give(sos);
    return static_cast<int>(total);
}

}  // namespace

extern "C" {

int ber_put_int(BerElement* ber, ber_int_t num, ber_tag_t tag) {
    return PutInteger(ber, num, tag == LBER_DEFAULT ? LBER_INTEGER : tag);
}

int ber_put_enum(BerElement* ber, ber_int_t num, ber_tag_t tag) {
    return PutInteger(ber, num, tag == LBER_DEFAULT ? LBER_ENUMERATED : tag);
}

int ber_put_ostring(BerElement* ber, const char* str, ber_len_t len, ber_tag_t tag) {
    return PutPrimitive(ber, tag == LBER_DEFAULT ? LBER_OCTETSTRING : tag, str, len);
}

int ber_put_string(BerElement* ber, const char* str, ber_tag_t tag) {
    // A missing text is written as an empty string rather than dereferenced.
    const char* text = str != nullptr ? str : "";
    return ber_put_ostring(ber, text, static_cast<ber_len_t>(std::strlen(text)), tag);
}

int ber_put_bitstring(BerElement* ber, const char* str, ber_len_t bitcount, ber_tag_t tag) {
    if (ber == nullptr || (str == nullptr && bitcount != 0) || bitcount > 0xFFFFFFF0u) return -1;
    ber_len_t datalen = (bitcount + 7) / 8;
    char header[kMaxTagOctets + 5 + 1];
    ber_tag_t t = tag == LBER_DEFAULT ? LBER_BITSTRING : tag;
    ber_len_t hlen = PutTagOctets(header, t);
    hlen += PutLengthOctets(header + hlen, datalen + 1);
    header[hlen++] = static_cast<char>(8 * datalen - bitcount);
    return PutOctets(ber, header, hlen, str, datalen);
}

int ber_put_null(BerElement* ber, ber_tag_t tag) {
    return PutPrimitive(ber, tag == LBER_DEFAULT ? LBER_NULL : tag, nullptr, 0);
}

int ber_put_boolean(BerElement* ber, ber_int_t boolval, ber_tag_t tag) {
    char octet = boolval ? static_cast<char>(0xFF) : 0;
    return PutPrimitive(ber, tag == LBER_DEFAULT ? LBER_BOOLEAN : tag, &octet, 1);
}

int ber_start_seq(BerElement* ber, ber_tag_t tag) {
    return StartConstructed(ber, tag == LBER_DEFAULT ? LBER_SEQUENCE : tag);
}

int ber_start_set(BerElement* ber, ber_tag_t tag) {
    return StartConstructed(ber, tag == LBER_DEFAULT ? LBER_SET : tag);
}

int ber_put_seq(BerElement* ber) {
    return CloseConstructed(ber);
}

int ber_put_set(BerElement* ber) {
    return CloseConstructed(ber);
}

}  // extern "C"
