// Reading whole PDUs from a connection and flushing them back: split input,
// partial writes, limits on the announced length, and transport failures.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "directory/protocol/ber/ber.h"
#include "directory/protocol/ber/ber_test_util.h"

namespace {

using qx::ber::test::Bytes;
using qx::ber::test::FromHex;
using qx::ber::test::ToHex;
using qx::ber::test::TraceCapture;
using qx::ber::test::Written;

// A search request with a nested filter, encoded once by our encoder.
Bytes SearchRequest(int id) {
    // Three ber_printf calls build one message. The sequences opened in the first call stay open
    // and are closed by the last two braces of the third, so the lengths are only known then.
    // Splitting a format this way works because the open sequences are kept in the element, not in
    // the call.
    BerElement* ber = der_alloc();
    const char* attrs[] = {"cn", "mail", nullptr};
    // Each 't' consumes a tag argument that replaces the default tag of the next letter only: here
    // 0x63 goes on the inner '{', and the string after it gets its ordinary tag again.
    EXPECT_NE(ber_printf(ber, "{it{seeiib", id, (ber_tag_t)0x63, "o=example", 2, 0, 10, 30, 0), -1);
    EXPECT_NE(ber_printf(ber, "t{t{ss}t{ss}}", (ber_tag_t)0xA0, (ber_tag_t)0xA3, "cn", "bob", (ber_tag_t)0xA3,
                         "sn", "smith"),
              -1);
    EXPECT_NE(ber_printf(ber, "{v}}}", attrs), -1);
    Bytes out = Written(ber);
    // The octets were copied out above, so the element can go; the returned vector does not point
    // into it.
    ber_free(ber, 1);
    return out;
}

// A socket pair whose reading end is non-blocking; both ends closed at the end.
class SocketPair {
  public:
    SocketPair() {
        // A constructor cannot use the ASSERT macros, which return from the function, so a failed
        // socketpair is only recorded here and fds_ stays at -1.
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_), 0);
        ::fcntl(fds_[0], F_SETFL, ::fcntl(fds_[0], F_GETFL) | O_NONBLOCK);
    }
    ~SocketPair() {
        for (int fd : fds_) {
            if (fd >= 0) ::close(fd);
        }
    }
    int server() const { return fds_[0]; }
    int peer() const { return fds_[1]; }
    // ASSERT needs a void function, and on failure it leaves only Send: the calling test carries
    // on. The sending end is blocking, so Send suits data that fits into the socket buffer.
    void Send(const std::uint8_t* p, std::size_t n) { ASSERT_EQ(::send(fds_[1], p, n, 0), (ssize_t)n); }
    void ClosePeer() {
        ::close(fds_[1]);
        // Without the -1 the destructor would close the same number again, which by then may
        // belong to another descriptor.
        fds_[1] = -1;
    }

  private:
    int fds_[2] = {-1, -1};
};

// Reads one PDU through "conn", expecting completion. Returns its octets.
Bytes Complete(SdConnHead* conn, BerElement* ber) {
    // The element must be the one used in earlier partial calls, since it holds what has been read
    // so far. Clearing errno first keeps an old value out of the failure message.
    ber_len_t len = 0;
    errno = 0;
    ber_tag_t tag = ber_get_next(conn, &len, ber);
    EXPECT_EQ(tag, LBER_SEQUENCE) << "errno " << errno;
    // After a failure the buffer pointers may be null or describe a half-filled body, so they are
    // not touched.
    if (tag != LBER_SEQUENCE) return {};
    EXPECT_EQ(len, static_cast<ber_len_t>(ber->ber_end - ber->ber_buf));
    // ber_rwptr marks the fill position while a body is incomplete. Null means that the read is
    // over and the element can be decoded.
    EXPECT_EQ(ber->ber_rwptr, nullptr);
    // The buffer holds the body alone: the outer tag and length are reported through the return
    // value and len, so callers compare against the PDU without its header.
    Bytes body(reinterpret_cast<std::uint8_t*>(ber->ber_buf), reinterpret_cast<std::uint8_t*>(ber->ber_end));
    return body;
}

struct OptionCase {
    const char* name;
    std::uint32_t options;
};
// Each reassembly test runs with both sets, because read-ahead changes how many octets a single
// read may take from the socket, while the result has to be the same.
const OptionCase kOptionCases[] = {
    {"without read-ahead", LBER_NO_READ_AHEAD | LBER_MAX_INCOMING_SIZE},
    {"with read-ahead", LBER_MAX_INCOMING_SIZE},
};

