// Test helpers for code on the file cabinet service: a fresh runtime root with
// volume 1, and short forms of the calls that tests repeat (making cabinets and
// files, naming entries, listing a cabinet).
//
// Thread-safety: as the service; a fixture belongs to one test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/mmfs/kwosa_file.h"
#include "platform/mmfs/mmfs_admin.h"
#include "tests/support/temp_root.h"

namespace qx::mmfs::testing {

KWosa_tFileInfo InfoNamed(std::u16string_view name, std::uint32_t attributes = 0);
std::u16string NameOf(const KWosa_tFileInfo& info);
std::u16string IdName(const KWosa_tFID& fid);

class MmfsTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Opens cabinet "path" for reading (ASSERTs success).
    KWosa_tCabHandle OpenCab(std::u16string_view path, std::uint32_t access = KWosa_kAccessRead);
    // Makes cabinet "name" of "category" in "parent" (a path); returns its id.
    KWosa_tFID MakeCab(std::u16string_view parent, std::u16string_view name, std::uint32_t category = 0);
    // Makes a file with records (type, subtype, data) after record 1 and lists
    // it as "name" in cabinet "cab" (a path); returns its id name.
    struct Rec {
        std::uint16_t type;
        int subtype;
        std::string data;
    };
    std::u16string MakeFile(std::u16string_view cab, std::u16string_view name, const std::vector<Rec>& recs,
                            std::uint32_t attributes = 0);
    // Names of the entries of cabinet "path", in order.
    std::vector<std::u16string> Names(std::u16string_view path);

    qx::testing::TempRoot root_;
};

}  // namespace qx::mmfs::testing
