// The 36 TSPI entry points of the provider library (libkwtl.so), with the
// published TSPI signatures; the library exports these and nothing else.
// What each checks, in order, and which object it hands the work to is said
// at its definition.
//
// Thread-safety: the telephony service may call the line and call entry points
// from several threads at once; the provider entry points (enumerate, init,
// shutdown) are never overlapped with any other call.
#pragma once

#include "telephony/tapi/tapi.h"

#define KWTL_TSPI extern "C" __attribute__((visibility("default")))

using HWND = void*;
using TUISPIDLLCALLBACK = LONG (*)(DWORD_PTR, DWORD, void*, DWORD);

KWTL_TSPI LONG TSPI_lineAnswer(DRV_REQUESTID req, HDRVCALL hdCall, const char* uui, DWORD size);
KWTL_TSPI LONG TSPI_lineClose(HDRVLINE hdLine);
KWTL_TSPI LONG TSPI_lineCloseCall(HDRVCALL hdCall);
KWTL_TSPI LONG TSPI_lineCompleteTransfer(DRV_REQUESTID req, HDRVCALL hdCall, HDRVCALL hdConsultCall,
                                         HTAPICALL htConfCall, HDRVCALL* lphdConfCall, DWORD mode);
KWTL_TSPI LONG TSPI_lineDevSpecific(DRV_REQUESTID req, HDRVLINE hdLine, DWORD address_id, HDRVCALL hdCall,
                                    void* params, DWORD size);
KWTL_TSPI LONG TSPI_lineDial(DRV_REQUESTID req, HDRVCALL hdCall, const char16_t* dest, DWORD country);
KWTL_TSPI LONG TSPI_lineDrop(DRV_REQUESTID req, HDRVCALL hdCall, const char* uui, DWORD size);
KWTL_TSPI LONG TSPI_lineGetAddressCaps(DWORD device_id, DWORD address_id, DWORD version, DWORD ext_version,
                                       LINEADDRESSCAPS* caps);
KWTL_TSPI LONG TSPI_lineGetAddressID(HDRVLINE hdLine, DWORD* address_id, DWORD mode, const char16_t* address,
                                     DWORD size);
KWTL_TSPI LONG TSPI_lineGetCallAddressID(HDRVCALL hdCall, DWORD* address_id);
KWTL_TSPI LONG TSPI_lineGetCallInfo(HDRVCALL hdCall, LINECALLINFO* info);
KWTL_TSPI LONG TSPI_lineGetCallStatus(HDRVCALL hdCall, LINECALLSTATUS* status);
KWTL_TSPI LONG TSPI_lineGetDevCaps(DWORD device_id, DWORD version, DWORD ext_version, LINEDEVCAPS* caps);
KWTL_TSPI LONG TSPI_lineGetExtensionID(DWORD device_id, DWORD version, LINEEXTENSIONID* ext);
KWTL_TSPI LONG TSPI_lineGetID(HDRVLINE hdLine, DWORD address_id, HDRVCALL hdCall, DWORD select, VARSTRING* id,
                              const char16_t* device_class, HANDLE process);
KWTL_TSPI LONG TSPI_lineGetLineDevStatus(HDRVLINE hdLine, LINEDEVSTATUS* status);
KWTL_TSPI LONG TSPI_lineGetNumAddressIDs(HDRVLINE hdLine, DWORD* count);
KWTL_TSPI LONG TSPI_lineMakeCall(DRV_REQUESTID req, HDRVLINE hdLine, HTAPICALL htCall, HDRVCALL* lphdCall,
                                 const char16_t* dest, DWORD country, const LINECALLPARAMS* params);
KWTL_TSPI LONG TSPI_lineNegotiateExtVersion(DWORD device_id, DWORD version, DWORD low, DWORD high,
                                            DWORD* ext_version);
KWTL_TSPI LONG TSPI_lineNegotiateTSPIVersion(DWORD device_id, DWORD low, DWORD high, DWORD* version);
KWTL_TSPI LONG TSPI_lineOpen(DWORD device_id, HTAPILINE htLine, HDRVLINE* lphdLine, DWORD version,
                             LINEEVENT proc);
KWTL_TSPI LONG TSPI_lineSelectExtVersion(HDRVLINE hdLine, DWORD ext_version);
KWTL_TSPI LONG TSPI_lineSetDefaultMediaDetection(HDRVLINE hdLine, DWORD media_modes);
KWTL_TSPI LONG TSPI_lineSetLineDevStatus(DRV_REQUESTID req, HDRVLINE hdLine, DWORD to_change, DWORD status);
KWTL_TSPI LONG TSPI_lineSetStatusMessages(HDRVLINE hdLine, DWORD line_states, DWORD address_states);
KWTL_TSPI LONG TSPI_lineSetupTransfer(DRV_REQUESTID req, HDRVCALL hdCall, HTAPICALL htConsultCall,
                                      HDRVCALL* lphdConsultCall, const LINECALLPARAMS* params);
KWTL_TSPI LONG TSPI_lineUnhold(DRV_REQUESTID req, HDRVCALL hdCall);
KWTL_TSPI LONG TSPI_providerConfig(HWND owner, DWORD provider_id);
KWTL_TSPI LONG TSPI_providerInstall(HWND owner, DWORD provider_id);
KWTL_TSPI LONG TSPI_providerRemove(HWND owner, DWORD provider_id);
KWTL_TSPI LONG TUISPI_providerInstall(TUISPIDLLCALLBACK callback, HWND owner, DWORD provider_id);
KWTL_TSPI LONG TUISPI_providerRemove(TUISPIDLLCALLBACK callback, HWND owner, DWORD provider_id);
KWTL_TSPI LONG TSPI_providerEnumDevices(DWORD provider_id, DWORD* num_lines, DWORD* num_phones,
                                        HPROVIDER provider, LINEEVENT line_create, PHONEEVENT phone_create);
KWTL_TSPI LONG TSPI_providerInit(DWORD version, DWORD provider_id, DWORD line_base, DWORD phone_base,
                                 DWORD_PTR num_lines, DWORD_PTR num_phones, ASYNC_COMPLETION completion,
                                 DWORD* options);
KWTL_TSPI LONG TSPI_providerShutdown(DWORD version, DWORD provider_id);
KWTL_TSPI LONG TSPI_providerUIIdentify(char16_t* ui_library);

// Named limits of the device-specific block: the words each request type reads.
inline constexpr DWORD kKWtl_DevSpecificMinBytes = 4;      // the request type
inline constexpr DWORD kKWtl_DevSpecificConnBytes = 12;    // 0x80002: type, sub-operation, value
inline constexpr DWORD kKWtl_DevSpecificMainteBytes = 12;  // 0x80005: type, operation, device id
inline constexpr DWORD kKWtl_MaxDestChars = 33;            // longest destination of lineMakeCall
