// Fuzz target: a stream of PDUs read with ber_get_next through a read hook that
// hands out a few octets per call and would block in between, then decoded as
// the request decoders do. The last input octet picks the piece size and
// whether read-ahead is on.
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "directory/protocol/ber/ber.h"
#include "directory/protocol/ber/ber_fuzz_decode.h"

namespace {

constexpr int kMaxPdus = 64;  // bounded work per input

struct Stream {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t pos;
    std::size_t piece;
    bool block;
};

int Read(void* arg, void* buf, int count) {
    auto* s = static_cast<Stream*>(arg);
    s->block = !s->block;
    if (s->block || s->pos >= s->size) {
        errno = s->pos >= s->size ? 0 : EAGAIN;
        return s->pos >= s->size ? 0 : -1;
    }
    std::size_t n = s->size - s->pos;
    if (n > s->piece) n = s->piece;
    if (n > static_cast<std::size_t>(count)) n = static_cast<std::size_t>(count);
    std::memcpy(buf, s->data + s->pos, n);
    s->pos += n;
    return static_cast<int>(n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static bool once = (qx::ber::fuzz::QuietTraces(), true);
    (void)once;
    if (size == 0) return 0;
    std::uint8_t control = data[size - 1];
    Stream s{data, size, 0, static_cast<std::size_t>(control & 0x3F) + 1, false};
    SdConnHead conn;
    qx::ber::InitConnHead(&conn, -1);
    if (control & 0x40) conn.sb_options &= ~LBER_NO_READ_AHEAD;
    conn.sb_max_incoming = 1 << 16;  // keeps allocations small; the limit path is exercised too
    conn.sb_io_read = &Read;
    conn.sb_io_arg = &s;

    BerElement* ber = ber_alloc();
    int pdus = 0;
    for (int calls = 0; calls < 4 * static_cast<int>(size) + 8 && pdus < kMaxPdus; ++calls) {
        ber_len_t len = 0;
        errno = 0;
        ber_tag_t tag = ber_get_next(&conn, &len, ber);
        if (tag != LBER_DEFAULT) {
            qx::ber::fuzz::DecodeMessageBody(ber);
            ber_free(ber, 1);
            ber = ber_alloc();
            ++pdus;
            continue;
        }
        if (errno != EAGAIN) break;  // closed, malformed or refused: the connection ends
    }
    ber_free(ber, 1);
    qx::ber::FreeConnHead(&conn);
    return 0;
}
