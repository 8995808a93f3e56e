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
    auto list = qx::reg::ReadMultiString(std::u16string(kSysOpsKey) + u"\\ShutdownLists\\" + list_id,
                                         u"Applications");
    if (qx::reg::IsStoreError(list.status())) return ERROR_REGISTRY_IO_FAILED;
    if (!list.ok()) return ERROR_NOT_FOUND;
    applications = std::move(*list);
    return 0;
}

int KWsop_GetAppInfo(const std::u16string& application, std::u16string& description,
                     std::u16string& service_library, DWORD& flag) {
    if (!ValidKeyName(application)) return ERROR_INVALID_PARAMETER;
    const std::u16string key = std::u16string(kSysOpsKey) + u"\\Applications\\" + application;
    auto library = qx::reg::ReadString(key, u"ServiceLibrary");
    if (qx::reg::IsStoreError(library.status())) return ERROR_REGISTRY_IO_FAILED;
    if (!library.ok()) return ERROR_NOT_FOUND;
    auto shown = qx::reg::ReadString(key, u"Description");
    auto flags = qx::reg::ReadDword(key, u"Flag");
    if (qx::reg::IsStoreError(shown.status()) || qx::reg::IsStoreError(flags.status()))
        return ERROR_REGISTRY_IO_FAILED;
    service_library = *library;
    description = shown.ok() ? *shown : u"";
    flag = flags.ok() ? *flags : 0;
    return 0;
}
