/*
 * Creates the SQL back end for a record, with service mode as bool.
 */
#include "directory/backend/ops/odbc_factory.h"

#include "directory/backend/odbc_backend.h"
#include "directory/protocol/backends/bei.h"

clBackEnd* OdbcBackEndFactory(SdBackend* record) {
    return new clOdbcBackEnd(bei_IsService() != 0, record);
}
