// The four read-only address-book views (object-class indexes 88 to 92 and
// 102): the bound user's personal lists, the shared lists, the users, and the
// broadcast lists of the locations the requestor can dial. Each answers a
// search with entries it builds itself from SQL rows, one entry at a time;
// add, modify and delete are the framework's own.
//
// Thread-safety: one handler per search on one thread. Ownership: as every handler.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "directory/objectclass/oc_tree.h"

class CQXBeOcHelperAttrList;

// The search frame the views share.
class CQXBeOcAbView : public virtual CQXBeOcDB {
  protected:
    // Keeps the context and the error record, binds "list" to the handler with
    // "tables" registered for sorting, checks the access (50 with 60654) and the
    // controls (12 for a critical virtual-list-view request) and sets the limits.
    // Returns 0 or the LDAP result.
    int StartSearch(clLdapRequest* request, CQXbeCtxt* ctx, int size_limit, int time_limit,
                    CQXldpCtrlVlvReq* vlv, CQXldpCtrlSortReq* sort, CQXldpControlList* response_controls,
                    CQXldpErrorStr* err, CQXBeOcHelperAttrList& list,
                    std::initializer_list<const char16_t*> tables);
    // The filter's condition, with the helper's join condition when "join",
    // and the Like '%*%' fix. Returns 0 or the LDAP result.
    int FilterWhere(clBeiFilter* filter, CQXBeOcHelperAttrList& list, bool join, std::u16string& where,
                    CQXldpErrorStr* err);
    // OUT: "@" and the local fully qualified domain name. False when unreadable.
    static bool LocalDomain(std::u16string& domain);
    // The sort control into the helper's order, else "default_order". Returns 0 or the LDAP result.
    int OrderText(CQXBeOcHelperAttrList& list, CQXldpCtrlSortReq* sort, const char16_t* default_order,
                  std::u16string& order);
    // Sends "entry" (made on the request's allocation context by the caller) and
    // counts it. Returns 0; the caller's limit check follows.
    int SendAndCount(clLdapRequest* request, clBeiEntry& entry, int* sent);
    // "fixed", then " and (" WHERE ")" when there is one (WHERE alone without "fixed").
    static std::u16string Condition(const std::u16string& fixed, const std::u16string& where);
    // The request's back-end base (empty when none).
    static std::string Base(clLdapRequest* request);
};

class CQXBeOcAbPDLEntry : public CQXBeOcAbView {
  public:
    int Search(clLdapRequest* request, CQXbeCtxt* ctx, int size_limit, int time_limit, char** attrs,
               clBeiFilter* filter, CQXldpControlList* request_controls, CQXldpCtrlVlvReq* vlv,
               CQXldpCtrlSortReq* sort, CQXldpControlList* response_controls, CQXldpErrorStr* err,
               int* sent) override;
};

class CQXBeOcAbSDLEntry : public CQXBeOcAbView {
  public:
    int Search(clLdapRequest* request, CQXbeCtxt* ctx, int size_limit, int time_limit, char** attrs,
               clBeiFilter* filter, CQXldpControlList* request_controls, CQXldpCtrlVlvReq* vlv,
               CQXldpCtrlSortReq* sort, CQXldpControlList* response_controls, CQXldpErrorStr* err,
               int* sent) override;
};

class CQXBeOcAbUserSDLEntry : public CQXBeOcAbView {
  public:
    CQXBeOcAbUserSDLEntry() = default;
    // The DN texts and flags of the three classes it serves (91, 92, 102).
    long Init(const tSchemaMapClass* cls, CQXldapSchemaMap* map, CQXSQL* connection) override;
    int Search(clLdapRequest* request, CQXbeCtxt* ctx, int size_limit, int time_limit, char** attrs,
               clBeiFilter* filter, CQXldpControlList* request_controls, CQXldpCtrlVlvReq* vlv,
               CQXldpCtrlSortReq* sort, CQXldpControlList* response_controls, CQXldpErrorStr* err,
               int* sent) override;
    // "column" goes to the next place of "columns"; "last" and "index" become
    // that place and "flag" true.
    static void AddOptionalColumn(const char16_t* column, CQXSQLStmt::CAttrList& columns, int* last,
                                  bool* flag, int* index);

    std::string dnSuffix;
    std::string rdnPrefix;
    std::string keyAttribute;
    bool includeSharedLists = false;
    bool localOnly = false;
};

class CQXBeOcAbBDLEntry : public CQXBeOcAbView {
  public:
    int Search(clLdapRequest* request, CQXbeCtxt* ctx, int size_limit, int time_limit, char** attrs,
               clBeiFilter* filter, CQXldpControlList* request_controls, CQXldpCtrlVlvReq* vlv,
               CQXldpCtrlSortReq* sort, CQXldpControlList* response_controls, CQXldpErrorStr* err,
               int* sent) override;
    // Sends the local list ("local") or the all-locations list with "mail"
    // after the network prefix and "bdlid"; counts it. No limit check.
    static void SendSpecialEntry(clLdapRequest* request, bool local, const std::u16string& mail,
                                 const char* bdlid, int* sent, std::int32_t user_type);
};

// Registers the four views with the factory. Returns the rows served.
int RegisterOcAddressBookViews();
