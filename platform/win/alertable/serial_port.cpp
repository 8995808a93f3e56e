/*
 * Puts a Win32-style port on a Linux tty: a name is looked up in process-wide maps and the
 * environment, the device is opened for exclusive use, and a DCB is translated to and from
 * termios. A caller's read is a chain of inner reads: StartInner begins a piece, InnerDone adds
 * its bytes and restarts the gap timer, and Finish hands the total to the caller's routine.
 * InnerDone, GapDone and CancelIo share the flag reading_, which marks a read not yet reported.
 */
#include "platform/win/alertable/serial_port.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>

namespace qx::win {
namespace {

constexpr int kMaxComNumber = 256;

std::mutex g_map_mu;
std::map<std::string, std::string> g_map;        // guarded by g_map_mu
std::map<std::string, std::string> g_installed;  // guarded by g_map_mu

struct Speed {
    DWORD baud;
    speed_t code;
};
constexpr Speed kSpeeds[] = {{110, B110},     {300, B300},     {600, B600},       {1200, B1200},
                             {2400, B2400},   {4800, B4800},   {9600, B9600},     {19200, B19200},
                             {38400, B38400}, {57600, B57600}, {115200, B115200}, {230400, B230400}};

}  // namespace

void SetSerialDevice(const std::string& com_name, const std::string& device) {
    std::lock_guard lk(g_map_mu);
    if (device.empty())
        g_map.erase(com_name);
    else
        g_map[com_name] = device;
}

void SetInstalledSerialDevices(std::map<std::string, std::string> devices) {
    std::lock_guard lk(g_map_mu);
    g_installed = std::move(devices);
}

// The length check leaves at most three digits, so n stays below 1000 and cannot overflow.
// "COM256" gives 2, 25, 256 and, with nothing configured, /dev/ttyS255. Entries of SetSerialDevice
// win over installed ones because they are looked up first.
std::string SerialDevicePath(const std::string& com_name) {
    if (com_name.size() < 4 || com_name.size() > 6 || com_name.compare(0, 3, "COM") != 0) return "";
    int n = 0;
    for (std::size_t i = 3; i < com_name.size(); ++i) {
        if (com_name[i] < '0' || com_name[i] > '9') return "";
        n = n * 10 + (com_name[i] - '0');
    }
    if (n < 1 || n > kMaxComNumber) return "";
    {
        std::lock_guard lk(g_map_mu);
        auto it = g_map.find(com_name);
        if (it != g_map.end()) return it->second;
        it = g_installed.find(com_name);
        if (it != g_installed.end()) return it->second;
    }
    // A variable that is set but empty counts as unset, so "COM3" with an empty QX_COM3 still
    // gives /dev/ttyS2.
    const char* env = std::getenv(("QX_" + com_name).c_str());
    return env && *env ? env : "/dev/ttyS" + std::to_string(n - 1);
}

SerialPort::SerialPort(int fd, int read_fd, HANDLE gap_timer, std::string device)
    : fd_(fd), read_fd_(read_fd), gap_(gap_timer), device_(std::move(device)) {
    // InnerDone gets back to the port through this pointer, so the object must stay at one address
    // while a read is pending.
    inner_.port = this;
}

std::unique_ptr<SerialPort> SerialPort::Open(const std::string& com_name, DWORD* error) {
    std::string path = SerialDevicePath(com_name);
    if (path.empty()) {
        *error = ERROR_FILE_NOT_FOUND;
        return nullptr;
    }
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *error = WinErrorFromErrno(errno);
        return nullptr;
    }
    termios t{};
    if (::tcgetattr(fd, &t) != 0) {  // not a terminal: no serial port
        *error = ERROR_FILE_NOT_FOUND;
        ::close(fd);
        return nullptr;
    }
    if (::ioctl(fd, TIOCEXCL) != 0) {
        *error = ERROR_SHARING_VIOLATION;
        ::close(fd);
        return nullptr;
    }
    // A second open could be refused by the exclusive mode set just above, so the descriptor is
    // duplicated; both numbers share one open file and its flags.
    int rfd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    HANDLE timer = rfd >= 0 ? CreateWaitableTimerW(nullptr, FALSE, nullptr) : nullptr;
    if (!timer) {
        *error = rfd < 0 ? WinErrorFromErrno(errno) : GetLastError();
        if (rfd >= 0) ::close(rfd);
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<SerialPort>(new SerialPort(fd, rfd, timer, path));
}

SerialPort::~SerialPort() {
    ::CancelIo(read_fd_);
    ::CancelIo(fd_);
    CancelWaitableTimer(gap_);
    CloseHandle(gap_);
    ::close(read_fd_);
    ::close(fd_);
}

BOOL SerialPort::GetCommState(DCB* dcb) {
    termios t{};
    if (::tcgetattr(fd_, &t) != 0) {
        SetLastError(WinErrorFromErrno(errno));
        return FALSE;
    }
    speed_t sp = ::cfgetospeed(&t);
    // A speed missing from kSpeeds is reported as 0, which SetCommState refuses if the caller
    // passes the DCB back unchanged.
    dcb->BaudRate = 0;
    for (const Speed& s : kSpeeds)
        if (s.code == sp) dcb->BaudRate = s.baud;
    switch (t.c_cflag & CSIZE) {
        case CS5:
            dcb->ByteSize = 5;
            break;
        case CS6:
            dcb->ByteSize = 6;
            break;
        case CS7:
            dcb->ByteSize = 7;
            break;
        default:
            dcb->ByteSize = 8;
            break;
    }
    if (!(t.c_cflag & PARENB))
        dcb->Parity = NOPARITY;
    else if (t.c_cflag & CMSPAR)
        dcb->Parity = MARKPARITY;
    else
        dcb->Parity = (t.c_cflag & PARODD) ? ODDPARITY : EVENPARITY;
    dcb->StopBits = (t.c_cflag & CSTOPB) ? TWOSTOPBITS : ONESTOPBIT;
    dcb->fParity = (t.c_iflag & INPCK) != 0;
    dcb->fOutX = (t.c_iflag & IXON) != 0;
    dcb->fInX = (t.c_iflag & IXOFF) != 0;
    return TRUE;
}

bool TermiosFromDcb(const DCB& dcb, termios* t) {
    const Speed* speed = nullptr;
    for (const Speed& s : kSpeeds)
        if (s.baud == dcb.BaudRate) speed = &s;
    // One and a half stop bits exist only with 5 data bits, which termios cannot say.
    if (!speed || dcb.ByteSize < 5 || dcb.ByteSize > 8 || dcb.Parity > MARKPARITY ||
        dcb.StopBits == ONE5STOPBITS || dcb.StopBits > TWOSTOPBITS)
        return false;
    ::cfmakeraw(t);
    // cfmakeraw clears IXON but leaves IXOFF, IXANY and INPCK, so flags of an earlier setup would
    // survive without this line.
    t->c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK | PARMRK);
    if (dcb.fParity) t->c_iflag |= INPCK;
    if (dcb.fOutX) t->c_iflag |= IXON;
    if (dcb.fInX) t->c_iflag |= IXOFF;
    t->c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
    // The size check above keeps the index within 0 to 3: 7 data bits pick kSizes[2], which is
    // CS7.
    t->c_cflag |= kSizes[dcb.ByteSize - 5] | CREAD | CLOCAL;
    if (dcb.Parity == ODDPARITY) t->c_cflag |= PARENB | PARODD;
    if (dcb.Parity == EVENPARITY) t->c_cflag |= PARENB;
    // With CMSPAR the parity bit is constant, and PARODD makes that constant 1, which is mark.
    if (dcb.Parity == MARKPARITY) t->c_cflag |= PARENB | PARODD | CMSPAR;
    if (dcb.StopBits == TWOSTOPBITS) t->c_cflag |= CSTOPB;
    // With both at 0 a read(2) returns at once with what has arrived; pauses are timed by gap_,
    // not by the driver.
    t->c_cc[VMIN] = 0;
    t->c_cc[VTIME] = 0;
    ::cfsetispeed(t, speed->code);
    ::cfsetospeed(t, speed->code);
    return true;
}

