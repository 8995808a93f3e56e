// Control lists: the request controls of an operation, decoded into objects,
// and the response controls that the back end builds for its result.
//
// Thread-safety: a list belongs to one request on one thread.
// Ownership: a list owns its objects. A list built from a request's raw array
// is read-only and only borrows that array, which must outlive it; a list built
// from nothing owns the raw array it grows (the raw controls themselves belong
// to the objects).
#pragma once

#include <memory>

#include "directory/protocol/controls/ldap_control.h"

class CQXldpCtrlPwdExpiring;
class CQXldpCtrlPwdExpired;
class CQXldpCtrlSortReq;
class CQXldpCtrlSortResp;
class CQXldpCtrlVlvReq;
class CQXldpCtrlVlvResp;
class CQXldpCtrlContext;
class CQXldpCtrlContextResp;
class CQXldpCtrlAppLock;

inline constexpr int kCtrlListGrowth = 10;  // entries added per growth of a writable list

class CQXldpControlList {
  public:
    // With "raw" (NULL-terminated): a read-only list of the decoded members in
    // order. With none: an empty writable list.
    explicit CQXldpControlList(LDAPControl** raw = nullptr);
    ~CQXldpControlList();
    CQXldpControlList(const CQXldpControlList&) = delete;
    CQXldpControlList& operator=(const CQXldpControlList&) = delete;

    // Appends "control" and its raw control; the list then owns the object.
    // Returns 0; 92 on a read-only list; 89 for none; 90 without memory. On error
    // "control" is deleted.
    int Add(std::unique_ptr<CQXldpControl> control);

    int Count() const { return count_; }
    // Returns object "index" (the list keeps it), or none beyond the count.
    CQXldpControl* Get(int index) const;
    // Returns the NULL-terminated raw array: the request's for a read-only list,
    // the grown one otherwise (none while a writable list is empty).
    LDAPControl** GetRaw() const { return raw_; }
    bool IsReadOnly() const { return read_only_; }

    // Returns true with *out set to the first object of type "type_id"; false
    // (leaving *out unchanged) when none matches.
    bool Find(CQXldpControl** out, int type_id) const;
    bool FindPwdExpiring(CQXldpCtrlPwdExpiring** out) const;
    bool FindPwdExpired(CQXldpCtrlPwdExpired** out) const;
    bool FindSortReq(CQXldpCtrlSortReq** out) const;
    bool FindSortResp(CQXldpCtrlSortResp** out) const;
    bool FindVlvReq(CQXldpCtrlVlvReq** out) const;
    bool FindVlvResp(CQXldpCtrlVlvResp** out) const;
    bool FindContext(CQXldpCtrlContext** out) const;
    bool FindContextResp(CQXldpCtrlContextResp** out) const;
    bool FindAppLock(CQXldpCtrlAppLock** out) const;

  private:
    template <typename T>
    bool FindAs(T** out, int type_id) const;

    int capacity_ = 0;
    int count_ = 0;
    CQXldpControl** objects_ = nullptr;
    LDAPControl** raw_ = nullptr;
    bool read_only_ = false;
};
