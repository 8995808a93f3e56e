// Serial ports as Windows names them ("COM1", "COM2", ...), on Linux tty
// devices: "COMn" is the device a setting maps it to: SetSerialDevice, else
// the installation's map (SetInstalledSerialDevices), else the environment
// variable QX_COMn, else /dev/ttyS<n-1>. The port state (DCB) is the
// termios of the device; reads are overlapped and complete with what arrived once no new character has come
// for the read interval time-out (a timer on the reading thread), or when the buffer is full; writes are
// overlapped and complete when all is written.
//
// Thread-safety: the name map may be used from any thread; a port is used by
// one thread, in whose alertable waits its completion routines run.
// Ownership: the port owns its descriptors; buffers and OVERLAPPED records of
// pending I/O stay the caller's until their routine has run.
#pragma once

#include <termios.h>

#include <map>
#include <memory>
#include <string>

#include "platform/win/alertable/alertable.h"

namespace qx::win {

// Parity and stop-bit codes of the serial driver.
inline constexpr BYTE NOPARITY = 0, ODDPARITY = 1, EVENPARITY = 2, MARKPARITY = 3;
inline constexpr BYTE ONESTOPBIT = 0, ONE5STOPBITS = 1, TWOSTOPBITS = 2;

struct DCB {
    DWORD BaudRate = 0;
    BYTE ByteSize = 8;  // 5 to 8
    BYTE Parity = NOPARITY;
    BYTE StopBits = ONESTOPBIT;
    bool fParity = false;  // check parity of received characters
    bool fOutX = false;    // XON/XOFF on output
    bool fInX = false;     // XON/XOFF on input
};

struct COMMTIMEOUTS {
    DWORD ReadIntervalTimeout = 0;  // ms without a new character that ends a read (0: the first bytes end it)
    DWORD ReadTotalTimeoutMultiplier = 0;
    DWORD ReadTotalTimeoutConstant = 0;
    DWORD WriteTotalTimeoutMultiplier = 0;
    DWORD WriteTotalTimeoutConstant = 0;
};

// Maps "com_name" ("COMn") to "device" (empty: back to the default).
void SetSerialDevice(const std::string& com_name, const std::string& device);
// Replaces the installation's map ("COMn" to device path) as a whole.
void SetInstalledSerialDevices(std::map<std::string, std::string> devices);
// The device of "com_name", or "" when it is no "COMn" name (n from 1 to 256).
std::string SerialDevicePath(const std::string& com_name);

// The termios form of "dcb", applied over "t" (raw mode, receiver on, modem
// lines ignored). False for a baud rate, size, parity or stop-bit code that
// termios has not. A pseudo-terminal keeps only some of it (its driver forces
// 8 data bits without parity), so this is what a real port is asked for.
bool TermiosFromDcb(const DCB& dcb, termios* t);

class SerialPort {
  public:
    // Opens the port for reading and writing, exclusive, non-blocking. Null
    // with *error: ERROR_FILE_NOT_FOUND for a name that maps to nothing or a
    // missing device, ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION (held
    // already), or the system's.
    static std::unique_ptr<SerialPort> Open(const std::string& com_name, DWORD* error);
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // FALSE with GetLastError set when the device refuses (ERROR_INVALID_PARAMETER
    // for a baud rate, size, parity or stop-bit code it does not have).
    BOOL GetCommState(DCB* dcb);
    BOOL SetCommState(const DCB& dcb);
    BOOL GetCommTimeouts(COMMTIMEOUTS* t);
    BOOL SetCommTimeouts(const COMMTIMEOUTS& t);

    // One read of up to "bytes" at a time (ERROR_BUSY for a second); errors as ReadFileEx.
    BOOL ReadEx(void* buffer, DWORD bytes, OVERLAPPED* ov, LPOVERLAPPED_COMPLETION_ROUTINE routine);
    BOOL WriteEx(const void* buffer, DWORD bytes, OVERLAPPED* ov, LPOVERLAPPED_COMPLETION_ROUTINE routine);
    // Ends the calling thread's pending read and writes (ERROR_OPERATION_ABORTED).
    BOOL CancelIo();
    const std::string& device() const { return device_; }

  private:
    SerialPort(int fd, int read_fd, HANDLE gap_timer, std::string device);
    static void InnerDone(DWORD error, DWORD bytes, OVERLAPPED* ov);
    static void GapDone(void* arg, DWORD low, DWORD high);
    void Finish(DWORD error);
    BOOL StartInner();

    int fd_;       // writes
    int read_fd_;  // a duplicate for reads, so ending a read leaves writes alone
    HANDLE gap_;   // waitable timer of the read interval
    std::string device_;
    COMMTIMEOUTS timeouts_;
    struct Inner {
        OVERLAPPED ov{};
        SerialPort* port = nullptr;
    } inner_;
    bool reading_ = false;
    BYTE* buf_ = nullptr;
    DWORD want_ = 0, got_ = 0;
    OVERLAPPED* user_ov_ = nullptr;
    LPOVERLAPPED_COMPLETION_ROUTINE user_routine_ = nullptr;
};

}  // namespace qx::win
