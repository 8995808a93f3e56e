// The engine of the backup and restore server library (libqxvaultsrv.so):
// one BKBackApp per process, built on the library's first call (after every
// static initialiser of the platform layers under it has run). When the library
// unloads, the worker is stopped cooperatively (cancel flag, wake, 5000 ms);
// a worker that has not ended is logged and left running, never killed, and
// the library is pinned (RTLD_NODELETE) with the engine alive under it, so the
// thread never runs on freed code or memory.
//
// Thread-safety: QXVault_Engine may be called from any thread.
#pragma once

class BKBackApp;

extern "C" {
// The process's engine (never null while the library is loaded).
__attribute__((visibility("default"))) BKBackApp* QXVault_Engine();
// Tests: how long the unload waits for the worker (default 5000 ms).
__attribute__((visibility("default"))) void QXVault_SetStopWaitForTest(unsigned ms);
}
