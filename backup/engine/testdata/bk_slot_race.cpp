// A process that asks for the machine-wide job slot: exits 0 when it took the
// slot (held for argv[1] ms, then released), 1 when it did not, 2 on misuse.
#include <unistd.h>

#include <cstdlib>

#include "backup/engine/bk_back_app.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    BKBackApp engine;
    const int rc = engine.ReserveJob();
    if (rc == 0) {
        ::usleep(static_cast<useconds_t>(std::atoi(argv[1])) * 1000);
        engine.BkpThreadReleaseRunning();
    }
    return rc;
}
