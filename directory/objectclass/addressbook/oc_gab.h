// The global address book (object-class index 124): a read-only view of the
// local mailbox users for address-book clients. Every user of type 8 with an
// SMTP address who is not hidden from the address book (and not the built-in
// synchronisation user) is one entry, its standard attributes ("cn", "mail",
// "telephonenumber" ...) computed from the user's columns; add, modify and
// delete answer 53. The network address-book servers (125) only get a default order.
//
// Thread-safety: one handler per operation on one thread. Ownership: as every handler.
#pragma once

#include <string>

#include "directory/objectclass/oc_tree.h"

// The one service record whose serial number is the messaging host's.
inline constexpr int kGabHostServiceId = 3;

class CQXBeOcAbGABEntry : public virtual CQXBeOcDB {
  public:
    long Init(const tSchemaMapClass* cls, CQXldapSchemaMap* map, CQXSQL* connection) override;
    bool IsPostProcessedAttrib_v(const tSchemaMapAttr* attr) override;
    // Adds the computed value of "attr" from the user's row. Returns 0.
    long PostProcessAttribValue_v(clBeiEntry& entry, const tSchemaMapAttr* attr,
                                  CQXSQLResultStr& row) override;
    // Keeps the view to listed users. Returns 0, or the formatting's code.
    long AddSearchCondition_v(CQXBeOcHelperAttrList* list, std::u16string& where) override;
    // Selects the further user columns the requested values are computed from. Returns 0.
    long InitExtAttrLists_v(CQXBeOcHelperAttrList* list, CQXBeOcHelperExAttrListSet* set) override;
    // Without a sort control: by "gabuserid". Returns 0 or the generic sort's result.
    long ApplySortControl_v(CQXBeOcHelperAttrList* list, CQXldpCtrlSortReq* sort) override;
    // Reads the host's serial number once when "messaginghostserialnum" is asked for. Returns 0.
    long InitComputedAttribs_v(CQXldapAttributeCursor& cursor) override;
    long AddComputedAttribs_v(CQXSQLResultStr& row, clBeiEntry& entry, CQXldpErrorStr* err) override;

    // The host name of "mail": the local FQDN, else the computer's qualified name.
    static std::u16string HostName();

    static constexpr int kRecordCount = 8;
    // "givenname", "sn", "cn", "telephonenumber", "messagingtelephonenumber",
    // "mail", "messagingvpimaddress", "messaginguseesnaccesscode"; none when the class lacks one.
    const tSchemaMapAttr* records_[kRecordCount] = {};
    bool host_serial_requested_ = false;
    std::u16string host_serial_;

  private:
    bool Requested(const char* name) const;
};

class CQXBeOcNetwGABsrv : public virtual CQXBeOcDB {
  public:
    // Without a sort control: by "netwgabsrvid".
    long ApplySortControl_v(CQXBeOcHelperAttrList* list, CQXldpCtrlSortReq* sort) override;
};

// Registers both classes with the factory. Returns the rows served.
int RegisterOcAddressBookClasses();
