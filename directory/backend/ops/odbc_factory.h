// The factory that makes the SQL back end the back-end table's object.
//
// Thread-safety: called on the server thread while the configuration is read.
#pragma once

#include "directory/protocol/backends/backend_object.h"

// A new clOdbcBackEnd for "record", in the server's run mode.
clBackEnd* OdbcBackEndFactory(SdBackend* record);
