// Status codes of the message object library. Every export that returns a
// status returns 0 or one of these; names and numbers are part of the
// interface (the directory's error catalogue lists the same names), so they are
// frozen: DO NOT CHANGE. 55318 is not assigned; 55300 is never returned, it is
// the event number of every fault report.
//
// Thread-safety: constants and a pure look-up.
#pragma once

#include <cstdint>

enum QXmsg_eStatus : std::int32_t {
    QXmsg_eOK = 0,
    QXmsg_eEVENT = 55300,  // event number of fault reports, never a result
    QXmsg_eFAILED = 55301,
    QXmsg_eSESSION_ALREADY = 55302,
    QXmsg_eINVALID_FOLDER = 55303,
    QXmsg_eINVALID_HANDLE = 55304,
    QXmsg_eINVALID_MESSAGE = 55305,
    QXmsg_eALREADY_EXISTS = 55306,
    QXmsg_eINVALID_MODE = 55307,
    QXmsg_eACCESS_CONFLICT = 55308,
    QXmsg_eRESOURCE_LIMIT = 55309,
    QXmsg_eINVALID_TAG = 55310,
    QXmsg_eEND_OF_LIST = 55311,
    QXmsg_eFOLDER_PATH = 55312,
    QXmsg_eOPEN = 55313,
    QXmsg_eSTART_OF_LIST = 55314,
    QXmsg_eINVALID_LEVEL = 55315,
    QXmsg_eINVALID_MEDIA = 55316,
    QXmsg_eINVALID_FORMAT = 55317,
    QXmsg_eINVALID_PART = 55319,
    QXmsg_eMODE_CONFLICT = 55320,
    QXmsg_eINVALID_FILTER = 55321,
    QXmsg_eINVALID_LISTTYPE = 55322,
    QXmsg_eINVALID_ADDRESSLIST = 55323,
    QXmsg_eEND_OF_PART = 55324,
    QXmsg_eVIEW_MODE = 55325,
    QXmsg_eIN_VIEW = 55326,
    QXmsg_eINVALID_FILETYPE = 55327,
    QXmsg_eLIST_EMPTY = 55328,
    QXmsg_eINVALID_BYTES = 55329,
    QXmsg_eINVALID_FILE = 55330,
    QXmsg_eNOT_MSG = 55331,
    QXmsg_eILLEGAL_MODE = 55332,
    QXmsg_eEND_DELIVERY = 55333,
    QXmsg_eBEGIN_DELIVERY = 55334,
    QXmsg_eINVALID_VOLUME = 55335,
};

namespace qx::msgstore {

inline constexpr int kStatusCount = 34;  // 55301..55335 without 55318

// The name of "status" ("QXmsg_eFAILED"), or null for a number that is none.
const char* StatusName(std::int32_t status);

}  // namespace qx::msgstore
