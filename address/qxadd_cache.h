// The SMTP records of the network addressing data as callers look them up
// (by location, by server or by host name) and the operator's dump of every
// folder and digit tree into a text file. The dump never writes the SMTP
// authentication password, the postmaster and proxy names, the SSL flags or
// the SSL ports.
//
// Thread-safety: any thread with its own handle; each call holds the read lock
// for its whole walk (the dump while it writes the file).
#pragma once

#include <cstdint>
#include <string>

#include "address/nad/nad_records.h"
#include "address/qxadd_handle.h"
#include "address/qxadd_status.h"

// OUT (each may be null) the SMTP prefix (kQXadd_CodeChars units), FQDN
// (kQXadd_NameChars units) and id of the SMTP record of location "location"
// (id: its server) or, with "location" 0, of the first location of server
// "server" whose record has a prefix (id: that location). Nothing found: "0",
// "0" and 0 with status 0. 55502 null handle, or a failed lock's status.
QXADD_EXPORT QXadd_tStatus QXadd_GetSMTPInfo(const QXadd_tHandle* handle, std::uint32_t location,
                                             std::uint32_t server, char16_t* prefix, char16_t* fqdn,
                                             std::uint32_t* id);
// OUT a copy of the first location-bound SMTP record whose FQDN is "fqdn"
// (exact), else whose location is "location", else whose server is "server";
// *out untouched without a match. 55502 null handle, 55503 null out place.
QXADD_EXPORT QXadd_tStatus QXadd_netGetSMTPInfo(const QXadd_tHandle* handle, const char16_t* fqdn,
                                                std::uint32_t location, std::uint32_t server,
                                                QXadd_tSMTPRec* out);
// Appends a dump of the addressing data to the dump file. 55502 null handle,
// 55501 when the file cannot be opened safely (no lock taken), or a failed
// lock's status.
QXADD_EXPORT QXadd_tStatus QXadd_netPrintCache(const QXadd_tHandle* handle);

namespace qx::address {
// The dump file: by default log/AdrModCache.txt under the runtime root; an
// empty path restores the default.
void SetCacheDumpPath(const std::string& path);
std::string CacheDumpPath();
}  // namespace qx::address
