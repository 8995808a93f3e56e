// Result codes of the LDAP control functions and the optional error record that
// the creating functions fill in.
//
// The control functions answer with the LDAP C interface's codes, not with LDAP
// result codes: the back end and the local directory library test for exactly
// these numbers.
//
// Thread-safety: an error record belongs to one request on one thread.
#pragma once

#include <string>

// DO NOT RENUMBER: callers compare against these values.
inline constexpr int kLdapCtrlSuccess = 0;
inline constexpr int kLdapCtrlEncodingError = 83;
inline constexpr int kLdapCtrlDecodingError = 84;
inline constexpr int kLdapCtrlParamError = 89;
inline constexpr int kLdapCtrlNoMemory = 90;
inline constexpr int kLdapCtrlNotSupported = 92;

// The client connection record that the creating functions take first. When one
// is given it supplies the BER options of the values they encode and receives
// their result code; every caller in the server passes none.
struct SdCtrlErrorRecord {
    unsigned char ber_options = 0;  // bit 0: DER (minimal) lengths on sequences
    int result = kLdapCtrlSuccess;  // result code of the last control function
    std::string error_text;         // cleared whenever a result is stored
    std::string matched_dn;         // cleared whenever a result is stored
};

// Stores "code" in "record" (when given) and clears its texts. Returns "code".
inline int CtrlSetResult(SdCtrlErrorRecord* record, int code) {
    if (record) {
        record->result = code;
        record->error_text.clear();
        record->matched_dn.clear();
    }
    return code;
}
