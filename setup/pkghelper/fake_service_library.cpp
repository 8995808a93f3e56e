// A service library of the tests, copied under the names the layer loads
// (libkw.so, libkwsusd.so, one per application's service library). Each call
// appends "ENTRY FILE ARGS" to the file named by QX_FAKE_SERVICE_LOG and
// answers QX_FAKE_SERVICE_RESULT (default 0); a per-service call on service S
// answers QX_FAKE_SERVICE_RESULT_S instead when that is set, a group call of
// library file F (libkw.so) QX_FAKE_SERVICE_RESULT_F. The shutdown list is the
// comma-separated QX_FAKE_SERVICE_APPS; application X's library is "svcX.dll".
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/sysops/sysops.h"
#include "platform/text/text.h"

namespace {

std::string SelfFile() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&SelfFile), &info) == 0 || !info.dli_fname) return "?";
    std::string f = info.dli_fname;
    return f.substr(f.rfind('/') + 1);
}

int Log(const std::string& line, const std::string& service = "") {
    if (const char* path = std::getenv("QX_FAKE_SERVICE_LOG")) {
        if (FILE* f = std::fopen(path, "a")) {
            std::fprintf(f, "%s\n", line.c_str());
            std::fclose(f);
        }
    }
    const char* r = service.empty() ? nullptr : std::getenv(("QX_FAKE_SERVICE_RESULT_" + service).c_str());
    if (!r) r = std::getenv("QX_FAKE_SERVICE_RESULT");
    return r ? std::atoi(r) : 0;
}

std::string U8(const char16_t* s) {
    return s ? qx::text::ToUtf8(s) : "";
}

}  // namespace

KWSOP_EXPORT int KWsop_StartUpIndividualService(const char16_t* service, DWORD timeout_s, int code,
                                                const char16_t* text) {
    return Log("StartUpIndividualService " + SelfFile() + " " + U8(service) + " " +
                   std::to_string(timeout_s) + " " + std::to_string(code) + " [" + U8(text) + "]",
               U8(service));
}
KWSOP_EXPORT int KWsop_ShutDownIndividualService(const char16_t* service, DWORD timeout_s, DWORD poll_s,
                                                 int code, const char16_t* text) {
    return Log("ShutDownIndividualService " + SelfFile() + " " + U8(service) + " " +
                   std::to_string(timeout_s) + " " + std::to_string(poll_s) + " " + std::to_string(code) +
                   " [" + U8(text) + "]",
               U8(service));
}
KWSOP_EXPORT int KWsop_ChangeStateIndividualService(const char16_t* service, DWORD start_type, int code,
                                                    const char16_t* text) {
    return Log("ChangeStateIndividualService " + SelfFile() + " " + U8(service) + " " +
                   std::to_string(start_type) + " " + std::to_string(code) + " [" + U8(text) + "]",
               U8(service));
}
KWSOP_EXPORT int KWsop_ShutDown(DWORD value, DWORD poll_s, WORD code, const char16_t*) {
    return Log("ShutDown " + SelfFile() + " " + std::to_string(value) + " " + std::to_string(poll_s) + " " +
                   std::to_string(code),
               SelfFile());
}
KWSOP_EXPORT int KWsop_StartUp(DWORD value, WORD code, const char16_t*) {
    return Log("StartUp " + SelfFile() + " " + std::to_string(value) + " " + std::to_string(code),
               SelfFile());
}
KWSOP_EXPORT int KWsop_ChangeState(DWORD start_type, WORD code, const char16_t*) {
    return Log("ChangeState " + SelfFile() + " " + std::to_string(start_type) + " " + std::to_string(code),
               SelfFile());
}
KWSOP_EXPORT int KWsop_GetAppShutdownList(const std::u16string& list_id,
                                          std::vector<std::u16string>& applications) {
    applications.clear();
    const char* apps = std::getenv("QX_FAKE_SERVICE_APPS");
    std::string all = apps ? apps : "";
    for (std::size_t at = 0; !all.empty() && at <= all.size();) {
        std::size_t comma = all.find(',', at);
        if (comma == std::string::npos) comma = all.size();
        applications.push_back(qx::text::FromUtf8(all.substr(at, comma - at)));
        at = comma + 1;
    }
    Log("GetAppShutdownList " + SelfFile() + " " + qx::text::ToUtf8(list_id));
    return 0;
}
KWSOP_EXPORT int KWsop_GetAppInfo(const std::u16string& application, std::u16string& description,
                                  std::u16string& service_library, DWORD& flag) {
    description = application;
    service_library = u"svc" + application + u".dll";
    flag = 1;
    return 0;
}
