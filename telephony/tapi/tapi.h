// The TAPI 2.0 and TSPI declarations that the telephony provider speaks in:
// handles, callback types, result codes, constants and the structures that the
// provider fills for the telephony service, declared from the published
// definitions. Every structure is a run of 32-bit words with no padding, so its
// fixed part has the published size on any machine; the sizes are pinned below.
// Handles and callback parameters are pointer-sized, as on a 64-bit service.
//
// Thread-safety: declarations only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/win/win_types.h"

using DWORD_PTR = std::uintptr_t;
using LPDWORD = DWORD*;

// Handles. A driver handle (HDRV*) is the address of the provider's own object;
// a TAPI handle (HTAPI*) is TAPI's, handed back in every event.
struct KWtl_OpaqueTapi;
using HDRVLINE = void*;
using HDRVCALL = void*;
using HDRVPHONE = void*;
using HTAPILINE = KWtl_OpaqueTapi*;
using HTAPICALL = KWtl_OpaqueTapi*;
using HTAPIPHONE = KWtl_OpaqueTapi*;
using HPROVIDER = KWtl_OpaqueTapi*;
using DRV_REQUESTID = DWORD;

// Callbacks that TAPI hands in.
using LINEEVENT = void (*)(HTAPILINE htLine, HTAPICALL htCall, DWORD dwMsg, DWORD_PTR dwParam1,
                           DWORD_PTR dwParam2, DWORD_PTR dwParam3);
using PHONEEVENT = void (*)(HTAPIPHONE htPhone, DWORD dwMsg, DWORD_PTR dwParam1, DWORD_PTR dwParam2,
                            DWORD_PTR dwParam3);
using ASYNC_COMPLETION = void (*)(DRV_REQUESTID dwRequestID, LONG lResult);

// Versions.
inline constexpr DWORD kTAPI_VERSION_1_4 = 0x00010004;
// The major version is in the high word and the minor in the low word, so plain integer comparison
// orders versions: 1.4 (0x00010004) is below 2.0 (0x00020000).
inline constexpr DWORD kTAPI_VERSION_2_0 = 0x00020000;
inline constexpr DWORD kTAPI_VERSION_3_0 = 0x00030000;
// Passed in place of a device id when the version of the whole provider is negotiated, so test for
// it before checking a device id against the range of lines.
inline constexpr DWORD INITIALIZE_NEGOTIATION = 0xFFFFFFFF;

// Result codes (LONG, as the exports return them).
#define KWTL_LINEERR(name, value) inline constexpr LONG name = static_cast<LONG>(value##u)
// The macro pastes a u onto the literal and converts it to LONG, which makes every code negative:
// 0x80000001 becomes -2147483647. Errors can therefore be told by their sign from 0 and from the
// positive request ids of asynchronous calls.
KWTL_LINEERR(LINEERR_ALLOCATED, 0x80000001);
KWTL_LINEERR(LINEERR_BADDEVICEID, 0x80000002);
KWTL_LINEERR(LINEERR_INCOMPATIBLEAPIVERSION, 0x8000000C);
KWTL_LINEERR(LINEERR_INCOMPATIBLEEXTVERSION, 0x8000000D);
KWTL_LINEERR(LINEERR_INUSE, 0x8000000F);
KWTL_LINEERR(LINEERR_INVALADDRESS, 0x80000010);
KWTL_LINEERR(LINEERR_INVALADDRESSID, 0x80000011);
KWTL_LINEERR(LINEERR_INVALADDRESSMODE, 0x80000012);
KWTL_LINEERR(LINEERR_INVALBEARERMODE, 0x80000016);
KWTL_LINEERR(LINEERR_INVALCALLHANDLE, 0x80000018);
KWTL_LINEERR(LINEERR_INVALCALLPARAMS, 0x80000019);
KWTL_LINEERR(LINEERR_INVALCALLSELECT, 0x8000001B);
KWTL_LINEERR(LINEERR_INVALCALLSTATE, 0x8000001C);
KWTL_LINEERR(LINEERR_INVALLINEHANDLE, 0x8000002B);
KWTL_LINEERR(LINEERR_INVALLINESTATE, 0x8000002C);
KWTL_LINEERR(LINEERR_INVALMEDIAMODE, 0x8000002F);
KWTL_LINEERR(LINEERR_INVALPARAM, 0x80000032);
KWTL_LINEERR(LINEERR_INVALPOINTER, 0x80000035);
KWTL_LINEERR(LINEERR_NODEVICE, 0x80000042);
KWTL_LINEERR(LINEERR_NOMEM, 0x80000044);
// Also the result that the SMDI worker passes to AsyncReply when a message-waiting write fails.
KWTL_LINEERR(LINEERR_OPERATIONFAILED, 0x80000048);
KWTL_LINEERR(LINEERR_OPERATIONUNAVAIL, 0x80000049);
KWTL_LINEERR(LINEERR_RESOURCEUNAVAIL, 0x8000004B);
// For a buffer smaller than the fixed part. If only the variable data does not fit, the call
// succeeds and dwNeededSize tells the caller how much to allocate.
KWTL_LINEERR(LINEERR_STRUCTURETOOSMALL, 0x8000004D);
KWTL_LINEERR(LINEERR_UNINITIALIZED, 0x80000050);
#undef KWTL_LINEERR

