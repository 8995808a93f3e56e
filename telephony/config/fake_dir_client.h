// A recording directory client for tests: it answers searches from a table of
// entries, records each filter, attribute list and sort key list, and fails
// (or throws at) the Nth call of any kind.
//
// Filters are matched in the one shape the configuration reader builds:
// "(&(objectclass=C)(a=n)...)" with numeric values.
// Thread-safety: one thread. Ownership: the factory's clients share the
// FakeDirectory, which must outlive them.
#pragma once

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "telephony/config/dir_client.h"

namespace kwtl_test {

// An attribute value: a number, a text or bytes, as the directory holds it.
struct DirValue {
    std::string text;  // numbers and texts in UTF-8
    std::vector<unsigned char> bytes;
    bool binary = false;
};

struct DirEntry {
    std::string objectclass;
    std::map<std::string, DirValue> attrs;  // lower-case names
};

struct DirSearch {
    std::string filter;
    std::vector<std::string> attrs;
    std::vector<std::string> sort;
};

class FakeDirectory {
  public:
    std::vector<DirEntry> entries;
    std::vector<DirSearch> searches;
    int calls = 0;
    int fail_at = 0;  // the call (1, 2, ...) that fails; 0: none
    bool throw_instead = false;
    LONG fail_rc = 81;

    // Counts a call; true when this one is to fail (or throws).
    bool Fail() {
        ++calls;
        if (fail_at == 0 || calls != fail_at) return false;
        if (throw_instead) throw std::runtime_error("injected");
        return true;
    }

    // Adds an entry of "cls" from "name=value" pairs; a value "0x..." of even
    // length is binary.
    DirEntry& Add(const std::string& cls, std::map<std::string, std::string> values);

    // A factory whose clients answer from this directory.
    KWtl_DirClientFactory Factory();
};

}  // namespace kwtl_test
