// Virtual-list-view controls: the request asks for a window of a sorted result
// by offset or by an assertion value; the response tells where the window is.
//
// Thread-safety and ownership: as every control object (ldap_control.h).
#pragma once

#include <memory>

#include "directory/protocol/controls/ldap_control.h"

// "2.16.840.1.113730.3.4.9": SEQUENCE { beforeCount INTEGER, afterCount INTEGER,
//   target CHOICE { byOffset [0] SEQUENCE { offset INTEGER, contentCount INTEGER },
//                   greaterThanOrEqual [1] OCTET STRING } }.
class CQXldpCtrlVlvReq : public CQXldpControl {
  public:
    CQXldpCtrlVlvReq(LDAPControl* raw, bool owns) : CQXldpControl(kCtrlVlvReq, raw, owns) {}
    ~CQXldpCtrlVlvReq() override;

    // Returns none without "assertion".
    static std::unique_ptr<CQXldpCtrlVlvReq> CreateByValue(SdCtrlErrorRecord* record, char criticality,
                                                           int before, int after, const char* assertion);
    static std::unique_ptr<CQXldpCtrlVlvReq> CreateByOffset(SdCtrlErrorRecord* record, char criticality,
                                                            int before, int after, int offset,
                                                            int content_count);
    // A target that is neither [0] nor [1] does not decode.
    static std::unique_ptr<CQXldpCtrlVlvReq> Decode(LDAPControl* raw);

    int GetBeforeCount() const { return before_; }
    int GetAfterCount() const { return after_; }
    // Returns the assertion value of a by-value target, none for a by-offset one.
    const char* GetAssertionValue() const { return assertion_; }
    int GetOffset() const { return offset_; }
    int GetContentCount() const { return content_count_; }

  private:
    int before_ = 0;
    int after_ = 0;
    char* assertion_ = nullptr;
    int offset_ = 0;
    int content_count_ = 0;
};

// "2.16.840.1.113730.3.4.10": SEQUENCE { targetPosition INTEGER,
//   contentCount INTEGER, result ENUMERATED }.
class CQXldpCtrlVlvResp : public CQXldpControl {
  public:
    CQXldpCtrlVlvResp(LDAPControl* raw, bool owns) : CQXldpControl(kCtrlVlvResp, raw, owns) {}

    static std::unique_ptr<CQXldpCtrlVlvResp> Create(SdCtrlErrorRecord* record, char criticality,
                                                     int target_position, int content_count, int result);
    static std::unique_ptr<CQXldpCtrlVlvResp> Decode(LDAPControl* raw);

    int GetTargetPosition() const { return target_position_; }
    int GetContentCount() const { return content_count_; }
    int GetResult() const { return result_; }

  private:
    int target_position_ = 0;
    int content_count_ = 0;
    int result_ = 0;
};
