// The call-router wrappers. Each makes its two key-value sets (the first
// travels in the error record, the second carries the request's keys) and
// releases both on every path.
#include <cstring>

#include "messaging/transfer/qxmta_report.h"
#include "messaging/transfer/qxmta_tcr.h"
#include "platform/callrouter/callrouter.h"

namespace {

constexpr std::uint32_t kKeyServerName = 0xD00400;
// Only QXmta_ulTcrAcquireService puts this key and the ones after it into a set; the session
// wrappers use at most kKeyServerName.
constexpr std::uint32_t kKeyServiceId = 0x0A000405;
constexpr std::uint32_t kKeyAppId = 0x0A000406;
constexpr std::uint32_t kKeyParameters = 0x0A000408;
constexpr std::uint32_t kKeyCount = 0x0A000409;
constexpr std::uint32_t kKeyMode = 0x0A00040A;
constexpr std::uint32_t kServiceId = 3;
constexpr const char* kServerName = "WQMS_Default_Server";
constexpr const char* kAppProfile = "DRAVIK_AppProfile";

// The two sets of one call, released when it ends.
class KeySets {
  public:
    // The size goes in before Make hands the record to a call; the other error records in this
    // file are given the same size.
    KeySets() { error_.size = kCTErrorRecordBytes; }
    ~KeySets() {
        // The destroy calls get a record of their own because error_ refers to the first set,
        // which is itself about to go. Their result is dropped, since a destructor has no status
        // to return.
        CT_tError ignored{};
        ignored.size = kCTErrorRecordBytes;
        // The flags tell which sets exist, so a Make that stopped halfway is undone to the right
        // extent: with only the first set made, only the first is destroyed. The second goes
        // before the first, the reverse of their making.
        if (has_second_) CTkvs_Destroy(second_, &ignored);
        if (has_first_) CTkvs_Destroy(first_, &ignored);
    }
    // A copy would hold the same two handles and destroy them a second time, so copying is ruled
    // out.
    KeySets(const KeySets&) = delete;
    KeySets& operator=(const KeySets&) = delete;

    // Makes both sets; on failure reports the step and returns false.
    bool Make(const char16_t* function, unsigned long severity) {
        unsigned long rc = CTkvs_Create(&first_, &error_);
        if (rc != kCTSuccess) return Failed(function, severity, rc, &first_);
        has_first_ = true;
        // From here on the record refers to the first set, so the second create and the later
        // calls that are given error() carry that set along. It must therefore stay alive as long
        // as the record is in use.
        error_.kvs = first_;
        rc = CTkvs_Create(&second_, &error_);
        if (rc != kCTSuccess) return Failed(function, severity, rc, &second_);
        has_second_ = true;
        return true;
    }

    // The handle stays owned by this object and ends with it, so a wrapper may pass it to a call
    // but must not keep it.
    CTkvs_tHandle second() const { return second_; }
    CT_tError* error() { return &error_; }

  private:
    // The address in "out" tells which of the two creates failed: first_ or second_. The false
    // goes back through Make to the wrapper, which returns QXmta_eCALL_ROUTER.
    bool Failed(const char16_t* function, unsigned long severity, unsigned long rc,
                const CTkvs_tHandle* out) {
        QXmta_vFault(QXmta_kModGeneral, QXmta_kEvCallFailed, severity, rc, function, u"CTkvs_Create", "%x,%x",
                     static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(out)),
                     static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(&error_)));
        QXmta_vTrace(QXmta_kModGeneral, "CTkvs_Create fails, status is %lu, error is %u", rc, error_.error);
        return false;
    }

    CT_tError error_{};
    CTkvs_tHandle first_ = 0;
    CTkvs_tHandle second_ = 0;
    bool has_first_ = false;
    bool has_second_ = false;
};

// Cuts an address to its low 32 bits to suit the %x of a fault text: 0x00007FFE12345678 is shown
// as 12345678. It serves to tell objects apart in a log, not to find the address again.
unsigned Low(const void* p) {
    return static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(p));
}

// Called from the catch-all blocks. The fault's status is 0 because an exception brings no call
// router status with it.
QXmta_tStatus Caught(const char16_t* function, unsigned long severity) {
    QXmta_vFault(QXmta_kModGeneral, QXmta_kEvExceptionCaught, severity, 0, function, nullptr, nullptr);
    return QXmta_eEXCEPTION;
}

}  // namespace

