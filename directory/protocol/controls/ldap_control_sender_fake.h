// A recording CQXldpResultSender for tests: keeps every result it is asked to
// send, with a deep copy of the response controls, so a test can decode them
// after the sending code has freed its own.
//
// Thread-safety: none; one test thread.
#pragma once

#include <string>
#include <vector>

#include "directory/protocol/controls/ldap_control_backend.h"

struct SentControl {
    std::string oid;
    bool critical = false;
    bool has_value = false;
    std::string value;
};

struct SentResult {
    bool search = false;
    int code = 0;
    std::string matched_dn;
    std::string text;
    int entries = 0;
    bool controls_given = false;  // a raw array (not none) was handed over
    std::vector<SentControl> controls;
};

class FakeResultSender : public CQXldpResultSender {
  public:
    int SendResult(int code, const char* matched_dn, const char* text, LDAPControl** controls) override {
        sent.push_back(Record(false, code, matched_dn, text, 0, controls));
        return 0;
    }
    int SendSearchResult(int code, const char* matched_dn, const char* text, int entries,
                         LDAPControl** controls) override {
        sent.push_back(Record(true, code, matched_dn, text, entries, controls));
        return 0;
    }

    std::vector<SentResult> sent;

  private:
    static SentResult Record(bool search, int code, const char* matched_dn, const char* text, int entries,
                             LDAPControl** controls) {
        SentResult r;
        r.search = search;
        r.code = code;
        r.matched_dn = matched_dn ? matched_dn : "";
        r.text = text ? text : "";
        r.entries = entries;
        r.controls_given = controls != nullptr;
        for (LDAPControl** c = controls; c && *c; ++c) {
            SentControl s;
            s.oid = (*c)->ldctl_oid ? (*c)->ldctl_oid : "";
            s.critical = (*c)->ldctl_iscritical != 0;
            s.has_value = (*c)->ldctl_value.bv_val != nullptr;
            if (s.has_value) s.value.assign((*c)->ldctl_value.bv_val, (*c)->ldctl_value.bv_len);
            r.controls.push_back(s);
        }
        return r;
    }
};
