// Status codes of the transfer utilities and the export macro of libqxrelayutl.so.
#pragma once

#include <cstdint>

#define QXMTA_EXPORT __attribute__((visibility("default")))

using QXmta_tStatus = std::uint32_t;

inline constexpr QXmta_tStatus QXmta_eOK = 0;
inline constexpr QXmta_tStatus QXmta_eBAD_ARGUMENT = 54151;
inline constexpr QXmta_tStatus QXmta_eNO_MEMORY = 54152;
inline constexpr QXmta_tStatus QXmta_eSTEP_FAILED = 54154;
inline constexpr QXmta_tStatus QXmta_eEXCEPTION = 54156;
inline constexpr QXmta_tStatus QXmta_eCALL_ROUTER = 54157;
inline constexpr QXmta_tStatus QXmta_eNOTHING_TO_DO = 54158;
inline constexpr QXmta_tStatus QXmta_eTHRESHOLD_EXCEEDED = 54165;
inline constexpr QXmta_tStatus QXmta_eFAILED = 54166;
inline constexpr QXmta_tStatus QXmta_eUNKNOWN_INDEX = 54178;
inline constexpr QXmta_tStatus QXmta_eNO_SITE_MEMORY = 54179;
inline constexpr QXmta_tStatus QXmta_eUNKNOWN_COUNTER = 54180;
inline constexpr QXmta_tStatus QXmta_eBAD_COUNT = 54181;
inline constexpr QXmta_tStatus QXmta_eNO_SERVER = 54182;
inline constexpr QXmta_tStatus QXmta_eNO_SITE = 54183;

// The network readers' own two.
inline constexpr QXmta_tStatus QXmta_net_eFAILED = 5901;
inline constexpr QXmta_tStatus QXmta_net_eNO_ENTRY = 5912;

// Module numbers of reports.
inline constexpr unsigned long QXmta_kModSites = 15101;
inline constexpr unsigned long QXmta_kModGeneral = 15102;
inline constexpr unsigned long QXmta_kModGRCompare = 15103;
inline constexpr unsigned long QXmta_kModGRServer = 15115;

// Events and severities of reports.
inline constexpr unsigned long QXmta_kEvException = 54100;
inline constexpr unsigned long QXmta_kEvExceptionCaught = 54101;
inline constexpr unsigned long QXmta_kEvCallFailed = 54103;
inline constexpr unsigned long QXmta_kEvGRStep = 54104;
inline constexpr unsigned long QXmta_kSev17 = 17;
inline constexpr unsigned long QXmta_kSev33 = 33;
