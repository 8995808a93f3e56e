/*
 * Wraps control values for BER reading and writing, turning a failure to construct the wrapper
 * into an empty pointer, and copies texts into heap slots.
 */
#include "directory/protocol/controls/ldap_control_value.h"

#include "directory/protocol/controls/ldap_control_alloc.h"
#include "directory/protocol/controls/ldap_control_raw.h"

std::unique_ptr<CQXldpBer> OpenValueReader(const LDAPControl* raw) {
    if (!raw || !raw->ldctl_value.bv_val || raw->ldctl_value.bv_len == 0) return nullptr;
    try {
        return std::make_unique<CQXldpBer>(&raw->ldctl_value);
    } catch (int) {
        return nullptr;
    }
}

std::unique_ptr<CQXldpBer> OpenValueWriter(SdCtrlErrorRecord* record) {
    try {
        return std::make_unique<CQXldpBer>(record);
    } catch (int) {
        CtrlSetResult(record, kLdapCtrlNoMemory);
        return nullptr;
    }
}

bool ReadValueText(CQXldpBer& reader, char** text) {
    *text = nullptr;
    if (reader.Scanf("a", text) == LBER_ERROR) {
        // A failed scan may already have stored a text, so it is freed before the pointer is
        // cleared.
        CtrlFree(*text);
        *text = nullptr;
        return false;
    }
    return true;
}

bool NextTagIs(CQXldpBer& reader, ber_tag_t tag) {
    if (reader.Remaining() == 0) return false;
    ber_len_t len = 0;
    return reader.PeekTag(&len) == tag;
}

bool CopyText(const char* text, char** slot) {
    *slot = nullptr;
    // No text counts as success with an empty slot, so false means only that the copy failed.
    if (!text) return true;
    *slot = CtrlStrDup(text);
    return *slot != nullptr;
}