// Messages of the LINEEVENT callback.
inline constexpr DWORD LINE_ADDRESSSTATE = 0;
// Message numbers are plain values, not bits, so compare them for equality and do not combine
// them.
inline constexpr DWORD LINE_CALLINFO = 1;
inline constexpr DWORD LINE_CALLSTATE = 2;
inline constexpr DWORD LINE_CLOSE = 3;
inline constexpr DWORD LINE_DEVSPECIFIC = 4;
inline constexpr DWORD LINE_LINEDEVSTATE = 8;
inline constexpr DWORD LINE_REPLY = 12;
inline constexpr DWORD LINE_NEWCALL = 130;

// Constants the provider uses.
inline constexpr DWORD LINEADDRESSMODE_ADDRESSID = 0x00000001;
// With this mode the address is a string in the part of the call parameters beyond the fields
// declared here; with LINEADDRESSMODE_ADDRESSID it is the number in dwAddressID.
inline constexpr DWORD LINEADDRESSMODE_DIALABLEADDR = 0x00000002;
// The selector says which of the line, address and call arguments identifies the target. The
// others carry no meaning and should not be validated.
inline constexpr DWORD LINECALLSELECT_LINE = 0x00000001;
inline constexpr DWORD LINECALLSELECT_ADDRESS = 0x00000002;
inline constexpr DWORD LINECALLSELECT_CALL = 0x00000004;
inline constexpr DWORD LINETRANSFERMODE_TRANSFER = 0x00000001;
inline constexpr DWORD LINETRANSFERMODE_CONFERENCE = 0x00000002;
// These bits announce a change, while the LINEDEVSTATUSFLAGS bits describe the present condition.
// The two sets are not interchangeable: in service is 0x40 here and 0x04 there.
inline constexpr DWORD LINEDEVSTATE_INSERVICE = 0x00000040;
inline constexpr DWORD LINEDEVSTATE_OUTOFSERVICE = 0x00000080;
inline constexpr DWORD LINEDEVSTATUSFLAGS_CONNECTED = 0x00000001;
inline constexpr DWORD LINEDEVSTATUSFLAGS_MSGWAIT = 0x00000002;
inline constexpr DWORD LINEDEVSTATUSFLAGS_INSERVICE = 0x00000004;
inline constexpr DWORD LINEDEVSTATUSFLAGS_LOCKED = 0x00000008;
// String formats are an enumeration, not a mask: Unicode is 3, which is not ASCII combined with
// DBCS. Compare for equality.
inline constexpr DWORD STRINGFORMAT_ASCII = 0x00000001;
inline constexpr DWORD STRINGFORMAT_DBCS = 0x00000002;
inline constexpr DWORD STRINGFORMAT_UNICODE = 0x00000003;
inline constexpr DWORD STRINGFORMAT_BINARY = 0x00000004;
// Each state has its own bit so that a capability field can hold a set, such as idle, offering and
// connected as 0x103. The dwCallState of one call holds a single state.
inline constexpr DWORD LINECALLSTATE_IDLE = 0x00000001;
inline constexpr DWORD LINECALLSTATE_OFFERING = 0x00000002;
inline constexpr DWORD LINECALLSTATE_ACCEPTED = 0x00000004;
inline constexpr DWORD LINECALLSTATE_DIALTONE = 0x00000008;
inline constexpr DWORD LINECALLSTATE_DIALING = 0x00000010;
inline constexpr DWORD LINECALLSTATE_RINGBACK = 0x00000020;
inline constexpr DWORD LINECALLSTATE_BUSY = 0x00000040;
inline constexpr DWORD LINECALLSTATE_SPECIALINFO = 0x00000080;
inline constexpr DWORD LINECALLSTATE_CONNECTED = 0x00000100;
inline constexpr DWORD LINECALLSTATE_PROCEEDING = 0x00000200;
inline constexpr DWORD LINECALLSTATE_ONHOLD = 0x00000400;
inline constexpr DWORD LINECALLSTATE_CONFERENCED = 0x00000800;
inline constexpr DWORD LINECALLSTATE_ONHOLDPENDCONF = 0x00001000;
inline constexpr DWORD LINECALLSTATE_ONHOLDPENDTRANSFER = 0x00002000;
inline constexpr DWORD LINECALLSTATE_DISCONNECTED = 0x00004000;
inline constexpr DWORD LINECALLSTATE_UNKNOWN = 0x00008000;
// A mask of the call information fields that changed, so one LINE_CALLINFO event can cover
// several: caller and called id together are 0x18000.
inline constexpr DWORD LINECALLINFOSTATE_DEVSPECIFIC = 0x00000002;
inline constexpr DWORD LINECALLINFOSTATE_ORIGIN = 0x00000100;
inline constexpr DWORD LINECALLINFOSTATE_REASON = 0x00000200;
inline constexpr DWORD LINECALLINFOSTATE_CALLERID = 0x00008000;
inline constexpr DWORD LINECALLINFOSTATE_CALLEDID = 0x00010000;
inline constexpr DWORD LINECALLINFOSTATE_CONNECTEDID = 0x00020000;
inline constexpr DWORD LINECALLINFOSTATE_REDIRECTINGID = 0x00080000;
inline constexpr DWORD LINECALLREASON_DIRECT = 0x00000001;
// Unknown means that the reason is not known now but may be later; unavailable means that it will
// not become known. The origin and party id constants draw the same distinction.
inline constexpr DWORD LINECALLREASON_UNKNOWN = 0x00000400;
inline constexpr DWORD LINECALLREASON_UNAVAIL = 0x00000800;
inline constexpr DWORD LINECALLORIGIN_OUTBOUND = 0x00000001;
inline constexpr DWORD LINECALLORIGIN_UNKNOWN = 0x00000010;
inline constexpr DWORD LINECALLORIGIN_UNAVAIL = 0x00000020;
inline constexpr DWORD LINEBEARERMODE_VOICE = 0x00000001;
inline constexpr DWORD LINEBEARERMODE_SPEECH = 0x00000002;
// Media modes are bits, and a line can offer several: interactive and automated voice together are
// 0x0C. Unknown is a bit of its own, not the absence of the others.
inline constexpr DWORD LINEMEDIAMODE_UNKNOWN = 0x00000002;
inline constexpr DWORD LINEMEDIAMODE_INTERACTIVEVOICE = 0x00000004;
inline constexpr DWORD LINEMEDIAMODE_AUTOMATEDVOICE = 0x00000008;
inline constexpr DWORD LINEMEDIAMODE_G3FAX = 0x00000020;
inline constexpr DWORD LINEMEDIAMODE_G4FAX = 0x00000080;
// The disconnect, busy, special information and connected modes share dwCallStateMode, so a value
// can be read only together with dwCallState. The value 4 is LINEBUSYMODE_UNKNOWN for a busy call
// but LINESPECIALINFO_REORDER for special information.
inline constexpr DWORD LINEDISCONNECTMODE_NORMAL = 0x00000001;
inline constexpr DWORD LINEBUSYMODE_UNKNOWN = 0x00000004;
inline constexpr DWORD LINEBUSYMODE_UNAVAIL = 0x00000008;
inline constexpr DWORD LINESPECIALINFO_NOCIRCUIT = 0x00000001;
inline constexpr DWORD LINESPECIALINFO_CUSTIRREG = 0x00000002;
inline constexpr DWORD LINESPECIALINFO_REORDER = 0x00000004;
inline constexpr DWORD LINESPECIALINFO_UNAVAIL = 0x00000010;
inline constexpr DWORD LINECONNECTEDMODE_ACTIVE = 0x00000001;
// Belongs with the media modes above, in the gap between automated voice (0x08) and group 3 fax
// (0x20).
inline constexpr DWORD LINEMEDIAMODE_DATAMODEM = 0x00000010;
inline constexpr DWORD LINECALLPARAMFLAGS_IDLE = 0x00000002;
// Operations a call allows. In LINEADDRESSCAPS they are what the address can ever offer; in
// LINECALLSTATUS, what is valid in the present state. A held call that can be retrieved or dropped
// has 0x08000080.
inline constexpr DWORD LINECALLFEATURE_ANSWER = 0x00000004;
inline constexpr DWORD LINECALLFEATURE_COMPLETETRANSF = 0x00000020;
inline constexpr DWORD LINECALLFEATURE_DIAL = 0x00000040;
inline constexpr DWORD LINECALLFEATURE_DROP = 0x00000080;
inline constexpr DWORD LINECALLFEATURE_SETUPTRANSFER = 0x02000000;
inline constexpr DWORD LINECALLFEATURE_UNHOLD = 0x08000000;
// Set in a party's flags when its number is supplied through the matching size and offset. The
// unknown and unavailable flags explain why there is none.
inline constexpr DWORD LINECALLPARTYID_ADDRESS = 0x00000008;
inline constexpr DWORD LINECALLPARTYID_UNKNOWN = 0x00000020;
inline constexpr DWORD LINECALLPARTYID_UNAVAIL = 0x00000040;
// Longest path of a library name that TSPI_providerUIIdentify writes (MAX_PATH).
inline constexpr std::size_t kTAPI_MaxPath = 260;

