// The error record: appending, reading back, tracing and rendering entries.
#include "directory/backend/error_str.h"

#include <cstdio>

#include "directory/backend/error_code_map.h"
#include "directory/backend/schemamap/schema_map_format.h"
#include "platform/text/text.h"

namespace {

void AppendEscaped(std::string& out, std::string_view s) {
    for (char c : s) {
        if (c == '\\' || c == ',' || c == '#') out += '\\';
        out += c;
    }
}

// Replaces every "key" in "s" by "value"; each search starts after the text
// just inserted, so a value holding the key is not expanded again.
void ReplaceAll(std::string& s, std::string_view key, const std::string& value) {
    std::size_t pos = 0;
    while ((pos = s.find(key, pos)) != std::string::npos) {
        s.replace(pos, key.size(), value);
        pos += value.size();
    }
}

// The first "max" UTF-16 units of "s".
std::u16string CutUnits(std::u16string s, std::size_t max) {
    if (s.size() > max) {
        s.resize(max);
        // Never leave half a surrogate pair behind.
        if (!s.empty() && s.back() >= 0xD800 && s.back() <= 0xDBFF) s.pop_back();
    }
    return s;
}

}  // namespace

void CQXldpErrorStr::SetError(long code, int level, const char* attribute, const char* text1,
                              const char* text2) {
    text_ += std::to_string(code);
    text_ += ',';
    text_ += level == 1 ? '1' : '0';
    text_ += ',';
    AppendEscaped(text_, attribute ? attribute : "");
    text_ += ',';
    AppendEscaped(text_, text1 ? text1 : "");
    text_ += ',';
    AppendEscaped(text_, text2 ? text2 : "");
    text_ += '#';
    ++counts_[level == 1 ? 1 : 0];
}

void CQXldpErrorStr::SetErrorW(long code, int level, const char* attribute, std::u16string_view text1,
                               std::u16string_view text2) {
    SetError(code, level, attribute, qx::text::ToUtf8(text1).c_str(), qx::text::ToUtf8(text2).c_str());
}

void CQXldpErrorStr::SetErrorS(long code, int level, const std::string& attribute, const std::string& text1,
                               const std::string& text2) {
    SetError(code, level, attribute.c_str(), text1.c_str(), text2.c_str());
}

void CQXldpErrorStr::SetErrorSW(long code, int level, const std::string& attribute, std::u16string_view text1,
                                std::u16string_view text2) {
    SetErrorW(code, level, attribute.c_str(), text1, text2);
}

void CQXldpErrorStr::SetErrorByEntry(long code, int level, const tSchemaMapAttr* attr, const char* text1,
                                     const char* text2) {
    SetError(code, level, attr ? attr->GetName() : "", text1, text2);
}

void CQXldpErrorStr::SetErrorByEntryW(long code, int level, const tSchemaMapAttr* attr,
                                      std::u16string_view text1, std::u16string_view text2) {
    SetErrorW(code, level, attr ? attr->GetName() : "", text1, text2);
}

void CQXldpErrorStr::SetAppErrorFmt(long code, const char* file, int line, const char* format, va_list args) {
    char where[kErrorFileLineChars + 1];
    std::snprintf(where, sizeof where, "%s.%d", file ? file : "", line);
    char text[kErrorFormattedChars + 1] = "";
    if (format) std::vsnprintf(text, sizeof text, format, args);
    SetError(code, 1, where, text, "");
}

void CQXldpErrorStr::SetAppErrorFmtW(long code, const char* file, int line, const char* format,
                                     va_list args) {
    char where[kErrorFileLineChars + 1];
    std::snprintf(where, sizeof where, "%s.%d", file ? file : "", line);
    std::string text;
    if (format) {
        va_list copy;
        va_copy(copy, args);
        int n = std::vsnprintf(nullptr, 0, format, copy);
        va_end(copy);
        if (n > 0) {
            text.resize(static_cast<std::size_t>(n));
            std::vsnprintf(text.data(), text.size() + 1, format, args);
        }
    }
    SetErrorW(code, 1, where, CutUnits(qx::text::FromUtf8(text), kErrorFormattedChars), u"");
}

void CQXldpErrorStr::AppError(CQXldpErrorStr* record, long code, const char* file, int line,
                              const char* format, ...) {
    if (!record) return;
    va_list args;
    va_start(args, format);
    record->SetAppErrorFmt(code, file, line, format, args);
    va_end(args);
}