BOOL SerialPort::SetCommState(const DCB& dcb) {
    // Starting from the current settings keeps what a DCB does not cover, such as the other
    // control characters.
    termios t{};
    if (::tcgetattr(fd_, &t) != 0) {
        SetLastError(WinErrorFromErrno(errno));
        return FALSE;
    }
    if (!TermiosFromDcb(dcb, &t)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (::tcsetattr(fd_, TCSANOW, &t) != 0) {
        SetLastError(WinErrorFromErrno(errno));
        return FALSE;
    }
    return TRUE;
}

BOOL SerialPort::GetCommTimeouts(COMMTIMEOUTS* t) {
    *t = timeouts_;
    return TRUE;
}

BOOL SerialPort::SetCommTimeouts(const COMMTIMEOUTS& t) {
    timeouts_ = t;
    return TRUE;
}

BOOL SerialPort::ReadEx(void* buffer, DWORD bytes, OVERLAPPED* ov, LPOVERLAPPED_COMPLETION_ROUTINE routine) {
    if (!buffer || !bytes || !ov || !routine) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (reading_) {
        SetLastError(ERROR_BUSY);
        return FALSE;
    }
    buf_ = static_cast<BYTE*>(buffer);
    want_ = bytes;
    got_ = 0;
    user_ov_ = ov;
    user_routine_ = routine;
    if (!StartInner()) return FALSE;
    // Set only after a successful start, so a failure leaves the port free for another read.
    // InnerDone cannot come before this line, since it runs only in an alertable wait.
    reading_ = true;
    return TRUE;
}

// Asks for the rest of the buffer: with 64 bytes wanted and 2 received, the next piece goes to
// buf_ + 2 and may hold 62.
BOOL SerialPort::StartInner() {
    inner_.ov = OVERLAPPED{};
    return ::ReadFileEx(read_fd_, buf_ + got_, want_ - got_, &inner_.ov, InnerDone);
}

void SerialPort::InnerDone(DWORD error, DWORD bytes, OVERLAPPED* ov) {
    SerialPort* p = reinterpret_cast<Inner*>(ov)->port;
    // Reads ended by the gap timer or by CancelIo were finished already.
    if (error == ERROR_OPERATION_ABORTED || !p->reading_) return;
    if (error != 0) return p->Finish(error);
    p->got_ += bytes;
    if (p->got_ == p->want_ || p->timeouts_.ReadIntervalTimeout == 0) return p->Finish(0);
    // A negative due time is relative and counts units of 100 ns: 1000 ms become -10000000.
    LARGE_INTEGER due{-static_cast<std::int64_t>(p->timeouts_.ReadIntervalTimeout) * 10000};
    // Setting the timer again replaces its earlier due time, so the interval counts from the
    // latest piece.
    SetWaitableTimer(p->gap_, &due, 0, GapDone, p, FALSE);
    if (!p->StartInner()) p->Finish(0);
}

void SerialPort::GapDone(void* arg, DWORD /*low*/, DWORD /*high*/) {
    auto* p = static_cast<SerialPort*>(arg);
    if (!p->reading_) return;
    ::CancelIo(p->read_fd_);
    // Comes after the cancel because the caller's routine may start a new read on read_fd_, which
    // a later cancel would end.
    p->Finish(0);
}

void SerialPort::Finish(DWORD error) {
    CancelWaitableTimer(gap_);
    // Cleared before the routine runs, so that the routine may itself call ReadEx for the next
    // read.
    reading_ = false;
    user_ov_->Internal = error;
    user_ov_->InternalHigh = got_;
    user_routine_(error, got_, user_ov_);
}

BOOL SerialPort::WriteEx(const void* buffer, DWORD bytes, OVERLAPPED* ov,
                         LPOVERLAPPED_COMPLETION_ROUTINE routine) {
    return ::WriteFileEx(fd_, buffer, bytes, ov, routine);
}

BOOL SerialPort::CancelIo() {
    ::CancelIo(fd_);
    if (reading_) {
        ::CancelIo(read_fd_);
        // From here InnerDone and GapDone ignore this read, which leaves the routine queued below
        // as its only report.
        reading_ = false;
        CancelWaitableTimer(gap_);
        // Copied, because a new ReadEx may overwrite these fields before the queued routine runs.
        OVERLAPPED* ov = user_ov_;
        auto routine = user_routine_;
        DWORD got = got_;
        // The routine runs in the next alertable wait, as for any other cancel.
        struct Pending {
            LPOVERLAPPED_COMPLETION_ROUTINE routine;
            OVERLAPPED* ov;
            DWORD got;
        };
        auto* pending = new Pending{routine, ov, got};
        QueueUserAPC(
            [](ULONG_PTR d) {
                std::unique_ptr<Pending> pd(reinterpret_cast<Pending*>(d));
                pd->routine(ERROR_OPERATION_ABORTED, pd->got, pd->ov);
            },
            GetCurrentThread(), reinterpret_cast<ULONG_PTR>(pending));
    }
    return TRUE;
}

}  // namespace qx::win
