// The collector of this server's compared settings.
//
// Thread-safety: a collection runs on its caller's thread with its own clients.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "messaging/transfer/gr/gr_settings.h"

namespace qx::transfer::gr {

class QXmta_LocalServerSettings {
  public:
    // Reads the ids of the local server (type 0) and the partner (type 5).
    QXmta_LocalServerSettings();

    // The whole collection, translated. Throws error_t (or ldap_error), or
    // std::invalid_argument for a value a translator cannot read.
    _QXmta_UserAttributes Collect();

    // The id of the one server of "type" (filter "netwsrvtype").
    static std::uint32_t GetServerID(std::uint32_t type);
    // The class names, in the directory's order.
    static std::vector<std::u16string> GetMailBoxClasses();
    // The VPIM network shortcuts of the locations of server "server_id".
    static std::vector<std::u16string> GetLocations(std::uint32_t server_id);
    // Appends "atsptnid" with the number of switch channels.
    static void CollectNumberOfMMChannels(_QXmta_UserAttributes* record);
    // Appends a name and value per attribute that the first entry of "filter" carries.
    static void ProcessResults(_QXmta_UserAttributes* record, const std::u16string& filter,
                               const std::vector<std::u16string>& attributes, const std::u16string& prefix);

    std::uint32_t local_id() const { return local_id_; }
    std::uint32_t partner_id() const { return partner_id_; }

  private:
    std::uint32_t local_id_;
    std::uint32_t partner_id_;
};

// The 71 class attributes, in collection order.
const std::vector<std::u16string>& MailboxClassAttributes();

}  // namespace qx::transfer::gr
