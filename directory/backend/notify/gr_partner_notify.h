// NotifyGrPartner: the bind's word to the geographic-redundancy partner that a
// user logged on (or failed to), so that the partner's replica keeps the same
// logon state. The bind calls it on its worker thread after the password
// check; it sends at once through the transfer-agent notifier (Set, then
// NotifyMTA) and never fails the bind: every problem is only traced.
//
// Thread-safety: any thread; each call has its own notifier. Ownership:
// "directory" is borrowed for the call (the back end's MtaData()).
#pragma once

#include <string_view>

#include "directory/backend/notify/mta_directory.h"

namespace qx::notify {

// Does nothing unless "mailbox_num" and "location" are non-empty decimal
// numbers, a GR partner is configured and the user's row is found; "directory"
// null does nothing either.
void NotifyGrPartner(MtaDirectory* directory, std::u16string_view mailbox_num, std::u16string_view location);

}  // namespace qx::notify
