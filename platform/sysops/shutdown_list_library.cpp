// "kwsusd": the application shutdown list and application information from
// the registry (see sysops.h).
#include "platform/sysops/sysops.h"
#include "platform/win/registry.h"

namespace {

// Named limit: longest list id or application name (UTF-16 units) used in a key.
constexpr std::size_t kMaxNameChars = 256;

// Names become one key component: no separators.
bool ValidKeyName(const std::u16string& name) {
    return !name.empty() && name.size() <= kMaxNameChars && name.find(u'\\') == std::u16string::npos &&
           name.find(u'\0') == std::u16string::npos;
}

}  // namespace

int KWsop_GetAppShutdownList(const std::u16string& list_id, std::vector<std::u16string>& applications) {
    applications.clear();
    if (!ValidKeyName(list_id)) return ERROR_INVALID_PARAMETER;
    auto list =
        qx::reg::GetMultiString(std::u16string(kSysOpsKey) + u"\\ShutdownLists\\" + list_id, u"Applications");
    if (!list) return ERROR_NOT_FOUND;
    applications = std::move(*list);
    return 0;
}

int KWsop_GetAppInfo(const std::u16string& application, std::u16string& description,
                     std::u16string& service_library, DWORD& flag) {
    if (!ValidKeyName(application)) return ERROR_INVALID_PARAMETER;
    const std::u16string key = std::u16string(kSysOpsKey) + u"\\Applications\\" + application;
    auto library = qx::reg::GetString(key, u"ServiceLibrary");
    if (!library) return ERROR_NOT_FOUND;
    service_library = *library;
    description = qx::reg::GetString(key, u"Description").value_or(u"");
    flag = qx::reg::GetDword(key, u"Flag").value_or(0);
    return 0;
}
