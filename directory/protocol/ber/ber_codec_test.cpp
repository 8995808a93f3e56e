// Encoding and decoding of single elements, sequences and formats.
#include <gtest/gtest.h>

#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

#include "directory/protocol/ber/ber.h"
#include "directory/protocol/ber/ber_test_util.h"

namespace {

using qx::ber::test::Bytes;
using qx::ber::test::FromHex;
using qx::ber::test::Reader;
using qx::ber::test::ToHex;
using qx::ber::test::Written;

// Encodes with "fill" into a fresh element of "options" and returns the octets.
template <typename Fill>
std::string Encode(int options, Fill fill) {
    // The octets are turned into text before ber_free, because the 1 releases the buffer along
    // with the element. Options 0 gives plain BER, where sequences carry a fixed four-octet
    // length; LBER_USE_DER gives the shortest lengths.
    BerElement* ber = ber_alloc_t(options);
    fill(ber);
    std::string hex = ToHex(Written(ber));
    ber_free(ber, 1);
    return hex;
}

// Contents are big-endian two's complement, cut to the fewest octets that keep the sign. 127 fits
// in 7f, but 128 must become 00 80, because 80 alone reads back as -128. In the same way -129
// needs ff 7f, since 7f alone would be 127.
TEST(BerInteger, EncodesInFewestOctets) {
    struct Case {
        const char* name;
        ber_int_t value;
        const char* want;
    } cases[] = {
        {"zero", 0, "02 01 00"},
        {"127", 127, "02 01 7f"},
        {"128 needs a sign octet", 128, "02 02 00 80"},
        {"256", 256, "02 02 01 00"},
        {"minus one", -1, "02 01 ff"},
        {"minus 128", -128, "02 01 80"},
        {"minus 129", -129, "02 02 ff 7f"},
        {"largest", 0x7FFFFFFF, "02 04 7f ff ff ff"},
        {"smallest", INT_MIN, "02 04 80 00 00 00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Encode(0,
                         [&](BerElement* b) {
                             // ber_put_int returns the size of the whole element, header included.
                             // The expected size comes from the text, at three characters per
                             // octet less the last space: "02 02 00 80" has 11 characters, so (11
                             // + 1) / 3 = 4.
                             EXPECT_EQ(ber_put_int(b, c.value, LBER_DEFAULT),
                                       static_cast<int>(std::strlen(c.want) + 1) / 3);
                         }),
                  c.want);
    }
    // An enumerated value has the same contents as an integer; only the default tag differs.
    EXPECT_EQ(Encode(0, [](BerElement* b) { ber_put_enum(b, 7, LBER_DEFAULT); }), "0a 01 07");
}

