// CQXBeOcAudioConf: the audio-conference classes (object-class indexes 16 to
// 21, storage kind 8), kept in the conference tables of platform/csu instead
// of SQL rows. Each operation makes one CSU and one Table of its class's table
// type, works on it and drops both before it returns; attribute names, rights,
// key attributes and columns come from the schema map, a column naming a field
// of the conference table.
//
// A search filter becomes criteria fields: equality, the time orderings on the
// start and stop times (joined by "BetweenTimeOperation" under and/or), a not
// around the conference id (the excluded id); a presence filter sets none.
// Filters the criteria cannot say (substrings, approximate, a not around
// anything else, an or of other terms, one criterion twice) answer 87 before
// the library is asked. A modify never moves a key: naming a key attribute is
// refused with 60650 and 67, and the criteria stay those of the RDN.
//
// Thread-safety: one handler per operation on one thread. Ownership: as every
// handler; the CSU and Table live on the operation's stack.
#pragma once

#include <string>

#include "directory/objectclass/oc_tree.h"
#include "directory/protocol/records/filter.h"
#include "platform/csu/csu.h"

// Error codes of the conference classes.
inline constexpr long kConfNotFound = 60600;  // QXldap_BE_eNotFound
inline constexpr long kConfIllegalRdnModify = 60650;
inline constexpr long kConfAddAccDenied = 60651;      // QXldap_BE_eAddEntryAccDenied
inline constexpr long kConfModAccDenied = 60652;      // QXldap_BE_eModEntryAccDenied
inline constexpr long kConfDelAccDenied = 60653;      // QXldap_BE_eDelEntryAccDenied
inline constexpr long kConfSearchAccDenied = 60654;   // QXldap_BE_eSearchEntryAccDenied
inline constexpr long kConfModAttrAccDenied = 60655;  // QXldap_BE_eModAttrAccDenied

// The extra attribute of the conferences of table type 0.
inline constexpr char kConfCountAttr[] = "ConfCount";
// The reading buffer of a field value, in UTF-16 units with the terminator.
inline constexpr std::size_t kConfValueChars = 100;
// The parent choice FilterToCriteria starts from (none of and, or, not).
inline constexpr ber_tag_t kConfTopChoice = 0xA8;

class CQXBeOcAudioConf : public virtual CQXBeOcDB {
  public:
    // No SQL statement: the conference tables are the library's.
    long OperationInit(int) override { return 0; }

    // Sends every record the filter selects. Returns 0, 50, 12, 32, 16, 87, 3, 4, or 1 on a library failure.
    int Search(clLdapRequest* request, CQXbeCtxt* ctx, int size_limit, int time_limit, char** attrs,
               clBeiFilter* filter, CQXldpControlList* request_controls, CQXldpCtrlVlvReq* vlv,
               CQXldpCtrlSortReq* sort, CQXldpControlList* response_controls, CQXldpErrorStr* err,
               int* sent) override;
    // Stores the first value of each attribute of the request's entry.
    // OUT: *dn the new entry's DN, its keys as the library assigned them.
    // Returns 0, 50, 17, 32 or 1.
    int Add(clLdapRequest* request, CQXbeCtxt* ctx, std::string* dn, CQXldpErrorStr* err,
            int internal) override;
    // Changes the record the RDN names. Returns 0, 50, 17, 67, 32 or 1.
    int Modify(clLdapRequest* request, CQXbeCtxt* ctx, RdnPairList* rdn, clBeiEntry* add, clBeiEntry* del,
               clBeiEntry* replace, CQXldpErrorStr* err, int internal) override;
    // Removes the record the RDN names. Returns 0, 50, 17, 32 or 1.
    int Delete(clLdapRequest* request, CQXbeCtxt* ctx, RdnPairList* rdn, CQXldpErrorStr* err,
               int internal) override;

    // The table type of object-class index "index", or -1 outside 16..21.
    static int GetTableType(int index);
    // Sets the criteria fields of "table" from "filter" (none: no criteria).
    // "start"/"stop" record a time ordering seen below the nearest and/or.
    // Returns 0, 16 (an attribute the class lacks) or 87, with an entry in "err".
    long FilterToCriteria(clBeiFilter* filter, ber_tag_t parent, Table& table, bool& start, bool& stop,
                          CQXldpErrorStr* err);
    // OUT: "column" of attribute "name" ("AccessNumber" for both access
    // numbers). Returns 0, or 16 with 60600 naming it.
    long GetCriteriaColumn(const char* name, std::u16string& column, CQXldpErrorStr* err) const;
    // Always 1; statuses 38301..38365 of the library also go into "err" at
    // their level (1 application, 0 user), or not at all.
    static int MapCsuStatus(long status, CQXldpErrorStr* err);

  private:
    // OUT: the entry DN from the key fields of "table". Returns 0 or 38303.
    long BuildDn(Table& table, const char* base, std::string& dn) const;
    // The RDN's values into the criteria fields. Returns 0 or 17.
    int RdnToCriteria(const RdnPairList* rdn, Table& table, CQXldpErrorStr* err);
    // Makes the table of the class. Returns 0 or the LDAP result (32, 1).
    int MakeTable(CSU& csu, std::unique_ptr<Table>& table, CQXldpErrorStr* err) const;
};

// Registers the class with the factory for storage kind 8. Returns the rows served.
int RegisterOcConferenceClasses();
