// Notification-recovery deletes with a wildcard key.
#include <string>

#include "directory/backend/error_str.h"
#include "directory/objectclass/generic/attr_descriptor.h"
#include "directory/objectclass/rules/oc_rules.h"
#include "platform/trace/qxldptrace.h"

long CQXBeOcNotifRecovery::ExtraOpsBeforeSQLdelete_v() {
    for (const char* name : {"notifmsgid", "notiftargetid"}) {
        const CQXBeAttribute* attr = entry_attrs_.GetAttribute(name);
        if (attr == nullptr || attr->GetValue() != kNotifRecoveryWildcard) continue;
        const std::u16string column = AttribColumn(attr->GetSchemaAttrib());
        entry_attrs_.Erase(name);
        key_values_.Erase(column.c_str());
    }
    // Both keys "*" would leave a delete without any condition: the table is
    // never emptied through one entry's name.
    if (key_values_.Count() == 0) {
        tracer(2, 0, "CQXBeOcNotifRecovery::ExtraOpsBeforeSQLdelete_v> no key left\n");
        if (error_) error_->SetUserError(kBeInvalidValue, "notiftargetid", "", "");
        return kBeInvalidValue;
    }
    return 0;
}
