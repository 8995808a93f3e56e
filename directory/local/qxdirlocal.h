// CQXDirLocal: the in-process directory. A process on the server binds,
// searches, adds, modifies and deletes directory entries without a socket: the
// SQL back end of qxdirsrv runs on the caller's thread over the same database.
//
//   CQXDirLocal dir;
//   dir.Bind("MLId=1000+1,o=quorvane", 128, password, nullptr, nullptr);
//   CQXDirLocal::CSearchResult* res = nullptr;
//   dir.Search("o=quorvane", 2, 0, "(objectclass=HOLIDAY)", nullptr, 0, nullptr, nullptr, 0, 0, &res);
//   for (auto* e = res->GetFirstEntry(); e; e = res->GetNextEntry()) ...;
//   delete res;
//
// Every operation returns an LDAP result code (0 success), 1 when the back end
// is not available or an exception was caught, -1 for a search filter that
// does not parse. Get_Error_Detail gives the code and texts of the last result.
//
// Thread-safety: objects may be made, used and destroyed on many threads at
// once; one object is used by one thread at a time (its connection and last
// result are its own). The one back end of the process serves all objects.
// Ownership: a search result belongs to the caller (delete it); response
// control lists stored through the caller's pointer belong to the caller.
#pragma once

#define QXDIRLOCAL_API __attribute__((visibility("default")))

struct berval;
class CQXldpControlList;
class clLocalConnection;

class QXDIRLOCAL_API CQXDirLocal {
  public:
    // The modification record, laid out as the LDAP C API's: "mod_op" 0 add,
    // 1 delete, 2 replace; with kModBValues the values are berval pointers.
    struct LDAPMod {
        int mod_op;
        char* mod_type;
        union {
            char** modv_strvals;
            berval** modv_bvals;
        } mod_vals;
    };
    static constexpr int kModBValues = 0x80;

    class CSearchAttr;
    class CSearchEntry;

    // The entries of one search. The views these calls return belong to the
    // result: one stays valid until the next call that moves the same view,
    // all of them until the result is deleted.
    class QXDIRLOCAL_API CSearchResult {
      public:
        virtual ~CSearchResult() = default;
        virtual int GetEntryCount() = 0;
        // None when "index" is negative or not below the count.
        virtual CSearchEntry* GetEntry(int index) = 0;
        virtual CSearchEntry* GetFirstEntry() = 0;
        virtual CSearchEntry* GetNextEntry() = 0;
    };

    class QXDIRLOCAL_API CSearchEntry {
      public:
        virtual char* GetDN() = 0;
        virtual int GetAttrCount() = 0;
        virtual CSearchAttr* GetAttr(int index) = 0;
        virtual CSearchAttr* GetFirstAttr() = 0;
        virtual CSearchAttr* GetNextAttr() = 0;

      protected:
        // Entries belong to their result: a caller never deletes one.
        virtual ~CSearchEntry() = default;
    };

    // Values are the data of their berval, without their length.
    class QXDIRLOCAL_API CSearchAttr {
      public:
        virtual char* GetType() = 0;
        virtual int GetValueCount() = 0;
        virtual char* GetValue(int index) = 0;
        virtual char* GetFirstValue() = 0;
        virtual char* GetNextValue() = 0;

      protected:
        ~CSearchAttr() = default;
    };

    // One reference on the process's back end (the first starts it), and its release.
    static void Initialize();
    static void Shutdown();
    static void SetDebugLevel(int level);

    CQXDirLocal();
    virtual ~CQXDirLocal();
    // One connection never has two owners.
    CQXDirLocal(const CQXDirLocal&) = delete;
    CQXDirLocal& operator=(const CQXDirLocal&) = delete;

    // Options of the LDAP C API: 2 dereferencing, 3 size limit, 4 time limit,
    // 8 referrals, 16 hop limit, 17 protocol version. 0, or 89 for another.
    int Set_Option(int option, void* value);
    int Get_Option(int option, void* value);

    int Bind(const char* dn, int method, const char* credentials, CQXldpControlList* controls,
             CQXldpControlList** responseControls);
    int Unbind(CQXldpControlList* controls, CQXldpControlList** responseControls);
    int Add(const char* dn, LDAPMod** mods, CQXldpControlList* controls, CQXldpControlList** responseControls,
            int flags);
    int Modify(const char* dn, LDAPMod** mods, CQXldpControlList* controls,
               CQXldpControlList** responseControls, int flags);
    int Delete(const char* dn, CQXldpControlList* controls, CQXldpControlList** responseControls, int flags);
    int Search(const char* base, int scope, int deref, const char* filter, char** attrs, int attrsonly,
               CQXldpControlList* controls, CQXldpControlList** responseControls, int timelimit,
               int sizelimit, CSearchResult** result);

    // The code of the last result; *matched and *text (when asked) its texts,
    // valid until the object's next operation.
    int Get_Error_Detail(char** matched, char** text);

  private:
    clLocalConnection* m_pConnection;
};
