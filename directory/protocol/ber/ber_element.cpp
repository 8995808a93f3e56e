// Elements: creation, reset, flattening, and the raw octet reader and writer
// with the buffer growth that every encoder goes through.
#include <cstring>

#include "directory/protocol/ber/ber_internal.h"

using namespace qx::ber::internal;

namespace {

// Largest element the codec builds: writers report counts as signed 32-bit.
constexpr std::size_t kMaxElementBytes = 0x7FFFFFFF;

void Rebase(char*& p, char* old_buf, char* new_buf) {
    if (p != nullptr) p = new_buf + (p - old_buf);
}

}  // namespace

namespace qx::ber::internal {

// Makes room for "need" more octets at the write position "pos" (none while no
// buffer exists). Moves every position that points into the buffer. Returns
// false when the element would grow past kMaxElementBytes.
bool EnsureRoom(BerElement* ber, const char* pos, std::size_t need) {
    std::size_t size = ber->ber_buf ? static_cast<std::size_t>(ber->ber_end - ber->ber_buf) : 0;
    std::size_t used = (ber->ber_buf && pos) ? static_cast<std::size_t>(pos - ber->ber_buf) : 0;
    if (need > kMaxElementBytes || used > kMaxElementBytes - need) return false;
    if (ber->ber_buf != nullptr && used + need <= size) return true;

    // Whole 1024-octet units: the current units plus enough for this write; at
    // least double, so that large PDUs are not copied once per kilobyte.
    std::size_t units = size / kWriteChunk + (need + kWriteChunk - 1) / kWriteChunk;
    if (units == size / kWriteChunk) units += 1;
    if (units < 2 * (size / kWriteChunk)) units = 2 * (size / kWriteChunk);
    // A buffer that is not whole kilobytes (read with ber_init_v3 or ber_get_next)
    // loses its odd tail in the count above: never end short of the write.
    const std::size_t least_units = (used + need + kWriteChunk - 1) / kWriteChunk;
    if (units < least_units) units = least_units;
    std::size_t new_size = units * kWriteChunk;

    char* old_buf = ber->ber_buf;
    char* new_buf = static_cast<char*>(Realloc(old_buf, new_size));
    if (old_buf == nullptr) {
        ber->ber_ptr = new_buf;
    } else if (new_buf != old_buf) {
        Rebase(ber->ber_ptr, old_buf, new_buf);
        Rebase(ber->ber_rwptr, old_buf, new_buf);
        for (BerOpenSeq* s = ber->ber_sos; s != nullptr; s = s->sos_next) {
            Rebase(s->sos_first, old_buf, new_buf);
            Rebase(s->sos_ptr, old_buf, new_buf);
        }
    }
    ber->ber_buf = new_buf;
    ber->ber_end = new_buf + new_size;
    return true;
}

}  // namespace qx::ber::internal

extern "C" {

BerElement* ber_alloc_t(int options) {
    auto* ber = static_cast<BerElement*>(Calloc(1, sizeof(BerElement)));
    ber->ber_tag = LBER_DEFAULT;
    ber->ber_options = static_cast<unsigned char>(options);
    return ber;
}

BerElement* ber_alloc(void) {
    return ber_alloc_t(0);
}

BerElement* der_alloc(void) {
    return ber_alloc_t(LBER_USE_DER);
}

int ber_init(BerElement* ber, int options) {
    if (ber == nullptr) return options;
    std::memset(ber, 0, sizeof *ber);
    ber->ber_tag = LBER_DEFAULT;
    ber->ber_options = static_cast<unsigned char>(options);
    return options;
}

BerElement* ber_init_v3(const berval* bv) {
    if (bv == nullptr || (bv->bv_val == nullptr && bv->bv_len != 0)) return nullptr;
    BerElement* ber = ber_alloc_t(0);
    char* copy = static_cast<char*>(Malloc(bv->bv_len ? bv->bv_len : 1));
    if (bv->bv_len) std::memcpy(copy, bv->bv_val, bv->bv_len);
    ber->ber_buf = copy;
    ber->ber_ptr = copy;
    ber->ber_end = copy + bv->bv_len;
    return ber;
}

BerElement* ber_dup(BerElement* ber) {
    if (ber == nullptr) return nullptr;
    auto* copy = static_cast<BerElement*>(Malloc(sizeof(BerElement)));
    std::memcpy(copy, ber, sizeof *copy);
    return copy;
}

void ber_free(BerElement* ber, int freebuf) {
    if (ber == nullptr) return;
    if (freebuf) {
        // Open records point into the buffer and die with it; without this an
        // encoder that gave up half-way would leak one record per open "{".
        while (ber->ber_sos != nullptr) {
            BerOpenSeq* next = ber->ber_sos->sos_next;
            Free(ber->ber_sos);
            ber->ber_sos = next;
        }
        if (ber->ber_buf != nullptr) Free(ber->ber_buf);
    }
    Free(ber);
}

void ber_reset(BerElement* ber, int was_writing) {
    if (ber == nullptr) return;
    if (was_writing) {
        ber->ber_end = ber->ber_ptr;
        ber->ber_ptr = ber->ber_buf;
    } else {
        ber->ber_ptr = ber->ber_end;
    }
    ber->ber_rwptr = nullptr;
}

int ber_flatten(BerElement* ber, berval** bvPtr) {
    if (bvPtr == nullptr) return -1;
    auto* bv = static_cast<berval*>(Calloc(1, sizeof(berval)));
    if (ber != nullptr && ber->ber_buf != nullptr && ber->ber_ptr > ber->ber_buf) {
        auto len = static_cast<std::size_t>(ber->ber_ptr - ber->ber_buf);
        bv->bv_val = static_cast<char*>(Malloc(len + 1));
        std::memcpy(bv->bv_val, ber->ber_buf, len);
        bv->bv_val[len] = '\0';
        bv->bv_len = static_cast<ber_len_t>(len);
    }
    *bvPtr = bv;
    return 0;
}

ber_slen_t ber_read(BerElement* ber, char* buf, ber_len_t len) {
    if (ber == nullptr) return 0;
    std::size_t n = Remaining(ber);
    if (len < n) n = len;
    if (n > 0) {
        std::memcpy(buf, ber->ber_ptr, n);
        ber->ber_ptr += n;
    }
    return static_cast<ber_slen_t>(n);
}

ber_slen_t ber_write(BerElement* ber, const char* buf, ber_len_t len, int nosos) {
    if (ber == nullptr) return -1;
    bool nested = !nosos && ber->ber_sos != nullptr;
    char* pos = nested ? ber->ber_sos->sos_ptr : ber->ber_ptr;
    if (!EnsureRoom(ber, pos, len)) return -1;
    char*& at = nested ? ber->ber_sos->sos_ptr : ber->ber_ptr;
    if (len > 0) std::memcpy(at, buf, len);
    at += len;
    if (nested) ber->ber_sos->sos_clen += len;
    return static_cast<ber_slen_t>(len);
}

}  // extern "C"
