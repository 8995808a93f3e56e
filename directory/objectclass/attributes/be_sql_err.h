// CQXBeSQLErr: the SQL library's error object with an override. When the
// override is set, the SQL-error translation records its code with this
// attribute and these texts instead of the attribute it finds from the error.
//
// Thread-safety: one object per operation or call. Ownership: plain values.
#pragma once

#include <string>

#include "platform/sql/qxsql.h"

class CQXBeSQLErr : public CQXSQLErr {
  public:
    ~CQXBeSQLErr() override = default;
    // Sets the flag, the attribute and "number" in decimal as the first text.
    void SetOverride(const std::string& attribute, long number) {
        override_ = true;
        attribute_ = attribute;
        text1_ = std::to_string(number);
        text2_.clear();
    }
    void ClearOverride() {
        override_ = false;
        attribute_.clear();
        text1_.clear();
        text2_.clear();
    }
    bool HasOverride() const { return override_; }
    const std::string& OverrideAttribute() const { return attribute_; }
    const std::string& OverrideText1() const { return text1_; }
    const std::string& OverrideText2() const { return text2_; }

  private:
    bool override_ = false;
    std::string attribute_;
    std::string text1_;
    std::string text2_;
};
