// The server's control-code callback: stop, poll, trace level, refused writes
// on full disks, configuration reload and SSL refresh.
#include <atomic>
#include <cstdlib>

#include "directory/protocol/config/config_library.h"
#include "directory/protocol/config/server_state.h"
#include "directory/protocol/daemon/daemon.h"
#include "directory/protocol/server/ske_callbacks.h"
#include "directory/protocol/server/ske_codes.h"
#include "directory/protocol/server/srv_server.h"
#include "directory/protocol/server/srv_settings.h"
#include "directory/shareddata/qxldpshareddata.h"
#include "platform/sm/kwsm.h"
#include "platform/trace/qxldptrace.h"

namespace {

// Error codes of the refused writes (the error catalogue's).
inline constexpr unsigned long kErrDatabaseFull = 60656;
inline constexpr unsigned long kErrLogicalDriveFull = 60657;
inline constexpr unsigned long kErrMmfsVolumeFull = 60658;

// Set once a stop code has started the shutdown: a poll during that stop is no fault.
std::atomic<bool> g_stop_requested{false};

void RefuseWrites(unsigned long error) {
    SetPreventLdapAction(true, kLdapActionAdd, error);
    SetPreventLdapAction(true, kLdapActionModify, error);
}

void AllowWrites() {
    SetPreventLdapAction(false, kLdapActionAdd, 0);
    SetPreventLdapAction(false, kLdapActionModify, 0);
}

unsigned long Stop(int fatal, unsigned long result) {
    g_stop_requested = true;
    // The flag goes first: the server thread reads it as soon as the shutdown wakes it.
    srv_SetFatalStop(fatal);
    srv_ServiceShutdown();
    return result;
}

}  // namespace

void srv_ResetControlState() {
    g_stop_requested = false;
}

unsigned long KWsm_UserControlCodes(unsigned long code) {
    switch (code) {
        case 1:
        case 5:
        case 161:
        case 162:
            return Stop(0, kSkeEndOk);
        case 2:
        case 3:
            return 0;
        case 128:
            if (!srv_IsShutdown()) {
                srv_SetFatalStop(0);
                return 0;
            }
            // A stop that a control code asked for is going its way; only a
            // server that set the flag itself (a fault) fails the poll.
            if (g_stop_requested) return 0;
            srv_SetFatalStop(1);
            srv_ServiceShutdown();
            return kSkePollFailed;
        case 129:
        case 130:
        case 131:
        case 132:
        case 133:
            QXldpTrace_SetDebugLevel(static_cast<int>(code) - 130);
            return 0;
        case 160:
            return Stop(1, kSkeServerCrashed);
        case 167:
            tracer(2, 0, "SM alarm received: KWsm_cLogicalDriveFullSet\n");
            RefuseWrites(kErrLogicalDriveFull);
            return 0;
        case 168:
            tracer(2, 0, "SM alarm received: KWsm_cLogicalDriveFullClr\n");
            AllowWrites();
            return 0;
        case 169:
            tracer(2, 0, "SM alarm received: KWsm_cMMFSVolFullSet\n");
            RefuseWrites(kErrMmfsVolumeFull);
            return 0;
        case 170:
            tracer(2, 0, "SM alarm received: KWsm_cMMFSVolFullClr\n");
            AllowWrites();
            return 0;
        case 171:
            tracer(2, 0, "SM alarm received: KWsm_cTarnDBFullSet\n");
            RefuseWrites(kErrDatabaseFull);
            return 0;
        case 172:
            tracer(2, 0, "SSM alarm received: KWsm_cTarnDBFullClr\n");
            AllowWrites();
            return 0;
        case 173: {
            char* error = nullptr;
            if (srv_LoadConfigDll(nullptr, srv_state(), &error) != 0) {
                tracer(65535, 0, "configuration library: %s\n", error ? error : "-");
                tracerEventCode(kSrvEventFailureMask, kSrvEventComponent, kSrvEventConfigFailed, 0, "%s",
                                "3");
                std::free(error);
                return kSrvReloadFailed;
            }
            std::free(error);
            listeners_reconfigure(nullptr);
            return 0;
        }
        case 174:
            ssl_request_reinit();
            return 0;
        default:
            return 0;
    }
}

int srv_BroadcastToSM() {
    return KWsm_Broadcast(u"", u"Quorvane", 174, 1) == 0 ? 1 : 0;
}
