// The calling thread's kernel id, asked of the kernel once per thread: trace lines
// carry it on every request, and gettid is a system call each time.
//
// Thread-safety: each thread reads its own copy. A child made by fork without
// exec keeps the forking thread's cached id for its traces.
#pragma once

#include <unistd.h>

namespace qx {

inline int CurrentThreadId() {
    thread_local const int id = static_cast<int>(::gettid());
    return id;
}

}  // namespace qx
