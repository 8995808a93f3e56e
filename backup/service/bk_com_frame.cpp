/*
 * Turns exceptions thrown inside a COM method into an HRESULT plus an error object on the calling
 * thread. BKThrowComError fills a heap-allocated CQXRPXException and throws the pointer;
 * BKComFrame catches it and passes it to FrameCaught, which copies the code and text out, deletes
 * the exception and calls BKSetComError. Other exceptions go to FrameUnexpected, which builds its
 * own text and ends in the same BKSetComError. The exception owns its two strings, so setters free
 * the old one and getters hand out copies.
 */
#include "backup/service/bk_com_frame.h"

#include <cstdio>
#include <string>

#include "platform/com/com.h"
#include "platform/text/text.h"

namespace {
// Copies by stored length, so a zero unit inside the string survives; null stays null.
BSTR Copy(BSTR s) {
    return s ? SysAllocStringLen(s, SysStringLen(s)) : nullptr;
}
}  // namespace

CQXRPXException::~CQXRPXException() {
    SysFreeString(source_file_);
    SysFreeString(text_);
}

int CQXRPXException::GetLine(std::int32_t* line) {
    *line = line_;
    return 0;
}
int CQXRPXException::SetLine(std::int32_t line) {
    line_ = line;
    return 0;
}
int CQXRPXException::GetSourceFile(BSTR* file) {
    *file = Copy(source_file_);
    return 0;
}
// For "src\a.cpp" the cut is 3 and "a.cpp" is kept; for "\a.cpp" it is 0 and the name stays whole.
// The old string is freed first, so the argument must not be this object's own source_file_.
int CQXRPXException::SetSourceFile(const char16_t* file) {
    SysFreeString(source_file_);
    source_file_ = nullptr;
    if (!file) return 0;
    std::u16string_view f(file);
    const std::size_t cut = f.rfind(u'\\');
    if (cut != std::u16string_view::npos && cut != 0) f = f.substr(cut + 1);
    source_file_ = SysAllocStringLen(f.data(), static_cast<std::uint32_t>(f.size()));
    return 0;
}
int CQXRPXException::GetCode(std::uint32_t* code) {
    *code = code_;
    return 0;
}
int CQXRPXException::SetCode(std::uint32_t code) {
    code_ = code;
    return 0;
}
int CQXRPXException::GetText(BSTR* text) {
    *text = Copy(text_);
    return 0;
}
int CQXRPXException::SetText(const char16_t* text) {
    SysFreeString(text_);
    text_ = SysAllocString(text);
    return 0;
}
int CQXRPXException::GetSpare(std::uint32_t* spare) {
    *spare = spare_;
    return 0;
}
int CQXRPXException::SetSpare(std::uint32_t spare) {
    spare_ = spare;
    return 0;
}
// The object must come from new, and nothing may touch it after this call.
int CQXRPXException::Delete() {
    delete this;
    return 0;
}
int CQXRPXException::CopyFrom(CQXRPXException* other) {
    std::int32_t line = 0;
    std::uint32_t v = 0;
    BSTR s = nullptr;
    other->GetLine(&line);
    SetLine(line);
    // s is a copy owned here, so it is freed once the setter has made its own.
    other->GetSourceFile(&s);
    SetSourceFile(s);
    SysFreeString(s);
    other->GetSpare(&v);
    SetSpare(v);
    other->GetCode(&v);
    SetCode(v);
    other->GetText(&s);
    SetText(s);
    SysFreeString(s);
    return 0;
}
int CQXRPXException::SetPath(const char16_t*) {
    return 0;
}

void BKThrowComError(std::uint32_t code, const BKString& text, int line, const char* file) {
    auto* e = new CQXRPXException(0);
    e->SetLine(line);
    e->SetSourceFile(qx::text::FromUtf8(file ? file : "").c_str());
    e->SetCode(code);
    e->SetText(text.c_str());
    throw e;
}

void BKSetComError(std::uint32_t code, const BKString& text) {
    // A description is always of this failure: whatever an earlier call left
    // unread on the thread is dropped, never handed out again.
    SetErrorInfo(0, nullptr);
    // A 32-bit %u needs at most ten digits and the ending zero, so 16 is enough.
    char number[16];
    std::snprintf(number, sizeof number, "%u", code);
    std::u16string description = qx::text::FromUtf8(number) + u"#";
    description += text.IsEmpty() ? std::u16string(u"Error") : std::u16string(text.View());
    ICreateErrorInfo* create = nullptr;
    if (FAILED(CreateErrorInfo(&create)) || !create) return;
    create->SetDescription(description.c_str());
    IErrorInfo* info = nullptr;
    // SetErrorInfo takes its own reference, so both references held here, info and create, are
    // released.
    if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info))) && info) {
        SetErrorInfo(0, info);
        info->Release();
    }
    create->Release();
}

namespace qx::backup::service {

HRESULT FrameCaught(CQXRPXException* e, std::uint32_t* code, BKString* text) {
    std::uint32_t c = 0;
    BSTR t = nullptr;
    e->GetCode(&c);
    e->GetText(&t);
    // The code and the text copy are fetched first, since e is gone after this line.
    e->Delete();
    const BKString message(t);
    SysFreeString(t);
    BKSetComError(c, message);
    if (code) *code = c;
    if (text) *text = message.IsEmpty() ? BKString(u"Error") : message;
    return E_FAIL;
}

HRESULT FrameUnexpected(const char* file, int line, std::uint32_t* code, BKString* text) {
    BKString message;
    message.Format("Unexpected exception in %s %d", file ? file : "", line);
    BKSetComError(41814, message);
    if (code) *code = 41814;
    if (text) *text = message;
    return E_FAIL;
}

}  // namespace qx::backup::service
