// The network configuration readers of net_readers.h behind the NetworkDirectory
// seam: the addressing data filled from the directory through the directory
// client, one client per read.
//
// Thread-safety: any thread; no state between calls.
#pragma once

#include "address/net_directory.h"

namespace qx::address {

class LdapNetworkDirectory : public NetworkDirectory {
  public:
    QXadd_tStatus GetGeneralConfig(std::uint32_t profile, NetGeneralConfig* out) override;
    QXadd_tStatus GetLocationList(std::vector<NetLocation>* out) override;
    QXadd_tStatus GetServer(std::uint32_t id, NetServer* out, bool* found) override;
    QXadd_tStatus GetCodeList(const std::u16string& location, std::uint32_t kinds, std::size_t max,
                              std::vector<NetCode>* out) override;
    QXadd_tStatus GetSystemSettings(std::uint32_t customer, NetSettingsPart part,
                                    NetSystemSettings* out) override;
    QXadd_tStatus GetServerConnection(std::uint32_t from, std::uint32_t to, std::uint32_t* protocol,
                                      bool* found) override;
    QXadd_tStatus GetOpenSmtpList(std::uint32_t customer, std::vector<NetOpenSmtp>* out) override;
    QXadd_tStatus GetAreaCodeList(std::uint32_t customer, std::size_t max,
                                  std::vector<NetAreaCode>* out) override;
    QXadd_tStatus GetExchangeList(std::uint32_t customer, const std::u16string& areacode,
                                  std::vector<std::u16string>* out) override;
};

}  // namespace qx::address
