// CQXldpErrorStr: the error record of one back-end operation. Every fault of
// the operation, its handler and validators is appended as an entry
//   code "," level "," attribute "," text1 "," text2 "#"
// where the three texts escape each "\", "," and "#" with a backslash. The
// record's text is the LDAP result's diagnostic message, which clients read
// back field by field: the entry format is an interface. Levels: 0 a user
// error (U), 1 an application error (A).
//
// Thread-safety: one record per operation, used by its thread only.
// Ownership: the trace log given at construction is borrowed and must outlive the record.
#pragma once

#include <cstdarg>
#include <string>
#include <string_view>

#include "platform/trace/qxldptrace.h"

struct tSchemaMapAttr;

// Named limits of formatted application errors.
inline constexpr std::size_t kErrorFileLineChars = 259;
inline constexpr std::size_t kErrorFormattedChars = 1023;

class CQXldpErrorStr {
  public:
    explicit CQXldpErrorStr(CQXldpLog* log = nullptr) : log_(log) {}
    virtual ~CQXldpErrorStr() = default;

    // Level 1; attribute "file.line" (at most 259 characters), text 1 the
    // formatted text cut to 1023 UTF-16 units, text 2 empty. The format is
    // UTF-8; wide arguments go in as UTF-8 with %s.
    virtual void SetAppErrorFmtW(long code, const char* file, int line, const char* format, va_list args)
        QX_PRINTF(5, 0);
    // The same with text 1 cut to 1023 bytes.
    virtual void SetAppErrorFmt(long code, const char* file, int line, const char* format, va_list args)
        QX_PRINTF(5, 0);
    static void AppError(CQXldpErrorStr* record, long code, const char* file, int line, const char* format,
                         ...) QX_PRINTF(5, 6);
    static void AppErrorW(CQXldpErrorStr* record, long code, const char* file, int line, const char* format,
                          ...) QX_PRINTF(5, 6);

    // Appends one entry and counts it for its level. None texts are empty.
    void SetError(long code, int level, const char* attribute, const char* text1, const char* text2);
    void SetErrorW(long code, int level, const char* attribute, std::u16string_view text1,
                   std::u16string_view text2);
    void SetErrorS(long code, int level, const std::string& attribute, const std::string& text1,
                   const std::string& text2);
    void SetErrorSW(long code, int level, const std::string& attribute, std::u16string_view text1,
                    std::u16string_view text2);
    // The attribute is the schema record's name.
    void SetErrorByEntry(long code, int level, const tSchemaMapAttr* attr, const char* text1,
                         const char* text2);
    void SetErrorByEntryW(long code, int level, const tSchemaMapAttr* attr, std::u16string_view text1,
                          std::u16string_view text2);
    void SetUserError(long code, const char* attribute, const char* text1, const char* text2) {
        SetError(code, 0, attribute, text1, text2);
    }
    void SetUserErrorCode(long code) { SetError(code, 0, "", "", ""); }
    void SetAppErrorCode(long code) { SetError(code, 1, "", "", ""); }
    void SetServerError(long code, const char* attribute, const char* text1, const char* text2) {
        SetError(code, 1, attribute, text1, text2);
    }
    void SetApiErrorW(long code, const char* attribute, std::u16string_view text1,
                      std::u16string_view text2) {
        SetErrorW(code, 0, attribute, text1, text2);
    }
    void SetApiErrorS(long code, const std::string& attribute, const std::string& text1,
                      const std::string& text2) {
        SetErrorS(code, 0, attribute, text1, text2);
    }

    // Reads the entry at the read position. Returns 0 and the fields (position
    // moved past it), 1 at the end of the text, 2 for a malformed entry
    // (position unchanged).
    int ReadRecord(long* code, int* level, std::string* attribute, std::string* text1, std::string* text2);
    // Traces every entry from the read position on through "log", or the
    // record's own log when none; with neither nothing is written.
    void Dump(CQXldpLog* log = nullptr);
    // Appends the readable rendering of one entry to "out".
    static void FormatMessage(std::string& out, long code, int level, const std::string& attribute,
                              const std::string& text1, const std::string& text2);
    // The facility and sub-facility of "code".
    static void Facility(long code, const char** facility, const char** sub_facility);

    // The entries so far: the diagnostic message of the operation's result.
    const std::string& Text() const { return text_; }
    int UserErrorCount() const { return counts_[0]; }
    int AppErrorCount() const { return counts_[1]; }
    void Rewind() { read_pos_ = 0; }
    // Takes a received diagnostic message as the record's text, to read it back
    // (the counters stay as they are).
    void AssignText(std::string text) {
        text_ = std::move(text);
        read_pos_ = 0;
    }

  private:
    std::string text_;
    std::size_t read_pos_ = 0;
    int counts_[2] = {0, 0};
    CQXldpLog* log_;
};