TEST(BerGetNext, ReassemblesAPduSplitAtEveryOctetBoundary) {
    Bytes pdu = SearchRequest(7);
    Bytes body(pdu.begin() + 2, pdu.end());  // "30 LL": the body follows the short length
    // Skipping two octets for the body is only right while the length fits one octet, that is
    // below 128. A longer request would need a different offset.
    ASSERT_LT(pdu[1], 0x80);
    for (const auto& oc : kOptionCases) {
        SCOPED_TRACE(oc.name);
        // The cut runs from 1 to size - 1, so neither piece is empty. Cut 1 separates the tag from
        // the length, cut 2 falls between header and body, and the last cut holds back a single
        // octet.
        for (std::size_t cut = 1; cut < pdu.size(); ++cut) {
            SCOPED_TRACE("cut at " + std::to_string(cut));
            SocketPair sp;
            SdConnHead conn;
            qx::ber::InitConnHead(&conn, sp.server());
            conn.sb_options = oc.options;
            BerElement* ber = ber_alloc();
            ber_len_t len = 0;
            sp.Send(pdu.data(), cut);
            errno = 0;
            EXPECT_EQ(ber_get_next(&conn, &len, ber), LBER_DEFAULT);
            EXPECT_EQ(errno, EAGAIN);
            // A second call without new data must neither lose nor count twice what the first one
            // read; the comparison with the full body below would show either.
            errno = 0;
            EXPECT_EQ(ber_get_next(&conn, &len, ber), LBER_DEFAULT) << "still nothing new";
            EXPECT_EQ(errno, EAGAIN);
            sp.Send(pdu.data() + cut, pdu.size() - cut);
            EXPECT_EQ(Complete(&conn, ber), body);
            ber_free(ber, 1);
            qx::ber::FreeConnHead(&conn);
        }
    }
}

TEST(BerGetNext, ReassemblesAPduInThreePiecesWithLongLengths) {
    // A 5-octet length (0x84) and a two-octet tag make the header itself long.
    Bytes pdu = FromHex("30 84 00 00 00 06 5f 21 03 61 62 63");
    for (const auto& oc : kOptionCases) {
        SCOPED_TRACE(oc.name);
        // The outer header is six octets (30 84 00 00 00 06), so cuts 1 to 5 fall inside it. The
        // 5f 21 tag belongs to the body and is returned undecoded. The twelve octets give 55 pairs
        // of cuts for each option set, and every piece has at least one octet.
        for (std::size_t a = 1; a < pdu.size(); ++a) {
            for (std::size_t b = a + 1; b < pdu.size(); ++b) {
                SCOPED_TRACE("cuts " + std::to_string(a) + "," + std::to_string(b));
                SocketPair sp;
                SdConnHead conn;
                qx::ber::InitConnHead(&conn, sp.server());
                conn.sb_options = oc.options;
                BerElement* ber = ber_alloc();
                ber_len_t len = 0;
                sp.Send(pdu.data(), a);
                EXPECT_EQ(ber_get_next(&conn, &len, ber), LBER_DEFAULT);
                sp.Send(pdu.data() + a, b - a);
                EXPECT_EQ(ber_get_next(&conn, &len, ber), LBER_DEFAULT);
                sp.Send(pdu.data() + b, pdu.size() - b);
                EXPECT_EQ(ToHex(Complete(&conn, ber)), "5f 21 03 61 62 63");
                ber_free(ber, 1);
                qx::ber::FreeConnHead(&conn);
            }
        }
    }
}

