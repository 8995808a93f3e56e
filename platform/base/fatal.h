// FatalExit ends the process at once with "status" after flushing the standard
// streams. Used where the server gives up (memory exhausted, a corrupt tree, a
// configuration it cannot run with): std::exit would run static destructors
// while other threads still use the objects they destroy.
//
// Layers above this one that hold state shared with other processes (the
// named shared memory of platform/win) register an exit hook, so that a fatal
// end leaves that state as an orderly stop does, instead of to the next
// start's clean-up of abandoned objects.
//
// Thread-safety: FatalExit and AddFatalExitHook may be called from any thread.
// A hook runs on the thread that calls FatalExit, while other threads may
// still run: it must not wait on them for long.
#pragma once

#include <cstddef>

namespace qx {

// Named limit: hooks a process may register (each layer registers one).
inline constexpr std::size_t kMaxFatalExitHooks = 8;

using FatalExitHook = void (*)();

// Runs the registered hooks, newest first, each once, then flushes and ends.
[[noreturn]] void FatalExit(int status);

// Registers "hook" for FatalExit. Returns false when kMaxFatalExitHooks are
// registered already; registering the same hook again is a no-op (true).
bool AddFatalExitHook(FatalExitHook hook);

// In a build with LeakSanitizer: runs now the leak check that the end of the
// process would run, which a process that ends through _exit never reaches.
// Leaks found end the process as that check does (the sanitizer's exit code,
// or an abort with abort_on_error). Call it only on an orderly end, right
// before _exit; a later call and the check at exit do nothing. Elsewhere it
// does nothing.
void LeakCheckBeforeQuickExit();

}  // namespace qx