// Several kinds may share an id (5 and 6 both give 10). A kind without a case, such as 10, gives
// 0, which is not treated as an error: QXmta_ulTcrAcquireService sends the 0 on.
std::uint32_t QXmta_TcrApplicationId(std::uint32_t work_kind) {
    switch (work_kind) {
        case 4:
            return 9;
        case 5:
        case 6:
            return 10;
        case 7:
            return 8;
        case 8:
            return 15;
        case 9:
            return 7;
        case 13:
            return 55;
        default:
            return 0;
    }
}

extern "C" {

QXmta_tStatus QXmta_ulTcrInit() {
    const char16_t* fn = u"QXmta_ulTcrInit";
    // The function has C linkage, so exceptions are stopped here and become a status instead of
    // unwinding into a caller that may not be C++. The other wrappers do the same.
    try {
        CT_tError error{};
        error.size = kCTErrorRecordBytes;
        unsigned long rc = CT_Initialize(&error);
        if (rc != kCTSuccess) {
            QXmta_vFault(QXmta_kModGeneral, QXmta_kEvCallFailed, QXmta_kSev17, rc, fn, u"CT_Initialize", "%x",
                         Low(&error));
            QXmta_vTrace(QXmta_kModGeneral, "CT_Initialize fails, status is %lu, error is %u", rc,
                         error.error);
            return QXmta_eCALL_ROUTER;
        }
        QXmta_vTrace(QXmta_kModGeneral, "Tarn Call Router initialization is successful");
        return QXmta_eOK;
    } catch (...) {
        return Caught(fn, QXmta_kSev17);
    }
}

QXmta_tStatus QXmta_ulTcrShutdown() {
    const char16_t* fn = u"QXmta_ulTcrShutdown";
    try {
        CT_tError error{};
        error.size = kCTErrorRecordBytes;
        unsigned long rc = CT_Shutdown(&error);
        if (rc != kCTSuccess) {
            QXmta_vFault(QXmta_kModGeneral, QXmta_kEvCallFailed, QXmta_kSev33, rc, fn, u"CT_Shutdown", "%x",
                         Low(&error));
            QXmta_vTrace(QXmta_kModGeneral, "CT_Shutdown fails, status is %lu, error is %u", rc, error.error);
            return QXmta_eCALL_ROUTER;
        }
        QXmta_vTrace(QXmta_kModGeneral, "Tarn Call Router shutdown is successful");
        return QXmta_eOK;
    } catch (...) {
        return Caught(fn, QXmta_kSev33);
    }
}

QXmta_tStatus QXmta_ulTcrCreateSession(std::uint32_t* session) {
    const char16_t* fn = u"QXmta_ulTcrCreateSession";
    if (session == nullptr) return QXmta_eBAD_ARGUMENT;
    try {
        // The sets live inside the try block, so they are released at each return and also, when
        // something throws, before the catch block runs.
        KeySets sets;
        if (!sets.Make(fn, QXmta_kSev17)) return QXmta_eCALL_ROUTER;
        unsigned long rc = CTkvs_PutString(sets.second(), kKeyServerName, kServerName, sets.error());
        if (rc != kCTSuccess) {
            QXmta_vFault(QXmta_kModGeneral, QXmta_kEvCallFailed, QXmta_kSev17, rc, fn, u"CTkvs_PutString",
                         "%x,%x,%x,%x", sets.second(), kKeyServerName, Low(kServerName), Low(sets.error()));
            QXmta_vTrace(QXmta_kModGeneral, "PutString fails, status is %lu, error is %u", rc,
                         sets.error()->error);
            return QXmta_eCALL_ROUTER;
        }
        // CTses_Create gets the caller's own pointer, so a failure in Make or in the put before it
        // leaves *session as it was.
        rc = CTses_Create(session, kAppProfile, 0, sets.second(), sets.error(), nullptr);
        if (rc != kCTSuccess) {
            QXmta_vFault(QXmta_kModGeneral, QXmta_kEvCallFailed, QXmta_kSev17, rc, fn, u"CTses_Create",
                         "%x,%x,%x,%x,%x,%u", Low(session), Low(kAppProfile), 0u, sets.second(),
                         Low(sets.error()), 0u);
            QXmta_vTrace(QXmta_kModGeneral, "CTses_Create fails, status is %lu, error is %u", rc,
                         sets.error()->error);
            return QXmta_eCALL_ROUTER;
        }
        QXmta_vTrace(QXmta_kModGeneral, "Tarn Call Router session open is successful");
        return QXmta_eOK;
    } catch (...) {
        return Caught(fn, QXmta_kSev17);
    }
}

QXmta_tStatus QXmta_ulTcrDestroySession(std::uint32_t* session) {
    const char16_t* fn = u"QXmta_ulTcrDestroySession";
    if (session == nullptr) return QXmta_eBAD_ARGUMENT;
    try {
        KeySets sets;
        if (!sets.Make(fn, QXmta_kSev33)) return QXmta_eCALL_ROUTER;
        // No key is put into the second set here; it is handed over empty. This function does not
        // clear *session itself, so after success the caller must not take the old number for an
        // open session.
        unsigned long rc = CTses_Destroy(*session, sets.second(), sets.error(), nullptr);
        if (rc != kCTSuccess) {
            QXmta_vFault(QXmta_kModGeneral, QXmta_kEvCallFailed, QXmta_kSev33, rc, fn, u"CTses_Destroy",
                         "%u,%x,%x,%u", *session, sets.second(), Low(sets.error()), 0u);
            QXmta_vTrace(QXmta_kModGeneral, "CTses_Destroy fails, status is %lu, error is %u", rc,
                         sets.error()->error);
            return QXmta_eCALL_ROUTER;
        }
        QXmta_vTrace(QXmta_kModGeneral, "Tarn Call Router session close is successful");
        return QXmta_eOK;
    } catch (...) {
        return Caught(fn, QXmta_kSev33);
    }
}

QXmta_tStatus QXmta_ulTcrAcquireService(std::uint32_t* session, std::uint32_t work_kind) {
    const char16_t* fn = u"QXmta_ulTcrAcquireService";
    if (session == nullptr) return QXmta_eBAD_ARGUMENT;
    try {
        KeySets sets;
        if (!sets.Make(fn, QXmta_kSev33)) return QXmta_eCALL_ROUTER;
        // A work_kind that has no id is not refused here: the request goes out with application id
        // 0, and the traces below show it as appID[0].
        std::uint32_t app_id = QXmta_TcrApplicationId(work_kind);
        // What the call router expects in the parameter array is its own;
        // an area of zeros is sent.
        std::uint32_t parameters[32];
        std::memset(parameters, 0, sizeof parameters);
        CTkvs_PutUInt(sets.second(), kKeyServiceId, kServiceId, sets.error());
        CTkvs_PutUInt(sets.second(), kKeyAppId, app_id, sets.error());
        // The 32 must stay equal to the length of "parameters"; a larger count would let the call
        // read past the array. The memset above clears all of it, 32 * 4 = 128 bytes.
        CTkvs_PutUIntArray(sets.second(), kKeyParameters, parameters, 32, sets.error());
        CTkvs_PutUInt(sets.second(), kKeyCount, 1, sets.error());
        CTkvs_PutUInt(sets.second(), kKeyMode, 1, sets.error());
        unsigned long rc = KWtcr_AcquireService(*session, 0, sets.second(), sets.error(), nullptr);
        if (rc != kCTSuccess) {
            // A refused acquire is traced but raises no fault, unlike a failed session call; the
            // caller learns of it by the status alone.
            QXmta_vTrace(
                QXmta_kModGeneral,
                "Tcr service acquire fails appID[%u] serviceID[%u] session[%u] status[%lu] error[%u]", app_id,
                kServiceId, *session, rc, sets.error()->error);
            return QXmta_eCALL_ROUTER;
        }
        QXmta_vTrace(QXmta_kModGeneral,
                     "Tcr service acquire is successful appID[%u] serviceID[%u] session[%u]", app_id,
                     kServiceId, *session);
        return QXmta_eOK;
    } catch (...) {
        return Caught(fn, QXmta_kSev17);
    }
}
}