// Eight 16-bit words, 16 bytes in all. The day of the week sits between month and day, so an
// initialiser written as year, month, day puts the day in the wrong field.
struct SYSTEMTIME {
    WORD wYear, wMonth, wDayOfWeek, wDay, wHour, wMinute, wSecond, wMilliseconds;
};

// Every variably sized structure starts with these three words; the variable
// parts follow the fixed part at offsets from the structure's start.
struct VARSTRING {
    // The caller sets dwTotalSize and the provider must not write beyond it. The provider sets
    // dwNeededSize to what the complete answer takes and dwUsedSize to what it filled in.
    DWORD dwTotalSize, dwNeededSize, dwUsedSize;
    DWORD dwStringFormat, dwStringSize, dwStringOffset;
};

// Embedded by value in three other structures. A word added here would shift everything behind it,
// by 12 bytes in LINEDEVCAPS, which holds three copies.
struct LINEDIALPARAMS {
    DWORD dwDialPause, dwDialSpeed, dwDigitDuration, dwWaitForDialtone;
};

// Describes what an address can do, not what it is doing. It has 57 words, and the offset fields
// count bytes from the start of this structure, so the first variable item can begin at 228.
struct LINEADDRESSCAPS {
    DWORD dwTotalSize, dwNeededSize, dwUsedSize;
    DWORD dwLineDeviceID;
    DWORD dwAddressSize, dwAddressOffset;
    DWORD dwDevSpecificSize, dwDevSpecificOffset;
    DWORD dwAddressSharing, dwAddressStates, dwCallInfoStates;
    DWORD dwCallerIDFlags, dwCalledIDFlags, dwConnectedIDFlags, dwRedirectionIDFlags, dwRedirectingIDFlags;
    DWORD dwCallStates, dwDialToneModes, dwBusyModes, dwSpecialInfo, dwDisconnectModes;
    DWORD dwMaxNumActiveCalls, dwMaxNumOnHoldCalls, dwMaxNumOnHoldPendingCalls, dwMaxNumConference,
        dwMaxNumTransConf;
    DWORD dwAddrCapFlags, dwCallFeatures, dwRemoveFromConfCaps, dwRemoveFromConfState;
    DWORD dwTransferModes, dwParkModes, dwForwardModes, dwMaxForwardEntries, dwMaxSpecificEntries;
    DWORD dwMinFwdNumRings, dwMaxFwdNumRings;
    DWORD dwMaxCallCompletions, dwCallCompletionConds, dwCallCompletionModes, dwNumCompletionMessages;
    DWORD dwCompletionMsgTextEntrySize, dwCompletionMsgTextSize, dwCompletionMsgTextOffset;
    DWORD dwAddressFeatures;
    DWORD dwPredictiveAutoTransferStates, dwNumCallTreatments, dwCallTreatmentListSize,
        dwCallTreatmentListOffset;
    DWORD dwDeviceClassesSize, dwDeviceClassesOffset, dwMaxCallDataSize, dwCallFeatures2;
    DWORD dwMaxNoAnswerTimeout, dwConnectedModes, dwOfferingModes, dwAvailableMediaModes;
};

