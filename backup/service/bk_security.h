// Who may use the backup service. Every method of the COM object that takes a
// _SecurityID asks the object's verifier before it does anything else, and a
// refused caller gets E_ACCESSDENIED with nothing read or changed.
//
// The default rule: the record's application id must be on the allow-list
// "ClientApplicationIds" (a multi-string of the backup configuration key,
// compared without regard to case), and its context id and UUID must not be
// empty. A missing or unreadable list admits nobody. The list is read on every
// call, so a change takes effect at once.
//
// Thread-safety: Verify may be called from any thread at once.
#pragma once

#include "backup/service/bk_com_records.h"

class BKSecurityVerifier {
  public:
    virtual ~BKSecurityVerifier() = default;
    // True when "sid" names a caller entitled to use the service.
    virtual bool Verify(const _SecurityID& sid) = 0;
};

// The default rule above.
class BKAllowListVerifier final : public BKSecurityVerifier {
  public:
    bool Verify(const _SecurityID& sid) override;
};

inline constexpr const char16_t* kBkAllowListValue = u"ClientApplicationIds";
