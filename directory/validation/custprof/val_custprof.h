// Validator of the system customer profile (83): the alarm filter, the alarm
// and general-delivery mailboxes (local mailboxes whose class of service has
// remote notification, with an enabled target, or fax), and the broadcast,
// loopback, network broadcast and name-search numbers against the mailboxes,
// lists and the dialing plan. Its rules run after the profile's update.
//
// Thread-safety: one validator per operation on one thread. Ownership: as CQXBeOcValDb.
#pragma once

#include <cstdint>
#include <string>

#include "directory/validation/val_base.h"

inline constexpr long kSysCustProfNoRNCap = 60841;       // QXldap_BE_SysCustProf_eMBoxNoRNCap
inline constexpr long kSysCustProfNoFaxCap = 60842;      // QXldap_BE_SysCustProf_eMBoxNoFaxCap
inline constexpr long kSysCustProfNotFound = 60843;      // QXldap_BE_SysCustProf_eMBoxNotFound
inline constexpr long kSysCustProfNotLocal = 60844;      // QXldap_BE_SysCustProf_eMBoxNotLocal
inline constexpr long kSysCustProfRNNotEnabled = 60845;  // QXldap_BE_SysCustProf_eMBoxRNNotEnabled

class CQXBeOcValSysCustProf : public CQXBeOcValDb {
  public:
    using CQXBeOcValDb::CQXBeOcValDb;
    long OnAfterModify() override;

    long CheckAlarmFilter();
    long CheckAlarmMailbox();
    long CheckGeneralDeliveryMailbox();
    // "exact": the number itself, else as a prefix; the mailbox id "own" (the
    // profile's own mailbox, may be empty) never conflicts.
    long CheckProfileNumber(const char* attr, std::uint32_t flags, bool exact, const std::u16string& own);
    // OUT: the mailbox id of the user that the profile's "column" names.
    long GetProfileMailboxId(const char16_t* column, std::u16string& out);
    long CheckNameSearchPrefix();
};

// Registers the validator with the validator factory. Returns the rows served.
int RegisterValCustProf();