// What a line can do, in 63 words. A 20-byte line name placed directly after them has offset 252
// and size 20, and raises dwNeededSize to 272.
struct LINEDEVCAPS {
    DWORD dwTotalSize, dwNeededSize, dwUsedSize;
    DWORD dwProviderInfoSize, dwProviderInfoOffset, dwSwitchInfoSize, dwSwitchInfoOffset;
    DWORD dwPermanentLineID, dwLineNameSize, dwLineNameOffset, dwStringFormat;
    DWORD dwAddressModes, dwNumAddresses, dwBearerModes, dwMaxRate, dwMediaModes;
    DWORD dwGenerateToneModes, dwGenerateToneMaxNumFreq, dwGenerateDigitModes;
    DWORD dwMonitorToneMaxNumFreq, dwMonitorToneMaxNumEntries, dwMonitorDigitModes;
    DWORD dwGatherDigitsMinTimeout, dwGatherDigitsMaxTimeout;
    DWORD dwMedCtlDigitMaxListSize, dwMedCtlMediaMaxListSize, dwMedCtlToneMaxListSize,
        dwMedCtlCallStateMaxListSize;
    DWORD dwDevCapFlags, dwMaxNumActiveCalls, dwAnswerMode, dwRingModes, dwLineStates;
    DWORD dwUUIAcceptSize, dwUUIAnswerSize, dwUUIMakeCallSize, dwUUIDropSize, dwUUISendUserUserInfoSize,
        dwUUICallInfoSize;
    // Held inline, not by offset: the three blocks fill bytes 156 to 203 and the terminal fields
    // start at 204.
    LINEDIALPARAMS MinDialParams, MaxDialParams, DefaultDialParams;
    DWORD dwNumTerminals, dwTerminalCapsSize, dwTerminalCapsOffset;
    DWORD dwTerminalTextEntrySize, dwTerminalTextSize, dwTerminalTextOffset;
    DWORD dwDevSpecificSize, dwDevSpecificOffset;
    DWORD dwLineFeatures;
    DWORD dwSettableDevStatus, dwDeviceClassesSize, dwDeviceClassesOffset;
};

