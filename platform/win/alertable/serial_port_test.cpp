/*
 * Checks name look-up, the translation of a DCB to termios, overlapped reads and failed opens.
 * Only the read test moves data: it plays the remote end through the master of a pseudo-terminal
 * while the port opens the slave, and its SleepEx calls give the completion routines their chance
 * to run. Device mappings are process-wide, so the tests that set one clear it again.
 */
#include "platform/win/alertable/serial_port.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <string>

namespace {

using namespace qx::win;

TEST(SerialPort, ComNamesMapToDevices) {
    // These defaults hold only while no QX_COMn variable or installed map names the ports.
    EXPECT_EQ(SerialDevicePath("COM1"), "/dev/ttyS0");
    EXPECT_EQ(SerialDevicePath("COM2"), "/dev/ttyS1");
    EXPECT_EQ(SerialDevicePath("COM256"), "/dev/ttyS255");
    // The names fail by length, by prefix, by a non-digit or by range: "COM257" parses but is
    // above 256, and "com2" differs in case.
    for (const char* bad : {"", "COM", "COM0", "COM257", "com2", "COM2x", "LPT1", "COM-1"})
        EXPECT_EQ(SerialDevicePath(bad), "") << bad;
    SetSerialDevice("COM2", "/dev/pts/77");
    EXPECT_EQ(SerialDevicePath("COM2"), "/dev/pts/77");
    SetSerialDevice("COM2", "");
    EXPECT_EQ(SerialDevicePath("COM2"), "/dev/ttyS1");
}

TEST(SerialPort, PortStateBecomesTermios) {
    struct Case {
        DCB dcb;
        bool ok;
        tcflag_t size;
        tcflag_t parity;  // PARENB | PARODD | CMSPAR bits
        bool two_stop;
    };
    // Each refused row has one bad code: 1234 baud is not in the speed table, 9 data bits and
    // parity 4 are one past their ranges, and one and a half stop bits are refused at any size.
    const Case cases[] = {
        {{1200, 7, EVENPARITY, ONESTOPBIT, true, false, false}, true, CS7, PARENB, false},
        {{9600, 8, NOPARITY, TWOSTOPBITS, false, false, false}, true, CS8, 0, true},
        {{2400, 5, ODDPARITY, ONESTOPBIT, true, true, true}, true, CS5, PARENB | PARODD, false},
        {{300, 6, MARKPARITY, ONESTOPBIT, false, false, false}, true, CS6, PARENB | PARODD | CMSPAR, false},
        {{1234, 8, NOPARITY, ONESTOPBIT, false, false, false}, false, 0, 0, false},
        {{1200, 9, NOPARITY, ONESTOPBIT, false, false, false}, false, 0, 0, false},
        {{1200, 8, 4, ONESTOPBIT, false, false, false}, false, 0, 0, false},
        {{1200, 8, NOPARITY, ONE5STOPBITS, false, false, false}, false, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dcb.BaudRate);
        termios t{};
        // Flow control starts switched on, so rows without it prove that old flags are cleared.
        t.c_iflag = IXON | IXOFF;
        ASSERT_EQ(TermiosFromDcb(c.dcb, &t), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(t.c_cflag & CSIZE, c.size);
        EXPECT_EQ(t.c_cflag & (PARENB | PARODD | CMSPAR), c.parity);
        EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.two_stop);
        EXPECT_EQ((t.c_iflag & INPCK) != 0, c.dcb.fParity);
        EXPECT_EQ((t.c_iflag & IXON) != 0, c.dcb.fOutX);
        EXPECT_EQ((t.c_iflag & IXOFF) != 0, c.dcb.fInX);
        EXPECT_TRUE(t.c_cflag & CREAD);
    }
}

// The member ov stays first so that ReadDone can cast the OVERLAPPED it gets back to the record
// around it.
struct ReadRec {
    OVERLAPPED ov{};
    DWORD error = 99, bytes = 0;
    int calls = 0;
};
void ReadDone(DWORD error, DWORD bytes, OVERLAPPED* ov) {
    auto* r = reinterpret_cast<ReadRec*>(ov);
    r->error = error;
    r->bytes = bytes;
    ++r->calls;
}

TEST(SerialPort, AReadEndsAfterAPauseBetweenCharacters) {
    int master = -1, slave = -1;
    char name[256] = {};
    ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
    termios raw{};
    ::tcgetattr(master, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(master, TCSANOW, &raw);
    SetSerialDevice("COM5", name);
    DWORD error = 0;
    auto port = SerialPort::Open("COM5", &error);
    ASSERT_TRUE(port) << error;
    DCB dcb;
    ASSERT_TRUE(port->GetCommState(&dcb));
    dcb.BaudRate = 1200;
    ASSERT_TRUE(port->SetCommState(dcb));
    COMMTIMEOUTS t;
    // An interval far above any scheduling delay of a loaded machine (a sanitizer
    // build among parallel tests once let 50 ms pass between the two writes).
    t.ReadIntervalTimeout = 1000;
    ASSERT_TRUE(port->SetCommTimeouts(t));

    // Two pieces a few ms apart make one read; it ends once the interval passes without more.
    char buf[64] = {};
    ReadRec rec;
    ASSERT_TRUE(port->ReadEx(buf, sizeof buf, &rec.ov, ReadDone));
    EXPECT_FALSE(port->ReadEx(buf, sizeof buf, &rec.ov, ReadDone));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BUSY));
    ASSERT_EQ(::write(master, "ab", 2), 2);
    // The first piece is taken in here, while the 1000 ms interval keeps the read open and calls
    // at 0.
    for (int i = 0; i < 20 && rec.calls == 0; ++i) SleepEx(1, TRUE);
    ASSERT_EQ(::write(master, "cd", 2), 2);
    // Allows about 10 s, though the interval should end the read about 1 s after "cd".
    for (int i = 0; i < 1000 && rec.calls == 0; ++i) SleepEx(10, TRUE);
    ASSERT_EQ(rec.calls, 1);
    EXPECT_EQ(rec.error, 0u);
    EXPECT_EQ(std::string(buf, rec.bytes), "abcd");

