// Inside the GR settings comparison: the fixed table of compared settings with
// their groups, labels, default severities and value translators; the
// directory search routine and the directory errors that the collection and
// the comparison share; and the clock of "System Time".
//
// Thread-safety: the table is built once at load and read-only afterwards. A
// translator that looks a name up in the directory makes its own client.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "messaging/transfer/gr/qxmta_gr_compare.h"
#include "messaging/transfer/net_client.h"

namespace qx::transfer::gr {

// How a stored value becomes display text.
enum class Translator {
    kNone,
    kYesNo,
    kInvertedYesNo,
    kPriority,
    kSuccessCriteria,
    kNoneNever,
    kDeliveryConfirmation,
    kSortingOrder,
    kEntryPoint,
    kCallerInterface,
    kDesktopPlayback,
    kAddressBook,
    kAddressBookSearch,
    kDeliverTo,
    kPersonalVerification,
    kCallerLanguage,
    kDialingPlan,
    kBroadcast,
    kOwnerInterface,
    kRestrictionListName,
    kLanguageName,
    kTimeZone,
};

struct SettingDescriptor {
    std::u16string group;
    std::u16string label;
    std::uint32_t severity = 0;
    Translator translator = Translator::kNone;
};

// The table's row of "attribute", or null.
const SettingDescriptor* FindSetting(const std::u16string& attribute);
// Every attribute of the table in its (ordinal) order.
std::vector<std::u16string> SettingAttributes();

// The attribute of a setting name: the text after its last comma.
std::u16string AttributeOf(const std::u16string& name);
// The prefix of a setting name: the text before its first comma (empty without one).
std::u16string PrefixOf(const std::u16string& name);

// Group, label and default severity of a setting name, completed from its prefix.
struct SettingDescription {
    std::u16string group;
    std::u16string label;
    std::uint32_t severity = 0;
};
SettingDescription DescribeSetting(const std::u16string& name);

// The display text of "value" under "translator". A value that a numeric
// translator cannot read throws std::invalid_argument; a directory lookup that
// fails throws ldap_error.
std::u16string TranslateValue(Translator translator, const std::u16string& value);
// Replaces every value whose name has a translator with its display text.
void TranslateRecord(_QXmta_UserAttributes* record);

// Strict number readers: digits only (with one leading "-" for the signed one);
// anything else throws std::invalid_argument.
std::uint64_t ReadUnsigned(const std::u16string& text);
std::int64_t ReadSigned(const std::u16string& text);

// Directory errors, thrown by the readers and caught at the exports.
class error_t {
  public:
    error_t(std::u16string function, std::u16string step, std::uint32_t status)
        : function_(std::move(function)), step_(std::move(step)), status_(status) {}
    virtual ~error_t() = default;
    const std::u16string& function() const { return function_; }
    const std::u16string& step() const { return step_; }
    std::uint32_t status() const { return status_; }

  private:
    std::u16string function_;
    std::u16string step_;
    std::uint32_t status_;
};

class ldap_error : public error_t {
  public:
    ldap_error(std::u16string function, std::u16string step, std::uint32_t status, std::u16string filter)
        : error_t(std::move(function), std::move(step), status), filter_(std::move(filter)) {}
    const std::u16string& filter() const { return filter_; }

  private:
    std::u16string filter_;
};

// The shared search: a client from the transfer utilities' factory, connected
// ("could not connect to LDAP"), then a subtree search of "filter" for
// "attributes" ("LDAP Search failed"); failures throw ldap_error under "function".
std::vector<DirEntry> SearchDirectory(const std::u16string& filter,
                                      const std::vector<std::u16string>& attributes,
                                      const std::u16string& function);

// The value of "System Time": seconds since 1 January 1970 UTC.
std::int64_t SystemTimeNow();
// Tests only: while set, SystemTimeNow() answers "clock()" (null restores the real clock).
void SetSystemTimeForTesting(std::int64_t (*clock)());

// The UTF-8 form of "text" cut to at most "bytes" - 1 bytes on a character
// boundary, NUL-terminated into "out" (which holds "bytes" bytes).
void CopyCutUtf8(const std::u16string& text, char* out, std::size_t bytes);

}  // namespace qx::transfer::gr
