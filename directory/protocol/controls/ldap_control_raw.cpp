/*
 * Converts between the controls field of an LDAP message and a NULL-terminated array of
 * LDAPControl, and creates and frees single controls. ctrls_get walks the field member by member,
 * with AppendControl making room and ReadControl filling each entry within its own bounds.
 * ctrls_put writes such an array back and can also close the sequence that the caller left open.
 * Arrays from ctrls_get are released with ctrls_free, single controls with ctrl_free.
 */
#include "directory/protocol/controls/ldap_control_raw.h"

#include "directory/protocol/controls/ldap_control.h"
#include "directory/protocol/controls/ldap_control_alloc.h"

namespace {

inline constexpr ber_tag_t kControlsFieldTag = 0xA0;  // [0] constructed, after the operation
inline constexpr ber_tag_t kCriticalityTag = 0x01;    // BOOLEAN
inline constexpr ber_tag_t kValueTag = 0x04;          // OCTET STRING

// Gives 0 when the reader is already at or past "end"; the cast would otherwise turn a negative
// distance into a huge length that passes each check.
ber_len_t Left(const BerElement* ber, const char* end) {
    return ber->ber_ptr && end > ber->ber_ptr ? static_cast<ber_len_t>(end - ber->ber_ptr) : 0;
}

// Appends a zeroed control to *array (NULL-terminated, *count used, *capacity
// allocated). Returns the control, or none without memory.
LDAPControl* AppendControl(LDAPControl*** array, int* count, int* capacity) {
    if (*count >= *capacity) {
        int grown = *capacity + kCtrlArrayGrowth;
        // The extra slot is for the terminating NULL, which "grown" does not count.
        auto** bigger = static_cast<LDAPControl**>(CtrlRealloc(*array, (grown + 1) * sizeof(LDAPControl*)));
        if (!bigger) return nullptr;
        *array = bigger;
        *capacity = grown;
        (*array)[*count] = nullptr;
    }
    auto* control = static_cast<LDAPControl*>(CtrlCalloc(1, sizeof(LDAPControl)));
    if (!control) return nullptr;
    (*array)[(*count)++] = control;
    (*array)[*count] = nullptr;
    return control;
}

// Reads the members of one Control SEQUENCE ending at "member_end" into
// "control". Elements a control does not define are skipped, so the next
// member is always read from its own start.
bool ReadControl(BerElement* ber, const char* member_end, LDAPControl* control) {
    // An OID can lie inside the buffer and still run past its own control, hence the position test
    // after the read.
    if (ber_scanf(ber, "a", &control->ldctl_oid) == LBER_ERROR || ber->ber_ptr > member_end) return false;
    ber_len_t len = 0;
    ber_tag_t next = ber->ber_ptr < member_end ? ber_peek_tag(ber, &len) : LBER_DEFAULT;
    // LBER_DEFAULT and LBER_ERROR have the same value, so the position tells a control that has
    // ended from one with a broken element.
    if (ber->ber_ptr < member_end && next == LBER_ERROR) return false;  // a broken element is no element
    if (next == kCriticalityTag) {
        ber_int_t critical = 0;
        if (ber_get_boolean(ber, &critical) == LBER_ERROR) return false;
        control->ldctl_iscritical = critical ? 1 : 0;
        next = ber->ber_ptr < member_end ? ber_peek_tag(ber, &len) : LBER_DEFAULT;
        if (ber->ber_ptr < member_end && next == LBER_ERROR) return false;
    }
    // A missing value leaves the zeroed berval, so a null bv_val means "no value" to later code.
    if (next == kValueTag && ber_scanf(ber, "o", &control->ldctl_value) == LBER_ERROR) return false;
    if (ber->ber_ptr > member_end) return false;
    // Jumps over any elements left in this control.
    ber->ber_ptr = const_cast<char*>(member_end);
    return true;
}

}  // namespace

int ctrls_get(BerElement* ber, LDAPControl*** controls) {
    *controls = nullptr;
    // A message that ends after its operation simply has no controls, which counts as success.
    if (!ber || !ber->ber_ptr || ber->ber_ptr >= ber->ber_end) return kLdapCtrlSuccess;
    ber_len_t len = 0;
    ber_tag_t tag = ber_peek_tag(ber, &len);
    if (tag == LBER_ERROR) return kLdapCtrlDecodingError;
    // The tag was only peeked at, so a different element is left unread for the caller.
    if (tag != kControlsFieldTag) return kLdapCtrlSuccess;
    if (ber_skip_tag(ber, &len) == LBER_ERROR || len > Left(ber, ber->ber_end)) return kLdapCtrlDecodingError;
    const char* field_end = ber->ber_ptr + len;

    LDAPControl** array = nullptr;
    int count = 0;
    int capacity = 0;
    int rc = kLdapCtrlSuccess;
    while (ber->ber_ptr < field_end) {
        // Tested before the next member is read, so a field with exactly kMaxRequestControls
        // members still passes.
        if (count >= kMaxRequestControls) {
            rc = kLdapCtrlDecodingError;
            break;
        }
        ber_len_t member_len = 0;
        // The length is checked against the field and not the whole buffer, so a member cannot
        // reach into what follows the field.
        if (ber_skip_tag(ber, &member_len) == LBER_ERROR || member_len > Left(ber, field_end)) {
            rc = kLdapCtrlDecodingError;
            break;
        }
        const char* member_end = ber->ber_ptr + member_len;
        // The control joins the array before it is read, so after a failure ctrls_free also
        // releases its partly filled members.
        LDAPControl* control = AppendControl(&array, &count, &capacity);
        if (!control) {
            rc = kLdapCtrlNoMemory;
            break;
        }
        if (!ReadControl(ber, member_end, control)) {
            rc = kLdapCtrlDecodingError;
            break;
        }
    }
    if (rc != kLdapCtrlSuccess) {
        ctrls_free(array);
        return rc;
    }
    *controls = array;
    return kLdapCtrlSuccess;
}

