// Private helpers of the control classes: opening a control's value for
// reading, encoding a value and turning it into an owned raw control, and
// copying texts into control objects.
//
// Thread-safety: none needed; everything is per call.
#pragma once

#include <memory>

#include "directory/protocol/controls/ldap_control.h"
#include "directory/protocol/controls/ldap_control_ber.h"
#include "directory/protocol/controls/ldap_control_raw.h"

// Returns a reading wrapper over the value of "raw", or none when "raw" has no
// value bytes or no wrapper can be made. Never throws.
std::unique_ptr<CQXldpBer> OpenValueReader(const LDAPControl* raw);

// Returns a writing wrapper with the options of "record", or none (90 stored in
// "record") when no element can be made. Never throws.
std::unique_ptr<CQXldpBer> OpenValueWriter(SdCtrlErrorRecord* record);

// Reads the OCTET STRING at the wrapper's position into a new heap text.
// Returns false (and leaves *text none) when it cannot be read.
bool ReadValueText(CQXldpBer& reader, char** text);

// True when the next element of "reader" has "tag" (never sets the error flag).
bool NextTagIs(CQXldpBer& reader, ber_tag_t tag);

// Returns a new object of "T" owning a raw control of type "id" with the value
// that "writer" holds (none: no value), or none (result in "record") when the
// writer failed or the control cannot be built.
template <typename T>
std::unique_ptr<T> MakeOwnedControl(SdCtrlErrorRecord* record, int id, char criticality, CQXldpBer* writer) {
    if (writer && writer->HasError()) {
        CtrlSetResult(record, kLdapCtrlEncodingError);
        return nullptr;
    }
    LDAPControl* raw = ctrl_create_by_id(id, criticality, writer ? writer->GetBer() : nullptr);
    if (!raw) {
        CtrlSetResult(record, kLdapCtrlNoMemory);
        return nullptr;
    }
    CtrlSetResult(record, kLdapCtrlSuccess);
    return std::make_unique<T>(raw, true);
}

// Copies "text" into *slot (none stays none). Returns false without memory.
bool CopyText(const char* text, char** slot);
// True for a text that is given and not empty.
inline bool HasText(const char* text) {
    return text && *text;
}
