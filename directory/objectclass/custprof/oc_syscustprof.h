// The system customer profile (83): the one entry of the customer's system-wide
// settings. Beyond its own row it writes the numbers and spoken-name flags of
// the special mailboxes into their rows, copies its seven recordings into
// system files of their own (deleted again when the modify fails), keeps the
// back end's cache of the broadcast numbers in step, and builds the first
// mailbox message in "cust\cust1\imm" of the first volume and copies it to the
// same folder of every other volume. Add and delete are switched off.
//
// Thread-safety: one handler per operation on one thread. Ownership: the
// copiers are the handler's and die with it.
#pragma once

#include "directory/objectclass/generic/mmfs_record_copy.h"
#include "directory/objectclass/oc_tree.h"

inline constexpr int iOCID_SysCustProf = 83;
inline constexpr int kSysCustProfRecordings = 7;

class CQXBeOcSysCustProf : public virtual CQXBeOcDB {
  public:
    long Init(const tSchemaMapClass* cls, CQXldapSchemaMap* map, CQXSQL* connection) override;
    long InitNonSQLAttribs_v() override;
    long ExtraOpsBeforeSQLmodify_v() override;
    long ExtraOpsAfterSQLmodify_v() override;
    void UndoModify_v() override;
    // After the commit: the copies are kept (a copy never closed is dropped with its file object).
    void CommitGreetingChanges() override;

    // Builds the first mailbox message from the profile's recording. Returns 0 or 60610.
    long GenerateFirstMailboxMessage();

    // In the order of the recording attributes.
    CQXMmfsRecordCopy copies_[kSysCustProfRecordings];
};
