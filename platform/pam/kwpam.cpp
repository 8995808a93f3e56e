#include "platform/pam/kwpam.h"

#include <cstdio>
#include <string_view>

#include "platform/text/text.h"

int KWpam_BuildFID(int language, int customer, int prompt_id, char16_t* out, int capacity) {
    if (out == nullptr || capacity <= 0) return kKWpamBufferTooSmall;
    out[0] = u'\0';
    if (prompt_id <= 0) return kKWpamBadPromptId;
    char narrow[48];  // three ints in decimal with their letters always fit
    int n = std::snprintf(narrow, sizeof narrow, "L%d.C%d.P%d", language, customer, prompt_id);
    if (n < 0 || n + 1 > capacity) return kKWpamBufferTooSmall;
    qx::text::CopyBounded(out, static_cast<std::size_t>(capacity),
                          qx::text::FromUtf8(std::string_view(narrow, n)));
    return kKWpamOk;
}
