/*
 * Turns the provider's events into records for the shared event writer, leaving a trace line
 * before each. One entry point formats a message printf-style, the other joins a list of UTF-16
 * strings; both limit the text and pass raw data with its size in bytes. The writer's result is
 * dropped, so callers do not learn of a failed write.
 */
#include "telephony/event_log.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "platform/flt/kwflt.h"
#include "platform/text/text.h"
#include "telephony/dbg_trc.h"

namespace {

constexpr const char* kSource = "PLV_VX300_TSP";
constexpr const char* kCriticalSource = "PLV_VX300_TSP_CRITICAL";

// Cuts UTF-8 "text" to at most "units" UTF-16 units, on a character boundary.
std::string CutUnits(const std::string& text, std::size_t units) {
    std::size_t used = 0, i = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // The lead byte gives the length of the character: 0xF0 >> 3 is 0x1E, so four bytes. A
        // byte that starts no sequence counts as one byte and one unit, so the loop always moves
        // on.
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
        std::size_t need = len == 4 ? 2 : 1;  // a character beyond the BMP takes a surrogate pair
        // Stops before a character that would pass the limit, and before one whose last bytes are
        // missing because the formatting buffer ended inside it.
        if (used + need > units || i + len > text.size()) break;
        used += need;
        i += len;
    }
    return text.substr(0, i);
}

}  // namespace

void EventLog(std::uint16_t category, std::uint16_t type, std::uint32_t event_id, std::uint32_t data_size,
              const void* raw_data, const char* format, ...) {
    KWtl_Trace(0, kKWtl_TrcFlow, 2, "EventLog Id=0x%lx Code=%d", static_cast<unsigned long>(event_id),
               static_cast<int>(event_id & 0xFFFF));
    // Every character may take up to three bytes (four for a pair of units).
    char buf[kKWtl_EventMessageChars * 3 + 1];
    std::string message;
    if (format) {
        va_list args;
        va_start(args, format);
        int n = std::vsnprintf(buf, sizeof buf, format, args);
        va_end(args);
        // For a long message n is the full length, not what the buffer holds, so it is used only
        // as a sign of success; the text is taken up to its terminator.
        if (n > 0) message = CutUnits(buf, kKWtl_EventMessageChars);
    }
    (void)qx::flt::WriteSourcedEvent(type == kKWtl_EvError ? kCriticalSource : kSource, type, category,
                                     event_id, message, raw_data, raw_data ? data_size : 0);
}

void EventLogEx(std::uint16_t category, std::uint16_t type, std::uint32_t event_id,
                std::uint16_t string_count, const char16_t* const* strings, const char16_t* raw_data) {
    KWtl_Trace(0, kKWtl_TrcFlow, 2, "EventLogEx Id=0x%lx Code=%d", static_cast<unsigned long>(event_id),
               static_cast<int>(event_id & 0xFFFF));
    std::string text;
    // A null list counts as empty whatever "string_count" says.
    std::size_t count = strings ? std::min<std::size_t>(string_count, kKWtl_EventLogExMaxStrings) : 0;
    for (std::size_t i = 0; i < count; ++i) {
        // Null entries are skipped before the separator is added, so they leave no stray " | " in
        // the text.
        if (!strings[i]) continue;
        if (!text.empty()) text += " | ";
        std::size_t n = qx::text::LengthBounded(strings[i], kKWtl_EventLogExStringChars);
        text += qx::text::ToUtf8(std::u16string_view(strings[i], n));
    }
    // The limit is in bytes and a unit takes two, hence the halving here and the doubling in the
    // call below: u"AB" is 2 units and 4 bytes.
    std::size_t raw_units = raw_data ? qx::text::LengthBounded(raw_data, kMaxEventDataBytes / 2) : 0;
    (void)qx::flt::WriteSourcedEvent(kSource, type, category, event_id, text, raw_data, raw_units * 2);
}
