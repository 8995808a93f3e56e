// The handlers of the GR object classes that write server-wide data (the
// system profile, the e-mail servers) and the objects a mailbox user owns
// besides the user entry (administrator rights, message forwarding rule,
// e-mail accounts). The dispatch calls one per record with the directory
// client, the user's ids, the record and the manual synchronisation state.
//
// Every handler first keeps only the lines its class's allow-list names
// (gr_allow.h; every other line is reported by name and dropped), then
// converts the whole record, and only then writes: a record that fails to
// convert writes nothing. Values go into filters through EscapeFilterValue
// and into entry names through EscapeDNValue.
//
// Callers accept GR records only from the configured, authenticated GR
// partner; nothing in a record tells where it came from.
//
// Thread-safety: each call uses only its arguments and the directory client it
// is given (one thread at a time on that client).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "messaging/transfer/gr/core/qxmta_gr_record.h"
#include "messaging/transfer/net_client.h"
#include "messaging/transfer/qxmta_status.h"

namespace qx::transfer::gr {

// One directory write of a handler: the entry's name, its attributes and their
// values (values[i] those of attributes[i]).
struct DirWrite {
    std::u16string name;
    std::vector<std::u16string> attributes;
    std::vector<std::vector<std::u16string>> values;
    void Put(std::u16string a, std::u16string v) {
        attributes.push_back(std::move(a));
        values.push_back({std::move(v)});
    }
};

// Statuses of the GR handlers (DO NOT CHANGE: callers compare them).
inline constexpr QXmta_tStatus kGRNoCos = 54184;            // class of service not found
inline constexpr QXmta_tStatus kGRBadValue = 54185;         // a value that cannot be converted or is too long
inline constexpr QXmta_tStatus kGRAccountFailed = 54186;    // e-mail account write failed
inline constexpr QXmta_tStatus kGRRuleFailed = 54187;       // forwarding rule write failed
inline constexpr QXmta_tStatus kGRTargetFailed = 54188;     // notification target write failed
inline constexpr QXmta_tStatus kGRRightsFailed = 54189;     // administrator rights write failed
inline constexpr QXmta_tStatus kGRSysInfoFailed = 54191;    // profile or e-mail server write failed
inline constexpr QXmta_tStatus kGRServerDelFailed = 54192;  // e-mail server delete failed

// Named limits of values the handlers write.
inline constexpr std::size_t kMaxForwardAddressUnits = 255;  // a forwarding address, also once rewritten
inline constexpr std::size_t kMaxFqdnUnits = 255;            // the local server's FQDN as read

// The exception by which a handler leaves its work: a status, the failed
// step, and the attribute (name and value) it failed on, if any. Thrown by
// value and caught in the handler.
class CMTAError {
  public:
    CMTAError(QXmta_tStatus status, std::u16string step, std::u16string attribute = {},
              std::u16string value = {})
        : status_(status),
          step_(std::move(step)),
          attribute_(std::move(attribute)),
          value_(std::move(value)) {}
    QXmta_tStatus status() const { return status_; }
    const std::u16string& step() const { return step_; }
    const std::u16string& attribute() const { return attribute_; }
    const std::u16string& value() const { return value_; }
    // The report's text: "what", then, when an attribute is named,
    // ` due to invalid attribute "<name>"` and ` with value "<value>"` or
    // ` with empty value`. The value of a password, salt or key attribute is
    // never shown: ` with value withheld`.
    std::u16string ReportText(std::u16string_view what) const;

  private:
    QXmta_tStatus status_;
    std::u16string step_, attribute_, value_;
};

// The record's attribute lines after the allow-list of its class: names with
// their values (end marks dropped), in order. Every dropped line is reported
// with "function" (module 15102, event 54104, severity 33), by name only.
struct GRRecordLines {
    std::vector<std::u16string> names;
    std::vector<std::u16string> values;
    std::size_t entries = 0;    // the record's entries
    std::size_t per_entry = 0;  // lines per entry: lines / entries (0 without entries)
};
GRRecordLines AllowedLines(const _QXmta_GRObjectRecord& record, const char16_t* function);

// The emailsrvid of the local e-mail server at "address"; 0 when there is
// none or on any failure (reported).
std::uint32_t FindEmailServerId(DirClient& client, std::u16string_view address);
// The local server's emailsrvlasttimemodified; 0 when it cannot be read.
std::int32_t GetLocalServerLastTimeModified(DirClient& client, std::uint32_t id);
// Makes "address" (local@partner-domain) into local@<this server's FQDN>.
// Returns 0; a failed search's status; 54166 without exactly one local server,
// an address without "@", or a result longer than kMaxForwardAddressUnits.
QXmta_tStatus GetRegularGRMFREmailAddress(DirClient& client, std::u16string* address);

// The handlers. "user_id" and "mailbox_id" are the record's user's; they are
// empty for the server-wide classes. Each returns 0 or a status above.
QXmta_tStatus GRReplicateEmailServer(DirClient& client, const std::u16string& user_id,
                                     const std::u16string& mailbox_id, const _QXmta_GRObjectRecord& record,
                                     std::uint32_t manual_sync);
QXmta_tStatus GRReplicateSysInfo(DirClient& client, const std::u16string& user_id,
                                 const std::u16string& mailbox_id, const _QXmta_GRObjectRecord& record,
                                 std::uint32_t manual_sync);
QXmta_tStatus GRDeleteEmailServer(DirClient& client, const _QXmta_GRObjectRecord& record);
QXmta_tStatus GRReplicateAdminRights(DirClient& client, const std::u16string& user_id,
                                     const std::u16string& mailbox_id, const _QXmta_GRObjectRecord& record,
                                     std::uint32_t manual_sync);
QXmta_tStatus GRReplicateMFR(DirClient& client, const std::u16string& user_id,
                             const std::u16string& mailbox_id, const _QXmta_GRObjectRecord& record,
                             std::uint32_t manual_sync);
QXmta_tStatus GRReplicateEAs(DirClient& client, const std::u16string& user_id,
                             const std::u16string& mailbox_id, const _QXmta_GRObjectRecord& record,
                             std::uint32_t manual_sync);

}  // namespace qx::transfer::gr
