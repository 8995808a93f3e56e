// Validator of the notification services (93): a short-message service
// (type 0) cannot work without its message centre's address and port, so an
// add or modify that makes or keeps one of type 0 must leave both set.
//
// Thread-safety: one validator per operation on one thread. Ownership: as CQXBeOcValDb.
#pragma once

#include <string>

#include "directory/validation/val_base.h"

inline constexpr int iOCID_NotifService = 93;

class CQXBeOcValNotifService : public CQXBeOcValDb {
  public:
    using CQXBeOcValDb::CQXBeOcValDb;
    long OnBeforeModify() override { return CheckCentre(true); }
    long OnBeforeAdd() override { return CheckCentre(false); }

    // OUT: the attribute's first value from the request map or, when the
    // request does not name it, from the entry map. Returns 0, or 60691 when neither has it.
    long GetCentreValue(const char* name, std::u16string& out) const;
    // OUT: the stored column of "name" in this service's row. Returns 0; 60691
    // (60600 appended) for an unknown attribute, no row or an empty value; or
    // the translated code of a failed read.
    long ReadStoredValue(const char* name, std::u16string& out);

  private:
    long CheckCentre(bool modify);
    long Missing(const char* name);
};
