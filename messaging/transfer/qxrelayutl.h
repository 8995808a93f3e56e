// The public interface of the message transfer utilities, libqxrelayutl.so,
// that the transfer agent and the conversion library compile against.
#pragma once

#include "messaging/transfer/net/qxmta_net.h"
#include "messaging/transfer/notify/qxmta_expand.h"
#include "messaging/transfer/notify/qxmta_msgkeys.h"
#include "messaging/transfer/notify/qxmta_notify.h"
#include "messaging/transfer/qxmta_list.h"
#include "messaging/transfer/qxmta_registry.h"
#include "messaging/transfer/qxmta_report.h"
#include "messaging/transfer/qxmta_sites.h"
#include "messaging/transfer/qxmta_status.h"
#include "messaging/transfer/qxmta_tcr.h"
