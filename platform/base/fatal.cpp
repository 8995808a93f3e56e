#include "platform/base/fatal.h"

#include <unistd.h>

#include <cstdio>

namespace qx {

void FatalExit(int status) {
    std::fflush(nullptr);
    ::_exit(status);
}

}  // namespace qx
