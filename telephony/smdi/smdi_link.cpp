// The serial side of an SMDI link: configuration, the port, and the chained
// overlapped reads and the writes, whose routines run on the worker thread.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "telephony/code_texts.h"
#include "telephony/config/kwtl_cdb.h"
#include "telephony/event_log.h"
#include "telephony/smdi/smdi.h"

namespace {

// Offsets of the configuration blocks.
constexpr std::size_t kAuditPeriodAt = 0, kAuditLimitAt = 4, kPortAt = 6, kPaddingAt = 22,
                      kAuditNumberAt = 90;
// These count from the start of the hardware block, the group above from the start of the
// transport data. The speed takes four bytes, the other three settings one byte each.
constexpr std::size_t kBaudAt = 4, kParityAt = 8, kDataBitsAt = 9, kStopBitsAt = 10;
constexpr std::size_t kPortChars = 5, kPaddingChars = 10, kAuditNumberChars = 12;
constexpr DWORD kNoSuchSmdi = 39;
// After a read error the next read waits this long, so a dead device cannot spin the worker.
constexpr DWORD kReadErrorPauseMs = 50;

DWORD DirectorySource(DWORD index, DWORD* dev_id, BYTE* data, BYTE* hw) {
    if (index >= KWtl_CDb::GetNumSmdi()) return kNoSuchSmdi;
    return KWtl_CDb::GetSmdiInfo(index, dev_id, data, hw);
}
KWtl_SmdiInfoSource g_source = DirectorySource;

// Put together byte by byte, so neither the host's byte order nor the alignment of p matters: 88
// 13 00 00 gives 0x1388, which is 5000.
DWORD Le32(const BYTE* p) {
    return DWORD(p[0]) | DWORD(p[1]) << 8 | DWORD(p[2]) << 16 | DWORD(p[3]) << 24;
}

// A NUL-terminated UTF-16 text at "at", cut to "max" characters and to the
// block, as single-byte text (characters past 0x7F become "?").
std::string Text16(const BYTE* block, std::size_t block_bytes, std::size_t at, std::size_t max) {
    std::string out;
    // Both bytes of a character must lie inside the block, hence i + 1; a text without a NUL ends
    // at max or at the end of the block.
    for (std::size_t i = at; i + 1 < block_bytes && out.size() < max; i += 2) {
        unsigned c = block[i] | unsigned(block[i + 1]) << 8;
        if (c == 0) break;
        out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    }
    return out;
}

}  // namespace

// One transfer's block; the record's event field leads back to it.
struct KWtl_SmdiIoBlock {
    OVERLAPPED ov{};
    WORD count = 0;
    KWtl_CSmdi* owner = nullptr;
    CSmdiLink* link = nullptr;
    // The bytes live in the block because the transfer goes on after the call that started it has
    // returned.
    BYTE data[kKWtl_SmdiIoBytes];
};

namespace {

KWtl_SmdiIoBlock* BlockOf(OVERLAPPED* ov) {
    return ov ? static_cast<KWtl_SmdiIoBlock*>(ov->hEvent) : nullptr;
}

}  // namespace

void KWtl_SetSmdiInfoSource(KWtl_SmdiInfoSource source) {
    g_source = source ? source : DirectorySource;
}

