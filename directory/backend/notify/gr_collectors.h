// The data lines of the GR classes that a resynchronisation rebuilds from the
// database: remote-notification targets, message rules, e-mail accounts and
// personal distribution lists. The rows come from the SQL library as texts,
// columns in the order of the Row types below; these functions only write
// the lines, so the MtaDirectory implementation runs the bound queries and
// hands the rows here.
//
// Thread-safety: pure functions.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "directory/backend/notify/gr_message.h"

namespace qx::notify {

using Row = std::vector<std::u16string>;

// One row of "QXMsgLocation": Location, ESN_AccessCode1, ESNMailAddress, DialPlan, CDPMailAddress.
struct LocationRow {
    std::u16string location, esn_access_code, esn_mail_address, dial_plan, cdp_mail_address;
};

// The location prefix of "location_id": the CDP mail address for dial plan 2,
// else the ESN access code and mail address; empty without a matching row.
std::u16string LocationPrefix(const std::vector<LocationRow>& locations, std::u16string_view location_id);

// Rewrites one stored member of a personal distribution list. Returns 0 and
// sets *line (or leaves *has_line false for a type that is not sent); 60680
// for a malformed member.
long RewritePdlMember(std::u16string_view member, const std::vector<LocationRow>& locations,
                      std::u16string* line, bool* has_line);

// Rows of QXPdl: PDLNumber, PDLTextName, SpokenNameRecorded, PDLAddressList.
// Adds 1 to *entries per list. Returns 0 or 60680 (a malformed member).
long WritePdlLines(const std::vector<Row>& lists, const std::vector<LocationRow>& locations, GRLines* data,
                   int* entries);
// Rows of QXRNTargets (16 columns); 1 entry per row.
long WriteRnTargetLines(const std::vector<Row>& rows, GRLines* data, int* entries);
// Rows of QXMsgRule (9 columns): only the first row is written; entries untouched.
long WriteMsgRuleLines(const std::vector<Row>& rows, GRLines* data);

// Decrypts a stored password: (stored, key id, version, kind, hex output, OUT text) -> status.
using DecryptFn = std::function<long(const std::u16string&, const std::u16string&, const std::u16string&, int,
                                     bool, std::u16string*)>;
// Rows of QXEmailAccount joined with QXEmailServer (21 account columns, then
// IPAddress and FQDN). Returns the status of the last decryption attempted.
long WriteEmailAccountLines(const std::vector<Row>& rows, const DecryptFn& decrypt, GRLines* data,
                            int* entries);

}  // namespace qx::notify
