// The small COM runtime of this system: BSTRs, the task allocator, the
// thread's error object, class activation through the registry and the
// free-threaded marshaler. Servers are in-process only: a class is found under
// HKEY_CLASSES_ROOT\CLSID\{...}\InprocServer32 and its library loaded through
// the LoadLibrary layer (a Windows path on the drive map, a plain library name,
// or the absolute path of a ".so" that registration wrote); the library must
// export DllGetClassObject. Loaded servers stay loaded for the process's life.
//
// BSTR: a 32-bit byte count, then the UTF-16 units, then a 0 unit; the pointer
// names the first unit. A null BSTR is the empty text.
//
// Thread-safety: every function may be called from any thread. Error objects
// belong to the calling thread. CoInitializeEx and CoUninitialize only count.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/com/com_types.h"

inline constexpr std::uint32_t COINIT_MULTITHREADED = 0;

HRESULT CoInitializeEx(void* reserved, std::uint32_t flags);
void CoUninitialize();

// ---- BSTR
// Returns a new BSTR holding "text" (null gives null), or null when memory runs out.
BSTR SysAllocString(const char16_t* text);
// "length" units from "text" (zero-filled when "text" is null); null on no memory.
BSTR SysAllocStringLen(const char16_t* text, std::uint32_t length);
void SysFreeString(BSTR text);
// Units of "text" (0 for null).
std::uint32_t SysStringLen(BSTR text);
std::uint32_t SysStringByteLen(BSTR text);

// ---- the task allocator: blocks handed from a server to its caller
void* CoTaskMemAlloc(std::size_t bytes);
void* CoTaskMemRealloc(void* block, std::size_t bytes);
void CoTaskMemFree(void* block);

// ---- error objects
// A new error object; *out receives its ICreateErrorInfo (caller's reference).
HRESULT CreateErrorInfo(ICreateErrorInfo** out);
// Makes "info" (null clears) the thread's error object; takes its own reference.
HRESULT SetErrorInfo(std::uint32_t reserved, IErrorInfo* info);
// Hands the thread's error object to *out and clears it: S_OK, or S_FALSE and
// null when there is none.
HRESULT GetErrorInfo(std::uint32_t reserved, IErrorInfo** out);

// ---- activation
// HKEY_CLASSES_ROOT\<progid>\CLSID. CO_E_CLASSSTRING when it is not there.
HRESULT CLSIDFromProgID(const char16_t* progid, CLSID* out);
// REGDB_E_CLASSNOTREG without a registration, CO_E_DLLNOTFOUND when the
// library does not load, CO_E_ERRORINDLL without DllGetClassObject; otherwise
// the server's own answer. Only in-process contexts are served.
HRESULT CoGetClassObject(REFCLSID clsid, std::uint32_t context, void* server_info, REFIID iid, void** out);
// With "outer" the new object is aggregated: only IID_IUnknown may be asked
// for (E_INVALIDARG otherwise), and *out is the object's inner IUnknown.
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, std::uint32_t context, REFIID iid, void** out);

// ---- the free-threaded marshaler
// An inner object aggregated by "outer" (required): it answers IMarshal and
// delegates every other interface to "outer"; its IMarshal methods do nothing
// (E_NOTIMPL), since every caller is in the process.
HRESULT CoCreateFreeThreadedMarshaler(IUnknown* outer, IUnknown** inner);

namespace qx::com {
// Tests: the next "n"-th CoTaskMemAlloc (1 = the next one) returns null; 0 stops.
void FailTaskAllocForTest(int n);
// Tests: blocks allocated and not yet freed by the task allocator.
long OutstandingTaskBlocksForTest();
}  // namespace qx::com
