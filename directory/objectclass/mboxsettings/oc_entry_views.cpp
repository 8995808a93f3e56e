// The shared-list and entry views: read-only searches of the mailbox-user table.
#include "directory/objectclass/mboxsettings/oc_entry_views.h"

#include <new>

#include "directory/objectclass/generic/oc_attr_list.h"
#include "directory/objectclass/generic/sql_conditions.h"
#include "directory/objectclass/mboxsettings/oc_mbox_settings.h"
#include "directory/objectclass/oc_factory.h"
#include "platform/text/text.h"

namespace {

constexpr char16_t kMboxUser[] = u"QXMBoxUser";
constexpr char16_t kMembers[] = u"QXSDLMemberView";

template <class T>
CQXBeOcInterface* Make() {
    // The nothrow form makes a failed allocation return null to the factory's caller instead of
    // throwing.
    return new (std::nothrow) T();
}

void ReadOnly(CQXBeOcDefault& h) {
    h.EnableAdd(false);
    h.EnableModify(false);
    h.EnableDelete(false);
}

}  // namespace

long CQXBeOcSharedDistrList::Init(const tSchemaMapClass* cls, CQXldapSchemaMap* map, CQXSQL* connection) {
    long rc = CQXBeOcDB::Init(cls, map, connection);
    // The switches are set after the base Init, so nothing it does can turn them back on, and they
    // are set even when it fails; its status is returned unchanged.
    ReadOnly(*this);
    return rc;
}

long CQXBeOcSharedDistrList::AddSearchCondition_v(CQXBeOcHelperAttrList*, std::u16string& where) {
    // Both conditions are added to whatever "where" already holds, so they narrow the caller's
    // filter and cannot widen it.
    AndColumnCondition(where, kMboxUser, u"CustID", u"!=", u"-1");
    AndColumnCondition(where, kMboxUser, u"UserType", u"=", qx::text::FormatInt(kSDLHeaderUserType));
    return 0;
}

long CQXBeOcSharedDistrList::InitExtAttrLists_v(CQXBeOcHelperAttrList*, CQXBeOcHelperExAttrListSet* set) {
    if (set == nullptr) return 0;
    // Only lists that read the members view get the sort order, since the column does not exist
    // for the others. Sorting each of them by the same key keeps the values of one member at the
    // same position in every list.
    for (const auto& ex : set->GetLists())
        if (ex->FindTable(kMembers) >= 0) ex->SetSearchOrder(u"QXSDLMemberView.SDLSortID");
    return 0;
}

long CQXBeOcQuorvaneEntry::Init(const tSchemaMapClass* cls, CQXldapSchemaMap* map, CQXSQL* connection) {
    long rc = CQXBeOcDB::Init(cls, map, connection);
    ReadOnly(*this);
    return rc;
}

long CQXBeOcQuorvaneEntry::AddSearchCondition_v(CQXBeOcHelperAttrList*, std::u16string& where) {
    // There is no condition on UserType here, which is what separates this view from the
    // shared-list one.
    AndColumnCondition(where, kMboxUser, u"CustID", u"!=", u"-1");
    return 0;
}

int RegisterOcEntryViewClasses() {
    return RegisterOcCreator("CQXBeOcSharedDistrList", &Make<CQXBeOcSharedDistrList>) +
           RegisterOcCreator("CQXBeOcQuorvaneEntry", &Make<CQXBeOcQuorvaneEntry>);
}
