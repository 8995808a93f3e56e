// Shared pieces of the SSL tests: a layer that is fully stopped after each
// test, fixed host facts, and the library folder of the build.
#pragma once

#include <dlfcn.h>
#include <stdlib.h>

#include <string>

#include "directory/protocol/ssl/ssl_layer.h"
#include "directory/protocol/ssl/ssl_refresh.h"
#include "directory/protocol/ssl/ssl_setup.h"

namespace qx::ssltest {

inline bool TestHost(SslHostInfo* info) {
    info->host_name = "testhost";
    info->official_name = "testhost.example";
    info->address_text = "127.0.0.1";
    return true;
}

inline bool UnknownHost(SslHostInfo* info) {
    info->host_name = "testhost";
    return false;
}

inline void UseBuildLibraries() {
    ::setenv("QX_LIB_DIR", QX_BINARY_DIR "/lib", 1);
}

// Stops every start the test left behind and restores the defaults.
inline void StopLayer() {
    for (int i = 0; i < 16 && QXSSLIsStarted(); ++i) ssl_shutdown();
    ssl_refresh_reset();
    ssl_refresh_set_broadcast(nullptr);
    ssl_set_host_resolver(nullptr);
    QXSSLSetLibraryNames("qxsslpi", "qxcertif");
}

}  // namespace qx::ssltest
