/*
 * Encodes and decodes the values of the request and response context controls. Create writes the
 * fields into a BER writer, wraps the result in a raw control and then copies the texts into the
 * object; Decode fills the same fields from a raw control it is given. The write steps ignore
 * their return values because the writer latches the first failure and refuses the rest. Both
 * directions must keep the optional elements in one order, since the decoder tries each tag just
 * once.
 */
#include "directory/protocol/controls/ldap_control_context.h"

#include <cstring>

#include "directory/protocol/controls/ldap_control_alloc.h"
#include "directory/protocol/controls/ldap_control_value.h"

namespace {
// Context-specific primitive tags of the optional elements.
inline constexpr ber_tag_t kContextIdTag = 0x81;      // [1]
inline constexpr ber_tag_t kClientAddressTag = 0x82;  // [2]
// 0x83 is the context-specific class bit 0x80 plus the number 3.
inline constexpr ber_tag_t kClientAppIdTag = 0x83;    // [3]
inline constexpr ber_tag_t kClientVersionTag = 0x84;  // [4]
inline constexpr ber_tag_t kServerVersionTag = 0x85;  // [5]
inline constexpr ber_tag_t kUserIdTag = 0x86;         // [6]

// Writes "text" with "tag" when it is given and not empty.
void PutOptionalText(CQXldpBer& writer, ber_tag_t tag, const char* text) {
    // The "t" replaces the tag of the next element only. The text "ab" under 0x81 is written as 81
    // 02 61 62.
    if (HasText(text)) writer.Printf("ts", tag, text);
}

// Reads the optional text with "tag" into *text when it comes next.
bool ReadOptionalText(CQXldpBer& reader, ber_tag_t tag, char** text) {
    // A missing element counts as success and leaves *text alone, so false means that an element
    // was there but could not be read.
    if (!NextTagIs(reader, tag)) return true;
    return ReadValueText(reader, text);
}
}  // namespace

CQXldpCtrlContext::~CQXldpCtrlContext() {
    // This also runs for half-built objects, because Create and Decode can return early with some
    // texts still null.
    CtrlFree(context_id_);
    CtrlFree(client_version_);
    CtrlFree(client_address_);
}

std::unique_ptr<CQXldpCtrlContext> CQXldpCtrlContext::Create(SdCtrlErrorRecord* record, char criticality,
                                                             int operation, const char* context_id,
                                                             int client_app_id, const char* client_version,
                                                             const char* client_address) {
    auto writer = OpenValueWriter(record);
    if (!writer) return nullptr;
    // The sequence opened here is closed by the "}" below. With DER lengths, operation 1, context
    // id "ab", application id 7 and no other texts give 30 0a 02 01 01 81 02 61 62 83 01 07.
    writer->Printf("{i", static_cast<ber_int_t>(operation));
    PutOptionalText(*writer, kContextIdTag, context_id);
    // An id of 0 is left out, and Decode reports a missing id as 0, so the two agree.
    if (client_app_id != 0) writer->Printf("ti", kClientAppIdTag, static_cast<ber_int_t>(client_app_id));
    PutOptionalText(*writer, kClientVersionTag, client_version);
    PutOptionalText(*writer, kClientAddressTag, client_address);
    writer->Printf("}");
    auto control = MakeOwnedControl<CQXldpCtrlContext>(record, kCtrlContext, criticality, writer.get());
    if (!control) return nullptr;
    control->operation_ = operation;
    control->client_app_id_ = client_app_id;
    // If a copy fails, returning drops the control together with its raw control and the texts
    // copied so far.
    if (!CopyText(context_id, &control->context_id_) ||
        !CopyText(client_version, &control->client_version_) ||
        !CopyText(client_address, &control->client_address_)) {
        CtrlSetResult(record, kLdapCtrlNoMemory);
        return nullptr;
    }
    return control;
}

std::unique_ptr<CQXldpCtrlContext> CQXldpCtrlContext::Decode(LDAPControl* raw) {
    if (!ctrl_matches(kCtrlContext, raw)) return nullptr;
    auto reader = OpenValueReader(raw);
    if (!reader) return nullptr;
    ber_int_t operation = 0;
    if (reader->Scanf("{i", &operation) == LBER_ERROR) return nullptr;
    // The false leaves "raw" with the caller, who still has to free it.
    auto control = std::make_unique<CQXldpCtrlContext>(raw, false);
    control->operation_ = operation;
    // The optional elements are looked for in their one order; the texts read so
    // far belong to the object and go with it on failure.
    if (!ReadOptionalText(*reader, kContextIdTag, &control->context_id_)) return nullptr;
    // The plain "i" reads the integer whatever its tag, so the tag has to be checked first.
    if (NextTagIs(*reader, kClientAppIdTag)) {
        ber_int_t app_id = 0;
        if (reader->Scanf("i", &app_id) == LBER_ERROR) return nullptr;
        control->client_app_id_ = app_id;
    }
    if (!ReadOptionalText(*reader, kClientVersionTag, &control->client_version_)) return nullptr;
    // With the elements in the order 0x81, 0x82, 0x84, the version check meets 0x82 and passes,
    // this line reads the address, and the version stays null although decoding succeeds.
    if (!ReadOptionalText(*reader, kClientAddressTag, &control->client_address_)) return nullptr;
    return control;
}

CQXldpCtrlContextResp::~CQXldpCtrlContextResp() {
    CtrlFree(context_id_);
    CtrlFree(server_version_);
    CtrlFree(user_id_);
}

std::unique_ptr<CQXldpCtrlContextResp> CQXldpCtrlContextResp::Create(SdCtrlErrorRecord* record,
                                                                     char criticality, const char* context_id,
                                                                     const char* server_version,
                                                                     const char* user_id) {
    // This return does not touch the record. An empty id passes the check.
    if (!context_id) return nullptr;
    auto writer = OpenValueWriter(record);
    if (!writer) return nullptr;
    // An empty id is still written, as 04 00, because this element is mandatory. The length needs
    // its cast since variadic arguments are not converted and strlen's type may be wider than
    // ber_len_t.
    writer->Printf("{o", context_id, static_cast<ber_len_t>(std::strlen(context_id)));
    PutOptionalText(*writer, kServerVersionTag, server_version);
    PutOptionalText(*writer, kUserIdTag, user_id);
    writer->Printf("}");
    auto control =
        MakeOwnedControl<CQXldpCtrlContextResp>(record, kCtrlContextResp, criticality, writer.get());
    if (!control) return nullptr;
    if (!CopyText(context_id, &control->context_id_) ||
        !CopyText(server_version, &control->server_version_) || !CopyText(user_id, &control->user_id_)) {
        CtrlSetResult(record, kLdapCtrlNoMemory);
        return nullptr;
    }
    return control;
}

std::unique_ptr<CQXldpCtrlContextResp> CQXldpCtrlContextResp::Decode(LDAPControl* raw) {
    if (!ctrl_matches(kCtrlContextResp, raw)) return nullptr;
    auto reader = OpenValueReader(raw);
    if (!reader) return nullptr;
    if (reader->Scanf("{") == LBER_ERROR) return nullptr;
    auto control = std::make_unique<CQXldpCtrlContextResp>(raw, false);
    // The id carries no context tag and is not optional, so a value without it fails to decode.
    if (!ReadValueText(*reader, &control->context_id_)) return nullptr;
    if (!ReadOptionalText(*reader, kServerVersionTag, &control->server_version_)) return nullptr;
    if (!ReadOptionalText(*reader, kUserIdTag, &control->user_id_)) return nullptr;
    return control;
}
