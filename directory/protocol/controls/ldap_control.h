// LDAP control objects: the base class every control type derives from, the
// OID table, and the decoding of a raw control into the object of its type.
//
// The front end moves controls as NULL-terminated arrays of raw LDAPControl
// records (ldap_control_raw.h); the back end works on these objects. A decoded
// object only refers to its raw control; a created one owns it.
//
// Thread-safety: an object belongs to one request on one thread. The OID table
// is constant.
#pragma once

#include <memory>

#include "directory/protocol/ber/ber.h"
#include "directory/protocol/controls/ldap_control_codes.h"

// Control type ids: the index of the OID table. ON THE WIRE by OID; DO NOT
// RENUMBER: the back end selects controls by these ids.
enum : int {
    kCtrlGeneric = 0,
    kCtrlPwdExpiring = 1,
    kCtrlPwdExpired = 2,
    kCtrlSortReq = 3,
    kCtrlSortResp = 4,
    kCtrlVlvReq = 5,
    kCtrlVlvResp = 6,
    kCtrlContext = 7,
    kCtrlContextResp = 8,
    kCtrlAppLock = 9,
};
inline constexpr int kCtrlTypeCount = 10;  // generic plus the nine known types

// Returns the OID of type "id", or none for the generic type and unknown ids.
const char* ctrl_oid_by_id(int id);
// Returns the id whose OID equals "oid" exactly, 0 when none does or "oid" is none.
int ctrl_id_by_oid(const char* oid);
// True when "control" is given, its OID has type "id", and its value bytes and
// value length are both present or both absent.
bool ctrl_matches(int id, const LDAPControl* control);

// A control of any type; type id 0 is a control this server does not interpret.
class CQXldpControl {
  public:
    // A generic control over "raw", which it frees on destruction when "owns".
    CQXldpControl(LDAPControl* raw, bool owns);
    virtual ~CQXldpControl();
    CQXldpControl(const CQXldpControl&) = delete;
    CQXldpControl& operator=(const CQXldpControl&) = delete;

    int GetTypeId() const { return type_id_; }
    // Returns the raw control's OID, or none when there is no raw control.
    const char* GetOid() const;
    bool IsCritical() const;
    unsigned GetValueLength() const;
    const char* GetValueBytes() const;
    LDAPControl* GetRaw() const { return raw_; }
    bool OwnsRaw() const { return owns_raw_; }
    // Makes the object free its raw control on destruction.
    void TakeRaw() { owns_raw_ = true; }

    // Returns the object of the control's type (a generic one when no type's
    // decoder accepts it), referring to "raw" without owning it; none for none.
    // A known OID whose value does not decode gives a generic control. Never
    // throws.
    static std::unique_ptr<CQXldpControl> Decode(LDAPControl* raw);

  protected:
    CQXldpControl(int type_id, LDAPControl* raw, bool owns);

  private:
    int type_id_;
    LDAPControl* raw_;
    bool owns_raw_;
};

// Builds a raw control from "oid", "criticality" and the value encoded in "ber"
// (not freed; none gives no value), stores the result code in "record" (when
// given) and returns the decoded object, which owns the raw control. Returns
// none when the raw control cannot be built.
std::unique_ptr<CQXldpControl> ctrl_create_object(SdCtrlErrorRecord* record, const char* oid,
                                                  char criticality, BerElement* ber);
