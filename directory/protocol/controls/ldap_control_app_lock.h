// Application-lock request control: which customer's application a client
// locks or releases.
//
// Thread-safety and ownership: as every control object (ldap_control.h).
#pragma once

#include <memory>

#include "directory/protocol/controls/ldap_control.h"

// "2.16.840.1.505522.2.1": SEQUENCE { operation INTEGER, customerId INTEGER,
// applicationId INTEGER }.
class CQXldpCtrlAppLock : public CQXldpControl {
  public:
    CQXldpCtrlAppLock(LDAPControl* raw, bool owns) : CQXldpControl(kCtrlAppLock, raw, owns) {}

    static std::unique_ptr<CQXldpCtrlAppLock> Create(SdCtrlErrorRecord* record, char criticality,
                                                     int operation, int customer_id, int application_id);
    static std::unique_ptr<CQXldpCtrlAppLock> Decode(LDAPControl* raw);

    int GetOperation() const { return operation_; }
    int GetCustomerId() const { return customer_id_; }
    int GetAppId() const { return application_id_; }

  private:
    int operation_ = 0;
    int customer_id_ = 1;
    int application_id_ = 1;
};
