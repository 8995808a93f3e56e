// The system calls the DAHDI board adapter makes, behind one interface, so
// that a test can stand in for the kernel driver (CI has no DAHDI hardware).
//
// Configuration of the adapter: etc/kwhal_dahdi.conf of the runtime root
// (QX_ROOT), read at the first KWhal_stiAcquireInterface after a reset; one
// entry a line, "#" starts a comment:
//   span <device id> <DAHDI span number>
//   channel <device id> <DAHDI channel number>
// The device ids are the directory's; without the file no device opens.
//
// Thread-safety: the adapter calls its DahdiSys under its own lock, except
// Poll, which it calls without it. Ownership: the adapter borrows the
// DahdiSys set for testing; the test keeps it alive until after the reset.
#pragma once

#include <poll.h>

#include <string>

namespace qx::kwhal {

class DahdiSys {
  public:
    virtual ~DahdiSys() = default;
    // As open(2), close(2), ioctl(2) and poll(2): -1 with errno on failure.
    virtual int Open(const char* path, int flags) = 0;
    virtual int Close(int fd) = 0;
    virtual int Ioctl(int fd, unsigned long request, void* arg) = 0;
    virtual int Poll(pollfd* fds, nfds_t count, int timeout_ms) = 0;
};

// The real system calls.
DahdiSys& RealDahdiSys();

// Test seams: the system calls (null: the real ones) and the configuration
// (the file's format). Both forget every open device; Configure returns false
// on a bad line and keeps the previous configuration.
void DahdiSetSysForTesting(DahdiSys* sys);
bool DahdiConfigureForTesting(const std::string& text);

}  // namespace qx::kwhal
