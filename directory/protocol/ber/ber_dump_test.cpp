// Hex dumps, element dumps, and the masking of bind credentials in PDU dumps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "directory/protocol/ber/ber.h"
#include "directory/protocol/ber/ber_test_util.h"

namespace {

using qx::ber::test::Bytes;
using qx::ber::test::FromHex;
using qx::ber::test::TraceCapture;
using qx::ber::test::Written;

// The value 0x01 is not graphic, so the data prints as hex and only the line breaking is under
// test.
TEST(BerHexDump, SixteenOctetsToALine) {
    struct Case {
        const char* name;
        std::size_t octets;
        std::size_t want_lines;
        bool want_end;
    } cases[] = {
        {"empty", 0, 0, true},
        {"one", 1, 1, false},
        {"sixteen: one full line, then (end)", 16, 1, true},
        {"seventeen: two lines, no (end)", 17, 2, false},
        {"thirty-two", 32, 2, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TraceCapture trace;
        std::string data(c.octets, '\x01');
        lber_bprint(data.data(), static_cast<int>(data.size()));
        // Lines of octets start with a tab and "(end)" does not, which keeps the closing mark out
        // of the count.
        std::size_t lines = std::count_if(trace.lines().begin(), trace.lines().end(),
                                          [](const std::string& l) { return l[0] == '\t'; });
        EXPECT_EQ(lines, c.want_lines);
        EXPECT_EQ(!trace.lines().empty() && trace.lines().back() == "(end)", c.want_end);
    }
}

TEST(BerHexDump, GraphicOctetsShowAsThemselves) {
    TraceCapture trace;
    // A space is not a graphic character, so it appears as 20, while "~" is the last ASCII octet
    // that shows as itself.
    lber_bprint("a0 ~\x7f\xff", 6);
    ASSERT_EQ(trace.lines().size(), 1u);
    EXPECT_EQ(trace.lines()[0], "\t a  0 20  ~ 7f ff\n");
}

TEST(BerDump, ElementHeaderAndContents) {
    TraceCapture trace;
    BerElement* ber = ber_alloc();
    ber_printf(ber, "i", 5);
    ber_dump(ber, 0);
    // An assertion rather than an expectation, because the indexing below would run past the end
    // if lines were missing.
    ASSERT_GE(trace.lines().size(), 3u);
    // The addresses differ from run to run, so only the fixed start of the line is compared.
    EXPECT_EQ(trace.lines()[0].rfind("ber_dump: buf 0x", 0), 0u);
    EXPECT_EQ(trace.lines()[1], "          current len 3, contents:\n");
    EXPECT_EQ(trace.lines()[2], "\t02 01 05\n");
    ber_free(ber, 1);
}

TEST(BerDump, OpenRecords) {
    TraceCapture trace;
    BerElement* ber = ber_alloc();
    // Leaves two sequences open, the integer in the inner one, so the dump has two records to
    // walk.
    ber_printf(ber, "{{i", 1);
    ber_sos_dump(ber->ber_sos);
    EXPECT_EQ(trace.lines().front(), "*** sos dump ***\n");
    EXPECT_EQ(trace.lines().back(), "*** end dump ***\n");
    EXPECT_EQ(std::count_if(trace.lines().begin(), trace.lines().end(),
                            [](const std::string& l) { return l.rfind("ber_sos_dump: clen ", 0) == 0; }),
              2);
    ber_printf(ber, "}}");
    ber_free(ber, 1);
}

// Bind requests in both framings, with a password that must never be traced.
Bytes BindV2(const char* dn, const char* pw) {
    BerElement* ber = der_alloc();
    // Each "t" gives the tag for the item after it, and "o" takes both a pointer and a length. DER
    // keeps the lengths short: with "cn=admin" and "hunter2" the message is 29 octets and the
    // password sits at offsets 22 to 28.
    ber_printf(ber, "{it{isto}}", 1, (ber_tag_t)0x60, 2, dn, (ber_tag_t)0x80, pw, (ber_len_t)std::strlen(pw));
    Bytes out = Written(ber);
    ber_free(ber, 1);
    return out;
}

Bytes Bind30(const char* dn, const char* pw) {
    BerElement* ber = ber_alloc();
    // Without DER each "{" takes a 5-octet length, so the same texts make 49 octets. The password
    // is an OCTET STRING inside the 0xA0 element, and the mask covers that inner header too.
    ber_printf(ber, "{it{{ist{o}}}}", 1, (ber_tag_t)0x60, 2, dn, (ber_tag_t)0xA0, pw,
               (ber_len_t)std::strlen(pw));
    Bytes out = Written(ber);
    ber_free(ber, 1);
    return out;
}

// Looks for either end of the word because a line break may split it. In the 3.0 bind the password
// lies at offsets 42 to 48, so the "2" falls on a new line and only "h  u  n" stays whole. Seven
// octets cross at most one break, so one of the two pieces survives.
bool ShowsPassword(const std::string& trace) {
    // "hunter2" as the dump shows graphic octets: " h  u  n  t  e  r  2".
    return trace.find("h  u  n") != std::string::npos || trace.find("e  r  2") != std::string::npos;
}

TEST(BerDump, BindCredentialsAreMaskedInEveryPduDump) {
    struct Case {
        const char* name;
        Bytes pdu;
    } cases[] = {
        {"plain v2 bind", BindV2("cn=admin", "hunter2")},
        {"3.0 framing bind", Bind30("cn=admin", "hunter2")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // The control: it proves that ShowsPassword finds the text when nothing is masked,
            // without which the negative checks below would mean little.
            SCOPED_TRACE("the raw dump would show it");
            TraceCapture trace;
            lber_bprint(reinterpret_cast<const char*>(c.pdu.data()), static_cast<int>(c.pdu.size()));
            EXPECT_TRUE(ShowsPassword(trace.Joined()));
        }
        {
            SCOPED_TRACE("ber_dump of the whole message and of the operation");
            TraceCapture trace;
            BerElement* ber = qx::ber::test::Reader(c.pdu);
            ber_dump(ber, 1);
            ber_len_t len;
            // Passes only the header of the message, so the reader now stands on the message id.
            ber_skip_tag(ber, &len);
            ber_int_t id;
            ber_get_int(ber, &id);
            ber_dump(ber, 1);  // from the bind operation on
            EXPECT_FALSE(ShowsPassword(trace.Joined()));
            // This match comes from the second dump. In the dump of the whole message the DN
            // crosses a line break in both framings; counted from the operation it fits on one
            // line.
            EXPECT_NE(trace.Joined().find("c  n  =  a  d  m  i  n"), std::string::npos)
                << "the DN stays visible";
            EXPECT_NE(trace.Joined().find("** ** **"), std::string::npos);
            ber_free(ber, 1);
        }
        {
            SCOPED_TRACE("incoming PDU and every re-flush");
            TraceCapture trace;
            struct Io {
                const Bytes* in;
                std::size_t pos = 0;
                bool block = false;
            } io{&c.pdu};
            SdConnHead conn;
            qx::ber::InitConnHead(&conn, -1);
            conn.sb_io_arg = &io;
            // Hands out the PDU as asked for and returns 0 once it is used up.
            conn.sb_io_read = [](void* s, void* buf, int n) {
                auto* p = static_cast<Io*>(s);
                std::size_t k = std::min<std::size_t>(static_cast<std::size_t>(n), p->in->size() - p->pos);
                std::memcpy(buf, p->in->data() + p->pos, k);
                p->pos += k;
                return static_cast<int>(k);
            };
            conn.sb_io_write = [](void* s, const void*, int) {
                auto* p = static_cast<Io*>(s);
                // Calls alternate: the first takes one octet, the next fails with EAGAIN, and so
                // on. The PDU thus goes out an octet at a time, and later flushes can start
                // anywhere in it, even inside the password.
                p->block = !p->block;
                if (!p->block) {
                    errno = EAGAIN;
                    return -1;
                }
                return 1;
            };
            BerElement* in = ber_alloc();
            ber_len_t len = 0;
            // After this the element holds the contents of the message without the outer header,
            // the shape that begins with the message id.
            EXPECT_EQ(ber_get_next(&conn, &len, in), LBER_SEQUENCE);
            ber_free(in, 1);
            BerElement* out = ber_alloc();
            ber_write(out, reinterpret_cast<const char*>(c.pdu.data()), static_cast<ber_len_t>(c.pdu.size()),
                      0);
            // The limit keeps a flush that never finishes from hanging the test.
            for (int i = 0; i < 1000 && ber_flush(&conn, out, 1) != 0; ++i) {
            }
            EXPECT_FALSE(ShowsPassword(trace.Joined()));
            EXPECT_NE(trace.Joined().find("(re-flush)"), std::string::npos);
            qx::ber::FreeConnHead(&conn);
        }
    }
}

TEST(BerDump, OtherPdusAreShownWhole) {
    TraceCapture trace;
    BerElement* ber = der_alloc();
    // A compare request carrying the same text as a value is not a bind.
    ber_printf(ber, "{it{s{ss}}}", 2, (ber_tag_t)0x6E, "cn=x", "cn", "hunter2");
    // Turns the written element into one to be read, so that ber_dump with 1 covers everything
    // just encoded.
    ber_reset(ber, 1);
    ber_dump(ber, 1);
    EXPECT_TRUE(ShowsPassword(trace.Joined()));
    EXPECT_EQ(trace.Joined().find("**"), std::string::npos);
    ber_free(ber, 1);
}

// The truncated case states 7 octets of password and holds 2, which must still be masked. With no
// credentials the name ends the bind, so there is no range at all.
TEST(BerDump, MaskingSurvivesTruncatedAndOddBinds) {
    struct Case {
        const char* name;
        const char* hex;
        bool masked;
    } cases[] = {
        {"truncated credentials", "30 12 02 01 01 60 0d 02 01 02 04 01 61 80 07 68 75", true},
        {"no credentials", "30 0b 02 01 01 60 06 02 01 02 04 01 61", false},
        {"sasl credentials", "30 10 02 01 01 60 0b 02 01 02 04 01 61 a3 03 04 01 70", true},
        {"not an LDAPMessage", "04 03 61 62 63", false},
        {"garbage", "ff ff ff ff", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TraceCapture trace;
        Bytes b = FromHex(c.hex);
        BerElement* ber = qx::ber::test::Reader(b);
        ber_dump(ber, 1);
        // Only masking can produce "**": a real asterisk prints with a space before it, so even
        // two in a row stay apart.
        EXPECT_EQ(trace.Joined().find("**") != std::string::npos, c.masked);
        ber_free(ber, 1);
    }
}

}  // namespace