// Takes the settings from g_source, then opens and configures the port, returning the code of the
// first step that fails. A failure after the port was opened leaves port_ set; Close or the
// destructor releases it.
DWORD CSmdiLink::Open() {
    DWORD dev = 0;
    BYTE data[kKWtl_TransportDataBytes] = {};
    BYTE hw[kKWtl_HwDataBytes] = {};
    DWORD rc = g_source(owner_->index_, &dev, data, hw);
    if (rc == 0) {
        owner_->device_id_ = dev;
        owner_->audit_ms_ = Le32(data + kAuditPeriodAt);
        owner_->audit_limit_ = data[kAuditLimitAt];
        port_name = Text16(data, sizeof data, kPortAt, kPortChars);
        padding = Text16(data, sizeof data, kPaddingAt, kPaddingChars);
        audit_number = Text16(data, sizeof data, kAuditNumberAt, kAuditNumberChars);
        baud = Le32(hw + kBaudAt);
        // Values outside the known range fall back instead of failing: parity 0 to 3 is kept and 4
        // becomes even, stop bits 0 to 2 are kept and 3 becomes one stop bit.
        parity = hw[kParityAt] <= qx::win::MARKPARITY ? hw[kParityAt] : qx::win::EVENPARITY;
        data_bits = hw[kDataBitsAt];
        stop_bits = hw[kStopBitsAt] <= qx::win::TWOSTOPBITS ? hw[kStopBitsAt] : qx::win::ONESTOPBIT;
    } else {
        // An unreadable configuration does not fail Open. Every setting gets its default, but
        // device_id_ is not touched.
        EventLog(4, kKWtl_EvError, 0xC001A5A9, 0, nullptr,
                 "Error in ReadSMDIData(). rc = %u (%s). Using defaults instead.", rc, KWtl_GetRcText(rc));
        port_name = "COM2";
        audit_number = "5551212";
        padding = "0000000";
        owner_->audit_limit_ = kKWtl_SmdiDefaultAuditLimit;
        owner_->audit_ms_ = kKWtl_SmdiDefaultAuditMs;
        baud = 1200;
        parity = qx::win::EVENPARITY;
        data_bits = 7;
        stop_bits = qx::win::ONESTOPBIT;
    }
    DWORD error = 0;
    port_ = qx::win::SerialPort::Open(port_name, &error);
    if (!port_) return kSmdiOpenFailed;
    qx::win::DCB dcb;
    // The current state is read first so that the fields not assigned below keep the device's
    // values.
    if (!port_->GetCommState(&dcb)) return kSmdiGetStateFailed;
    dcb.BaudRate = baud;
    dcb.ByteSize = data_bits;
    dcb.Parity = parity;
    dcb.StopBits = stop_bits;
    dcb.fParity = true;
    // With XON/XOFF off, 0x11 and 0x13 are plain data and cannot stop the line.
    dcb.fOutX = dcb.fInX = false;
    if (!port_->SetCommState(dcb)) return kSmdiSetStateFailed;
    qx::win::COMMTIMEOUTS t;
    if (!port_->GetCommTimeouts(&t)) return kSmdiGetTimeoutsFailed;
    // With all other timeouts zero, a read waits without limit for its first byte, then ends after
    // a 50 ms gap or when the buffer is full. At 1200 baud with 10 bits a character, a character
    // takes about 8 ms, so the gap is some six characters long.
    t = qx::win::COMMTIMEOUTS{};
    t.ReadIntervalTimeout = kKWtl_SmdiCharGapMs;
    if (!port_->SetCommTimeouts(t)) return kSmdiSetTimeoutsFailed;
    return 0;
}

CSmdiLink::~CSmdiLink() {
    Close();
}

// Frees only the blocks still queued, which no port has seen. A block already handed to the port
// is freed by its completion routine.
void CSmdiLink::Close() {
    port_.reset();
    for (KWtl_SmdiIoBlock* b : writes_) delete b;
    writes_.clear();
    writing_ = false;
}

void CSmdiLink::CancelIo() {
    if (port_) port_->CancelIo();
}

// The block belongs to ReadCallback once ReadEx accepts it; if the read cannot start, no callback
// will come and it is freed here.
DWORD CSmdiLink::AsynchRead(DWORD n) {
    auto* b = new (std::nothrow) KWtl_SmdiIoBlock;
    if (!b) return kSmdiNoMemory;
    b->owner = owner_;
    b->link = this;
    b->ov.hEvent = b;
    n = std::min<DWORD>(n, kKWtl_SmdiIoBytes);
    if (port_ && port_->ReadEx(b->data, n, &b->ov, ReadCallback)) return 0;
    // The error is fetched before the delete and the logging, either of which could overwrite it.
    DWORD err = port_ ? GetLastError() : ERROR_INVALID_HANDLE;
    delete b;
    EventLog(4, kKWtl_EvError, 0xC001A5AA, 0, nullptr, "Cannot ReadFileEx(). rc=%u (%s), win32rc=%u.",
             kSmdiReadFailed, KWtl_GetRcText(kSmdiReadFailed), err);
    return kSmdiReadFailed;
}

