// Registration of the message rules and notification targets with the factory.
#include <new>

#include "directory/objectclass/oc_factory.h"
#include "directory/objectclass/rules/oc_rules.h"

namespace {

template <class T>
CQXBeOcInterface* Make() {
    return new (std::nothrow) T();
}

}  // namespace

int RegisterOcRulesClasses() {
    return RegisterOcCreator("CQXBeOcMsgRule", &Make<CQXBeOcMsgRule>) +
           RegisterOcCreator("CQXBeOcRNTarget", &Make<CQXBeOcRNTarget>) +
           RegisterOcCreator("CQXBeOcNotifRecovery", &Make<CQXBeOcNotifRecovery>);
}
