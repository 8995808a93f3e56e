/*
 * Turns a logon into one modify notification for the GR partner. The call first filters its keys,
 * then asks the directory whether a partner is configured, and only then reads the user's type.
 * From these it builds a before and an after image that differ in the logon status, and hands them
 * to a notifier made for this call. Each failure ends in a trace and a plain return, so the caller
 * learns nothing of it.
 */
#include "directory/backend/notify/gr_partner_notify.h"

#include <algorithm>

#include "directory/backend/notify/notify_mta.h"
#include "platform/text/text.h"
#include "platform/trace/qxldptrace.h"

namespace qx::notify {
namespace {

// The test for empty is needed because all_of is true for an empty range. Signs and spaces fail,
// so "-4711" and "3 OR 1=1" never reach a directory query.
bool IsDecimal(std::u16string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; });
}

}  // namespace

void NotifyGrPartner(MtaDirectory* directory, std::u16string_view mailbox_num, std::u16string_view location) {
    // A single space stands for "no mailbox" in the bind's records; it fails
    // the decimal check like every other value that is not a number.
    if (directory == nullptr || !IsDecimal(mailbox_num) || !IsDecimal(location)) return;
    // Covers the directory calls, the maps and the notifier alike, so that no exception from them
    // reaches the caller.
    try {
        int configured = 0;
        long rc = directory->IsGRConfigured(&configured);
        if (rc != 0) {
            tracer(2, 0, "NotifyGrPartner: cannot check GR configuration, err = %d\n", static_cast<int>(rc));
            // Only a failed check is raised as an event; a missing partner or user is not.
            tracerEventCode(0x1000FFFF, 19102, 36209, 0,
                            "NotifyGrPartner, cannot check GR configuration, err = %d", static_cast<int>(rc));
            return;
        }
        if (!configured) return;
        auto location_id = qx::text::ParseUInt(location);
        std::vector<std::u16string> type;
        // The order matters: the location is dereferenced only once it has parsed, and type[0]
        // below relies on the last test.
        if (!location_id ||
            directory->UserColumns(static_cast<unsigned long>(*location_id), std::u16string(mailbox_num),
                                   {"UserType"}, &type) != 0 ||
            type.empty()) {
            tracer(2, 0, "NotifyGrPartner: Cannot find user type\n");
            return;
        }
        // Declared before the notifier, which receives their addresses, so they are destroyed
        // after it.
        MemoryAttributes empty, logged_off, logged_on;
        for (MemoryAttributes* m : {&logged_off, &logged_on})
            m->Put("entrytype", type[0]).Put("locationid", location).Put("usermailboxnum", mailbox_num);
        logged_off.Put("userlogonstatus", u"0");
        logged_on.Put("userlogonstatus", u"1");
        CQXBeNotifyMTA notifier(directory);
        notifier.Set(kOpModify, 1, &empty, &logged_off, &logged_on, 0);
        notifier.NotifyMTA();
    } catch (...) {
        tracer(2, 0, "Unhandled exception occurred in NotifyGrPartner()\n");
    }
}

}  // namespace qx::notify
