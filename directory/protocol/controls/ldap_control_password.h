// Password-policy response controls: the password expires in a number of
// seconds, or has expired.
//
// Thread-safety and ownership: as every control object (ldap_control.h).
#pragma once

#include <memory>

#include "directory/protocol/controls/ldap_control.h"

// "2.16.840.1.113730.3.4.5": SEQUENCE { seconds INTEGER }.
class CQXldpCtrlPwdExpiring : public CQXldpControl {
  public:
    CQXldpCtrlPwdExpiring(LDAPControl* raw, bool owns) : CQXldpControl(kCtrlPwdExpiring, raw, owns) {}

    // Returns a new control that owns its raw control, or none (result in "record").
    static std::unique_ptr<CQXldpCtrlPwdExpiring> Create(SdCtrlErrorRecord* record, char criticality,
                                                         int seconds);
    // Returns the decoded control (not owning "raw"), or none when "raw" is not one.
    static std::unique_ptr<CQXldpCtrlPwdExpiring> Decode(LDAPControl* raw);

    int GetSeconds() const { return seconds_; }

  private:
    int seconds_ = 0;
};

// "2.16.840.1.113730.3.4.4": no value.
class CQXldpCtrlPwdExpired : public CQXldpControl {
  public:
    CQXldpCtrlPwdExpired(LDAPControl* raw, bool owns) : CQXldpControl(kCtrlPwdExpired, raw, owns) {}

    static std::unique_ptr<CQXldpCtrlPwdExpired> Create(SdCtrlErrorRecord* record, char criticality);
    // Accepts only a control without value bytes.
    static std::unique_ptr<CQXldpCtrlPwdExpired> Decode(LDAPControl* raw);
};
