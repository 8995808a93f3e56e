// Test helpers of the framework: a trace captured in a fresh root, and a fake
// bound user behind the context seam.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "directory/objectclass/oc_seams.h"
#include "platform/trace/qxldptrace.h"
#include "tests/support/temp_root.h"

namespace qx::test {

class TraceCapture {
  public:
    TraceCapture() {
        QXldpTrace_SetConsole(0);
        QXldpTrace_SetDebugLevel(3);
        QXldpTrace_EnableFileLog();
    }
    ~TraceCapture() {
        QXldpTrace_DisableFileLog();
        QXldpTrace_SetDebugLevel(0);
        QXldpTrace_SetConsole(1);
    }
    std::string Text() const {
        std::ifstream in(root_.path() / "log" / "qxdirsrv.trace");
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    bool Has(const std::string& s) const { return Text().find(s) != std::string::npos; }

  private:
    qx::testing::TempRoot root_;
};

// The bound user of a fake context: the context pointer is the user itself.
struct FakeUser : OcBoundUser {
    bool admin = false, expired = false, special = false;
    int special_class = -1;
    bool IsAdministrator() const override { return admin; }
    bool IsPasswordExpired() const override { return expired; }
    bool HasSpecialApps() const override { return special; }
    bool IsSpecialAppClass(int index) const override { return special && index == special_class; }
};

inline const OcBoundUser* FakeResolver(CQXbeCtxt* ctx) {
    return reinterpret_cast<const FakeUser*>(ctx);
}

inline CQXbeCtxt* CtxOf(FakeUser* user) {
    return reinterpret_cast<CQXbeCtxt*>(user);
}

}  // namespace qx::test
