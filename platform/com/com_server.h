// Pieces an in-process server builds its classes from: the library's lock
// count (objects alive and LockServer calls, which DllCanUnloadNow reads), a
// class factory for one class, and the empty connection-point container.
//
// Thread-safety: the counts are atomic; objects count their own references atomically.
#pragma once

#include <atomic>

#include "platform/com/com_types.h"

namespace qx::com {

// The server library's count of live objects and server locks.
class ModuleLock {
  public:
    void Lock() { count_.fetch_add(1); }
    void Unlock() { count_.fetch_sub(1); }
    long Count() const { return count_.load(); }
    // S_OK when nothing holds the library, else S_FALSE.
    HRESULT CanUnloadNow() const { return Count() == 0 ? S_OK : S_FALSE; }

  private:
    std::atomic<long> count_{0};
};

// A class factory of one class. "create" makes an object (outer may be null)
// and queries it for "iid"; the factory itself is static and never deleted.
class ClassFactory final : public IClassFactory {
  public:
    using CreateFn = HRESULT (*)(IUnknown* outer, REFIID iid, void** out);
    ClassFactory(ModuleLock* lock, CreateFn create) : lock_(lock), create_(create) {}
    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) override;
    HRESULT LockServer(int lock) override;

  private:
    ModuleLock* lock_;
    CreateFn create_;
};

// FindConnectionPoint of a container without connection points:
// CONNECT_E_NOCONNECTION for every IID, *out null.
HRESULT NoConnectionPoint(REFIID iid, IConnectionPoint** out);
// EnumConnectionPoints of such a container: a new enumerator listing none.
HRESULT EnumNoConnectionPoints(IEnumConnectionPoints** out);

}  // namespace qx::com
