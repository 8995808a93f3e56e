/*
 * Converts sort keys and sort results to and from the BER value of their controls. For a request,
 * Create encodes the caller's keys through sort_ctrl_create and then copies them into a list of
 * its own, while Decode walks the value and lets ReadSortKey add one key at a time. The response
 * classes do the same for a result code and an optional attribute type. A factory that fails
 * returns none, and what it had built so far goes with the control object.
 */
#include "directory/protocol/controls/ldap_control_sort.h"

#include "directory/protocol/controls/ldap_control_alloc.h"
#include "directory/protocol/controls/ldap_control_raw.h"
#include "directory/protocol/controls/ldap_control_value.h"

namespace {
inline constexpr ber_tag_t kOrderingRuleTag = 0x80;  // [0] primitive
inline constexpr ber_tag_t kReverseOrderTag = 0x81;  // [1] primitive
// Same octet as kOrderingRuleTag, but in another SEQUENCE: context tags have a meaning only within
// the element that holds them.
inline constexpr ber_tag_t kSortAttributeTypeTag = 0x80;
inline constexpr const char* kSortRequestOid = "1.2.840.113556.1.4.473";

// Reads one SortKey SEQUENCE at the reader's position into "keys". Elements a
// key does not define are skipped, so the next key is read from its own start.
bool ReadSortKey(CQXldpBer& reader, CQXldpSortKeyList& keys) {
    BerElement* ber = reader.GetBer();
    ber_len_t len = 0;
    // The length comes from the sender, so it is checked against the bytes left before key_end is
    // computed from it.
    if (ber_skip_tag(ber, &len) == LBER_ERROR || len > reader.Remaining()) return false;
    const char* key_end = ber->ber_ptr + len;
    char* type = nullptr;
    char* rule = nullptr;
    ber_int_t reverse = 0;
    // A type can fit the value and still run past its key, hence the second check.
    bool ok = ReadValueText(reader, &type) && ber->ber_ptr <= key_end;
    // The position test keeps the look at the next tag inside this key.
    if (ok && ber->ber_ptr < key_end && NextTagIs(reader, kOrderingRuleTag)) {
        ok = ReadValueText(reader, &rule);
    }
    if (ok && ber->ber_ptr < key_end && NextTagIs(reader, kReverseOrderTag)) {
        ok = reader.Scanf("b", &reverse) != LBER_ERROR;
    }
    // Checks the end once more for the optional parts. The flag is reduced to 0 or 1 because
    // narrowing an int such as 256 to char would lose it.
    ok = ok && ber->ber_ptr <= key_end && keys.Add(type, rule, reverse ? 1 : 0) == kLdapCtrlSuccess;
    // Add keeps copies, so both texts are released on success and failure alike.
    CtrlFree(type);
    CtrlFree(rule);
    if (ok) ber->ber_ptr = const_cast<char*>(key_end);
    return ok;
}
}  // namespace

// In DER form, one reversed key "cn" becomes 30 09 30 07 04 02 63 6e 81 01 ff. The optional parts
// are written only when set, so a plain key holds just its type.
int sort_ctrl_create(SdCtrlErrorRecord* record, LDAPSortKey** keys, char criticality, LDAPControl** out) {
    if (!record) return kLdapCtrlParamError;
    if (!keys || !out) return CtrlSetResult(record, kLdapCtrlParamError);
    *out = nullptr;
    BerElement* ber = ber_alloc_t(record->ber_options);
    if (!ber) return CtrlSetResult(record, kLdapCtrlNoMemory);
    bool ok = ber_printf(ber, "{") != -1;
    for (LDAPSortKey** k = keys; ok && *k; ++k) {
        const LDAPSortKey* key = *k;
        // Opens the key's SEQUENCE and leaves it open, so the optional parts land inside it.
        ok = ber_printf(ber, "{s", key->sk_attrtype) != -1;
        if (ok && key->sk_matchruleoid)
            ok = ber_printf(ber, "ts", kOrderingRuleTag, key->sk_matchruleoid) != -1;
        if (ok && key->sk_reverseorder) {
            ok = ber_printf(ber, "tb", kReverseOrderTag, static_cast<ber_int_t>(key->sk_reverseorder)) != -1;
        }
        ok = ok && ber_printf(ber, "}") != -1;
    }
    ok = ok && ber_printf(ber, "}") != -1;
    if (!ok) {
        // ctrl_create has not been reached, so the element is still ours to free.
        ber_free(ber, 1);
        return CtrlSetResult(record, kLdapCtrlEncodingError);
    }
    // The flag 1 hands the element to ctrl_create, which frees it in every case; it must not be
    // freed again here.
    return CtrlSetResult(record, ctrl_create(kSortRequestOid, ber, 1, criticality, out));
}

