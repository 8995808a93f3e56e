// CQXBeOcPersonalDL: the handler of a mailbox user's personal distribution
// lists. On every add or modify it turns the member triples of the request
// ("intmembertype", "membermboxid", "myqvpdlmemberdata") into the one stored
// text "memberslist": each member's canonical native address tagged with the
// list's id, joined by carriage returns. It names a list that comes without a
// name, keeps the member count, copies the list's spoken name (and drops the
// copy when the operation rolls back) and stamps the owner's mailbox row.
// An ordinary bound user reads and writes only the lists of its own mailbox;
// administrators and users whose special applications serve users or
// personal lists act on all.
//
// Thread-safety: one operation on one thread. Ownership: members are the
// handler's and live for one operation.
#pragma once

#include <cstdint>
#include <string>

#include "directory/objectclass/generic/mmfs_record_copy.h"
#include "directory/objectclass/oc_tree.h"

inline constexpr int kPdlMaxMembers = 200;  // members of one request

// One row of "QXCodes" that leads a dialled number.
struct NetworkCodeRecord {
    std::int32_t Type = 0;
    std::u16string Code;
    std::int32_t Location = 0;
    std::int32_t Overlap = 0;  // trailing digits of the code that belong to the mailbox number
};

class CQXBeOcPersonalDL : public virtual CQXBeOcDB {
  public:
    long InitNonSQLAttribs_v() override;
    // An ordinary bound user's search sees only the lists of its own mailbox.
    long AddSearchCondition_v(CQXBeOcHelperAttrList* list, std::u16string& where) override;
    long ExtraOpsBeforeSQLadd_v() override;
    long ExtraOpsAfterSQLadd_v() override;
    void UndoAdd_v() override;
    long ExtraOpsBeforeSQLmodify_v() override;
    long ExtraOpsAfterSQLmodify_v() override;
    void UndoModify_v() override;
    long ExtraOpsBeforeSQLdelete_v() override;
    long ExtraOpsAfterSQLdelete_v() override;

    // OUT: *count, the accepted members; unchanged when the request names no
    // member attribute. Returns 0 or the code of the first failure (its entry appended).
    long BuildMembersList(std::int32_t* count);
    // OUT: "address" and *accepted. A member that is not accepted is left out without error.
    long CreateCanonicalAddress(int kind, const std::u16string& type, const std::u16string& mailbox_id,
                                const std::u16string& data, std::u16string& address, bool* accepted);
    // The member kind of the type's first letter; 0 (entry 60606) for a letter outside the table.
    int GetMemberKind(const std::u16string& type);
    // The ESN access code of the bound user's location; empty without a bound user or row.
    long GetLocationAccessCode();
    // OUT: "mailbox" and "location" of a number dialled across the network,
    // by the longest network code that leads it (ties: the lower location,
    // then type). network_code_found_ tells whether one did.
    long ResolveDialledNumber(const std::u16string& data, std::u16string& mailbox, std::u16string& location);
    // The codes that lead "number"; OUT: the chosen one in "record". 0, or 1 for a failed search.
    long GetNetworkCodes(const std::u16string& number, NetworkCodeRecord& record);
    long SetNumberOfMembers(std::int32_t count);
    void UpdateUserTimestamp();
    // 0 when the bound user may write the list of "owner" (hex user id); else "denied" or a lookup code.
    long CheckOwner(const std::u16string& owner, long denied);

    std::u16string esn_access_code_;
    std::int32_t dial_plan_ = 0;
    bool network_code_found_ = false;
    CQXMmfsRecordCopy spoken_name_copy_;

  private:
    long PrepareList(bool add);
    void BindOwnerKey();
    std::u16string Owner() const;
};

// The factory creates it through the handler catalogue (generic/oc_catalogue.h).
