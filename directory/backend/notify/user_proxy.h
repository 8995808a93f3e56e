// What the journal needs to know of the user who made a change: the bound
// user of the request's context. The back end's bound-user proxy implements it.
//
// Thread-safety: read on the operation's thread only. Ownership: borrowed for
// the collector's Set.
#pragma once

#include <string>

namespace qx::notify {

class NotifyUserProxy {
  public:
    virtual ~NotifyUserProxy() = default;
    virtual std::u16string GetUserId() const = 0;  // 32 hexadecimal digits
    virtual std::u16string GetGivenName() const = 0;
    virtual std::u16string GetMiddleName() const = 0;
    virtual std::u16string GetSurname() const = 0;
    virtual std::u16string GetClientAddress() const = 0;
};

}  // namespace qx::notify
