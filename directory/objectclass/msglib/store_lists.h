// The header-part calls of the real library, apart from msg_library.h: the
// library's header names the list kinds its own way (an enum), and the seam's
// header names the one kind the directory uses as a constant.
#pragma once

#include <cstdint>

#include "address/qxadd_list.h"
#include "messaging/msgstore/qxmsg_handles.h"
#include "messaging/msgstore/qxmsg_records.h"

// QXmsg_SetAddressList of libqxmsgstore.so with the seam's kind type.
std::int32_t StoreSetAddressList(QXmsg_tPartHandle* part, std::uint32_t kind, const QXadd_tAddressList* list);
// QXmsg_GetHeader and QXmsg_SetHeader of libqxmsgstore.so.
std::int32_t StoreGetHeader(QXmsg_tPartHandle* part, QXmsg_tHeader* header);
std::int32_t StoreSetHeader(QXmsg_tPartHandle* part, const QXmsg_tHeader* header);
