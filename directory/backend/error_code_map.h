// CQXldpErrorCodeMap: the error catalogue. Every directory code's symbolic name
// and message template, and a display name for people per attribute. Templates
// hold the placeholders {attribute}, {text1} and {text2}.
//
// Thread-safety: one process-wide catalogue, built before main and read-only
// afterwards; any thread may read it.
// Ownership: returned texts live as long as the process.
#pragma once

#include <map>
#include <string>
#include <string_view>

class CQXldpErrorCodeMap {
  public:
    // The symbolic name of "code", or an empty text.
    static const std::string& GetCodeName(int code);
    // The message template of "code", or an empty text.
    static const std::string& GetCodeText(int code);
    // The display name of attribute "name" (looked up in lower case), or an empty text.
    static const std::string& GetAttrDisplayName(std::string_view name);

    // Row counts (for checks).
    static std::size_t CodeNameCount();
    static std::size_t CodeTextCount();
    static std::size_t AttrDisplayCount();

  private:
    CQXldpErrorCodeMap();
    static const CQXldpErrorCodeMap& Get();
    std::map<int, std::string> names_;
    std::map<int, std::string> texts_;
    std::map<std::string, std::string, std::less<>> attrs_;
};