// The present condition of a line, against the fixed abilities in LINEDEVCAPS. dwDevStatusFlags
// takes the LINEDEVSTATUSFLAGS bits.
struct LINEDEVSTATUS {
    DWORD dwTotalSize, dwNeededSize, dwUsedSize;
    DWORD dwNumOpens, dwOpenMediaModes, dwNumActiveCalls, dwNumOnHoldCalls, dwNumOnHoldPendCalls;
    DWORD dwLineFeatures, dwNumCallCompletions, dwRingMode, dwSignalLevel, dwBatteryLevel, dwRoamMode;
    DWORD dwDevStatusFlags, dwTerminalModesSize, dwTerminalModesOffset;
    DWORD dwDevSpecificSize, dwDevSpecificOffset;
    DWORD dwAvailableMediaModes, dwAppInfoSize, dwAppInfoOffset;
};

struct LINECALLSTATUS {
    DWORD dwTotalSize, dwNeededSize, dwUsedSize;
    DWORD dwCallState, dwCallStateMode, dwCallPrivilege, dwCallFeatures;
    DWORD dwDevSpecificSize, dwDevSpecificOffset;
    DWORD dwCallFeatures2;
    // Starts at byte 40, after ten 32-bit words, and its 16 bytes bring the structure to 56
    // without padding.
    SYSTEMTIME tStateEntryTime;
};

