// The SSL listener's port: "SSLPort" under the directory server's registry key
// (beside "MaxPduBytes"), so that tests and operators without the right to bind
// ports below 1024 can choose another one, as "-p" does for the plain port.
//
// Thread-safety: reads the registry on each call.
#pragma once

inline constexpr int kSslDefaultPort = 636;

// Returns the "SSLPort" value (a decimal string, 1 to 65535), or 636 when it is
// absent; a value that is no such number is traced and ignored.
int ssl_ReadPort();
