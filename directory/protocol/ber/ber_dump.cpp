// Diagnostic dumps of elements and PDUs. PDU dumps mask the credentials of a
// bind request, so a trace at level 32 never shows a password.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "directory/protocol/ber/ber_internal.h"

using namespace qx::ber::internal;

namespace {

// Each octet takes two columns and a separating space, so a full line is 16 * 2 + 15 = 47
// characters plus the NUL. The line buffer in HexDump is sized from this constant.
constexpr std::size_t kOctetsPerLine = 16;
constexpr ber_tag_t kBindRequestTag = 0x60;  // [APPLICATION 0] constructed

// A cursor over octets that never moves past "end".
struct Cursor {
    const unsigned char* p;
    const unsigned char* end;

    // Reads a tag and length. OUT: contents range, clipped to the data.
    bool Header(ber_tag_t* tag, const unsigned char** cbegin, const unsigned char** cend) {
        // "end" must not lie before "p". Were it to, this difference would wrap to a huge count
        // and the parsers would be told of octets that are not there.
        std::size_t avail = static_cast<std::size_t>(end - p);
        std::size_t t = ParseTag(p, avail, tag);
        if (t == 0) return false;
        ber_len_t len = 0;
        std::size_t l = ParseLength(p + t, avail - t, &len);
        if (l == 0) return false;
        *cbegin = p + t + l;
        // Clipping instead of failing lets a cut-off element still yield a range. With a stated
        // length of 7 and 2 octets left, the range is those 2, so the start of a truncated
        // password is masked too.
        std::size_t left = static_cast<std::size_t>(end - *cbegin);
        *cend = *cbegin + (len < left ? len : left);
        return true;
    }
    // Steps over one whole element, contents included. False means either an unreadable header,
    // with "p" unmoved, or that nothing follows the element just passed.
    bool Skip() {
        ber_tag_t tag;
        const unsigned char* b;
        const unsigned char* e;
        if (!Header(&tag, &b, &e)) return false;
        p = e;
        return p < end;
    }
};

// Finds the authentication element in the contents of a bind request.
bool BindAuth(Cursor c, const unsigned char** begin, const unsigned char** end) {
    ber_tag_t tag;
    const unsigned char* b;
    const unsigned char* e;
    // The 3.0 framing wraps the bind's fields in one more SEQUENCE.
    Cursor peek = c;
    // The bind's fields begin with the INTEGER version, so a SEQUENCE in first place can only be
    // the extra wrapper, and the search goes on inside it.
    if (peek.Header(&tag, &b, &e) && tag == LBER_SEQUENCE) c = Cursor{b, e};
    if (!c.Skip() || !c.Skip()) return false;  // version, name
    // The tag is not examined, so whichever authentication choice the client made (0x80, 0xA0 or
    // 0xA3, say) gives the range to mask.
    if (!c.Header(&tag, &b, &e)) return false;
    *begin = b;
    *end = e;
    return true;
}

}  // namespace

