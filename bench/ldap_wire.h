// A tiny LDAP version 2 wire kit for the load driver and the reference server:
// builds the few PDUs they exchange and finds PDU boundaries in a byte stream.
// It is deliberately separate from the server's BER codec, so that a fault in
// the codec cannot hide behind a driver that shares it.
//
// Thread-safety: every function is pure. Ownership: results are values; views
// borrow the caller's bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qxbench {

// Protocol-op tags of LDAP version 2 (application class).
inline constexpr uint8_t kTagBindRequest = 0x60;
inline constexpr uint8_t kTagBindResponse = 0x61;
inline constexpr uint8_t kTagUnbindRequest = 0x42;
inline constexpr uint8_t kTagSearchRequest = 0x63;
inline constexpr uint8_t kTagSearchEntry = 0x64;
inline constexpr uint8_t kTagSearchDone = 0x65;
inline constexpr uint8_t kTagAbandonRequest = 0x50;

// The server refuses requests over 4 MiB; answers of a bench run are far smaller.
// A length beyond this is taken as a broken stream, not as a reason to allocate.
inline constexpr std::size_t kMaxPduBytes = 16u << 20;

// The two framings the server speaks. kV2 is LDAP version 2 with minimal
// lengths. k30 is the "3.0" variant that a bind whose body is a SEQUENCE
// selects for the rest of its connection: every protocol op holds one more
// SEQUENCE level, and every constructed element is written with a 5-octet
// length (84 xx xx xx xx), as the server writes it in that framing.
enum class Framing { kV2, k30 };

using Attributes = std::vector<std::pair<std::string, std::vector<std::string>>>;

// Appends "len" as a definite BER length, in the minimal form.
void PutLength(std::string& out, std::size_t len);
// Returns tag, length and "content": the length is minimal, or 5 octets for a
// constructed tag in the k30 framing.
std::string Tlv(uint8_t tag, std::string_view content, Framing framing = Framing::kV2);
// Returns a minimal two's-complement INTEGER (or ENUMERATED, by "tag").
std::string Integer(int32_t value, uint8_t tag = 0x02);
// Returns the LDAPMessage SEQUENCE { messageID, "protocol_op" }.
std::string Message(int32_t message_id, std::string_view protocol_op, Framing framing = Framing::kV2);

// Protocol ops (without the message envelope).
// Version 2, empty DN, simple authentication, empty password. In the k30 framing
// the body is a SEQUENCE and the credentials sit in a constructed [0].
std::string AnonymousBindOp(Framing framing = Framing::kV2);
// The same with a DN and a password (the V2 framing).
std::string SimpleBindOp(std::string_view dn, std::string_view password);
std::string UnbindOp(Framing framing = Framing::kV2);
// Search with the filter (objectClass=*) and all attributes. "scope": 0 base,
// 1 one level, 2 subtree.
// With "class_name" the filter is the equality (objectClass=class_name) instead
// of the present filter on objectClass.
// With "class_name" and an "eq_type" the filter is (&(objectClass=class_name)(eq_type=eq_value)).
std::string SearchOp(std::string_view base, int scope, Framing framing = Framing::kV2,
                     std::string_view class_name = {}, const std::vector<std::string>& attrs = {},
                     std::string_view eq_type = {}, std::string_view eq_value = {});
// An LDAPResult op with an empty matched DN.
std::string ResultOp(uint8_t tag, int result_code, std::string_view text, Framing framing = Framing::kV2);
// A SearchResultEntry op; each attribute is a type and its values.
std::string EntryOp(std::string_view dn, const Attributes& attrs, Framing framing = Framing::kV2);

// One complete PDU found at the front of a buffer.
struct PduView {
    std::size_t size = 0;         // octets of the whole PDU, tag and length included
    int32_t message_id = 0;       //
    std::string_view id_tlv;      // the messageID element exactly as sent
    uint8_t op_tag = 0;           // tag of the protocol op
    std::string_view op;          // the protocol op element, tag and length included
    std::string_view op_content;  // its contents
};

enum class Frame { kNeedMore, kComplete, kBad };

// Looks for one LDAPMessage at the front of "in". Returns kComplete and fills
// *out, kNeedMore when "in" holds only a prefix of one, or kBad when the bytes
// cannot start an LDAPMessage (other tag, indefinite or oversized length, a
// messageID that is no INTEGER of 1 to 4 octets, no protocol op).
Frame ParsePdu(std::string_view in, PduView* out);

// Returns the resultCode of an LDAPResult op's contents, or -1 when they do not
// start with an ENUMERATED. Both LDAP framings are accepted: in the 3.0 framing
// the result sits inside one more SEQUENCE.
int ResultCode(std::string_view op_content);

// Reads the base DN and scope of a SearchRequest op's contents, in either
// framing. Returns false when they do not start with an OCTET STRING and an
// ENUMERATED.
bool SearchBaseAndScope(std::string_view op_content, std::string_view* base, int* scope);

// Returns whether a BindRequest op's contents are in the k30 framing (they
// start with a SEQUENCE).
bool IsBind30(std::string_view op_content);

}  // namespace qxbench
