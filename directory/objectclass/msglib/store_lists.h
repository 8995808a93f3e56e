// The address-list call of the real library, apart from msg_library.h: the
// library's header names the list kinds its own way (an enum), and the seam's
// header names the one kind the directory uses as a constant.
#pragma once

#include <cstdint>

#include "address/qxadd_list.h"
#include "messaging/msgstore/qxmsg_handles.h"

// QXmsg_SetAddressList of libqxmsgstore.so with the seam's kind type.
std::int32_t StoreSetAddressList(QXmsg_tPartHandle* part, std::uint32_t kind, const QXadd_tAddressList* list);
