// The fixture of the road tests: a fresh root for each test, the GR question
// answered by the stand-in address module (QX_FAKE_GR, "0" unless a test sets
// it), the set-up tools of the build run as child programs, the file cabinet
// service's view of a cabinet through qxmmfs, and the root's event log.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

#include "messaging/msgstore/qxmsg_handles.h"
#include "tests/support/temp_root.h"

// A field of a packed record as a value, so that a check never binds a
// reference to an unaligned member.
#define QX_V(x) (static_cast<std::remove_cvref_t<decltype(x)>>(x))

namespace qx::msgstore::road {

// "chars" UTF-16 units at "p", or fewer up to a terminator, read byte-wise:
// the text fields of the packed records need not be aligned.
std::u16string UnitsAt(const void* p, std::size_t chars);

class RoadFixture : public ::testing::Test {
  public:
    // "n" bytes of a pattern seeded by "seed".
    static std::vector<unsigned char> Pattern(std::size_t n, unsigned seed);

  protected:
    void SetUp() override;
    void TearDown() override;

    // Runs "command" (a program of build/bin and its arguments) in the root; its exit status.
    int Tool(const std::string& command, std::string* output = nullptr) const;
    // The entry names of cabinet "path" as `qxmmfs entries` lists them, in its order.
    std::vector<std::string> Entries(const std::string& path) const;
    // The file each entry of cabinet "path" names (the id column of `qxmmfs entries`), in its order.
    std::vector<std::string> EntryFiles(const std::string& path) const;
    // Lines of the root's event log that hold "text".
    std::vector<std::string> EventLines(const std::string& text) const;
    // The names of a folder's messages through a ready filter.
    static std::vector<std::u16string> Names(QXmsg_tFolderHandle* folder);

    qx::testing::TempRoot root_;
};

}  // namespace qx::msgstore::road
