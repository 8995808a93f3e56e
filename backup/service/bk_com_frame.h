// The error convention of the backup service's COM methods. A method's body
// fails by throwing a CQXRPXException (new'd, thrown as a pointer) with a
// code and a text; the frame catches it, deletes it, and describes the failure
// with a new error object on the calling thread: the code in decimal, "#" and
// the text ("Error" when the text is empty). Any other exception becomes
// 41814 and "Unexpected exception in <source file> <line>". The frame always
// describes the failure at hand: an error object that an earlier call left
// unread on the thread is dropped, and an inner step that described its own
// failure (the device check) hands its code and text on explicitly.
//
// Thread-safety: error objects belong to the calling thread.
#pragma once

#include <cstdint>

#include "backup/kit/bk_string.h"
#include "platform/com/com_types.h"

class CQXRPXException {
  public:
    explicit CQXRPXException(std::uint32_t code) : code_(code) {}
    virtual ~CQXRPXException();
    CQXRPXException(const CQXRPXException&) = delete;
    CQXRPXException& operator=(const CQXRPXException&) = delete;

    virtual int GetLine(std::int32_t* line);
    virtual int SetLine(std::int32_t line);
    virtual int GetSourceFile(BSTR* file);  // a new copy
    // Keeps the part after the last backslash (the whole name when it has none
    // or its only one is its first character).
    virtual int SetSourceFile(const char16_t* file);
    virtual int GetCode(std::uint32_t* code);
    virtual int SetCode(std::uint32_t code);
    virtual int GetText(BSTR* text);  // a new copy
    virtual int SetText(const char16_t* text);
    virtual int GetSpare(std::uint32_t* spare);
    virtual int SetSpare(std::uint32_t spare);
    virtual int Delete();
    virtual int CopyFrom(CQXRPXException* other);
    virtual int SetPath(const char16_t* path);  // changes nothing

  private:
    std::int32_t line_ = -1;
    BSTR source_file_ = nullptr;
    std::uint32_t code_;
    BSTR text_ = nullptr;
    std::uint32_t spare_ = 0;
};

// Throws a new CQXRPXException with "code" and "text" at "line" of "file".
[[noreturn]] void BKThrowComError(std::uint32_t code, const BKString& text, int line, const char* file);
#define BK_COM_FAIL(code, text) BKThrowComError((code), (text), __LINE__, __FILE__)

// Makes "code#text" ("Error" for an empty text) the thread's error object.
void BKSetComError(std::uint32_t code, const BKString& text);

// Runs "body" inside the frame: S_OK when it returns, E_FAIL when it throws.
// *code and *text (when given) receive the failure's code and text.
template <typename Body>
HRESULT BKComFrame(const char* file, int line, Body&& body, std::uint32_t* code = nullptr,
                   BKString* text = nullptr);

// ---- implementation
namespace qx::backup::service {
HRESULT FrameCaught(CQXRPXException* e, std::uint32_t* code, BKString* text);
HRESULT FrameUnexpected(const char* file, int line, std::uint32_t* code, BKString* text);
}  // namespace qx::backup::service

template <typename Body>
HRESULT BKComFrame(const char* file, int line, Body&& body, std::uint32_t* code, BKString* text) {
    try {
        body();
        return S_OK;
    } catch (CQXRPXException* e) {
        return qx::backup::service::FrameCaught(e, code, text);
    } catch (...) {
        return qx::backup::service::FrameUnexpected(file, line, code, text);
    }
}
