// The recording form of the call-router API for tests: every call is logged
// with its arguments, key-value sets are numbered from 1 and tracked (made,
// released, their keys), and any call can be told to fail.
//
// Thread-safety: one test thread at a time. Ownership: the recorder is the
// test's; Install borrows it until Uninstall.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/callrouter/callrouter.h"

namespace qx::callrouter {

struct PutRecord {
    CTkvs_tHandle kvs;
    std::uint32_t key;
    std::string text;                   // PutString
    std::vector<std::uint32_t> values;  // PutUInt (one) and PutUIntArray
};

class Recorder {
  public:
    std::vector<std::string> calls;  // call names in order ("CTkvs_Create", ...)
    std::vector<PutRecord> puts;
    std::set<CTkvs_tHandle> live_sets;
    std::vector<CTkvs_tHandle> destroyed_sets;
    std::string app_profile;  // last CTses_Create's
    CTses_tHandle next_session = 77;
    std::uint32_t error_number = 4242;
    // "name" or "name#N" (the N-th call of that name, from 1) -> the status it answers.
    std::map<std::string, unsigned long> fail;

    unsigned long Answer(const std::string& name);

  private:
    std::map<std::string, int> counts_;
    friend struct RecorderAccess;
};

// Routes the API to "recorder" (null: back to the production form).
void Install(Recorder* recorder);

}  // namespace qx::callrouter