void CQXldpErrorStr::AppErrorW(CQXldpErrorStr* record, long code, const char* file, int line,
                               const char* format, ...) {
    if (!record) return;
    va_list args;
    va_start(args, format);
    record->SetAppErrorFmtW(code, file, line, format, args);
    va_end(args);
}

int CQXldpErrorStr::ReadRecord(long* code, int* level, std::string* attribute, std::string* text1,
                               std::string* text2) {
    std::size_t p = read_pos_;
    if (p >= text_.size()) return 1;
    auto number = [&](long* out) -> bool {
        std::size_t start = p;
        long v = 0;
        while (p < text_.size() && text_[p] >= '0' && text_[p] <= '9') {
            if (v > 999999999) return false;  // a code is a 32-bit number
            v = v * 10 + (text_[p] - '0');
            ++p;
        }
        if (p == start || p >= text_.size() || text_[p] != ',') return false;
        ++p;
        *out = v;
        return true;
    };
    auto field = [&](char end, std::string* out) -> bool {
        out->clear();
        while (p < text_.size()) {
            char c = text_[p++];
            if (c == '\\') {
                if (p >= text_.size()) return false;
                *out += text_[p++];
            } else if (c == end) {
                return true;
            } else {
                *out += c;
            }
        }
        return false;
    };
    long c = 0, l = 0;
    std::string a, t1, t2;
    if (!number(&c) || !number(&l) || (l != 0 && l != 1)) return 2;
    if (!field(',', &a) || !field(',', &t1) || !field('#', &t2)) return 2;
    read_pos_ = p;
    if (code) *code = c;
    if (level) *level = static_cast<int>(l);
    if (attribute) *attribute = std::move(a);
    if (text1) *text1 = std::move(t1);
    if (text2) *text2 = std::move(t2);
    return 0;
}

void CQXldpErrorStr::Facility(long code, const char** facility, const char** sub) {
    if (code >= 0 && code < 80) {
        *facility = "LDAP", *sub = "SDK.SERVER";
    } else if (code >= 80 && code <= 99) {
        *facility = "LDAP", *sub = "SDK.API";
    } else if (code >= 60600 && code <= 60898) {
        *facility = "LDAP", *sub = "BE";
    } else if (code >= 54750 && code <= 54798) {
        *facility = "LDAP", *sub = "SQL";
    } else if (code >= 54720 && code <= 54729) {
        *facility = "LDAP", *sub = "MAP";
    } else if (code >= 55500 && code <= 55599) {
        *facility = "OBJ", *sub = "ADD";
    } else if (code >= 55300 && code <= 55399) {
        *facility = "OBJ", *sub = "MSG";
    } else {
        *facility = "????", *sub = "???";
    }
}

void CQXldpErrorStr::Dump(CQXldpLog* log) {
    CQXldpLog* to = log ? log : log_;
    if (!to) return;
    long code = 0;
    int level = 0;
    std::string attr, t1, t2;
    bool any = false;
    while (ReadRecord(&code, &level, &attr, &t1, &t2) == 0) {
        if (!any) to->Log0("\n");
        any = true;
        const char *fac, *sub;
        Facility(code, &fac, &sub);
        to->Log0("\t%c: %-4s.%-3s %ld (%s)\n", level == 1 ? 'A' : 'U', fac, sub, code,
                 CQXldpErrorCodeMap::GetCodeText(static_cast<int>(code)).c_str());
        to->Log0("\t\tAttr  = %s\n", attr.c_str());
        to->Log0("\t\tText1 = %s\n", t1.c_str());
        to->Log0("\t\tText2 = %s\n", t2.c_str());
    }
    if (any) to->Log0("\n");
}

void CQXldpErrorStr::FormatMessage(std::string& out, long code, int level, const std::string& attribute,
                                   const std::string& text1, const std::string& text2) {
    const char *fac, *sub;
    Facility(code, &fac, &sub);
    char head[64];
    std::snprintf(head, sizeof head, "%c: %-4s.%-3s %ld", level == 1 ? 'A' : 'U', fac, sub, code);
    out += head;
    std::string display = CQXldpErrorCodeMap::GetAttrDisplayName(attribute);
    if (display.empty()) display = attribute;
    std::string tmpl = CQXldpErrorCodeMap::GetCodeText(static_cast<int>(code));
    ReplaceAll(tmpl, "{attribute}", "'" + display + "'");
    ReplaceAll(tmpl, "{text1}", "'" + text1 + "'");
    ReplaceAll(tmpl, "{text2}", "'" + text2 + "'");
    out += " (" + tmpl + ")";
    out += ", Attr = " + attribute + ", Text1 = " + text1 + ", Text2 = " + text2;
}
