// CQXbeUsrProxy: the bound user of a connection context: who bound, with
// which rights, and from where. Three groups of the user's data are read from
// the database on first use and kept for the proxy's life: the user's
// properties, the class of service, and the object classes the user
// administers as a special application user.
//
// The client address is the socket's peer address as the connection saw it;
// the address a client claims in its context control is kept apart and never
// stands in for it.
//
// Thread-safety: a context, and so its proxy, may serve several connections at
// once. Plain fields never change after construction; each part is made once
// (std::call_once) and the same object is handed to every caller.
// Ownership: owned by its context; the SQL connection is borrowed and
// outlives every context (the back end drops its pool before its connection).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "directory/backend/notify/user_proxy.h"
#include "directory/objectclass/oc_seams.h"

class CQXSQL;

inline constexpr long kUsrProxyTraceMask = 0x10000;

class CQXbeUsrProp {
  public:
    // Empty "user_id": the logical client's fixed values, no database access.
    // Otherwise one search of QXMBoxUser by user id; a failure is traced and
    // leaves the fields empty and 0.
    CQXbeUsrProp(const std::u16string& user_id, CQXSQL* sql);
    std::u16string cos_id;
    std::uint32_t mailbox_id = 0;
    std::u16string given_name, middle_name, surname, cust_id;
    std::int32_t user_type = 0;
};

class CQXbeCosProp {
  public:
    CQXbeCosProp(const std::u16string& cos_id, CQXSQL* sql);
    bool sdl_address_enabled = false;
    std::int32_t broadcast_cap = 0;
};

class CQXbeSpecialUsr {
  public:
    CQXbeSpecialUsr(std::uint32_t mailbox_id, CQXSQL* sql);
    bool Contains(int class_index) const;
    bool Empty() const { return classes_.empty(); }

  private:
    std::vector<std::int32_t> classes_;
};

class CQXbeUsrProxy : public OcBoundUser, public qx::notify::NotifyUserProxy {
  public:
    CQXbeUsrProxy(std::u16string user_id, std::u16string second_text, std::u16string location,
                  bool password_expired, std::uint32_t mailbox_id, bool administrator, CQXSQL* sql,
                  std::u16string client_address, std::u16string claimed_address = {});
    ~CQXbeUsrProxy() override;

    std::u16string GetUserId() const override { return user_id_; }
    const std::u16string& GetLocation() const { return location_; }
    std::u16string GetUserLocation() const override { return location_; }
    const std::u16string& GetSecondText() const { return second_text_; }
    std::u16string GetClientAddress() const override { return client_address_; }
    // What the client claimed in its context control (may be anything).
    const std::u16string& GetClaimedAddress() const { return claimed_address_; }
    bool IsAdministrator() const override { return administrator_; }
    std::uint32_t GetMailboxId() const override { return mailbox_id_; }
    bool IsPasswordExpired() const override { return password_expired_.load(); }
    void ClearPasswordExpired() const override { password_expired_.store(false); }

    const CQXbeUsrProp& GetUsrProp() const;
    const CQXbeCosProp& GetCosProp() const;  // loads the user properties first
    const CQXbeSpecialUsr& GetSpecialUsr() const;

    const std::u16string& GetCosId() const { return GetUsrProp().cos_id; }
    std::u16string GetGivenName() const override { return GetUsrProp().given_name; }
    std::u16string GetMiddleName() const override { return GetUsrProp().middle_name; }
    std::u16string GetSurname() const override { return GetUsrProp().surname; }
    const std::u16string& GetCustId() const { return GetUsrProp().cust_id; }
    std::int32_t GetUserType() const override { return GetUsrProp().user_type; }
    bool IsSDLAddressEnabled() const { return GetCosProp().sdl_address_enabled; }
    bool HasSDLAddressing() const override { return IsSDLAddressEnabled(); }
    std::int32_t GetBroadcastCap() const override { return GetCosProp().broadcast_cap; }
    bool HasSpecialApps() const override { return !GetSpecialUsr().Empty(); }
    bool IsSpecialAppClass(int class_index) const override { return GetSpecialUsr().Contains(class_index); }

  private:
    CQXSQL* sql_;
    std::u16string user_id_, location_, second_text_, client_address_, claimed_address_;
    bool administrator_;
    std::uint32_t mailbox_id_;
    mutable std::atomic<bool> password_expired_;
    mutable std::once_flag usr_once_, cos_once_, special_once_;
    mutable std::unique_ptr<CQXbeUsrProp> usr_;
    mutable std::unique_ptr<CQXbeCosProp> cos_;
    mutable std::unique_ptr<CQXbeSpecialUsr> special_;
};
