// Text helpers of the transfer utilities: printf formatting into UTF-8, the
// cut to the 4096-unit texts of reports, and UTF-16 for the narrow forms.
#pragma once

#include <cstdarg>
#include <string>
#include <string_view>

#include "messaging/transfer/qxmta_report.h"

namespace qx::transfer {

std::string VFormat(const char* format, va_list args) QXMTA_PRINTF(1, 0);
std::string Format(const char* format, ...) QXMTA_PRINTF(1, 2);

// The UTF-16 form of "text", cut to kQXmtaMaxTextUnits - 1 units (never in
// the middle of a surrogate pair).
std::u16string ReportText(std::string_view text);

// UTF-8 of a wide text (null: "").
std::string Narrow(const char16_t* text);

}  // namespace qx::transfer
