// Validators of the classes of service (26) and the user templates (25). A
// class of service needs its key, customer, storage limit and longest message
// on add, bounds the longest incoming message by its storage limit, checks the
// remote-notification settings and keeps the default classes 1 to 6; a template
// may enable wireless message-waiting indication only when its class allows it,
// and the default templates (ids up to 12) stay. Both name the attribute behind
// the database's key, index and reference errors of their tables.
//
// Thread-safety: one validator per operation on one thread. Ownership: as CQXBeOcValDb.
#pragma once

#include <string>

#include "directory/validation/val_base.h"

// Storage units per minute of the longest message; the bound is clamped to these minutes.
inline constexpr double kCOSStoragePerMinute = 2409.4117647058824;
inline constexpr long kCOSMinMaxInMsgLen = 60;
inline constexpr long kCOSMaxMaxInMsgLen = 21600;
// Classes and templates up to these ids are the system's defaults and cannot be deleted.
inline constexpr long kLastDefaultCOS = 6;
inline constexpr long kLastDefaultTemplate = 12;

class CQXBeOcValCOS : public CQXBeOcValDb {
  public:
    using CQXBeOcValDb::CQXBeOcValDb;
    long OnBeforeModify() override;
    long OnBeforeAdd() override;
    long OnBeforeDelete() override;
    bool TranslateSQLError(long& code, const std::string& text1, const std::string& text2,
                           const std::string& text3, std::string& attr, std::string& out1,
                           std::string& out2) override;

    // The class's rules; 0, 60690 (a rule that ends the check) or 60691.
    long CheckCOSRules(bool add);
    // The longest message a storage limit allows, in minutes.
    static long MaxInMsgLenFor(long storage_limit);
    // Reads the stored storage limit and longest message once. Returns 0 or the failure's code.
    long GetCOSValues();

    long class_id_ = -9999;
    long customer_id_ = -9999;
    bool storage_in_request_ = false;
    bool stored_loaded_ = false;
    long stored_max_in_msg_len_ = -1;
    long stored_storage_limit_ = -1;
};

class CQXBeOcValUserTemplate : public CQXBeOcValDb {
  public:
    using CQXBeOcValDb::CQXBeOcValDb;
    long OnBeforeModify() override;
    long OnBeforeAdd() override;
    long OnBeforeDelete() override;
    bool TranslateSQLError(long& code, const std::string& text1, const std::string& text2,
                           const std::string& text3, std::string& attr, std::string& out1,
                           std::string& out2) override;

    // Wireless e-mail message-waiting indication needs a class that allows it.
    long CheckWirelessMWI(bool add);
    // OUT: the class id of the stored template row. 0, 60691 or a mapped SQL error.
    long GetStoredCOSId(long& cos_id);
};

// Registers the two validators with the validator factory. Returns the rows served.
int RegisterValMboxSettings();