CQXldpCtrlSortReq::~CQXldpCtrlSortReq() {
    if (owns_keys_) delete keys_;
}

std::unique_ptr<CQXldpCtrlSortReq> CQXldpCtrlSortReq::Create(SdCtrlErrorRecord* record, char criticality,
                                                             CQXldpSortKeyList* keys) {
    if (!keys) return nullptr;
    LDAPControl* raw = nullptr;
    if (sort_ctrl_create(record, keys->GetArray(), criticality, &raw) != kLdapCtrlSuccess) return nullptr;
    auto control = std::make_unique<CQXldpCtrlSortReq>(raw, true);
    control->keys_ = new CQXldpSortKeyList();
    // Set before the copying starts, so that a failed Add deletes the partly filled list together
    // with the control.
    control->owns_keys_ = true;
    for (int i = 0; i < keys->Count(); ++i) {
        const LDAPSortKey* key = keys->Get(i);
        int rc = control->keys_->Add(key->sk_attrtype, key->sk_matchruleoid, key->sk_reverseorder);
        if (rc != kLdapCtrlSuccess) {
            CtrlSetResult(record, rc);
            return nullptr;
        }
    }
    return control;
}

// The raw control stays the caller's (owns is false), while the key list is always the new
// control's own.
std::unique_ptr<CQXldpCtrlSortReq> CQXldpCtrlSortReq::Decode(LDAPControl* raw) {
    if (!ctrl_matches(kCtrlSortReq, raw)) return nullptr;
    auto control = std::make_unique<CQXldpCtrlSortReq>(raw, false);
    control->keys_ = new CQXldpSortKeyList();
    control->owns_keys_ = true;
    auto reader = OpenValueReader(raw);
    if (!reader) return control;  // nothing to read: no keys
    ber_len_t len = 0;
    char* end = nullptr;
    for (ber_tag_t tag = reader->FirstElement(&len, &end); tag != LBER_ERROR;
         tag = reader->NextElement(&len, end)) {
        // Tested before a key is read: 1024 keys decode, and a 1025th refuses the whole control.
        if (control->keys_->Count() >= kMaxSortKeys) return nullptr;
        if (!ReadSortKey(*reader, *control->keys_)) return nullptr;
    }
    return control;
}

CQXldpCtrlSortResp::~CQXldpCtrlSortResp() {
    CtrlFree(attribute_type_);
}

std::unique_ptr<CQXldpCtrlSortResp> CQXldpCtrlSortResp::Create(SdCtrlErrorRecord* record, char criticality,
                                                               int result, const char* attribute_type) {
    auto writer = OpenValueWriter(record);
    if (!writer) return nullptr;
    writer->Printf("{e", static_cast<ber_int_t>(result));
    // An empty attribute type is left out like a missing one. Result 0 alone is 30 03 0a 01 00 in
    // DER; with "cn" it is 30 07 0a 01 00 80 02 63 6e.
    if (HasText(attribute_type)) writer->Printf("ts", kSortAttributeTypeTag, attribute_type);
    writer->Printf("}");
    auto control = MakeOwnedControl<CQXldpCtrlSortResp>(record, kCtrlSortResp, criticality, writer.get());
    if (!control) return nullptr;
    control->result_ = result;
    if (!CopyText(attribute_type, &control->attribute_type_)) {
        CtrlSetResult(record, kLdapCtrlNoMemory);
        return nullptr;
    }
    return control;
}

std::unique_ptr<CQXldpCtrlSortResp> CQXldpCtrlSortResp::Decode(LDAPControl* raw) {
    if (!ctrl_matches(kCtrlSortResp, raw)) return nullptr;
    auto reader = OpenValueReader(raw);
    // Unlike a request, a response without a value is refused, because the result is mandatory.
    if (!reader) return nullptr;
    ber_int_t result = 0;
    if (reader->Scanf("{i", &result) == LBER_ERROR) return nullptr;
    auto control = std::make_unique<CQXldpCtrlSortResp>(raw, false);
    control->result_ = result;
    // The type may be absent, but one that is present and unreadable refuses the control.
    if (NextTagIs(*reader, kSortAttributeTypeTag) && !ReadValueText(*reader, &control->attribute_type_)) {
        return nullptr;
    }
    return control;
}