    // A full buffer ends the read at once; a cancel ends a pending one.
    ReadRec full;
    // Three bytes fill this request, so got_ reaches want_ and no interval is waited for.
    ASSERT_TRUE(port->ReadEx(buf, 3, &full.ov, ReadDone));
    ASSERT_EQ(::write(master, "xyz", 3), 3);
    for (int i = 0; i < 200 && full.calls == 0; ++i) SleepEx(10, TRUE);
    EXPECT_EQ(full.bytes, 3u);
    ReadRec cancelled;
    ASSERT_TRUE(port->ReadEx(buf, sizeof buf, &cancelled.ov, ReadDone));
    ASSERT_TRUE(port->CancelIo());
    // CancelIo only queues the routine, so calls stays 0 until an alertable sleep.
    for (int i = 0; i < 100 && cancelled.calls == 0; ++i) SleepEx(10, TRUE);
    EXPECT_EQ(cancelled.calls, 1);
    EXPECT_EQ(cancelled.error, static_cast<DWORD>(ERROR_OPERATION_ABORTED));

    port.reset();
    SetSerialDevice("COM5", "");
    ::close(master);
    ::close(slave);
}

TEST(SerialPort, OpenFailures) {
    DWORD error = 0;
    EXPECT_FALSE(SerialPort::Open("LPT1", &error));
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    SetSerialDevice("COM6", "/nonexistent/tty");
    EXPECT_FALSE(SerialPort::Open("COM6", &error));
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // Here the open succeeds and tcgetattr fails, a different path to the same error code as the
    // missing device.
    SetSerialDevice("COM6", "/dev/null");  // not a terminal
    EXPECT_FALSE(SerialPort::Open("COM6", &error));
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    SetSerialDevice("COM6", "");
}

}  // namespace