int ctrls_put(SdCtrlErrorRecord* record, LDAPControl** controls, int close, BerElement* ber) {
    if (!ber) return CtrlSetResult(record, kLdapCtrlEncodingError);
    // Without controls no field is written, not even an empty one, but an open outer sequence is
    // still closed on request.
    if (!controls || !controls[0]) {
        if (close && ber_printf(ber, "}") == -1) return CtrlSetResult(record, kLdapCtrlEncodingError);
        return CtrlSetResult(record, kLdapCtrlSuccess);
    }
    if (ber_printf(ber, "t{", kControlsFieldTag) == -1) return CtrlSetResult(record, kLdapCtrlEncodingError);
    for (LDAPControl** c = controls; *c; ++c) {
        const LDAPControl* control = *c;
        if (ber_printf(ber, "{s", control->ldctl_oid) == -1)
            return CtrlSetResult(record, kLdapCtrlEncodingError);
        // FALSE is the default in the protocol and is therefore left out.
        if (control->ldctl_iscritical &&
            ber_printf(ber, "b", static_cast<ber_int_t>(control->ldctl_iscritical)) == -1) {
            return CtrlSetResult(record, kLdapCtrlEncodingError);
        }
        // Tests the pointer and not the length, so a present but empty value is still written as
        // an empty element.
        if (control->ldctl_value.bv_val &&
            ber_printf(ber, "o", control->ldctl_value.bv_val, control->ldctl_value.bv_len) == -1) {
            return CtrlSetResult(record, kLdapCtrlEncodingError);
        }
        if (ber_printf(ber, "}") == -1) return CtrlSetResult(record, kLdapCtrlEncodingError);
    }
    // The first brace ends the controls field, the second the sequence opened by the caller.
    if (ber_printf(ber, close ? "}}" : "}") == -1) return CtrlSetResult(record, kLdapCtrlEncodingError);
    return CtrlSetResult(record, kLdapCtrlSuccess);
}

// Makes a control from an OID and the contents of "ber", which may be null for no value. With
// free_ber set, "ber" is freed on each path, even when an error is returned, so the caller must
// not use it again.
int ctrl_create(const char* oid, BerElement* ber, int free_ber, char criticality, LDAPControl** out) {
    berval* flat = nullptr;
    int flatten_rc = 0;
    if (ber) {
        flatten_rc = ber_flatten(ber, &flat);
        if (free_ber) ber_free(ber, 1);
    }
    if (out) *out = nullptr;
    if (flatten_rc == -1) return kLdapCtrlNoMemory;
    if (!oid || !out) {
        ber_bvfree(flat);
        return kLdapCtrlParamError;
    }
    auto* control = static_cast<LDAPControl*>(CtrlCalloc(1, sizeof(LDAPControl)));
    char* oid_copy = CtrlStrDup(oid);
    if (!control || !oid_copy) {
        CtrlFree(control);
        CtrlFree(oid_copy);
        ber_bvfree(flat);
        return kLdapCtrlNoMemory;
    }
    control->ldctl_oid = oid_copy;
    control->ldctl_iscritical = criticality;
    // An element with nothing in it is no value at all, so that a control
    // defined without a value never carries an empty one.
    if (flat && flat->bv_len > 0) {
        control->ldctl_value = *flat;
        // The control has taken over the bytes; clearing the pointer makes ber_bvfree release only
        // the berval itself.
        flat->bv_val = nullptr;
    }
    ber_bvfree(flat);
    *out = control;
    return kLdapCtrlSuccess;
}

// Passes free_ber as 0, so the caller still owns "ber". An unknown id and a failed creation both
// return null.
LDAPControl* ctrl_create_by_id(int id, char criticality, BerElement* ber) {
    const char* oid = ctrl_oid_by_id(id);
    if (!oid) return nullptr;
    LDAPControl* control = nullptr;
    if (ctrl_create(oid, ber, 0, criticality, &control) != kLdapCtrlSuccess) return nullptr;
    return control;
}

void ctrl_free(LDAPControl* control) {
    if (!control) return;
    CtrlFree(control->ldctl_oid);
    CtrlFree(control->ldctl_value.bv_val);
    CtrlFree(control);
}

void ctrls_free(LDAPControl** controls) {
    if (!controls) return;
    // Stops at the first null entry, so a gap in the array would leave the controls behind it
    // unfreed.
    for (LDAPControl** c = controls; *c; ++c) ctrl_free(*c);
    CtrlFree(controls);
}