TEST(BerGetNext, PipelinedPdusComeOutOneAtATime) {
    Bytes first = SearchRequest(1), second = SearchRequest(2);
    Bytes both = first;
    both.insert(both.end(), second.begin(), second.end());
    for (const auto& oc : kOptionCases) {
        SCOPED_TRACE(oc.name);
        SocketPair sp;
        SdConnHead conn;
        qx::ber::InitConnHead(&conn, sp.server());
        conn.sb_options = oc.options;
        // Both PDUs are in the socket before the first read. With read-ahead, octets of the second
        // may be fetched along with the first; they have to stay with the connection, because the
        // next read is given a fresh element.
        sp.Send(both.data(), both.size());
        for (int id = 1; id <= 2; ++id) {
            BerElement* ber = ber_alloc();
            Bytes got = Complete(&conn, ber);
            BerElement* rd = ber;
            // The body starts with the message id, so decoding from the first octet tells which of
            // the two PDUs was returned.
            rd->ber_ptr = rd->ber_buf;
            ber_int_t msgid = 0;
            EXPECT_EQ(ber_get_int(rd, &msgid), LBER_INTEGER);
            EXPECT_EQ(msgid, id);
            ber_free(ber, 1);
        }
        // A third read must find nothing: EAGAIN shows that no octet was left over or delivered
        // twice.
        BerElement* ber = ber_alloc();
        ber_len_t len = 0;
        errno = 0;
        EXPECT_EQ(ber_get_next(&conn, &len, ber), LBER_DEFAULT);
        EXPECT_EQ(errno, EAGAIN);
        ber_free(ber, 1);
        qx::ber::FreeConnHead(&conn);
    }
}

TEST(BerGetNext, ReadsALargePduStraightIntoItsBuffer) {
    std::string big(100000, 'v');
    BerElement* w = der_alloc();
    ASSERT_NE(ber_printf(w, "{io}", 3, big.data(), (ber_len_t)big.size()), -1);
    Bytes pdu = Written(w);
    ber_free(w, 1);
    SocketPair sp;
    SdConnHead conn;
    qx::ber::InitConnHead(&conn, sp.server());
    BerElement* ber = ber_alloc();
    std::size_t sent = 0;
    ber_len_t len = 0;
    ber_tag_t tag = LBER_DEFAULT;
    // One thread plays both sides, so sending and reading alternate and the send must not block on
    // a full socket buffer. A send that takes nothing leaves "sent" unchanged and is repeated in
    // the next round. The bound of 1000 turns a stall into a failure instead of a hang.
    for (int round = 0; round < 1000 && tag == LBER_DEFAULT; ++round) {
        if (sent < pdu.size()) {
            ssize_t n = ::send(sp.peer(), pdu.data() + sent, std::min<std::size_t>(7000, pdu.size() - sent),
                               MSG_DONTWAIT);
            if (n > 0) sent += static_cast<std::size_t>(n);
        }
        errno = 0;
        tag = ber_get_next(&conn, &len, ber);
        if (tag == LBER_DEFAULT) {
            ASSERT_EQ(errno, EAGAIN);
        }
    }
    ASSERT_EQ(tag, LBER_SEQUENCE);
    // The body is a little over 100000 octets, more than two length octets can express (65535),
    // hence one tag octet, 0x83 and three length octets.
    ASSERT_EQ(pdu.size() - len, 5u) << "30 83 and three length octets";
    EXPECT_EQ(std::memcmp(ber->ber_buf, pdu.data() + 5, len), 0);
    ber_free(ber, 1);
    qx::ber::FreeConnHead(&conn);
}

// An in-memory transport: serves "input" and then reports would-block.
struct MemoryInput {
    Bytes input;
    std::size_t pos = 0;
    int calls = 0;
    // Has the shape of the sb_io_read hook, with the object itself as its argument. It hands out
    // at most count octets and, once the input is used up, fails with EAGAIN. It does not return
    // 0, so it stands for a silent peer and not for a closed one.
    static int Read(void* self, void* buf, int count) {
        auto* m = static_cast<MemoryInput*>(self);
        ++m->calls;
        if (m->pos >= m->input.size()) {
            errno = EAGAIN;
            return -1;
        }
        std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(count), m->input.size() - m->pos);
        std::memcpy(buf, m->input.data() + m->pos, n);
        m->pos += n;
        return static_cast<int>(n);
    }
};

