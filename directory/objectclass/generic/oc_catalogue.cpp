// Own Init bodies and hooks of the catalogue classes and their registration.
#include "directory/objectclass/generic/oc_catalogue.h"

#include <new>

#include "directory/objectclass/generic/oc_attr_list.h"
#include "directory/objectclass/oc_factory.h"

namespace {

// Connects the catalogue's handler classes to the factory and holds the service profile's own
// behaviour. RegisterOcCatalogue pairs class names with instances of this template, which give
// null when memory runs out; Init looks up the attribute that AddSearchCondition_v later tests
// for.
template <class T>
CQXBeOcInterface* Make() {
    return new (std::nothrow) T();
}

}  // namespace

long CQXBeOcSysServiceProf::Init(const tSchemaMapClass* cls, CQXldapSchemaMap* map, CQXSQL* connection) {
    long rc = CQXBeOcDB::Init(cls, map, connection);
    // Cleared before the lookup so that a class without the attribute leaves it null, which
    // switches the search hook off.
    supported_version_ = nullptr;
    HasAttrib("supportedvernum", &supported_version_);
    return rc;
}

long CQXBeOcSysServiceProf::AddSearchCondition_v(CQXBeOcHelperAttrList* list, std::u16string& where) {
    // The table count is tested before table 0 is asked about, so an empty list keeps its filter.
    if (list != nullptr && supported_version_ != nullptr && list->GetTableCount() > 0 &&
        list->HasAttribInTable(supported_version_, 0))
        where = u"((KWServiceRecord.ServiceName = 'KTRZ'))";
    return 0;
}

int RegisterOcCatalogue() {
    struct Entry {
        const char* name;
        OcCreator creator;
    } const kEntries[] = {
        {"CQXBeOcNetwLocation", &Make<CQXBeOcNetwLocation>},
        {"CQXBeOcPersonalDL", &Make<CQXBeOcPersonalDL>},
        {"CQXBeOcMyQVPersonalDL", &Make<CQXBeOcMyQVPersonalDL>},
        {"CQXBeOcSysCustProf", &Make<CQXBeOcSysCustProf>},
        {"CQXBeOcSysServiceProf", &Make<CQXBeOcSysServiceProf>},
    };
    int rows = 0;
    for (const Entry& e : kEntries) rows += RegisterOcCreator(e.name, e.creator);
    return rows;
}
