// Helpers shared by the host services of this folder.
//
// Thread-safety: the setup thread only.
#pragma once

#include <string>

#include "setup/framework/setup_codes.h"
#include "setup/shared/tarn_code.h"

namespace qx::setup::shell {

// True for a null text or one with CR, LF, "," or ")": a record field that the
// undo could not read back as written.
bool BadRecordText(const char16_t* text);
// True for CR or LF in a non-null text.
bool HasBreak(const char16_t* text);

// The running package's site history log, or INVALID_HANDLE_VALUE.
HANDLE SiteLogOf(TarnHostContext* host);

// Finds the replay line that equals "record" (case-blind) and consumes the
// lines up to it. Returns 0 or 41988 when it was found (the flush's result),
// 41931 when there is none.
Code ReplayRecord(TarnHostContext* host, const std::u16string& record);

// Writes "record" and CR LF to the site log. Returns 0 or 41988.
Code WriteRecord(TarnHostContext* host, const std::u16string& record);

}  // namespace qx::setup::shell
