// qxbootstep: the boot step that applies the file moves and deletions recorded
// for the next restart (MoveFileExW with MOVEFILE_DELAY_UNTIL_REBOOT).
//
// SECURITY: acts only inside the drive folders of the runtime root (QX_ROOT);
// runs as the service's user, before the services start.
// LIMITS: the pending list is bounded (4 MiB); a longer one is refused.
#include <cstdio>
#include <cstring>

#include "platform/win/fs/files.h"

int main(int argc, char** argv) {
    if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::puts(
            "usage: qxbootstep\nApplies the file moves recorded for the next restart (run/pending_moves).");
        return 0;
    }
    if (argc > 1) {
        std::fprintf(stderr, "qxbootstep: no arguments expected\n");
        return 2;
    }
    int failed = ApplyPendingMoves();
    if (failed) std::fprintf(stderr, "qxbootstep: %d pending moves failed\n", failed);
    return failed ? 1 : 0;
}
