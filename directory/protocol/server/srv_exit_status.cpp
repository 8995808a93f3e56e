#include "directory/protocol/server/srv_exit_status.h"

int srv_ExitStatusFor(unsigned long code) {
    switch (code) {
        case 0:
            return kExitOk;
        case 41502:
            return kExitArgCallback;
        case 41503:
            return kExitThreadCallback;
        case 41504:
            return kExitInternalError;
        case 41506:
            return kExitPollFailed;
        case 41507:
            return kExitServerCrashed;
        case 40650:
            return kExitServerFailed;
        default:
            return kExitUnknownCode;
    }
}
