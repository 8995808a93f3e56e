// The notification tables of the transfer agent: delivery method to scheduler
// class, delivery method to the kind of the notified message's recipient
// list, and a recipient's delivery status to its delivery-report sub type.
//
// Thread-safety: pure functions.
#pragma once

#include <cstdint>

#include "messaging/transfer/qxmta_status.h"

// Delivery-report sub types run from 0 to this; 6 is a successful delivery.
inline constexpr std::uint32_t kQXmtaMaxDRSubtype = 41;
inline constexpr std::uint32_t kQXmtaDRSubtypeCount = 42;
inline constexpr std::uint32_t kQXmtaDRDelivered = 6;

extern "C" {  // inside the library only

// 1 and the scheduler class of "method", or 0 (methods 3, 12, 13, below 2, above 14).
int ConvertDeliveryMethod2Scheduler(std::uint32_t method, std::uint32_t* scheduler);

// The address-list kind of the notified message's recipients: 4 (local) for
// methods 2, 3 and 14, 5 (remote) for 4 to 11; any other method gives 4 and a
// fault report.
void GetOrigListType(std::uint32_t method, std::uint32_t* kind);

// 1 and the sub type of "status" when a notification is due, 0 when not
// (statuses 1, 2, 42, 43). The sub type is 1 before the table is read.
int ConvertDeliveryStatus2DRSubtype(std::uint32_t status, std::uint32_t* subtype);
// The same for a decimal text (one that is no number reads as 0).
int ConvertDeliveryStatusText2DRSubtype(const char16_t* status, std::uint32_t* subtype);
}
