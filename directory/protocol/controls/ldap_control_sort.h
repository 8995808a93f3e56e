// Server-side-sort controls: the request carries the sort keys, the response
// the sort result and the attribute type it concerns.
//
// Thread-safety and ownership: as every control object (ldap_control.h).
#pragma once

#include <memory>

#include "directory/protocol/controls/ldap_control.h"
#include "directory/protocol/controls/ldap_control_sort_keys.h"

// A decoded sort request with more keys than this does not decode: a client
// sorts by a few attributes, and the key list grows by ten at a time.
inline constexpr int kMaxSortKeys = 1024;

// Builds a raw sort request control "1.2.840.113556.1.4.473" from "keys".
// Returns 0 with *out set; 89 without "record"; 89 without "keys" or "out"; 90
// when no element can be allocated; 83 on an encoding failure; else the result
// of ctrl_create. Every result but the first is stored in "record".
int sort_ctrl_create(SdCtrlErrorRecord* record, LDAPSortKey** keys, char criticality, LDAPControl** out);

// "1.2.840.113556.1.4.473": SEQUENCE OF SEQUENCE { attributeType OCTET STRING,
//   orderingRule [0] OCTET STRING OPTIONAL, reverseOrder [1] BOOLEAN OPTIONAL }.
class CQXldpCtrlSortReq : public CQXldpControl {
  public:
    CQXldpCtrlSortReq(LDAPControl* raw, bool owns) : CQXldpControl(kCtrlSortReq, raw, owns) {}
    ~CQXldpCtrlSortReq() override;

    // "keys" stays the caller's; none gives none. Needs "record" (sort_ctrl_create).
    // The new control holds its own copy of the keys.
    static std::unique_ptr<CQXldpCtrlSortReq> Create(SdCtrlErrorRecord* record, char criticality,
                                                     CQXldpSortKeyList* keys);
    // An empty or unreadable key sequence gives a control with no keys; a
    // malformed key gives none.
    static std::unique_ptr<CQXldpCtrlSortReq> Decode(LDAPControl* raw);

    // Returns the key list, which the control owns.
    CQXldpSortKeyList* GetKeys() const { return keys_; }

  private:
    bool owns_keys_ = false;
    CQXldpSortKeyList* keys_ = nullptr;
};

// "1.2.840.113556.1.4.474": SEQUENCE { sortResult ENUMERATED,
//   attributeType [0] OCTET STRING OPTIONAL }.
class CQXldpCtrlSortResp : public CQXldpControl {
  public:
    CQXldpCtrlSortResp(LDAPControl* raw, bool owns) : CQXldpControl(kCtrlSortResp, raw, owns) {}
    ~CQXldpCtrlSortResp() override;

    // "attribute_type" none: only the result is written.
    static std::unique_ptr<CQXldpCtrlSortResp> Create(SdCtrlErrorRecord* record, char criticality, int result,
                                                      const char* attribute_type);
    static std::unique_ptr<CQXldpCtrlSortResp> Decode(LDAPControl* raw);

    int GetResult() const { return result_; }
    const char* GetAttributeType() const { return attribute_type_; }

  private:
    int result_ = 0;
    char* attribute_type_ = nullptr;
};
