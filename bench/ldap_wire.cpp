/*
 * Builds LDAP messages as nested tag-length-value strings and takes them apart again, in two
 * framings. Encoding works from the inside out: each piece is finished as a string before the next
 * level puts its tag and length in front, and the 3.0 framing adds one more SEQUENCE inside the
 * protocol op. Decoding first cuts one whole message off the front of a byte stream, and the
 * smaller readers then work on the op contents it found. The decoded parts are views into the
 * caller's buffer, so they must be used before that buffer changes. No state is kept between
 * calls.
 */
#include "bench/ldap_wire.h"

namespace qxbench {
namespace {

// Reads one tag and definite length at "pos". Returns false when the bytes end
// first (*need_more set) or the length is indefinite or too large.
bool ReadHeader(std::string_view in, std::size_t pos, uint8_t* tag, std::size_t* header, std::size_t* len,
                bool* need_more) {
    *need_more = false;
    // Even the shortest header takes a tag octet and a length octet. A false return without
    // *need_more is final: more bytes cannot repair it.
    if (pos + 2 > in.size()) {
        *need_more = true;
        return false;
    }
    *tag = static_cast<uint8_t>(in[pos]);
    if ((*tag & 0x1F) == 0x1F) return false;  // multi-octet tags never occur in LDAP
    const auto first = static_cast<uint8_t>(in[pos + 1]);
    if (first < 0x80) {
        *header = 2;
        *len = first;
        return true;
    }
    const std::size_t count = first & 0x7F;
    if (count == 0 || count > 4) return false;  // indefinite, or more than 32 bits
    if (pos + 2 + count > in.size()) {
        *need_more = true;
        return false;
    }
    std::size_t value = 0;
    // Big-endian: 82 01 2C gives count 2, value (1 << 8) | 0x2C = 300 and a header of 4 octets.
    for (std::size_t i = 0; i < count; ++i) value = (value << 8) | static_cast<uint8_t>(in[pos + 2 + i]);
    if (value > kMaxPduBytes) return false;
    *header = 2 + count;
    *len = value;
    // Only the header is known to lie within "in"; callers must still compare header + len with
    // the bytes they hold.
    return true;
}

}  // namespace

// Writes the shortest definite form: 127 becomes 7F, 300 becomes 82 01 2C. Zero takes the short
// branch, so the octet count below is at least 1.
void PutLength(std::string& out, std::size_t len) {
    if (len < 0x80) {
        out.push_back(static_cast<char>(len));
        return;
    }
    int count = 0;
    for (std::size_t v = len; v != 0; v >>= 8) ++count;
    out.push_back(static_cast<char>(0x80 | count));
    for (int i = count - 1; i >= 0; --i) out.push_back(static_cast<char>((len >> (8 * i)) & 0xFF));
}

std::string Tlv(uint8_t tag, std::string_view content, Framing framing) {
    std::string out(1, static_cast<char>(tag));
    // The 3.0 framing widens the length of constructed tags only (bit 0x20) to a fixed 84 plus
    // four octets, so 5 is written 84 00 00 00 05. Primitive values keep the shortest form in both
    // framings.
    if (framing == Framing::k30 && (tag & 0x20) != 0) {
        const auto n = static_cast<uint32_t>(content.size());
        out.push_back(static_cast<char>(0x84));
        for (int i = 3; i >= 0; --i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
    } else {
        PutLength(out, content.size());
    }
    out.append(content);
    return out;
}

std::string Integer(int32_t value, uint8_t tag) {
    // Drop leading octets that only repeat the sign bit of the next one.
    const auto u = static_cast<uint32_t>(value);
    int count = 4;
    // For 128 the octets are 00 00 00 80: two zeros go, but the third stays because 80 alone would
    // read as -128, giving 00 80. Stopping at one octet keeps zero as 00.
    while (count > 1) {
        const auto top = static_cast<uint8_t>(u >> (8 * (count - 1)));
        const auto next_sign = static_cast<uint8_t>(u >> (8 * (count - 2))) & 0x80;
        if ((top == 0x00 && next_sign == 0) || (top == 0xFF && next_sign != 0)) {
            --count;
        } else {
            break;
        }
    }
    std::string content;
    for (int i = count - 1; i >= 0; --i) content.push_back(static_cast<char>((u >> (8 * i)) & 0xFF));
    return Tlv(tag, content);
}

std::string Message(int32_t message_id, std::string_view protocol_op, Framing framing) {
    return Tlv(0x30, Integer(message_id) + std::string(protocol_op), framing);
}

namespace {

// A protocol op with "body" as its contents, or inside one more SEQUENCE in k30.
std::string Op(uint8_t tag, std::string_view body, Framing framing) {
    if (framing == Framing::kV2) return Tlv(tag, body);
    return Tlv(tag, Tlv(0x30, body, framing), framing);
}

}  // namespace

std::string AnonymousBindOp(Framing framing) {
    // Both framings send version 2; what IsBind30 recognises is the extra SEQUENCE, not this
    // number.
    const std::string head = Integer(2) + Tlv(0x04, "");
    if (framing == Framing::kV2) return Tlv(kTagBindRequest, head + Tlv(0x80, ""));
    return Op(kTagBindRequest, head + Tlv(0xA0, Tlv(0x04, ""), framing), framing);
}

std::string SimpleBindOp(std::string_view dn, std::string_view password) {
    return Tlv(kTagBindRequest, Integer(2) + Tlv(0x04, dn) + Tlv(0x80, password));
}

// The 3.0 framing uses the constructed form of the unbind tag.
std::string UnbindOp(Framing framing) {
    return framing == Framing::kV2 ? Tlv(kTagUnbindRequest, "") : Op(kTagUnbindRequest | 0x20, "", framing);
}

// Field order is fixed by position, since the body carries no field names. With both a class and
// an equality type the filter is an AND of two matches; an equality type without a class name is
// ignored and the present filter is sent.
std::string SearchOp(std::string_view base, int scope, Framing framing, std::string_view class_name,
                     const std::vector<std::string>& attrs, std::string_view eq_type,
                     std::string_view eq_value) {
    std::string body = Tlv(0x04, base);
    body += Integer(scope, 0x0A);
    body += Integer(0, 0x0A);              // never dereference aliases
    body += Integer(0);                    // no size limit
    body += Integer(0);                    // no time limit
    body += Tlv(0x01, std::string(1, 0));  // attributes and values
    // The present filter; the 3.0 framing wraps its type in a constructed [7].
    if (!class_name.empty() && !eq_type.empty())
        body += Tlv(0xA0, Tlv(0xA3, Tlv(0x04, "objectClass") + Tlv(0x04, class_name)) +
                              Tlv(0xA3, Tlv(0x04, eq_type) + Tlv(0x04, eq_value)));
    else if (!class_name.empty())
        body += Tlv(0xA3, Tlv(0x04, "objectClass") + Tlv(0x04, class_name));
    else
        body +=
            framing == Framing::kV2 ? Tlv(0x87, "objectClass") : Tlv(0xA7, Tlv(0x04, "objectClass"), framing);
    std::string list;  // none: all attributes
    for (const std::string& a : attrs) list += Tlv(0x04, a);
    body += Tlv(0x30, list, framing);
    return Op(kTagSearchRequest, body, framing);
}

std::string ResultOp(uint8_t tag, int result_code, std::string_view text, Framing framing) {
    // The code comes first because ResultCode reads only the leading element. Code 32 without text
    // gives 0A 01 20 04 00 04 00 in version 2.
    return Op(tag, Integer(result_code, 0x0A) + Tlv(0x04, "") + Tlv(0x04, text), framing);
}

std::string EntryOp(std::string_view dn, const Attributes& attrs, Framing framing) {
    std::string list;
    for (const auto& [type, values] : attrs) {
        std::string set;
        for (const auto& v : values) set += Tlv(0x04, v);
        list += Tlv(0x30, Tlv(0x04, type) + Tlv(0x31, set, framing), framing);
    }
    return Op(kTagSearchEntry, Tlv(0x04, dn) + Tlv(0x30, list, framing), framing);
}

// Asks for more bytes only while the outer frame is incomplete; the caller then retries from the
// same start. *out is written only on kComplete.
Frame ParsePdu(std::string_view in, PduView* out) {
    uint8_t tag = 0;
    std::size_t header = 0, len = 0;
    bool need_more = false;
    if (!ReadHeader(in, 0, &tag, &header, &len, &need_more))
        return need_more ? Frame::kNeedMore : Frame::kBad;
    if (tag != 0x30) return Frame::kBad;
    if (header + len > in.size()) return Frame::kNeedMore;
    // Cut to this frame, so that a wrong inner length cannot reach into the next message.
    const std::string_view pdu = in.substr(0, header + len);

    uint8_t id_tag = 0;
    std::size_t id_header = 0, id_len = 0;
    // The frame is whole here, so an inner header that runs out is bad, not a reason to wait.
    if (!ReadHeader(pdu, header, &id_tag, &id_header, &id_len, &need_more)) return Frame::kBad;
    if (id_tag != 0x02 || id_len == 0 || id_len > 4 || header + id_header + id_len > pdu.size())
        return Frame::kBad;
    // Starts from the sign: a single octet FF yields -1, while 07 yields 7.
    uint32_t id = static_cast<uint8_t>(pdu[header + id_header]) & 0x80 ? 0xFFFFFFFFu : 0u;
    for (std::size_t i = 0; i < id_len; ++i)
        id = (id << 8) | static_cast<uint8_t>(pdu[header + id_header + i]);

    const std::size_t op_pos = header + id_header + id_len;
    uint8_t op_tag = 0;
    std::size_t op_header = 0, op_len = 0;
    if (!ReadHeader(pdu, op_pos, &op_tag, &op_header, &op_len, &need_more)) return Frame::kBad;
    // Octets after the op but inside the frame are accepted and ignored; out->size covers them, so
    // the next parse starts past them.
    if (op_pos + op_header + op_len > pdu.size()) return Frame::kBad;

    out->size = pdu.size();
    out->message_id = static_cast<int32_t>(id);
    // Kept as received, so a server can echo the id without encoding it again.
    out->id_tlv = pdu.substr(header, id_header + id_len);
    out->op_tag = op_tag;
    out->op = pdu.substr(op_pos, op_header + op_len);
    out->op_content = pdu.substr(op_pos + op_header, op_len);
    return Frame::kComplete;
}

// Returns -1 for anything malformed or cut short.
int ResultCode(std::string_view op_content) {
    uint8_t tag = 0;
    std::size_t header = 0, len = 0;
    bool need_more = false;
    std::size_t pos = 0;
    if (!ReadHeader(op_content, pos, &tag, &header, &len, &need_more)) return -1;
    if (tag == 0x30) {  // the 3.0 framing's extra level
        pos += header;
        if (!ReadHeader(op_content, pos, &tag, &header, &len, &need_more)) return -1;
    }
    if (tag != 0x0A || len == 0 || len > 4 || pos + header + len > op_content.size()) return -1;
    // No sign extension: one octet FF reads as 255, so a code of up to three octets never looks
    // like the -1 of failure.
    int32_t code = 0;
    for (std::size_t i = 0; i < len; ++i)
        code = (code << 8) | static_cast<uint8_t>(op_content[pos + header + i]);
    return code;
}

bool SearchBaseAndScope(std::string_view op_content, std::string_view* base, int* scope) {
    uint8_t tag = 0;
    std::size_t header = 0, len = 0;
    bool need_more = false;
    if (!op_content.empty() && op_content[0] == 0x30) {  // the 3.0 framing's extra level
        if (!ReadHeader(op_content, 0, &tag, &header, &len, &need_more)) return false;
        op_content.remove_prefix(header);
    }
    if (!ReadHeader(op_content, 0, &tag, &header, &len, &need_more) || tag != 0x04 ||
        header + len > op_content.size())
        return false;
    *base = op_content.substr(header, len);
    // Scope has the same ENUMERATED form as a result code, so that reader serves here: after 04
    // 00, the rest 0A 01 00 gives scope 0. *base is already set if this fails.
    const int code = ResultCode(op_content.substr(header + len));
    if (code < 0) return false;
    *scope = code;
    return true;
}

bool IsBind30(std::string_view op_content) {
    // A version 2 bind body opens with the version INTEGER, tag 02, so the first octet decides.
    return !op_content.empty() && op_content[0] == 0x30;
}

}  // namespace qxbench
