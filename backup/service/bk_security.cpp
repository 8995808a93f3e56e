/*
 * Admits or refuses a caller by checking its record against an application list that is read from
 * the registry on each call.
 */
#include "backup/service/bk_security.h"

#include "backup/engine/bk_back_app.h"
#include "platform/text/text.h"
#include "platform/win/registry.h"

namespace {
bool Empty(BSTR s) {
    return !s || !s[0];
}
}  // namespace

bool BKAllowListVerifier::Verify(const _SecurityID& sid) {
    // Also keeps a null m_bstrAppId from reaching the string view built below.
    if (Empty(sid.m_bstrContextID) || Empty(sid.m_bstrUUID) || Empty(sid.m_bstrAppId)) return false;
    // A store that cannot be read admits nobody, as a missing list does.
    auto list =
        qx::reg::ReadMultiString(std::u16string(u"HKEY_LOCAL_MACHINE\\") + kBkConfigKey, kBkAllowListValue);
    if (!list.ok()) return false;
    const std::u16string_view app(sid.m_bstrAppId);
    for (const std::u16string& id : *list)
        if (!id.empty() && qx::text::EqualsNoCase(id, app)) return true;
    return false;
}
