// The address module (libqxlocator.so) bound at run time for the address-list
// calls the first mailbox message needs: loaded by name as the platform loads
// libraries (platform/win/library.h: $QX_LIB_DIR, else beside the loading
// library), each function looked up when it is first needed, released when the
// object ends.
//
// Thread-safety: one object per use on one thread. Ownership: the object holds
// the module; a list it made is the caller's to destroy through it.
#pragma once

#include <cstdint>

struct QXadd_tAddressList;

using QXadd_CreateAddressListFn = std::uint32_t (*)(QXadd_tAddressList** list);
using QXadd_AddAddressToListFn = std::uint32_t (*)(const char16_t* address, std::uint32_t flags,
                                                   QXadd_tAddressList* list, std::uint16_t* position);
using QXadd_DestroyAddressListFn = std::uint32_t (*)(QXadd_tAddressList** list);

class CQXAddressModule {
  public:
    CQXAddressModule();
    ~CQXAddressModule();
    CQXAddressModule(const CQXAddressModule&) = delete;
    CQXAddressModule& operator=(const CQXAddressModule&) = delete;

    bool Loaded() const { return module_ != nullptr; }
    // Each: the function, or null when the module or the function is missing
    // (a missing function releases the module: nothing more is looked up).
    QXadd_CreateAddressListFn CreateAddressList();
    QXadd_AddAddressToListFn AddAddressToList();
    QXadd_DestroyAddressListFn DestroyAddressList();
    // Releases the module now (also done by the destructor).
    void Release();

  private:
    void* Lookup(const char* name);
    void* module_ = nullptr;
};
