// Validators of the small configuration classes and of the distribution lists.
//   CQXBeOcValRPL (76)             restriction/permission lists: required names, the
//                                  lists' key and code errors, the database's refusals
//                                  to delete a list that is in use (99001..99011)
//   CQXBeOcValFaultServer (32, 33) the allowed severities
//   CQXBeOcValSecurityProf (77)    the CAEM list and at most 100 hacker-monitor values
//   CQXBeOcValATSPSwitch (12), CQXBeOcValMTSPSwitch (62)  switch type and subtype
//   CQXBeOcValTTSLanguage (103)    the enable flag is never cleared
//   CQXBeOcValAppServiceProfile (5) at most 2500 access numbers
//   CQXBeOcValHoliday (47)         at most 60 holidays
//   CQXBeOcValVF (126, 127)        at most 2500 voice forms, 50 fields a form
//   CQXBeOcValSDL (78)             shared lists: number, members, unique name
//   CQXBeOcValPersonalDL (74)      personal lists in the member and list forms
// The counted limits read the tables on the operation's own statement before
// the add is made, so they see the operation's own rows.
//
// Thread-safety: one validator per operation on one thread. Ownership: as CQXBeOcValDb.
#pragma once

#include <string>

#include "directory/validation/val_base.h"

// Fixed limits. Each is the system's own and can not be switched off.
inline constexpr unsigned long kMaxHolidays = 60;
inline constexpr unsigned long kMaxVoiceForms = 2500;
inline constexpr unsigned long kMaxVoiceFormFields = 50;  // per voice form
inline constexpr unsigned long kMaxAccessNumbers = 2500;
inline constexpr int kMaxHackerMonitorValues = 100;  // per security profile
inline constexpr int kMaxPersonalListMembers = 200;

#define QX_VAL_TRANSLATE_SQL                                                               \
    bool TranslateSQLError(long& code, const std::string& text1, const std::string& text2, \
                           const std::string& text3, std::string& attr, std::string& out1, \
                           std::string& out2) override;
#define QX_VAL_TRANSLATE_DB                                                                \
    bool TranslateDBError(long& code, long db_error, std::string& attr, std::string& out1, \
                          std::string& out2) override;

class CQXBeOcValRPL : public CQXBeOcValDb {
  public:
    using CQXBeOcValDb::CQXBeOcValDb;
    long OnBeforeModify() override;
    long OnBeforeAdd() override;
    QX_VAL_TRANSLATE_SQL
    QX_VAL_TRANSLATE_DB
};

class CQXBeOcValFaultServer : public CQXBeOcValDb {
  public:
    using CQXBeOcValDb::CQXBeOcValDb;
    long OnBeforeModify() override { return CheckSeverity(); }
    long OnBeforeAdd() override { return CheckSeverity(); }
    long CheckSeverity();
};

class CQXBeOcValSecurityProf : public CQXBeOcValDb {
  public:
    using CQXBeOcValDb::CQXBeOcValDb;
    long OnBeforeModify() override;
    long OnBeforeAdd() override;
    QX_VAL_TRANSLATE_SQL
    QX_VAL_TRANSLATE_DB
    long CheckCaemList(bool add);
    long CheckHackerMonitors();
};

// The two switch classes differ only in the stored id attribute and table.
class CQXBeOcValSwitch : public CQXBeOcValDb {
  public:
    CQXBeOcValSwitch(bool atsp, const tSchemaMapClass* cls, CQXldapSchemaMap* map, CQXSQL* connection,
                     CQXldpErrorStr* err, CQXSQLStmt* stmt, CQXBeAttributeMap* entry,
                     CQXBeAttributeMap* request, CQXBeAttributeMap* cached, bool internal)
        : CQXBeOcValDb(cls, map, connection, err, stmt, entry, request, cached, internal), atsp_(atsp) {}
    // An empty "switchtype" is refused with 60697 (entry 60605), so that the
    // result agrees with the entry: the add would otherwise store a switch without a type.
    long OnBeforeAdd() override;
    long OnBeforeModify() override;

  private:
    bool atsp_;
};

class CQXBeOcValATSPSwitch : public CQXBeOcValSwitch {
  public:
    template <class... A>
    explicit CQXBeOcValATSPSwitch(A... a) : CQXBeOcValSwitch(true, a...) {}
};

class CQXBeOcValMTSPSwitch : public CQXBeOcValSwitch {
  public:
    template <class... A>
    explicit CQXBeOcValMTSPSwitch(A... a) : CQXBeOcValSwitch(false, a...) {}
};

class CQXBeOcValTTSLanguage : public CQXBeOcValDb {
  public:
    using CQXBeOcValDb::CQXBeOcValDb;
    long OnBeforeModify() override;
    QX_VAL_TRANSLATE_DB
};

class CQXBeOcValAppServiceProfile : public CQXBeOcValDb {
  public:
    using CQXBeOcValDb::CQXBeOcValDb;
    long OnBeforeAdd() override;
    QX_VAL_TRANSLATE_SQL
    QX_VAL_TRANSLATE_DB
};

class CQXBeOcValHoliday : public CQXBeOcValDb {
  public:
    using CQXBeOcValDb::CQXBeOcValDb;
    long OnBeforeAdd() override;
    QX_VAL_TRANSLATE_SQL
};

class CQXBeOcValVF : public CQXBeOcValDb {
  public:
    using CQXBeOcValDb::CQXBeOcValDb;
    // A field add without "vfprofid" has no form to count: 60605 and 60697.
    long OnBeforeAdd() override;
    QX_VAL_TRANSLATE_SQL
    QX_VAL_TRANSLATE_DB
};

class CQXBeOcValSDL : public CQXBeOcValDb {
  public:
    using CQXBeOcValDb::CQXBeOcValDb;
    long OnBeforeModify() override;
    long OnBeforeAdd() override;
    QX_VAL_TRANSLATE_SQL
    QX_VAL_TRANSLATE_DB

    // The number "address_attr" of the list "id_attr" against prefixes and other numbers. 0 or a code.
    long CheckAddress(const char* address_attr, const CQXBeAttribute* id_attr);
    // 60717 when a member is the list itself.
    long CheckMembers();
    // 60601 when another list has the name; none: 0.
    long CheckEntryName(const CQXBeAttribute* name);
};

class CQXBeOcValPersonalDL : public CQXBeOcValDb {
  public:
    using CQXBeOcValDb::CQXBeOcValDb;
    long OnBeforeModify() override { return CheckPDLRules(false); }
    long OnBeforeAdd() override { return CheckPDLRules(true); }
    QX_VAL_TRANSLATE_SQL
    long CheckPDLRules(bool add);
};

#undef QX_VAL_TRANSLATE_SQL
#undef QX_VAL_TRANSLATE_DB

// Registers the validators of this folder with the validator factory. Returns the rows served.
int RegisterValClasses();
