// A directory client that reads the directory's own database (the data source
// "tarn", db/tarn.db of the root) through the SQL classes, for the searches
// that the configuration reader makes: "(&(objectclass=C)(a=n)...)" over the
// classes that hold the telephony configuration, each a table whose columns
// carry the attribute names. It stands in until the directory's own client
// lands behind the same interface; it keeps no credentials (the database file
// is the root's).
//
// Thread-safety: one thread per client, as the interface says.
#pragma once

#include "telephony/config/dir_client.h"

// Named limit: rows one search may return (the configuration is a few hundred
// channels at most); a larger answer is a failed search.
inline constexpr DWORD kKWtl_SqlDirMaxRows = 10000;

// The factory of such clients on data source "data_source".
KWtl_DirClientFactory KWtl_SqlDirClientFactory(const char16_t* data_source = u"tarn");
