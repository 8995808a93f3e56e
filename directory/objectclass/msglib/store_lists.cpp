#include "directory/objectclass/msglib/store_lists.h"

#include "messaging/msgstore/core/header_part.h"

std::int32_t StoreSetAddressList(QXmsg_tPartHandle* part, std::uint32_t kind,
                                 const QXadd_tAddressList* list) {
    // A kind past the signed range is outside 0..12 as well: the library answers 55322.
    return QXmsg_SetAddressList(part, static_cast<std::int32_t>(kind), list);
}

std::int32_t StoreGetHeader(QXmsg_tPartHandle* part, QXmsg_tHeader* header) {
    return QXmsg_GetHeader(part, header);
}

std::int32_t StoreSetHeader(QXmsg_tPartHandle* part, const QXmsg_tHeader* header) {
    return QXmsg_SetHeader(part, header);
}
