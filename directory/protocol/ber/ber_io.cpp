// Connection input and output: ber_get_next reads one whole PDU, resumably,
// from a socket, an SSL session or the connection's I/O hooks; ber_flush writes
// an encoded PDU and resumes where a partial write stopped.
//
// The header of an incoming PDU may arrive in pieces too: its progress is kept
// in the element (ber_tag, ber_len, ber_hdr_state), so a PDU split at any octet
// boundary is reassembled. The announced length is checked against the
// connection's limit before the body is allocated.
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>

#include "directory/protocol/ber/ber_internal.h"

using namespace qx::ber::internal;

namespace {

std::atomic<BerIoReadFn> g_ssl_read{nullptr};    // relaxed: set once before connections are served
std::atomic<BerIoWriteFn> g_ssl_write{nullptr};  // relaxed: as above
std::atomic<ber_len_t> g_max_incoming{qx::ber::kMaxBerMessageBytes};  // relaxed: a setting

// Header progress, packed into BerElement::ber_hdr_state.
enum HeaderPhase : unsigned {
    kPhaseIdle = 0,      // nothing read yet
    kPhaseTagMore = 1,   // inside a multi-octet tag
    kPhaseLenFirst = 2,  // tag done, first length octet next
    kPhaseLenMore = 3,   // inside a long-form length
};

struct HeaderState {
    unsigned phase;
    unsigned tag_octets;  // octets of the tag read so far
    unsigned len_left;    // long-form length octets still to read
};

HeaderState Unpack(std::uintptr_t v) {
    return HeaderState{static_cast<unsigned>(v & 0xF), static_cast<unsigned>((v >> 4) & 0xF),
                       static_cast<unsigned>((v >> 8) & 0xF)};
}

std::uintptr_t Pack(const HeaderState& s) {
    return static_cast<std::uintptr_t>(s.phase | (s.tag_octets << 4) | (s.len_left << 8));
}

int ClampCount(std::size_t n) {
    return n > INT_MAX ? INT_MAX : static_cast<int>(n);
}

// One read from the connection's transport. Returns octets read, or a value
// below 1 with errno set by the transport (left as it is for an orderly close).
int TransportRead(SdConnHead* conn, char* buf, std::size_t count) {
    int want = ClampCount(count);
    if (conn->sb_io_read != nullptr) return conn->sb_io_read(conn->sb_io_arg, buf, want);
    if (conn->sb_ssl != nullptr) {
        BerIoReadFn read = g_ssl_read.load(std::memory_order_relaxed);
        if (read == nullptr) {
            errno = EIO;
            return -1;
        }
        return read(conn->sb_ssl, buf, want);
    }
    for (;;) {
        ssize_t n = ::recv(conn->sb_sd, buf, static_cast<std::size_t>(want), 0);
        if (n < 0 && errno == EINTR) continue;
        return static_cast<int>(n);
    }
}

int TransportWrite(SdConnHead* conn, const char* buf, std::size_t count) {
    int want = ClampCount(count);
    if (conn->sb_io_write != nullptr) return conn->sb_io_write(conn->sb_io_arg, buf, want);
    if (conn->sb_ssl != nullptr) {
        BerIoWriteFn write = g_ssl_write.load(std::memory_order_relaxed);
        if (write == nullptr) {
            errno = EIO;
            return -1;
        }
        return write(conn->sb_ssl, buf, want);
    }
    for (;;) {
        // A peer that went away must fail the send, not raise SIGPIPE in the server.
        ssize_t n = ::send(conn->sb_sd, buf, static_cast<std::size_t>(want), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        return static_cast<int>(n);
    }
}

// Refills the empty read-ahead buffer. "needed" is what the current read still
// needs at least; with LBER_NO_READ_AHEAD no more than that is asked for.
bool Refill(SdConnHead* conn, std::size_t needed) {
    BerElement* ra = &conn->sb_ber;
    if (ra->ber_buf == nullptr) {
        ra->ber_buf = static_cast<char*>(Malloc(qx::ber::kReadAheadBytes));
        ra->ber_ptr = ra->ber_end = ra->ber_buf;
    }
    std::size_t want = qx::ber::kReadAheadBytes;
    if ((conn->sb_options & LBER_NO_READ_AHEAD) != 0 && needed < want) want = needed;
    int n = TransportRead(conn, ra->ber_buf, want);
    if (n < 1) return false;
    ra->ber_ptr = ra->ber_buf;
    ra->ber_end = ra->ber_buf + n;
    return true;
}

bool NextOctet(SdConnHead* conn, std::size_t needed, unsigned char* c) {
    BerElement* ra = &conn->sb_ber;
    if (Remaining(ra) == 0 && !Refill(conn, needed)) return false;
    *c = static_cast<unsigned char>(*ra->ber_ptr++);
    return true;
}

ber_len_t IncomingLimit(const SdConnHead* conn) {
    if ((conn->sb_options & LBER_MAX_INCOMING_SIZE) != 0) {
        return conn->sb_max_incoming > 0 ? static_cast<ber_len_t>(conn->sb_max_incoming) : 0;
    }
    return g_max_incoming.load(std::memory_order_relaxed);
}

void ResetHeader(BerElement* ber) {
    ber->ber_hdr_state = 0;
    ber->ber_tag = LBER_DEFAULT;
    ber->ber_len = 0;
}

// Reads the tag and length of the next PDU. Returns false when the input ran
// out (progress kept, errno from the transport) or the header is malformed
// (progress dropped, errno EBADMSG).
bool ReadHeader(SdConnHead* conn, BerElement* ber) {
    HeaderState s = Unpack(ber->ber_hdr_state);
    if (s.phase == kPhaseIdle) {
        ber->ber_tag = 0;
        ber->ber_len = 0;
    }
    for (;;) {
        // The fewest octets the header certainly still needs: never more, so that
        // without read-ahead nothing of the next PDU is taken from the socket.
        std::size_t needed = s.phase == kPhaseLenMore ? s.len_left : (s.phase == kPhaseLenFirst ? 1 : 2);
        unsigned char c;
        if (!NextOctet(conn, needed, &c)) {
            ber->ber_hdr_state = Pack(s);
            return false;
        }
        switch (s.phase) {
            case kPhaseIdle:
                ber->ber_tag = c;
                s.tag_octets = 1;
                s.phase = (c & 0x1F) == 0x1F ? kPhaseTagMore : kPhaseLenFirst;
                break;
            case kPhaseTagMore:
                ber->ber_tag = (ber->ber_tag << 8) | c;
                ++s.tag_octets;
                if ((c & 0x80) == 0) {
                    s.phase = kPhaseLenFirst;
                } else if (s.tag_octets == kMaxTagOctets) {
                    ResetHeader(ber);
                    errno = EBADMSG;
                    return false;
                }
                break;
            case kPhaseLenFirst:
                if ((c & 0x80) == 0) {
                    ber->ber_len = c;
                    ber->ber_hdr_state = 0;
                    return true;
                }
                if ((c & 0x7F) > kMaxLengthOctets) {
                    ResetHeader(ber);
                    errno = EBADMSG;
                    return false;
                }
                s.len_left = c & 0x7F;
                if (s.len_left == 0) {  // indefinite form reads as length 0
                    ber->ber_hdr_state = 0;
                    return true;
                }
                s.phase = kPhaseLenMore;
                break;
            case kPhaseLenMore:
                ber->ber_len = (ber->ber_len << 8) | c;
                if (--s.len_left == 0) {
                    ber->ber_hdr_state = 0;
                    return true;
                }
                break;
        }
    }
}

// Reads body octets into the resume point until the PDU is complete.
bool ReadBody(SdConnHead* conn, BerElement* ber) {
    BerElement* ra = &conn->sb_ber;
    while (ber->ber_rwptr < ber->ber_end) {
        std::size_t need = static_cast<std::size_t>(ber->ber_end - ber->ber_rwptr);
        std::size_t avail = Remaining(ra);
        if (avail > 0) {
            std::size_t n = avail < need ? avail : need;
            std::memcpy(ber->ber_rwptr, ra->ber_ptr, n);
            ra->ber_ptr += n;
            ber->ber_rwptr += n;
            continue;
        }
        if (need >= qx::ber::kReadAheadBytes || (conn->sb_options & LBER_NO_READ_AHEAD) != 0) {
            // Straight into the PDU: each octet is copied once on its way in.
            int n = TransportRead(conn, ber->ber_rwptr, need);
            if (n < 1) return false;
            ber->ber_rwptr += n;
            continue;
        }
        if (!Refill(conn, need)) return false;
    }
    return true;
}

}  // namespace

namespace qx::ber {

void SetSslEntryPoints(BerIoReadFn read, BerIoWriteFn write) {
    g_ssl_read.store(read, std::memory_order_relaxed);
    g_ssl_write.store(write, std::memory_order_relaxed);
}

void SetMaxIncoming(ber_len_t max_bytes) {
    if (max_bytes > 0) g_max_incoming.store(max_bytes, std::memory_order_relaxed);
}

ber_len_t MaxIncoming() {
    return g_max_incoming.load(std::memory_order_relaxed);
}

void InitConnHead(SdConnHead* conn, int sd) {
    std::memset(conn, 0, sizeof *conn);
    conn->sb_sd = sd;
    ber_init(&conn->sb_ber, 0);
    conn->sb_options = LBER_NO_READ_AHEAD | LBER_MAX_INCOMING_SIZE;
    ber_len_t limit = MaxIncoming();
    conn->sb_max_incoming = limit > INT32_MAX ? INT32_MAX : static_cast<ber_int_t>(limit);
}

void FreeConnHead(SdConnHead* conn) {
    if (conn == nullptr) return;
    Free(conn->sb_ber.ber_buf);
    conn->sb_ber.ber_buf = conn->sb_ber.ber_ptr = conn->sb_ber.ber_end = nullptr;
}

}  // namespace qx::ber

extern "C" {

ber_tag_t ber_get_next(SdConnHead* conn, ber_len_t* len, BerElement* ber) {
    Trace(kTraceDump, "ber_get_next\n");
    if (conn == nullptr || len == nullptr || ber == nullptr) {
        errno = EINVAL;
        return LBER_DEFAULT;
    }
    if (conn->sb_naddr > 0) {  // connectionless buffers are not served
        errno = EINVAL;
        return LBER_DEFAULT;
    }
    if (ber->ber_rwptr == nullptr) {
        if (!ReadHeader(conn, ber)) return LBER_DEFAULT;
        *len = ber->ber_len;
        ber_len_t limit = IncomingLimit(conn);
        if (ber->ber_len > limit) {
            Trace(kTraceFailure, "ber_get_next: PDU of %lu octets on sd %ld refused (limit %lu)\n",
                  static_cast<unsigned long>(ber->ber_len), static_cast<long>(conn->sb_sd),
                  static_cast<unsigned long>(limit));
            ResetHeader(ber);
            errno = EMSGSIZE;
            return LBER_DEFAULT;
        }
        if (ber->ber_buf != nullptr) Free(ber->ber_buf);
        ber->ber_buf = static_cast<char*>(Malloc(ber->ber_len ? ber->ber_len : 1));
        ber->ber_ptr = ber->ber_rwptr = ber->ber_buf;
        ber->ber_end = ber->ber_buf + ber->ber_len;
    }
    if (!ReadBody(conn, ber)) return LBER_DEFAULT;

    Trace(kTraceDump, "ber_get_next: tag 0x%lx len %ld contents:\n", static_cast<unsigned long>(ber->ber_tag),
          static_cast<long>(ber->ber_len));
    ber_dump(ber, 1);
    *len = ber->ber_len;
    ber->ber_rwptr = nullptr;
    return ber->ber_tag;
}

int ber_flush(SdConnHead* conn, BerElement* ber, int freeit) {
    if (conn == nullptr || ber == nullptr) {
        errno = EINVAL;
        return -1;
    }
    if (ber->ber_rwptr == nullptr) ber->ber_rwptr = ber->ber_buf;
    long count = ber->ber_ptr > ber->ber_rwptr ? static_cast<long>(ber->ber_ptr - ber->ber_rwptr) : 0;
    Trace(kTraceDump, "ber_flush: %ld bytes to sd %ld%s\n", count, static_cast<long>(conn->sb_sd),
          ber->ber_rwptr != ber->ber_buf ? " (re-flush)" : "");
    if (count > 0) {
        DumpPduFrom(ber->ber_buf, static_cast<std::size_t>(ber->ber_ptr - ber->ber_buf),
                    static_cast<std::size_t>(ber->ber_rwptr - ber->ber_buf));
    }
    while (ber->ber_rwptr < ber->ber_ptr) {
        if (conn->sb_naddr > 0) {
            errno = EINVAL;
            return -1;
        }
        int n = TransportWrite(conn, ber->ber_rwptr, static_cast<std::size_t>(ber->ber_ptr - ber->ber_rwptr));
        if (n < 1) return -1;
        ber->ber_rwptr += n;
    }
    if (freeit) ber_free(ber, 1);
    return 0;
}

}  // extern "C"
