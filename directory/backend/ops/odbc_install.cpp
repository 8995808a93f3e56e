// Makes the SQL back end the object of the back-end table before main runs:
// linked into qxdirsrv only, so tests keep the stand-in or their own.
#include "directory/backend/ops/odbc_factory.h"

namespace {

struct InstallOdbcBackEnd {
    InstallOdbcBackEnd() { SetBackEndFactory(OdbcBackEndFactory); }
} g_install;

}  // namespace