// Everything known about one call. On a 64-bit build the hLine word is too narrow for a
// pointer-sized HTAPILINE.
struct LINECALLINFO {
    DWORD dwTotalSize, dwNeededSize, dwUsedSize;
    DWORD hLine;  // a 32-bit word in the structure's published layout
    DWORD dwLineDeviceID, dwAddressID, dwBearerMode, dwRate, dwMediaMode, dwAppSpecific;
    DWORD dwCallID, dwRelatedCallID, dwCallParamFlags, dwCallStates;
    DWORD dwMonitorDigitModes, dwMonitorMediaModes;
    LINEDIALPARAMS DialParams;
    DWORD dwOrigin, dwReason, dwCompletionID, dwNumOwners, dwNumMonitors, dwCountryCode, dwTrunk;
    // Five parties follow in the same pattern of flags, number size and offset, name size and
    // offset. Sizes are in bytes: a seven-digit number in 16-bit characters with its null takes
    // 16, and stored first it has offset 324.
    DWORD dwCallerIDFlags, dwCallerIDSize, dwCallerIDOffset, dwCallerIDNameSize, dwCallerIDNameOffset;
    DWORD dwCalledIDFlags, dwCalledIDSize, dwCalledIDOffset, dwCalledIDNameSize, dwCalledIDNameOffset;
    DWORD dwConnectedIDFlags, dwConnectedIDSize, dwConnectedIDOffset, dwConnectedIDNameSize,
        dwConnectedIDNameOffset;
    DWORD dwRedirectionIDFlags, dwRedirectionIDSize, dwRedirectionIDOffset, dwRedirectionIDNameSize,
        dwRedirectionIDNameOffset;
    DWORD dwRedirectingIDFlags, dwRedirectingIDSize, dwRedirectingIDOffset, dwRedirectingIDNameSize,
        dwRedirectingIDNameOffset;
    DWORD dwAppNameSize, dwAppNameOffset, dwDisplayableAddressSize, dwDisplayableAddressOffset;
    DWORD dwCalledPartySize, dwCalledPartyOffset, dwCommentSize, dwCommentOffset;
    DWORD dwDisplaySize, dwDisplayOffset, dwUserUserInfoSize, dwUserUserInfoOffset;
    DWORD dwHighLevelCompSize, dwHighLevelCompOffset, dwLowLevelCompSize, dwLowLevelCompOffset;
    DWORD dwChargingInfoSize, dwChargingInfoOffset, dwTerminalModesSize, dwTerminalModesOffset;
    DWORD dwDevSpecificSize, dwDevSpecificOffset;
    DWORD dwCallTreatment, dwCallDataSize, dwCallDataOffset;
    DWORD dwSendingFlowspecSize, dwSendingFlowspecOffset, dwReceivingFlowspecSize, dwReceivingFlowspecOffset;
};

// The leading fields of the call parameters, the only ones the provider
// reads; the structure the telephony service passes goes on past them.
struct LINECALLPARAMS {
    // Covers the whole structure that was passed, variable data included, so it can be larger than
    // sizeof(LINECALLPARAMS), which is 48 here. Do not size or copy the caller's block by sizeof.
    DWORD dwTotalSize;
    DWORD dwBearerMode, dwMinRate, dwMaxRate, dwMediaMode, dwCallParamFlags, dwAddressMode, dwAddressID;
    LINEDIALPARAMS DialParams;
};

// One 128-bit identifier in four words; two ids match only if all four words do.
struct LINEEXTENSIONID {
    DWORD dwExtensionID0, dwExtensionID1, dwExtensionID2, dwExtensionID3;
};

// Fixed parts. DO NOT CHANGE: the telephony service reads these layouts.
static_assert(sizeof(LINEADDRESSCAPS) == 228);
// 63 words of 4 bytes. A failure here means that a field was added, dropped or resized, or that
// the compiler inserted padding.
static_assert(sizeof(LINEDEVCAPS) == 252);
static_assert(sizeof(LINEDEVSTATUS) == 88);
static_assert(sizeof(LINECALLSTATUS) == 56);
static_assert(sizeof(LINECALLINFO) == 324);
static_assert(sizeof(LINEDIALPARAMS) == 16);
static_assert(sizeof(VARSTRING) == 24);
// A VARSTRING that carries one device id: the fixed part and the 32-bit id at offset 24.
inline constexpr DWORD kTAPI_VarStringDeviceIdSize = sizeof(VARSTRING) + sizeof(DWORD);
// The 24-byte fixed part plus a 4-byte id. A caller offering only 24 bytes gets no id, but learns
// from dwNeededSize that 28 are required.
static_assert(kTAPI_VarStringDeviceIdSize == 28);
// The size checks cannot see fields that were reordered; the offset checks pin a position as well.
// This one is the last word: 224 + 4 = 228.
static_assert(offsetof(LINEADDRESSCAPS, dwAvailableMediaModes) == 224);
// Leaves exactly three words behind it, dwSettableDevStatus and the device class size and offset:
// 236 + 4 + 12 = 252.
static_assert(offsetof(LINEDEVCAPS, dwLineFeatures) == 236);
static_assert(offsetof(LINECALLINFO, DialParams) == 64);
// Only an offset is pinned for this structure, because its declaration stops short of the full
// layout. Eight words come before the dial parameters.
static_assert(offsetof(LINECALLPARAMS, DialParams) == 32);
