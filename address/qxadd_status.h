// Status codes of the address module. Every function of the module returns one
// of these (0 for success); 55500 is only the event code of its fault reports.
// DO NOT RENUMBER: the message libraries and the directory's catalogue match them.
#pragma once

#include <cstdint>

using QXadd_tStatus = std::uint32_t;

// Marks the module's exported entry points (libqxlocator.so exports QXadd_* only).
#ifndef QXADD_EXPORT
#define QXADD_EXPORT extern "C" __attribute__((visibility("default")))
#endif

inline constexpr QXadd_tStatus QXadd_eOK = 0;
inline constexpr QXadd_tStatus QXadd_kFaultEvent = 55500;
inline constexpr QXadd_tStatus QXadd_eFAILED = 55501;
inline constexpr QXadd_tStatus QXadd_eINVALID_HANDLE = 55502;
inline constexpr QXadd_tStatus QXadd_eBAD_PARAMETER = 55503;
inline constexpr QXadd_tStatus QXadd_eTYPE_NOT_MATCH = 55504;
inline constexpr QXadd_tStatus QXadd_eFAKE_ADDRESS = 55505;
inline constexpr QXadd_tStatus QXadd_eINVALID_ADDRESS = 55506;
inline constexpr QXadd_tStatus QXadd_eADDRESS_NOT_FOUND = 55507;
inline constexpr QXadd_tStatus QXadd_eADDRESS_LIST_EMPTY = 55508;
inline constexpr QXadd_tStatus QXadd_eSTART_OF_LIST = 55509;
inline constexpr QXadd_tStatus QXadd_eEND_OF_LIST = 55510;
inline constexpr QXadd_tStatus QXadd_eINVALID_COMPONENT = 55511;
inline constexpr QXadd_tStatus QXadd_eINVALID_POSITION = 55512;
inline constexpr QXadd_tStatus QXadd_eSET_LOCATION = 55513;
inline constexpr QXadd_tStatus QXadd_eNO_LOCATION = 55514;
inline constexpr QXadd_tStatus QXadd_eUNDEFINED_LOCATION = 55515;
inline constexpr QXadd_tStatus QXadd_eINVALID_DN = 55516;
inline constexpr QXadd_tStatus QXadd_eFILTER_SPEC = 55517;
inline constexpr QXadd_tStatus QXadd_eSET_UUID = 55518;
inline constexpr QXadd_tStatus QXadd_eDIAL_PLAN = 55519;
inline constexpr QXadd_tStatus QXadd_eNOT_FOUND = 55520;
inline constexpr QXadd_tStatus QXadd_eALREADY_EXIST = 55521;
inline constexpr QXadd_tStatus QXadd_eUNDERLAP = 55522;
inline constexpr QXadd_tStatus QXadd_eOVERLAP = 55523;
inline constexpr QXadd_tStatus QXadd_eINSUFFICIENT_DATA = 55524;
inline constexpr QXadd_tStatus QXadd_eBUFFER_SIZE = 55525;
inline constexpr QXadd_tStatus QXadd_eINVALID_ADDRESS_TYPE = 55550;
inline constexpr QXadd_tStatus QXadd_eTYPES_AVAILABLE = 55551;
inline constexpr QXadd_tStatus QXadd_eNO_DR_ENTRY_FOUND = 55552;
inline constexpr QXadd_tStatus QXadd_eDR_ENTRIES_FOUND = 55553;
inline constexpr QXadd_tStatus QXadd_eDR_CONFLICT = 55554;
inline constexpr QXadd_tStatus QXadd_eRESTRICTED = 55555;
inline constexpr QXadd_tStatus QXadd_eNOT_UNIQUE = 55556;
inline constexpr QXadd_tStatus QXadd_eFOUND = 55557;
inline constexpr QXadd_tStatus QXadd_eCONFLICT = 55558;
inline constexpr QXadd_tStatus QXadd_eALREADY_LOADED = 55559;
inline constexpr QXadd_tStatus QXadd_ePREFIX_NOT_FOUND = 55560;
inline constexpr QXadd_tStatus QXadd_eObjSEM_DUPLICATE_NAME = 55561;
inline constexpr QXadd_tStatus QXadd_eObjOUT_OF_MEMORY = 55562;
inline constexpr QXadd_tStatus QXadd_eObjSEM_NOT_FOUND = 55563;
inline constexpr QXadd_tStatus QXadd_eObjSEM_LIMIT_HIT = 55564;
inline constexpr QXadd_tStatus QXadd_eObjSEM_OWNER_DIED = 55565;
inline constexpr QXadd_tStatus QXadd_eObjSEM_BAD_HANDLE = 55566;
inline constexpr QXadd_tStatus QXadd_eObjSEM_NOT_OWNER = 55567;
inline constexpr QXadd_tStatus QXadd_eObjTIMEOUT = 55568;
inline constexpr QXadd_tStatus QXadd_eUsrNOTFOUND = 55569;
inline constexpr QXadd_tStatus QXadd_eUsrFAILED = 55570;
inline constexpr QXadd_tStatus QXadd_eNET_DIRECTORY = 55597;
inline constexpr QXadd_tStatus QXadd_eNO_MEMORY = 55598;
inline constexpr QXadd_tStatus QXadd_eNOT_LOADED = 55599;
