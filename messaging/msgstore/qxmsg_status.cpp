/*
 * Turns a status number into the spelling of its enumerator, through a switch whose strings are
 * literals, so the returned pointer stays valid for the whole run and is not to be freed.
 */
#include "messaging/msgstore/qxmsg_status.h"

namespace qx::msgstore {

const char* StatusName(std::int32_t status) {
    switch (status) {
// #x quotes the argument as written, so label and text cannot drift apart: the entry for
// QXmsg_eOPEN becomes case 55313 returning "QXmsg_eOPEN". A repeated entry fails to compile as a
// duplicate case.
#define QX_NAME(x) \
    case x:        \
        return #x;
        QX_NAME(QXmsg_eFAILED)
        QX_NAME(QXmsg_eSESSION_ALREADY)
        QX_NAME(QXmsg_eINVALID_FOLDER)
        QX_NAME(QXmsg_eINVALID_HANDLE)
        QX_NAME(QXmsg_eINVALID_MESSAGE)
        QX_NAME(QXmsg_eALREADY_EXISTS)
        QX_NAME(QXmsg_eINVALID_MODE)
        QX_NAME(QXmsg_eACCESS_CONFLICT)
        QX_NAME(QXmsg_eRESOURCE_LIMIT)
        QX_NAME(QXmsg_eINVALID_TAG)
        QX_NAME(QXmsg_eEND_OF_LIST)
        QX_NAME(QXmsg_eFOLDER_PATH)
        QX_NAME(QXmsg_eOPEN)
        QX_NAME(QXmsg_eSTART_OF_LIST)
        QX_NAME(QXmsg_eINVALID_LEVEL)
        QX_NAME(QXmsg_eINVALID_MEDIA)
        QX_NAME(QXmsg_eINVALID_FORMAT)
        QX_NAME(QXmsg_eINVALID_PART)
        QX_NAME(QXmsg_eMODE_CONFLICT)
        QX_NAME(QXmsg_eINVALID_FILTER)
        QX_NAME(QXmsg_eINVALID_LISTTYPE)
        QX_NAME(QXmsg_eINVALID_ADDRESSLIST)
        QX_NAME(QXmsg_eEND_OF_PART)
        QX_NAME(QXmsg_eVIEW_MODE)
        QX_NAME(QXmsg_eIN_VIEW)
        QX_NAME(QXmsg_eINVALID_FILETYPE)
        QX_NAME(QXmsg_eLIST_EMPTY)
        QX_NAME(QXmsg_eINVALID_BYTES)
        QX_NAME(QXmsg_eINVALID_FILE)
        QX_NAME(QXmsg_eNOT_MSG)
        QX_NAME(QXmsg_eILLEGAL_MODE)
        QX_NAME(QXmsg_eEND_DELIVERY)
        QX_NAME(QXmsg_eBEGIN_DELIVERY)
        QX_NAME(QXmsg_eINVALID_VOLUME)
#undef QX_NAME
        default:
            // 0, 55300 and 55318 end here as well, so a caller tests for null before printing the
            // name.
            return nullptr;
    }
}

}  // namespace qx::msgstore