TEST(BerGetNext, AnnouncedLengthsBeyondTheLimitAreRefusedBeforeAllocation) {
    struct Case {
        const char* name;
        std::uint32_t options;
        // Set together with LBER_MAX_INCOMING_SIZE in the first three cases: 0x64 is 100 and
        // passes, 0x65 is 101 and does not. Without that option the process limit decides,
        // 0x00400000 being exactly 4 MiB. The ff ff ff ff case would slip under the limit if the
        // length were compared as a signed -1.
        ber_int_t conn_max;
        const char* header;
        bool refused;
    } cases[] = {
        {"connection limit, at the limit", LBER_MAX_INCOMING_SIZE, 100, "30 64", false},
        {"connection limit, one more", LBER_MAX_INCOMING_SIZE, 100, "30 65", true},
        {"4 GiB - 1 is not negative", LBER_MAX_INCOMING_SIZE, 100, "30 84 ff ff ff ff", true},
        {"no connection limit: the process limit", LBER_NO_READ_AHEAD, 0, "30 84 7f ff ff ff", true},
        {"process limit, just above 4 MiB", 0, 0, "30 84 00 40 00 01", true},
        {"process limit, exactly 4 MiB", 0, 0, "30 84 00 40 00 00", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TraceCapture trace;
        MemoryInput in{FromHex(c.header)};
        SdConnHead conn;
        // No descriptor is needed, since the read hook set below supplies the octets.
        qx::ber::InitConnHead(&conn, -1);
        conn.sb_options = c.options;
        conn.sb_max_incoming = c.conn_max;
        conn.sb_io_read = &MemoryInput::Read;
        conn.sb_io_arg = &in;
        BerElement* ber = ber_alloc();
        ber_len_t len = 0;
        errno = 0;
        EXPECT_EQ(ber_get_next(&conn, &len, ber), LBER_DEFAULT);
        if (c.refused) {
            EXPECT_EQ(errno, EMSGSIZE);
            EXPECT_EQ(ber->ber_buf, nullptr) << "nothing allocated for a refused PDU";
            EXPECT_NE(trace.Joined().find("refused"), std::string::npos);
        } else {
            // The input is a header only, so an accepted length shows itself as a buffer that
            // exists and a read that waits for more.
            EXPECT_EQ(errno, EAGAIN) << "accepted, waiting for the body";
            EXPECT_NE(ber->ber_buf, nullptr);
        }
        ber_free(ber, 1);
        qx::ber::FreeConnHead(&conn);
    }
    EXPECT_EQ(qx::ber::MaxIncoming(), qx::ber::kMaxBerMessageBytes);
}

TEST(BerGetNext, EmptyAndOddHeadersComplete) {
    struct Case {
        const char* name;
        const char* input;
        // The octets of a long tag are packed with the first one highest: 7f 21 becomes 0x7F21.
        ber_tag_t want_tag;
        ber_len_t want_len;
    } cases[] = {
        {"empty PDU completes at once", "30 00", 0x30, 0},
        {"indefinite form reads as empty", "30 80", 0x30, 0},
        {"high tag PDU", "7f 21 01 05", 0x7F21, 1},
        {"long-form length", "30 82 00 01 05", 0x30, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryInput in{FromHex(c.input)};
        SdConnHead conn;
        qx::ber::InitConnHead(&conn, -1);
        conn.sb_io_read = &MemoryInput::Read;
        conn.sb_io_arg = &in;
        BerElement* ber = ber_alloc();
        // Starts at 99 so that an expected length of 0 proves that the call stored it.
        ber_len_t len = 99;
        EXPECT_EQ(ber_get_next(&conn, &len, ber), c.want_tag);
        EXPECT_EQ(len, c.want_len);
        EXPECT_EQ(ber->ber_len, c.want_len);
        ber_free(ber, 1);
        qx::ber::FreeConnHead(&conn);
    }
}

TEST(BerGetNext, MalformedHeadersAndDeadTransportsFail) {
    // 0x85 announces five length octets, one more than is accepted. In the second input 3f opens a
    // long tag, each 81 says that another octet follows and 01 ends it, which makes five tag
    // octets. Both are final errors, whereas empty input gives EAGAIN and may be tried again.
    struct Case {
        const char* name;
        const char* input;
        int want_errno;
    } cases[] = {
        {"five length octets", "30 85 00 00 00 00 01", EBADMSG},
        {"tag longer than four octets", "3f 81 81 81 01 00", EBADMSG},
        {"nothing yet", "", EAGAIN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryInput in{FromHex(c.input)};
        SdConnHead conn;
        qx::ber::InitConnHead(&conn, -1);
        conn.sb_io_read = &MemoryInput::Read;
        conn.sb_io_arg = &in;
        BerElement* ber = ber_alloc();
        ber_len_t len = 0;
        errno = 0;
        EXPECT_EQ(ber_get_next(&conn, &len, ber), LBER_DEFAULT);
        EXPECT_EQ(errno, c.want_errno);
        EXPECT_EQ(ber->ber_buf, nullptr);
        ber_free(ber, 1);
        qx::ber::FreeConnHead(&conn);
    }

    // An orderly close leaves errno alone (the caller cleared it): not transient.
    SocketPair sp;
    SdConnHead conn;
    qx::ber::InitConnHead(&conn, sp.server());
    // A header announcing five octets of body, followed by just one of them.
    const std::uint8_t part[] = {0x30, 0x05, 0x02};
    sp.Send(part, sizeof part);
    sp.ClosePeer();
    BerElement* ber = ber_alloc();
    ber_len_t len = 0;
    errno = 0;
    EXPECT_EQ(ber_get_next(&conn, &len, ber), LBER_DEFAULT);
    // An errno of 0 is how a caller tells a closed connection from EAGAIN, which works only if it
    // clears errno before each call.
    EXPECT_EQ(errno, 0);
    EXPECT_EQ(ber->ber_rwptr - ber->ber_buf, 1) << "one octet of five arrived";
    ber_free(ber, 1);

    // Connectionless buffers are refused; so is SSL without an entry point.
    ber = ber_alloc();
    conn.sb_naddr = 1;
    EXPECT_EQ(ber_get_next(&conn, &len, ber), LBER_DEFAULT);
    // Back to 0, or the next call would be refused for this reason again and not reach the SSL
    // check.
    conn.sb_naddr = 0;
    // Only the address is used: a non-null sb_ssl selects the SSL path. EIO is expected because no
    // entry points are set at this point.
    int session = 0;
    conn.sb_ssl = &session;
    errno = 0;
    EXPECT_EQ(ber_get_next(&conn, &len, ber), LBER_DEFAULT);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(ber_flush(&conn, ber, 0), 0) << "nothing to send";
    ber_free(ber, 1);
    qx::ber::FreeConnHead(&conn);
}

TEST(BerGetNext, SslSessionsUseTheEntryPoints) {
    // The lambdas below capture nothing, so the input and output they use have to be static. Both
    // are reset at the start, since statics keep their contents when the test is repeated in one
    // process.
    static MemoryInput in;
    in = MemoryInput{FromHex("30 03 02 01 09")};
    static Bytes out;
    out.clear();
    qx::ber::SetSslEntryPoints(
        [](void* s, void* buf, int n) { return MemoryInput::Read(s == &in ? s : nullptr, buf, n); },
        [](void*, const void* buf, int n) {
            out.insert(out.end(), static_cast<const std::uint8_t*>(buf),
                       static_cast<const std::uint8_t*>(buf) + n);
            return n;
        });
    SdConnHead conn;
    qx::ber::InitConnHead(&conn, -1);
    conn.sb_ssl = &in;
    BerElement* ber = ber_alloc();
    EXPECT_EQ(ToHex(Complete(&conn, ber)), "02 01 09");
    ber_free(ber, 1);
    BerElement* w = ber_alloc();
    ber_put_int(w, 4, LBER_DEFAULT);
    // With 1 as the last argument a complete flush also frees the element, so w is not freed here.
    EXPECT_EQ(ber_flush(&conn, w, 1), 0);
    EXPECT_EQ(ToHex(out), "02 01 04");
    // The entry points outlive this test, and MalformedHeadersAndDeadTransportsFail relies on
    // there being none.
    qx::ber::SetSslEntryPoints(nullptr, nullptr);
    qx::ber::FreeConnHead(&conn);
}

// A transport that takes one octet per call and would block in between.
struct TrickleOutput {
    Bytes got;
    bool block_next = false;
    // Accepts one octet, then refuses the next call with EAGAIN, and so on in turn. The refusal
    // clears block_next, so a retry makes progress.
    static int Write(void* self, const void* buf, int count) {
        auto* t = static_cast<TrickleOutput*>(self);
        if (t->block_next || count < 1) {
            t->block_next = false;
            errno = EAGAIN;
            return -1;
        }
        t->got.push_back(*static_cast<const std::uint8_t*>(buf));
        t->block_next = true;
        return 1;
    }
};

TEST(BerFlush, ResumesAfterPartialWrites) {
    Bytes pdu = SearchRequest(9);
    TraceCapture trace;
    TrickleOutput out;
    SdConnHead conn;
    // Descriptor 42 is never written to, as the hook takes the output; the number only appears in
    // the trace lines checked below.
    qx::ber::InitConnHead(&conn, 42);
    conn.sb_io_write = &TrickleOutput::Write;
    conn.sb_io_arg = &out;
    BerElement* ber = ber_alloc();
    ber_write(ber, reinterpret_cast<const char*>(pdu.data()), static_cast<ber_len_t>(pdu.size()), 0);
    int calls = 0;
    int rc = -1;
    while (rc != 0 && calls < 1000) {
        errno = 0;
        // The same element is passed each time. Asking for it to be freed takes effect only on the
        // call that sends the last octet, so it remains valid after every EAGAIN.
        rc = ber_flush(&conn, ber, 1);
        ++calls;
        if (rc != 0) {
            ASSERT_EQ(rc, -1);
            ASSERT_EQ(errno, EAGAIN);
        }
    }
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(out.got, pdu);
    // Each flush sends one octet and then meets the refusal, except the last, which has nothing
    // left to send. A three-octet PDU would take three flushes, two of them ending in EAGAIN.
    EXPECT_EQ(static_cast<std::size_t>(calls), pdu.size());
    // The first flush names the whole PDU; a later one only the rest, as a re-flush.
    std::string first = "ber_flush: " + std::to_string(pdu.size()) + " bytes to sd 42\n";
    std::string second = "ber_flush: " + std::to_string(pdu.size() - 1) + " bytes to sd 42 (re-flush)\n";
    // The remaining count drops by one with each flush, so either line can occur once only.
    EXPECT_EQ(std::count(trace.lines().begin(), trace.lines().end(), first), 1);
    EXPECT_EQ(std::count(trace.lines().begin(), trace.lines().end(), second), 1);
    qx::ber::FreeConnHead(&conn);
}

TEST(BerFlush, DrainsThroughASmallSocketBuffer) {
    SocketPair sp;
    int small = 4096;
    ::setsockopt(sp.server(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    SdConnHead conn;
    qx::ber::InitConnHead(&conn, sp.server());
    std::string big(300000, 'z');
    BerElement* ber = der_alloc();
    ASSERT_NE(ber_printf(ber, "{io}", 1, big.data(), (ber_len_t)big.size()), -1);
    // Copied before the first flush, because the flush that completes frees the element.
    Bytes want = Written(ber);
    Bytes got;
    int partials = 0;
    int rc = -1;
    // The peer is drained after each flush; otherwise the full socket buffer would never empty and
    // every further flush would end in EAGAIN.
    for (int round = 0; round < 100000 && rc != 0; ++round) {
        errno = 0;
        rc = ber_flush(&conn, ber, 1);
        if (rc != 0) {
            ASSERT_EQ(errno, EAGAIN);
            ++partials;
        }
        std::uint8_t buf[65536];
        ssize_t n;
        while ((n = ::recv(sp.peer(), buf, sizeof buf, MSG_DONTWAIT)) > 0)
            got.insert(got.end(), buf, buf + n);
    }
    ASSERT_EQ(rc, 0);
    std::uint8_t buf[65536];
    ssize_t n;
    while ((n = ::recv(sp.peer(), buf, sizeof buf, MSG_DONTWAIT)) > 0) got.insert(got.end(), buf, buf + n);
    EXPECT_GT(partials, 0) << "the socket buffer should have filled at least once";
    EXPECT_EQ(got, want);
    qx::ber::FreeConnHead(&conn);
}

TEST(BerFlush, APeerThatWentAwayFailsWithoutASignal) {
    SocketPair sp;
    sp.ClosePeer();
    SdConnHead conn;
    qx::ber::InitConnHead(&conn, sp.server());
    BerElement* ber = ber_alloc();
    ber_printf(ber, "{i}", 1);
    errno = 0;
    EXPECT_EQ(ber_flush(&conn, ber, 1), -1);
    // Writing to a closed stream socket normally raises SIGPIPE, which ends the process by
    // default. Reaching this line with EPIPE shows that the flush avoids the signal.
    EXPECT_EQ(errno, EPIPE);
    // A failed flush leaves the element with the caller although freeing was requested, so it is
    // released here.
    ber_free(ber, 1);
    qx::ber::FreeConnHead(&conn);
}

}  // namespace
