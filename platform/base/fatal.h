// FatalExit ends the process at once with "status" after flushing the standard
// streams. Used where the server gives up (memory exhausted, a corrupt tree, a
// configuration it cannot run with): std::exit would run static destructors
// while other threads still use the objects they destroy.
#pragma once

namespace qx {

[[noreturn]] void FatalExit(int status);

}  // namespace qx
