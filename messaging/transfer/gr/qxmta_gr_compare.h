// The GR settings comparison: the settings record that carries one server's
// compared settings, the export that collects this server's, and the
// process-wide result of the last comparison with the GR partner's.
//
// A setting is named by its attribute alone ("dfltpsswdpfx") or by a prefix, a
// comma and the attribute: a mailbox class name ("Gold,cosstoragelimit"),
// "Local" or "Remote" for the two servers ("Remote,msgtransfer"), a location's
// VPIM network shortcut ("351,dialplan") or a resource parameter number
// ("413,currentvalue").
//
// Thread-safety: GetInstance and Stop serialise on one process-wide mutex.
// CompareSettings and GetComparisonResult do not lock: one comparison runs at a
// time, and no reader asks for the result while it runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "messaging/transfer/qxmta_status.h"

// The two exported classes: every member is an entry point of the library.
#define QXMTA_CLASS_EXPORT __attribute__((visibility("default")))

// Named limit: UTF-16 units of a record's object class name, with its terminator.
inline constexpr unsigned kQXmtaClassNameUnits = 50;
// Named limit: bytes of each text of a comparison row, with its terminator.
inline constexpr unsigned kQXmtaGRTextBytes = 256;

// The settings record. Records the collector makes have an empty name, entry
// number 0 and one value per name; a record made from a partner's GR message
// holds the value and the end mark "%EndAttrib%" for every name.
struct QXMTA_CLASS_EXPORT _QXmta_UserAttributes {
    char16_t szObjectClass[kQXmtaClassNameUnits];
    std::uint32_t ulAttribQuantity;
    std::uint32_t ulEntryNum;
    std::vector<std::u16string> attribNames;
    std::vector<std::u16string> attribValues;

    _QXmta_UserAttributes();
    _QXmta_UserAttributes(const _QXmta_UserAttributes& other);
    _QXmta_UserAttributes& operator=(const _QXmta_UserAttributes& other);
    ~_QXmta_UserAttributes();
};

// One finding of the comparison: four texts (UTF-8, cut on a character
// boundary to at most 255 bytes) and a severity, copied to callers as raw bytes.
struct _QXmta_GRComparisonInfo {
    char szGroup[kQXmtaGRTextBytes];
    char szLabel[kQXmtaGRTextBytes];
    char szLocalValue[kQXmtaGRTextBytes];
    char szPartnerValue[kQXmtaGRTextBytes];
    std::uint32_t ulSeverity;
};
static_assert(sizeof(_QXmta_GRComparisonInfo) == 1028, "the rows' byte layout is read by other libraries");
static_assert(offsetof(_QXmta_GRComparisonInfo, ulSeverity) == 1024);

extern "C" {
// Collects this server's settings into "record" (unchanged on failure).
// Returns 0, the directory error's status, or 54166.
QXMTA_EXPORT QXmta_tStatus QXmta_CollectLocalServerSettings(_QXmta_UserAttributes* record);
}

class QXMTA_CLASS_EXPORT QXmta_GRComparisonResult {
  public:
    // The instance (created on first use), or null when creating it failed; the
    // next call tries again.
    static QXmta_GRComparisonResult* GetInstance();
    // Destroys the instance; the next GetInstance creates a fresh one.
    void Stop();

    // Replaces the rows with the differences of the two records. Returns 0.
    QXmta_tStatus CompareSettings(_QXmta_UserAttributes local, _QXmta_UserAttributes partner);
    // Count -1 without a result. With "want_rows" the rows go to a new array
    // (operator new; the caller frees it with operator delete); without it
    // "rows" is left untouched. Returns 0, or 54156 (the instance is stopped).
    QXmta_tStatus GetComparisonResult(std::int32_t* count, _QXmta_GRComparisonInfo** rows, bool want_rows);

    QXmta_GRComparisonResult(const QXmta_GRComparisonResult& other);
    QXmta_GRComparisonResult& operator=(const QXmta_GRComparisonResult& other);
    ~QXmta_GRComparisonResult();

  private:
    // A comparison entry: (local value, partner value).
    using Pair = std::pair<std::u16string, std::u16string>;

    QXmta_GRComparisonResult();
    void CheckSMTPSettings();
    bool IsInSMTPEnabled();
    bool IsOutSMTPEnabled();
    bool IsSendMessagesEnabled();
    bool IsVPIMSecEnabled();
    bool IsSettingEnabled(const std::u16string& filter, const std::u16string& attribute);
    bool CheckSettings(const std::u16string& name, const Pair& values);
    void RedefineDefaultSeverity(const std::u16string& name, const Pair& values, std::uint32_t* severity);
    void LocalRemoteInterchange(std::u16string* name);

    bool valid_;
    std::vector<_QXmta_GRComparisonInfo> rows_;
};
