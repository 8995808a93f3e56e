// FatalExit ends the process at once with "status" after flushing the standard
// streams. Used where the server gives up (memory exhausted, a corrupt tree, a
// configuration it cannot run with): std::exit would run static destructors
// while other threads still use the objects they destroy.
#pragma once

namespace qx {

[[noreturn]] void FatalExit(int status);

// In a build with LeakSanitizer: runs now the leak check that the end of the
// process would run, which a process that ends through _exit never reaches.
// Leaks found end the process as that check does (the sanitizer's exit code,
// or an abort with abort_on_error). Call it only on an orderly end, right
// before _exit; a later call and the check at exit do nothing. Elsewhere it
// does nothing.
void LeakCheckBeforeQuickExit();

}  // namespace qx
