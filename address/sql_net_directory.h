// The network configuration readers on the directory's own database (data
// source "tarn", db/tarn.db of the root) through the SQL classes: the general
// delivery profile from QXGeneralDelivery, locations from QXMsgLocation,
// servers from QXMsgServer, codes from QXCodes (its Type is the code kind),
// the system settings from the customer's profile tables, connections from
// QXServerConnection, open SMTP prefixes from QXSMTPServer and the dialing
// translation from QXDialTranslation and QXExchangeCode. Secrets stored
// encrypted (the SMTP password) are not read here.
// Each read opens its own connection and closes it, as one directory client
// per request would; every value reaches SQL as a FormatValue literal.
//
// Thread-safety: any thread; no state between calls.
#pragma once

#include <string>

#include "address/net_directory.h"

namespace qx::address {

class SqlNetworkDirectory : public NetworkDirectory {
  public:
    explicit SqlNetworkDirectory(std::u16string data_source = u"tarn") : source_(std::move(data_source)) {}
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

  private:
    std::u16string source_;
};

}  // namespace qx::address
