// A process that asks for the machine-wide job slot: exits 0 when it took the
// slot (held for argv[1] ms, or until the file argv[2] exists when given, then
// released), 1 when it did not, 2 on misuse.
#include <unistd.h>

#include <cstdlib>

#include "backup/engine/bk_back_app.h"

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) return 2;
    BKBackApp engine;
    const int rc = engine.ReserveJob();
    if (rc == 0) {
        const int hold_ms = std::atoi(argv[1]);
        for (int waited = 0; waited < hold_ms && (argc != 3 || ::access(argv[2], F_OK) != 0); waited += 10)
            ::usleep(10000);
        engine.BkpThreadReleaseRunning();
    }
    return rc;
}