// Copies the text, so the caller may reuse its buffer at once. A return of 0 means started or
// queued, not sent; a later failure is only logged.
DWORD CSmdiLink::AsynchWrite(const char* text, DWORD n) {
    auto* b = new (std::nothrow) KWtl_SmdiIoBlock;
    if (!b) return kSmdiNoMemory;
    n = std::min<DWORD>(n, kKWtl_SmdiIoBytes);
    std::memcpy(b->data, text, n);
    b->count = static_cast<WORD>(n);
    b->owner = owner_;
    b->link = this;
    b->ov.hEvent = b;
    if (writing_) {
        writes_.push_back(b);
        return 0;
    }
    return StartWrite(b) ? 0 : kSmdiWriteFailed;
}

// Takes over the block in both outcomes: WriteCallback frees it after a start, this method after a
// failure. The caller must not touch it afterwards.
bool CSmdiLink::StartWrite(KWtl_SmdiIoBlock* b) {
    if (port_ && port_->WriteEx(b->data, b->count, &b->ov, WriteCallback)) {
        writing_ = true;
        return true;
    }
    DWORD err = port_ ? GetLastError() : ERROR_INVALID_HANDLE;
    delete b;
    EventLog(4, kKWtl_EvError, 0xC001A5AA, 0, nullptr, "Cannot WriteFileEx(). rc=%u (%s), win32rc=%u.",
             kSmdiWriteFailed, KWtl_GetRcText(kSmdiWriteFailed), err);
    return false;
}

void CSmdiLink::ReadCallback(DWORD error, DWORD bytes, OVERLAPPED* ov) {
    KWtl_SmdiIoBlock* b = BlockOf(ov);
    if (!b) {
        EventLog(4, kKWtl_EvError, 0xC001A5AE, 0, nullptr,
                 "ReadCallback() : pOverlapped=%p. pOverlapped->hEvent=%p.", static_cast<void*>(ov),
                 ov ? ov->hEvent : nullptr);
        return;
    }
    CSmdiLink* link = b->link;
    KWtl_CSmdi* owner = b->owner;
    if (error == ERROR_OPERATION_ABORTED) {  // the port is closing: the chain ends
        delete b;
        return;
    }
    if (error != 0) {
        EventLog(4, kKWtl_EvError, 0xC001A5AA, 0, nullptr,
                 "ReadCallback() failure. rc=%u (%s), I/O errorCode=%u.", kSmdiIoError,
                 KWtl_GetRcText(kSmdiIoError), error);
    } else {
        owner->ParseSmdiMsg(b->data, bytes);
    }
    delete b;
    // Not alertable, so no other completion routine runs nested inside this one.
    if (error != 0) SleepEx(kReadErrorPauseMs, FALSE);
    // The next read starts only after the parser has taken these bytes, which keeps them in order.
    link->AsynchRead(kKWtl_SmdiIoBytes);
}

void CSmdiLink::WriteCallback(DWORD error, DWORD /*bytes*/, OVERLAPPED* ov) {
    KWtl_SmdiIoBlock* b = BlockOf(ov);
    if (!b) {
        EventLog(4, kKWtl_EvError, 0xC001A5AE, 0, nullptr,
                 "WriteCallback() : pOverlapped=%p. pOverlapped->hEvent=%p.", static_cast<void*>(ov),
                 ov ? ov->hEvent : nullptr);
        return;
    }
    if (error != 0 && error != ERROR_OPERATION_ABORTED)
        EventLog(4, kKWtl_EvError, 0xC001A5AA, 0, nullptr,
                 "WriteCallback() failure. rc=%u (%s), I/O errorCode=%u.", kSmdiIoError,
                 KWtl_GetRcText(kSmdiIoError), error);
    // Saved before the block goes; on an abort it is not dereferenced.
    CSmdiLink* link = b->link;
    delete b;
    if (error == ERROR_OPERATION_ABORTED) return;  // closing
    link->writing_ = false;
    // A successful start sets writing_ and ends the loop. A failed one has freed and logged its
    // block, so the next in line is tried and the queue does not stall.
    while (!link->writing_ && !link->writes_.empty()) {
        KWtl_SmdiIoBlock* next = link->writes_.front();
        link->writes_.pop_front();
        link->StartWrite(next);
    }
}
