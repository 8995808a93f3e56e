// A "log" library for the tests: each message becomes one line of the file
// named by QX_RECORDING_LOG: "code level length version|location|units", the
// units as four hexadecimal digits each, so embedded zeros and the exact length
// are visible. GetRefID answers QX_RECORDING_LOG_REF (default 0).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/sysops/sysops.h"

namespace {

std::string Utf8ish(const char16_t* text) {
    std::string out;
    for (; text && *text; ++text) out += *text < 0x80 ? static_cast<char>(*text) : '?';
    return out;
}

}  // namespace

int KWsop_GetRefIDWithLogLoc(DWORD* reference, const char16_t*) {
    const char* answer = std::getenv("QX_RECORDING_LOG_REF");
    *reference = 7;
    return answer ? std::atoi(answer) : 0;
}

int KWsop_LogMsgForISWithLogLoc(DWORD reference, WORD code, int, const char16_t* version, WORD level,
                                WORD length, const char16_t* message, const char16_t* location) {
    const char* path = std::getenv("QX_RECORDING_LOG");
    if (!path) return 0;
    std::FILE* f = std::fopen(path, "a");
    if (!f) return 0;
    std::fprintf(f, "%u %u %u %u %s|%s|", static_cast<unsigned>(reference), static_cast<unsigned>(code),
                 static_cast<unsigned>(level), static_cast<unsigned>(length), Utf8ish(version).c_str(),
                 Utf8ish(location).c_str());
    for (WORD i = 0; i < length; ++i) std::fprintf(f, "%04x", static_cast<unsigned>(message[i]));
    std::fprintf(f, "\n");
    std::fclose(f);
    return 0;
}