// The decoder takes more than the encoder writes: empty contents count as 0, and the tag need not
// be 02, as the 0a case shows. The top bit of the first octet sets the sign, so 80 00 00 is
// -8388608 without a fourth octet. A length above four fails, and so does one that reaches past
// the data.
TEST(BerInteger, DecodesUpToFourOctetsSignExtended) {
    struct Case {
        const char* name;
        const char* in;
        bool ok;
        ber_int_t want;
    } cases[] = {
        {"empty contents is zero", "02 00", true, 0},
        {"0x80 alone is -128", "02 01 80", true, -128},
        {"ff 7f", "02 02 ff 7f", true, -129},
        {"three octets negative", "02 03 80 00 00", true, -8388608},
        {"four octets", "02 04 7f ff ff ff", true, 0x7FFFFFFF},
        {"four octets negative", "02 04 80 00 00 00", true, INT_MIN},
        {"five octets fail", "02 05 00 80 00 00 00", false, 0},
        {"truncated contents", "02 02 01", false, 0},
        {"no octets at all", "", false, 0},
        {"enumerated", "0a 01 02", true, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BerElement* ber = Reader(FromHex(c.in));
        // The odd starting value makes the empty-contents case meaningful: a v left untouched
        // would show 12345 and not 0.
        ber_int_t v = 12345;
        ber_tag_t tag = ber_get_int(ber, &v);
        EXPECT_EQ(tag != LBER_ERROR, c.ok);
        if (c.ok) {
            EXPECT_EQ(v, c.want);
        }
        ber_free(ber, 1);
    }
}

// A tag is returned as its raw octets packed big-endian, so 5f 81 01 becomes 0x5F8101. When the
// low five bits of the first octet are all set, more tag octets follow for as long as their top
// bit is set, and the total must fit in 32 bits. In a length, 81 to 84 announce one to four
// further octets, while 85 fails.
TEST(BerHeader, TagsAndLengths) {
    struct Case {
        const char* name;
        const char* in;
        ber_tag_t want_tag;  // LBER_ERROR: the header read fails
        ber_len_t want_len;
    } cases[] = {
        {"short length", "04 03 61 62 63", 0x04, 3},
        {"indefinite form reads as 0", "30 80", 0x30, 0},
        {"one length octet", "04 81 03 61 62 63", 0x04, 3},
        {"four length octets", "04 84 00 00 00 01 61", 0x04, 1},
        {"five length octets fail", "04 85 00 00 00 00 01 61", LBER_ERROR, 0},
        {"high tag number", "1f 41 00", 0x1F41, 0},
        {"three-octet tag", "5f 81 01 00", 0x5F8101, 0},
        {"four-octet tag", "5f 81 81 01 00", 0x5F818101, 0},
        {"tag too long for 32 bits", "5f 81 81 81 01 00", LBER_ERROR, 0},
        {"tag cut short", "1f 81", LBER_ERROR, 0},
        {"length past the data", "04 05 61 62", LBER_ERROR, 0},
        {"huge length past the data", "04 84 7f ff ff ff 61", LBER_ERROR, 0},
        {"length octets cut short", "04 82 01", LBER_ERROR, 0},
        {"nothing", "", LBER_ERROR, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BerElement* ber = Reader(FromHex(c.in));
        // Peeking must leave the read position alone, so that the skip below meets the same header
        // and returns the same tag.
        char* start = ber->ber_ptr;
        ber_len_t len = 99;
        EXPECT_EQ(ber_peek_tag(ber, &len), c.want_tag);
        EXPECT_EQ(ber->ber_ptr, start);
        // Set again so that the check on len proves ber_skip_tag stores it itself, including the 0
        // it leaves when the header is bad.
        len = 99;
        EXPECT_EQ(ber_skip_tag(ber, &len), c.want_tag);
        EXPECT_EQ(len, c.want_len);
        ber_free(ber, 1);
    }
}

// A caller's tag is given in the packed form the reader returns, so 0x1F41 goes out as the two
// octets 1f 41 and comes back as the same number.
TEST(BerHeader, HighTagNumbersRoundTrip) {
    EXPECT_EQ(Encode(0, [](BerElement* b) { ber_put_int(b, 5, 0x1F41); }), "1f 41 01 05");
    BerElement* ber = Reader(FromHex("1f 41 01 05"));
    ber_int_t v = 0;
    EXPECT_EQ(ber_get_int(ber, &v), 0x1F41u);
    EXPECT_EQ(v, 5);
    ber_free(ber, 1);
}

// Plain BER always spends four octets on a sequence length, so an empty sequence takes six octets
// and the one around it has length 00 00 00 06. With DER the inner sequence shrinks to 30 00, and
// the outer length is then 02.
TEST(BerSequence, LengthFormsInBerAndDer) {
    struct Case {
        const char* name;
        int options;
        const char* fmt;
        const char* want;
    } cases[] = {
        {"empty BER", 0, "{}", "30 84 00 00 00 00"},
        {"empty DER", LBER_USE_DER, "{}", "30 00"},
        {"empty set DER", LBER_USE_DER, "[]", "31 00"},
        {"nested BER", 0, "{{}}", "30 84 00 00 00 06 30 84 00 00 00 00"},
        {"nested DER", LBER_USE_DER, "{{}}", "30 02 30 00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Encode(c.options, [&](BerElement* b) { EXPECT_NE(ber_printf(b, c.fmt), -1); }), c.want);
    }
}

// The sizes sit on both sides of the points where a DER length gains an octet: 127 is the last
// one-octet length, 128 needs 81 80, 256 needs 82 01 00 and 65536 needs 83 01 00 00. The header
// size is known only when the sequence is closed, so an inner sequence is tried as well as an
// outermost one.
TEST(BerSequence, DerLengthsAtEachBoundary) {
    struct Case {
        const char* name;
        std::size_t content;  // octets of contents inside the sequence
        const char* want_head;
    } cases[] = {
        {"127", 127, "30 7f"},
        {"128", 128, "30 81 80"},
        {"200", 200, "30 81 c8"},
        {"255", 255, "30 81 ff"},
        {"256", 256, "30 82 01 00"},
        {"65535", 65535, "30 82 ff ff"},
        {"65536", 65536, "30 83 01 00 00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One OCTET STRING filling the contents exactly.
        std::size_t hdr =
            c.content - 2 < 128 ? 2 : (c.content - 3 < 256 ? 3 : (c.content - 4 < 65536 ? 4 : 5));
        // The string's own header counts towards the contents and grows with the payload. For 200
        // octets a two-octet header would leave 198, too many for the short form, so the header
        // takes three (04 81 c5) and the payload is 197.
        std::string payload(c.content - hdr, 'x');
        for (int nested = 0; nested < 2; ++nested) {
            SCOPED_TRACE(nested ? "nested" : "outermost");
            BerElement* ber = der_alloc();
            if (nested) ber_start_seq(ber, LBER_DEFAULT);
            ber_start_seq(ber, LBER_DEFAULT);
            ber_put_ostring(ber, payload.data(), static_cast<ber_len_t>(payload.size()), LBER_DEFAULT);
            // Closing returns the size of the sequence just closed, header included. The checks
            // below use it to find that sequence in the output.
            int total = ber_put_seq(ber);
            if (nested) ber_put_seq(ber);
            Bytes out = Written(ber);
            // The inner sequence is the last thing in the output, so counting its size back from
            // the end skips the outer header, whatever length that has.
            std::size_t off = nested ? out.size() - static_cast<std::size_t>(total) : 0;
            std::string head = ToHex(out.data() + off, std::strlen(c.want_head) / 3 + 1);
            EXPECT_EQ(head, c.want_head);
            // The total must be the contents plus the header just compared. For 128 octets the
            // header "30 81 80" has 8 characters, 8 / 3 + 1 = 3 octets, which gives 131.
            EXPECT_EQ(static_cast<std::size_t>(total), c.content + head.size() / 3 + 1);
            // And it reads back whole.
            BerElement* rd = Reader(out);
            ber_len_t len = 0;
            // In the nested case this steps over the outer header, so that the next skip meets the
            // inner one.
            if (nested) ber_skip_tag(rd, &len);
            EXPECT_EQ(ber_skip_tag(rd, &len), LBER_SEQUENCE);
            EXPECT_EQ(len, c.content);
            ber_free(rd, 1);
            ber_free(ber, 1);
        }
    }
}

// A close with no matching open is reported as -1, both by the direct call and through the format
// letter.
TEST(BerSequence, CloseWithNothingOpenFails) {
    BerElement* ber = ber_alloc();
    EXPECT_EQ(ber_put_seq(ber), -1);
    EXPECT_EQ(ber_printf(ber, "}"), -1);
    ber_free(ber, 1);
}

TEST(BerBuffer, GrowsInWholeKilobytesAndKeepsOpenRecords) {
    BerElement* ber = ber_alloc();
    ber_put_int(ber, 1, LBER_DEFAULT);
    // Three octets were written, yet the buffer is a full kilobyte: space is taken in steps of
    // 1024.
    EXPECT_EQ(ber->ber_end - ber->ber_buf, 1024);
    // Growth while three sequences are open must carry their positions along.
    ASSERT_EQ(ber_printf(ber, "{{{"), 0);
    std::string big(5000, 'q');
    // 5000 octets cannot fit in the kilobyte held so far, so the buffer grows here, between the
    // three openings and the closes that fill in their lengths.
    ASSERT_GT(ber_put_ostring(ber, big.data(), static_cast<ber_len_t>(big.size()), LBER_DEFAULT), 0);
    ASSERT_NE(ber_printf(ber, "}}}"), -1);
    EXPECT_EQ((ber->ber_end - ber->ber_buf) % 1024, 0);
    Bytes out = Written(ber);
    BerElement* rd = Reader(out);
    ber_int_t one = 0;
    char* text = nullptr;
    // Reading back through three nested headers succeeds only if the closes put the lengths in the
    // right places. The letter a allocates the string, which the caller frees with ber_memfree.
    EXPECT_NE(ber_scanf(rd, "i{{{a}}}", &one, &text), LBER_ERROR);
    EXPECT_EQ(one, 1);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text), big);
    ber_memfree(text);
    ber_free(rd, 1);
    ber_free(ber, 1);
}

// An element whose buffer is not a whole number of kilobytes (one made by
// ber_init_v3 or ber_get_next) must still grow to hold what is written at its end.
TEST(BerBufferRegression, WritingAtTheEndOfAnOddSizedBufferStaysInside) {
    // In these sizes the odd parts matter. 2047 + 1024 = 3071 octets need three kilobytes,
    // although each number rounded down to whole kilobytes adds up to only two. Likewise 1 + 1024
    // needs two kilobytes and 1500 + 1100 = 2600 needs three.
    struct Case {
        const char* name;
        std::size_t size;
        std::size_t write;
    } cases[] = {
        {"just under two kilobytes, one more kilobyte", 2047, 1024},
        {"one octet, a kilobyte", 1, 1024},
        {"1500 octets, 1100 more", 1500, 1100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string data(c.size, 'd');
        // The berval only borrows the storage of data. ber_init_v3 copies the octets, so the
        // growth below works on the element's own buffer and data stays as it was.
        berval bv{static_cast<ber_len_t>(data.size()), data.data()};
        BerElement* ber = ber_init_v3(&bv);
        ASSERT_NE(ber, nullptr);
        ber_reset(ber, 0);  // ptr to the end: the next write appends
        std::string more(c.write, 'm');
        ASSERT_EQ(ber_write(ber, more.data(), static_cast<ber_len_t>(more.size()), 1),
                  static_cast<ber_slen_t>(more.size()));
        EXPECT_LE(ber->ber_ptr, ber->ber_end) << "written past the buffer";
        EXPECT_EQ(static_cast<std::size_t>(ber->ber_ptr - ber->ber_buf), c.size + c.write);
        EXPECT_EQ((ber->ber_end - ber->ber_buf) % 1024, 0);
        // The old octets must survive the growth, with the new ones directly behind them.
        EXPECT_EQ(std::string(ber->ber_buf, c.size) + more, std::string(ber->ber_buf, ber->ber_ptr));
        ber_free(ber, 1);
    }
}

// The size handed in is the room in the buffer and must include the closing NUL: "abc" fails with
// 3 and fits with 4. The size handed back leaves the NUL out, so it is 3.
TEST(BerString, GetStringbHonoursTheBufferSize) {
    struct Case {
        const char* name;
        ber_len_t size;
        bool ok;
    } cases[] = {{"size 0 fails", 0, false},
                 {"too small for the NUL", 3, false},
                 {"exact fit", 4, true},
                 {"roomy", 64, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BerElement* ber = Reader(FromHex("04 03 61 62 63"));
        char buf[64];
        // With the buffer full of 'z', the string comparison passes only if the call wrote the NUL
        // itself.
        std::memset(buf, 'z', sizeof buf);
        // A fresh copy for the call, which uses len both for the room available and for the length
        // found.
        ber_len_t len = c.size;
        EXPECT_EQ(ber_get_stringb(ber, buf, &len) != LBER_ERROR, c.ok);
        if (c.ok) {
            EXPECT_EQ(len, 3u);
            EXPECT_STREQ(buf, "abc");
        }
        ber_free(ber, 1);
    }
}

TEST(BerString, CopiesCarryANulAndLengthsPastTheEndAllocateNothing) {
    BerElement* ber = Reader(FromHex("04 02 68 69 04 00"));
    berval* bv = nullptr;
    ASSERT_EQ(ber_get_stringal(ber, &bv), LBER_OCTETSTRING);
    EXPECT_EQ(bv->bv_len, 2u);
    // In the source the octet after "hi" is 04, the tag of the next element. A zero here therefore
    // shows that the copy has its own terminator.
    EXPECT_EQ(bv->bv_val[2], '\0');
    EXPECT_STREQ(bv->bv_val, "hi");
    ber_bvfree(bv);
    char* empty = nullptr;
    ASSERT_EQ(ber_get_stringa(ber, &empty), LBER_OCTETSTRING);
    // Contents of length 0 give an allocated empty string and not a null pointer, and it still has
    // to be freed.
    EXPECT_STREQ(empty, "");
    ber_memfree(empty);
    ber_free(ber, 1);

    // An element announcing 2 GiB inside a 7-octet buffer fails at once.
    ber = Reader(FromHex("04 84 7f ff ff ff 41"));
    char* s = nullptr;
    EXPECT_EQ(ber_get_stringa(ber, &s), LBER_ERROR);
    // The announced length, 0x7fffffff, is checked against the single octet left before memory is
    // taken, so the pointer stays null and there is nothing to free.
    EXPECT_EQ(s, nullptr);
    ber_free(ber, 1);
}

// The first contents octet counts the unused bits at the end of the last data octet. Ten bits take
// two octets, leaving 16 - 10 = 6 unused, hence 06 a5 c0. With no bits only the count 00 is
// written. When reading, the count must be below 8, and must be 0 if no data octets follow, or the
// number of bits would be negative.
TEST(BerBitString, RoundTripAndBadUnusedCounts) {
    const char bits[] = {'\xA5', '\xC0'};
    EXPECT_EQ(Encode(0, [&](BerElement* b) { ber_put_bitstring(b, bits, 10, LBER_DEFAULT); }),
              "03 03 06 a5 c0");
    EXPECT_EQ(Encode(0, [&](BerElement* b) { ber_put_bitstring(b, bits, 0, LBER_DEFAULT); }), "03 01 00");
    struct Case {
        const char* name;
        const char* in;
        bool ok;
        ber_len_t bits;
    } cases[] = {
        {"ten bits", "03 03 06 a5 c0", true, 10},
        {"no data octets", "03 01 00", true, 0},
        {"length 0 fails", "03 00", false, 0},
        {"eight unused bits fail", "03 02 08 ff", false, 0},
        {"unused bits without data fail", "03 01 03", false, 0},
        {"255 unused bits fail", "03 02 ff ff", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BerElement* ber = Reader(FromHex(c.in));
        char* data = nullptr;
        // A start value that no case expects, so the result 0 for an empty bit string has to come
        // from the call.
        ber_len_t count = 77;
        EXPECT_EQ(ber_get_bitstringa(ber, &data, &count) != LBER_ERROR, c.ok);
        if (c.ok) {
            EXPECT_EQ(count, c.bits);
        }
        ber_memfree(data);
        ber_free(ber, 1);
    }
}

TEST(BerPrimitives, BooleanAndNull) {
    // A true value is written as ff whatever non-zero number is passed, here 5. The letter n takes
    // no argument.
    EXPECT_EQ(Encode(0, [](BerElement* b) { ber_printf(b, "bbn", 5, 0); }), "01 01 ff 01 01 00 05 00");
    BerElement* ber = Reader(FromHex("01 01 ff 05 00 05 01 00"));
    ber_int_t v = 0;
    EXPECT_EQ(ber_get_boolean(ber, &v), LBER_BOOLEAN);
    EXPECT_NE(v, 0);
    EXPECT_EQ(ber_get_null(ber), LBER_NULL);
    EXPECT_EQ(ber_get_null(ber), LBER_ERROR) << "a NULL with contents";
    ber_free(ber, 1);
}

// The letter t replaces the tag of what comes next and then lapses: in "tii" the second integer is
// back to 02, and in "tvs" both strings of the array get 81 but the s after it has 04. Arguments
// passed through "..." are not converted to the type the format reads, so tags, lengths and null
// pointers are cast.
TEST(BerPrintf, TagLetterAppliesToOneElementOrEveryStringOfAnArray) {
    const char* strings[] = {"a", "b", nullptr};
    berval v1{1, const_cast<char*>("x")};
    berval* values[] = {&v1, nullptr};
    struct Case {
        const char* name;
        // The encodings run while the table is being built, ahead of the loop and its traces. The
        // field owns its text because Encode returns a temporary.
        std::string got;
        const char* want;
    } cases[] = {
        {"t then two ints", Encode(0, [](BerElement* b) { ber_printf(b, "tii", (ber_tag_t)0x80, 1, 2); }),
         "80 01 01 02 01 02"},
        {"t on v", Encode(0, [&](BerElement* b) { ber_printf(b, "tvs", (ber_tag_t)0x81, strings, "c"); }),
         "81 01 61 81 01 62 04 01 63"},
        {"t on V", Encode(0, [&](BerElement* b) { ber_printf(b, "tV", (ber_tag_t)0x82, values); }),
         "82 01 78"},
        {"absent arrays write nothing",
         Encode(0, [](BerElement* b) { ber_printf(b, "vV", (char**)nullptr, (berval**)nullptr); }), ""},
        {"t on a sequence",
         Encode(LBER_USE_DER, [](BerElement* b) { ber_printf(b, "t{i}", (ber_tag_t)0x63, 3); }),
         "63 03 02 01 03"},
        {"o with bytes and length",
         Encode(0, [](BerElement* b) { ber_printf(b, "o", "a\0b", (ber_len_t)3); }), "04 03 61 00 62"},
        {"s of none is empty", Encode(0, [](BerElement* b) { ber_printf(b, "s", (const char*)nullptr); }),
         "04 00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.got, c.want);
    }
}

TEST(BerPrintf, UnknownLetterFails) {
    BerElement* ber = ber_alloc();
    testing::internal::CaptureStdout();
    // The i before the unknown letter is good, yet the call as a whole returns -1. The message
    // goes to standard output, which is why it is captured.
    EXPECT_EQ(ber_printf(ber, "iq", 1), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "unknown fmt q\n");
    ber_free(ber, 1);
}

TEST(BerScanf, ReadsTheRequestShapes) {
    // A modify request body: {i{a[V]}} twice, as the modify decoder reads it.
    BerElement* w = der_alloc();
    berval a{3, const_cast<char*>("one")}, b{3, const_cast<char*>("two")};
    berval* vals[] = {&a, &b, nullptr};
    ASSERT_NE(ber_printf(w, "{i{s[V]}}", 2, "cn", vals), -1);
    // This request has no values, so its SET is empty; the second read below depends on it.
    ASSERT_NE(ber_printf(w, "{i{s[]}}", 1, "sn"), -1);
    Bytes out = Written(w);
    ber_free(w, 1);

    BerElement* ber = Reader(out);
    ber_int_t op = -1;
    char* type = nullptr;
    berval** got = nullptr;
    // One call reads exactly one of the two requests and leaves the position at the start of the
    // next. Strings, the array and its members are allocated and belong to the caller.
    ASSERT_NE(ber_scanf(ber, "{i{a[V]}}", &op, &type, &got), LBER_ERROR);
    EXPECT_EQ(op, 2);
    EXPECT_STREQ(type, "cn");
    ASSERT_NE(got, nullptr);
    EXPECT_STREQ(got[0]->bv_val, "one");
    EXPECT_STREQ(got[1]->bv_val, "two");
    EXPECT_EQ(got[2], nullptr);
    ber_bvecfree(got);
    ber_memfree(type);

    // An empty SET read with "V" leaves the array pointer empty and succeeds.
    got = reinterpret_cast<berval**>(0x1);
    // The pointer holds a value that is not null before the call, so the null found afterwards was
    // stored by the V. It is never followed.
    ASSERT_NE(ber_scanf(ber, "{i{a[V]}}", &op, &type, &got), LBER_ERROR);
    EXPECT_EQ(got, nullptr);
    ber_memfree(type);
    ber_free(ber, 1);
}

// T consumes the header, so in "To" the o reads the string inside a0 03. t only looks at the tag,
// so in "to" the o reads the 80 element itself, whatever its tag. A closing brace consumes and
// checks nothing, which is why "}}i" still finds the integer.
TEST(BerScanf, LettersTableAndFailures) {
    struct Case {
        const char* name;
        const char* in;
        const char* fmt;
        bool ok;
    } cases[] = {
        {"l peeks the length", "04 02 61 62", "l", true},
        {"x skips an element", "04 02 61 62 02 01 05", "xi", true},
        {"x of a truncated element", "04 05 61", "x", false},
        {"T steps into a choice", "a0 03 04 01 61", "To", true},
        {"t peeks", "80 01 61", "to", true},
        {"n", "05 00", "n", true},
        {"unknown letter", "05 00", "q", false},
        {"v member cut short", "30 03 04 05 61", "v", false},
        {"v of a truncated sequence", "30 05 04 01 61", "v", false},
        {"{ past the end", "30 84 00 00 10 00", "{", false},
        {"} does not check", "02 01 01", "}}i", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BerElement* ber = Reader(FromHex(c.in));
        ber_len_t len = 0;
        ber_tag_t tag = 0;
        berval bv{0, nullptr};
        char** strings = nullptr;
        ber_int_t i = 0;
        ber_tag_t rc;
        std::string fmt = c.fmt;
        // The arguments must match the letters in number and type, so formats that store something
        // have their own calls. Those in the last branch take no arguments.
        if (fmt == "l")
            rc = ber_scanf(ber, "l", &len);
        else if (fmt == "xi")
            rc = ber_scanf(ber, "xi", &i);
        else if (fmt == "To" || fmt == "to")
            rc = ber_scanf(ber, c.fmt, &tag, &bv);
        else if (fmt == "v")
            rc = ber_scanf(ber, "v", &strings);
        else if (fmt == "}}i")
            rc = ber_scanf(ber, "}}i", &i);
        else
            rc = ber_scanf(ber, c.fmt);
        EXPECT_EQ(rc != LBER_ERROR, c.ok);
        ber_memfree(bv.bv_val);
        // A null means there is no array to release. Otherwise the strings go first, as the array
        // holds the pointers to them.
        if (strings) {
            for (char** s = strings; *s; ++s) ber_memfree(*s);
            ber_memfree(strings);
        }
        ber_free(ber, 1);
    }
}

TEST(BerScanf, ManyMembersGrowTheArray) {
    BerElement* w = der_alloc();
    ber_start_seq(w, LBER_DEFAULT);
    // The text of the number lives only until the end of the statement, so the call has to copy it
    // into the element.
    for (int i = 0; i < 100; ++i) ber_put_string(w, std::to_string(i).c_str(), LBER_DEFAULT);
    ber_put_seq(w);
    Bytes out = Written(w);
    ber_free(w, 1);
    BerElement* ber = Reader(out);
    char** got = nullptr;
    ASSERT_NE(ber_scanf(ber, "{v}", &got), LBER_ERROR);
    int n = 0;
    // The array ends in a null pointer, so the loop counts the members while it checks their
    // order; the count of 100 then shows that none was lost as the array grew.
    for (; got[n] != nullptr; ++n) EXPECT_EQ(std::string(got[n]), std::to_string(n));
    EXPECT_EQ(n, 100);
    for (char** s = got; *s; ++s) ber_memfree(*s);
    ber_memfree(got);
    ber_free(ber, 1);
}

TEST(BerElements, FirstAndNextWalkASequenceOf) {
    // The set holds two strings of three octets, 06 in all. The integer behind it lies outside and
    // must be left for the read after the loop.
    BerElement* ber = Reader(FromHex("31 06 04 01 61 04 01 62 02 01 07"));
    ber_len_t len = 0;
    char* last = nullptr;
    std::string seen;
    // The first call steps into the set and stores where it ends in last; later calls stop there
    // by returning LBER_DEFAULT. They only look at the next header, so the body must consume the
    // member or the walk would stay on it.
    for (ber_tag_t t = ber_first_element(ber, &len, &last); t != LBER_DEFAULT;
         t = ber_next_element(ber, &len, last)) {
        char* s = nullptr;
        ASSERT_EQ(ber_get_stringa(ber, &s), LBER_OCTETSTRING);
        seen += s;
        ber_memfree(s);
    }
    EXPECT_EQ(seen, "ab");
    ber_int_t v = 0;
    EXPECT_EQ(ber_get_int(ber, &v), LBER_INTEGER) << "the walk stops at the end of the set";
    EXPECT_EQ(v, 7);
    ber_free(ber, 1);

    ber = Reader(FromHex("30 00"));
    EXPECT_EQ(ber_first_element(ber, &len, &last), LBER_DEFAULT) << "empty";
    ber_free(ber, 1);
    ber = Reader(FromHex("30 09 04 01"));
    // A sequence that announces nine octets where two are left gives the same LBER_DEFAULT as an
    // empty one, so this result alone does not tell the two apart.
    EXPECT_EQ(ber_first_element(ber, &len, &last), LBER_DEFAULT) << "past the end";
    ber_free(ber, 1);
}

TEST(BerElements, InitResetDupAndFlatten) {
    BerElement local;
    // Filling the element with 0x5A first means that the fields compared below must have been set
    // by ber_init.
    std::memset(&local, 0x5A, sizeof local);
    EXPECT_EQ(ber_init(&local, LBER_USE_DER), LBER_USE_DER);
    EXPECT_EQ(local.ber_buf, nullptr);
    EXPECT_EQ(local.ber_tag, LBER_DEFAULT);
    EXPECT_EQ(local.ber_options, LBER_USE_DER);
    EXPECT_EQ(local.ber_options_pad[0] | local.ber_options_pad[1] | local.ber_options_pad[2], 0);

    BerElement* ber = ber_alloc();
    ASSERT_NE(ber_printf(ber, "is", 5, "abc"), -1);
    berval* flat = nullptr;
    ASSERT_EQ(ber_flatten(ber, &flat), 0);
    EXPECT_EQ(ToHex(reinterpret_cast<const std::uint8_t*>(flat->bv_val), flat->bv_len),
              "02 01 05 04 03 61 62 63");
    // The flattened copy carries a NUL after the last octet, which bv_len does not count.
    EXPECT_EQ(flat->bv_val[flat->bv_len], '\0');

    BerElement* copy = ber_dup(ber);
    EXPECT_EQ(copy->ber_buf, ber->ber_buf) << "the buffer is shared";
    // The 0 frees only the element and leaves the shared buffer to its owner. Freeing both with 1
    // would release the buffer twice.
    ber_free(copy, 0);

    ber_reset(ber, 1);  // written element becomes readable
    ber_int_t v = 0;
    char* s = nullptr;
    EXPECT_NE(ber_scanf(ber, "ia", &v, &s), LBER_ERROR);
    EXPECT_EQ(v, 5);
    EXPECT_STREQ(s, "abc");
    ber_memfree(s);
    ber_reset(ber, 0);
    EXPECT_EQ(ber->ber_ptr, ber->ber_end);
    ber_free(ber, 1);

    // The element that flat came from is already freed with its buffer, so ber_flatten must have
    // made its own copy of the octets.
    BerElement* rd = ber_init_v3(flat);
    ASSERT_NE(rd, nullptr);
    EXPECT_NE(rd->ber_buf, flat->bv_val) << "a copy of the octets";
    EXPECT_EQ(ber_get_int(rd, &v), LBER_INTEGER);
    ber_free(rd, 1);
    ber_bvfree(flat);

    EXPECT_EQ(ber_init_v3(nullptr), nullptr);
    // Flattening no element succeeds and still allocates a berval, an empty one, which the caller
    // frees as usual.
    ASSERT_EQ(ber_flatten(nullptr, &flat), 0);
    EXPECT_EQ(flat->bv_len, 0u);
    EXPECT_EQ(flat->bv_val, nullptr);
    ber_bvfree(flat);
}

TEST(BerBytes, CopiesAndFrees) {
    berval* bv = ber_bvcrt("secret-free text");
    ASSERT_NE(bv, nullptr);
    EXPECT_EQ(bv->bv_len, 16u);
    berval* dup = ber_bvdup(bv);
    EXPECT_NE(dup->bv_val, bv->bv_val);
    EXPECT_STREQ(dup->bv_val, "secret-free text");
    // ber_bvecfree releases the members and the array as well, so the array comes from the heap
    // and neither bv nor dup may be freed again.
    berval** vec = static_cast<berval**>(std::malloc(3 * sizeof(berval*)));
    vec[0] = bv;
    vec[1] = dup;
    vec[2] = nullptr;
    ber_bvecfree(vec);

    EXPECT_EQ(ber_bvdup(nullptr), nullptr);
    EXPECT_EQ(ber_bvcrt(nullptr), nullptr);
    char* t = ber_btcrt("abc");
    EXPECT_STREQ(t, "abc");
    ber_memfree(t);

    // Without a context the heap serves; a context that yields nothing gives none.
    berval src{2, const_cast<char*>("ok")};
    berval* heap = ber_bvdup_ex(&src, nullptr);
    EXPECT_STREQ(heap->bv_val, "ok");
    ber_bvfree(heap);
    int ctx = 0;
    EXPECT_EQ(ber_bvdup_ex(&src, &ctx), nullptr);
}

// ber_read copies raw octets without looking at headers. Asking for more than is left is no error:
// with three octets, reads of 2, 8 and 8 return 2, 1 and 0.
TEST(BerRead, CopiesWhatIsLeft) {
    BerElement* ber = Reader(FromHex("61 62 63"));
    char buf[8] = {};
    EXPECT_EQ(ber_read(ber, buf, 2), 2);
    EXPECT_EQ(ber_read(ber, buf, 8), 1);
    EXPECT_EQ(ber_read(ber, buf, 8), 0);
    ber_free(ber, 1);
}

}  // namespace

namespace {

// An encoder that gives up half-way frees the element with its buffer; the open
// records go with it (the sanitizer run's leak check holds this).
TEST(BerElements, FreeingMidEncodingReleasesOpenRecords) {
    BerElement* ber = ber_alloc();
    // The result is that of the last letter alone. The integer and the three openings before it
    // are not added to the 11.
    ASSERT_EQ(ber_printf(ber, "{i{{s", 1, "abandoned"), 11) << "the last step wrote 04 09 and nine octets";
    BerElement* copy = ber_dup(ber);
    ber_free(copy, 0);  // a copy without the buffer leaves the records to the owner
    ASSERT_NE(ber->ber_sos, nullptr);
    EXPECT_NE(ber_printf(ber, "}"), -1) << "still usable after the copy went";
    // Three sequences were opened and one was closed, so two records are still open when the
    // element goes.
    ber_free(ber, 1);
}

}  // namespace

namespace {

// Turns a plain call into the argument-list form. The result is kept in rc because va_end must run
// before the function returns.
ber_tag_t ScanV(BerElement* ber, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    ber_tag_t rc = ber_scanfV(ber, fmt, ap);
    va_end(ap);
    return rc;
}

int PrintV(BerElement* ber, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int rc = ber_printfV(ber, fmt, ap);
    va_end(ap);
    return rc;
}

TEST(BerFormats, ArgumentListVariantsAndTheRemainingLetters) {
    const char bits[] = {'\xA5', '\xC0'};
    BerElement* w = ber_alloc();
    ASSERT_NE(PrintV(w, "{Bsi}", bits, (ber_len_t)10, "text", 7), -1);
    testing::internal::CaptureStdout();
    // The failing letter adds nothing to the element, so the octets of the call above stay whole
    // for the comparison below.
    EXPECT_EQ(PrintV(w, "q"), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "the argument-list form reports nothing";
    qx::ber::test::Bytes out = Written(w);
    ber_free(w, 1);
    // The length 0e is the sum of the three elements: 5 octets for the bit string, 6 for the text
    // and 3 for the integer.
    EXPECT_EQ(ToHex(out), "30 84 00 00 00 0e 03 03 06 a5 c0 04 04 74 65 78 74 02 01 07");

    BerElement* ber = Reader(out);
    char* got_bits = nullptr;
    ber_len_t nbits = 0;
    char buf[8];
    // When reading, s fills the caller's buffer rather than allocating, so size goes in as the
    // room, 8, and comes back as the length, 4.
    ber_len_t size = sizeof buf;
    ber_int_t seven = 0;
    ASSERT_NE(ScanV(ber, "{Bsi}", &got_bits, &nbits, buf, &size, &seven), LBER_ERROR);
    EXPECT_EQ(nbits, 10u);
    EXPECT_EQ(std::memcmp(got_bits, bits, 2), 0);
    EXPECT_STREQ(buf, "text");
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(seven, 7);
    ber_memfree(got_bits);
    {
        // The reader reports an unknown letter to the trace, not to standard output as ber_printf
        // does. The argument-list form is tried first, while the captured list must still be
        // empty.
        qx::ber::test::TraceCapture trace;
        EXPECT_EQ(ScanV(ber, "q"), LBER_ERROR);
        EXPECT_TRUE(trace.lines().empty()) << "the argument-list form traces nothing";
        EXPECT_EQ(ber_scanf(ber, "q"), LBER_ERROR);
        ASSERT_EQ(trace.lines().size(), 1u);
        EXPECT_EQ(trace.lines()[0], "unknown fmt q\n");
    }
    ber_free(ber, 1);
}

}  // namespace
