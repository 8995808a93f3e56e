// The trunk board library: spans (T1/E1 boards) and their voice channels,
// channel-associated A/B/C/D signalling, span alarms and board events, as
// libkwhal.so. The library behind this interface is the simulated board
// (kwhal_sim.h) unless the build found the DAHDI headers.
//
// Results are 0 for success and a nonzero library code otherwise, unless a
// call says. Thread-safety: every call may come from any thread; the event
// callbacks run on the thread inside KWhal_stiRtWaitEvent, which may call the
// library again. Ownership: texts returned stay valid until the device closes.
#pragma once

#include <cstdint>

extern "C" {

typedef std::uint32_t KWhal_Iface;  // 0: none
typedef std::int32_t KWhal_Dev;     // a device handle; -1: closed
// Runs inside KWhal_stiRtWaitEvent for an event of an enabled type.
typedef int (*KWhal_Handler)(void);

// Event types and their data (first 32-bit word: the alarm code of a span
// alarm; first 16-bit word: the change word of a signalling change).
inline constexpr int kKWhal_EvSpanAlarm = 8265;
inline constexpr int kKWhal_EvDialDone = 8268;
inline constexpr int kKWhal_EvSignal = 8269;

// Parameter ids of KWhal_stiSetParam (times in 10 ms units).
inline constexpr int kKWhal_ParmCableLength = 9;
inline constexpr int kKWhal_ParmDebounce = 13;
inline constexpr int kKWhal_ParmFlashTime = 7;
inline constexpr int kKWhal_ParmIdleCode = 130;
inline constexpr int kKWhal_ParmWaitSeizure = 29;
inline constexpr int kKWhal_ParmResponseSeizure = 30;
inline constexpr int kKWhal_ParmT1Block = 18;  // value: kKWhal_T1BlockWords 32-bit words
inline constexpr int kKWhal_T1BlockWords = 7;

// Event mask groups.
inline constexpr int kKWhal_MaskAlarm = 1;
inline constexpr int kKWhal_MaskSignal = 2;
inline constexpr int kKWhal_MaskDial = 3;

// Library codes (GetLastError): 4 and 11 carry the C run time's error number.
inline constexpr int kKWhal_ErrSystem = 4;
inline constexpr int kKWhal_ErrSystem2 = 11;
inline constexpr int kKWhal_ErrBadDevice = 1;
inline constexpr int kKWhal_ErrBadArg = 2;
inline constexpr int kKWhal_ErrNoDevice = 3;
inline constexpr int kKWhal_ErrInjected = 99;

// Byte 6 of the record: 1 T1, 2 E1.
struct KWhal_CtInfo {
    std::uint8_t bytes[16];
};
inline constexpr int kKWhal_CtInfoTrunkType = 6;

KWhal_Iface KWhal_stiAcquireInterface(int, int);
int KWhal_stiReleaseInterface(KWhal_Iface h);
int KWhal_stiOpen(KWhal_Iface h, std::uint32_t id, KWhal_Dev* dev);
int KWhal_stiClose(KWhal_Iface h, KWhal_Dev dev);
const char* KWhal_stiGetName(KWhal_Iface h, KWhal_Dev dev);
int KWhal_stiGetLastError(KWhal_Iface h, KWhal_Dev dev);
const char* KWhal_stiGetErrorMessage(KWhal_Iface h, KWhal_Dev dev);
int KWhal_stiGetCtInfo(KWhal_Iface h, KWhal_Dev dev, KWhal_CtInfo* info);
int KWhal_stiSetAlarm(KWhal_Iface h, KWhal_Dev board, int on);
// "value" points to one 32-bit word, or to the block for kKWhal_ParmT1Block.
int KWhal_stiSetParam(KWhal_Iface h, KWhal_Dev board, int id, const void* value);
// "action" 0 sets the group's bits, 1 adds them; bits 0 clears the group.
int KWhal_stiSetEventMask(KWhal_Iface h, KWhal_Dev dev, int group, unsigned bits, int action);
int KWhal_stiRtEnableHandler(KWhal_Iface h, KWhal_Dev dev, int type, KWhal_Handler cb);
int KWhal_stiRtDisableHandler(KWhal_Iface h, KWhal_Dev dev, int type, KWhal_Handler cb);
int KWhal_stiRtSetParam(KWhal_Iface h, int id, const void* value);
// Waits up to "ms" for events and runs the callbacks of each within the call.
int KWhal_stiRtWaitEvent(KWhal_Iface h, int ms);
// Inside a callback only: the event's device, type and data.
KWhal_Dev KWhal_stiRtGetEventDevice(KWhal_Iface h);
int KWhal_stiRtGetEventType(KWhal_Iface h);
const void* KWhal_stiRtGetEventData(KWhal_Iface h);
int KWhal_stiSetSignalMode(KWhal_Iface h, KWhal_Dev dev, int mode);
// Sent A to D in bits 0 to 3, received A to D in bits 4 to 7.
int KWhal_stiGetSignalBit(KWhal_Iface h, KWhal_Dev dev, std::uint16_t* word);
// A in bit 0, B in bit 1.
int KWhal_stiSetSignalBit(KWhal_Iface h, KWhal_Dev dev, std::uint16_t pattern);
int KWhal_stiSetIdle(KWhal_Iface h, KWhal_Dev dev, int on);
// "&" is a hook flash; completion comes as kKWhal_EvDialDone.
int KWhal_stiDial(KWhal_Iface h, KWhal_Dev dev, const char* digits, int mode);
int KWhal_stiListen(KWhal_Iface h, KWhal_Dev dev, std::uint16_t timeslot);
int KWhal_stiUnlisten(KWhal_Iface h, KWhal_Dev dev);
int KWhal_stiGetTxTimeslot(KWhal_Iface h, KWhal_Dev dev, std::int32_t* timeslot);
}
