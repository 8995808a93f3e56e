/*
 * Builds and decodes the virtual-list-view request and response. Each create method encodes its
 * numbers through a BER writer, hands that writer to MakeOwnedControl and keeps the same numbers
 * in the new object, so the getters never parse the value again. The decoders go the other way:
 * they match the control type, read the value and fill an object that does not own the raw
 * control.
 */
#include "directory/protocol/controls/ldap_control_vlv.h"

#include <cstring>

#include "directory/protocol/controls/ldap_control_alloc.h"
#include "directory/protocol/controls/ldap_control_value.h"

namespace {
// Context class 0x80 plus the constructed bit 0x20 plus number 0 gives 0xA0; the other choice is
// 0x80 plus number 1, without that bit because it holds plain bytes.
inline constexpr ber_tag_t kByOffsetTag = 0xA0;            // [0] constructed
inline constexpr ber_tag_t kGreaterThanOrEqualTag = 0x81;  // [1] primitive
}  // namespace

CQXldpCtrlVlvReq::~CQXldpCtrlVlvReq() {
    // The text is either the copy made by CreateByValue or the one Decode read; it stays null for
    // a by-offset target.
    CtrlFree(assertion_);
}

std::unique_ptr<CQXldpCtrlVlvReq> CQXldpCtrlVlvReq::CreateByValue(SdCtrlErrorRecord* record, char criticality,
                                                                  int before, int after,
                                                                  const char* assertion) {
    if (!assertion) return nullptr;
    auto writer = OpenValueWriter(record);
    if (!writer) return nullptr;
    // "t" replaces the usual tag of the "o" that follows. Before 1, after 2 and "ab" give 30 0A 02
    // 01 01 02 01 02 81 02 61 62. An encoding error surfaces in MakeOwnedControl, through
    // HasError.
    writer->Printf("{iito}", static_cast<ber_int_t>(before), static_cast<ber_int_t>(after),
                   kGreaterThanOrEqualTag, assertion, static_cast<ber_len_t>(std::strlen(assertion)));
    auto control = MakeOwnedControl<CQXldpCtrlVlvReq>(record, kCtrlVlvReq, criticality, writer.get());
    if (!control) return nullptr;
    control->before_ = before;
    control->after_ = after;
    // Returning here also destroys the new control, and the stored result must change because
    // MakeOwnedControl has already set success.
    if (!CopyText(assertion, &control->assertion_)) {
        CtrlSetResult(record, kLdapCtrlNoMemory);
        return nullptr;
    }
    return control;
}

std::unique_ptr<CQXldpCtrlVlvReq> CQXldpCtrlVlvReq::CreateByOffset(SdCtrlErrorRecord* record,
                                                                   char criticality, int before, int after,
                                                                   int offset, int content_count) {
    auto writer = OpenValueWriter(record);
    if (!writer) return nullptr;
    // Here the tag applies to the inner sequence: offset 1 and count 0 become A0 06 02 01 01 02 01
    // 00.
    writer->Printf("{iit{ii}}", static_cast<ber_int_t>(before), static_cast<ber_int_t>(after), kByOffsetTag,
                   static_cast<ber_int_t>(offset), static_cast<ber_int_t>(content_count));
    auto control = MakeOwnedControl<CQXldpCtrlVlvReq>(record, kCtrlVlvReq, criticality, writer.get());
    if (!control) return nullptr;
    control->before_ = before;
    control->after_ = after;
    control->offset_ = offset;
    control->content_count_ = content_count;
    return control;
}

std::unique_ptr<CQXldpCtrlVlvReq> CQXldpCtrlVlvReq::Decode(LDAPControl* raw) {
    if (!ctrl_matches(kCtrlVlvReq, raw)) return nullptr;
    auto reader = OpenValueReader(raw);
    if (!reader) return nullptr;
    ber_int_t before = 0, after = 0, offset = 0, content_count = 0;
    // The sequence is left open because the tag of the next element decides how the target is
    // read.
    if (reader->Scanf("{ii", &before, &after) == LBER_ERROR) return nullptr;
    char* assertion = nullptr;
    if (NextTagIs(*reader, kGreaterThanOrEqualTag)) {
        if (!ReadValueText(*reader, &assertion)) return nullptr;
    } else if (NextTagIs(*reader, kByOffsetTag)) {
        if (reader->Scanf("{ii}", &offset, &content_count) == LBER_ERROR) return nullptr;
    } else {
        return nullptr;  // no target, or a choice this control does not have
    }
    // Created only after every read has succeeded, so a failed decode never yields a half-filled
    // object.
    auto control = std::make_unique<CQXldpCtrlVlvReq>(raw, false);
    control->before_ = before;
    control->after_ = after;
    control->assertion_ = assertion;
    control->offset_ = offset;
    control->content_count_ = content_count;
    return control;
}

std::unique_ptr<CQXldpCtrlVlvResp> CQXldpCtrlVlvResp::Create(SdCtrlErrorRecord* record, char criticality,
                                                             int target_position, int content_count,
                                                             int result) {
    auto writer = OpenValueWriter(record);
    if (!writer) return nullptr;
    writer->Printf("{iie}", static_cast<ber_int_t>(target_position), static_cast<ber_int_t>(content_count),
                   static_cast<ber_int_t>(result));
    auto control = MakeOwnedControl<CQXldpCtrlVlvResp>(record, kCtrlVlvResp, criticality, writer.get());
    if (!control) return nullptr;
    control->target_position_ = target_position;
    control->content_count_ = content_count;
    control->result_ = result;
    return control;
}

std::unique_ptr<CQXldpCtrlVlvResp> CQXldpCtrlVlvResp::Decode(LDAPControl* raw) {
    if (!ctrl_matches(kCtrlVlvResp, raw)) return nullptr;
    auto reader = OpenValueReader(raw);
    if (!reader) return nullptr;
    ber_int_t target_position = 0, content_count = 0, result = 0;
    // The layout has no choice in it, so one scan reads the whole value.
    if (reader->Scanf("{iie}", &target_position, &content_count, &result) == LBER_ERROR) return nullptr;
    auto control = std::make_unique<CQXldpCtrlVlvResp>(raw, false);
    control->target_position_ = target_position;
    control->content_count_ = content_count;
    control->result_ = result;
    return control;
}