namespace qx::ber::internal {

// Accepts a bind in three shapes: the whole message, the message contents starting at the id, or
// the bare operation. The result is a half-open range of offsets from "data"; when it returns
// false, *begin and *end are left as they were.
bool FindBindCredentials(const unsigned char* data, std::size_t len, std::size_t* begin, std::size_t* end) {
    Cursor c{data, data + len};
    ber_tag_t tag;
    const unsigned char* b;
    const unsigned char* e;
    if (!c.Header(&tag, &b, &e)) return false;
    if (tag == LBER_SEQUENCE) {  // LDAPMessage: message id, then the operation
        Cursor msg{b, e};
        if (!msg.Skip() || !msg.Header(&tag, &b, &e)) return false;
    } else if (tag == LBER_INTEGER) {  // its contents, as ber_get_next holds them
        // Header does not move the cursor, so it still stands on the message id here and Skip
        // carries it to the operation.
        if (!c.Skip() || !c.Header(&tag, &b, &e)) return false;
    }
    if (tag != kBindRequestTag) return false;
    const unsigned char* ab;
    const unsigned char* ae;
    if (!BindAuth(Cursor{b, e}, &ab, &ae)) return false;
    *begin = static_cast<std::size_t>(ab - data);
    *end = static_cast<std::size_t>(ae - data);
    return true;
}

// Octets with mask_begin <= i < mask_end print as "**". Equal bounds mask nothing, which is how
// callers ask for a plain dump.
void HexDump(const char* data, std::size_t len, std::size_t mask_begin, std::size_t mask_end) {
    if (!TraceWanted(kTraceDump)) return;
    char line[kOctetsPerLine * 3 + 1];
    std::size_t used = 0;
    for (std::size_t i = 0; i < len; ++i) {
        auto c = static_cast<unsigned char>(data[i]);
        if (used > 0) line[used++] = ' ';
        if (i >= mask_begin && i < mask_end) {
            line[used++] = '*';
            line[used++] = '*';
        } else if (std::isgraph(c)) {
            line[used++] = ' ';
            line[used++] = static_cast<char>(c);
        } else {
            static const char kHex[] = "0123456789abcdef";
            line[used++] = kHex[c >> 4];
            line[used++] = kHex[c & 0xF];
        }
        // A full line goes out at once and "used" drops to 0. Data whose length is a multiple of
        // 16, zero included, therefore reaches the end with nothing pending and prints "(end)".
        if ((i + 1) % kOctetsPerLine == 0) {
            line[used] = '\0';
            Trace(kTraceDump, "\t%s\n", line);
            used = 0;
        }
    }
    if (used > 0) {
        line[used] = '\0';
        Trace(kTraceDump, "\t%s\n", line);
    } else {
        Trace(kTraceDump, "(end)");
    }
}

void DumpPdu(const char* data, std::size_t len) {
    DumpPduFrom(data, len, 0);
}

// Dumps the octets from "from" on, but looks for the bind in the whole PDU. A tail that starts in
// mid-message would not parse as a bind, and its credentials would go unrecognised.
void DumpPduFrom(const char* data, std::size_t len, std::size_t from) {
    if (!TraceWanted(kTraceDump) || from > len) return;
    std::size_t mb = 0, me = 0;
    if (FindBindCredentials(reinterpret_cast<const unsigned char*>(data), len, &mb, &me)) {
        // Shifts the range to offsets from "from" and stops at 0. For credentials at 22 to 29 and
        // from = 25, the mask becomes 0 to 4; once "from" is past them it is empty.
        mb = mb > from ? mb - from : 0;
        me = me > from ? me - from : 0;
    }
    HexDump(data + from, len - from, mb, me);
}

}  // namespace qx::ber::internal

extern "C" {

void lber_bprint(const char* data, int len) {
    if (data == nullptr || len <= 0) {
        HexDump("", 0, 0, 0);
        return;
    }
    HexDump(data, static_cast<std::size_t>(len), 0, 0);
}

void ber_dump(BerElement* ber, int in_out) {
    if (ber == nullptr) return;
    Trace(kTraceDump, "ber_dump: buf 0x%lx, ptr 0x%lx, end 0x%lx\n",
          reinterpret_cast<unsigned long>(ber->ber_buf), reinterpret_cast<unsigned long>(ber->ber_ptr),
          reinterpret_cast<unsigned long>(ber->ber_end));
    // With in_out 1 the unread part is shown, otherwise the part written so far. Contents of a
    // sequence still open are not in the latter, because ber_ptr moves only when the outermost one
    // closes.
    const char* from = in_out == 1 ? ber->ber_ptr : ber->ber_buf;
    const char* to = in_out == 1 ? ber->ber_end : ber->ber_ptr;
    long len = (from != nullptr && to > from) ? static_cast<long>(to - from) : 0;
    Trace(kTraceDump, "          current len %ld, contents:\n", len);
    DumpPdu(len > 0 ? from : "", static_cast<std::size_t>(len));
}

// Walks from the innermost open record outwards, since each newly opened one is put at the head of
// the list.
void ber_sos_dump(BerOpenSeq* sos) {
    Trace(kTraceFailure, "*** sos dump ***\n");
    for (; sos != nullptr; sos = sos->sos_next) {
        Trace(kTraceFailure, "ber_sos_dump: clen %ld first 0x%lx ptr 0x%lx\n",
              static_cast<long>(sos->sos_clen), reinterpret_cast<unsigned long>(sos->sos_first),
              reinterpret_cast<unsigned long>(sos->sos_ptr));
        // Counts the tag and the reserved length as well, unlike sos_clen. After "{{i" with a
        // one-octet integer, the inner record has clen 3 and a current len of 1 + 5 + 3 = 9; the
        // outer one still has clen 0, as it grows only when the inner closes.
        long len = static_cast<long>(sos->sos_ptr - sos->sos_first);
        Trace(kTraceFailure, "              current len %ld contents:\n", len);
        lber_bprint(sos->sos_first, static_cast<int>(len));
    }
    Trace(kTraceFailure, "*** end dump ***\n");
}

}  // extern "C"
