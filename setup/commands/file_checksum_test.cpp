// ComputeFileChecksum against the sum that Python computes over the same bytes.
#include "setup/commands/file_checksum.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/text/text.h"
#include "platform/win/fs/drive_map.h"
#include "tests/support/temp_root.h"

namespace {

namespace stdfs = std::filesystem;

// Compares the checksum with a second computation done by a Python process over the same file, and
// with fixed sums where they are known. The tests write their files under drive_c of a temporary
// root and pass the matching C: path to the function. Python's integers do not wrap, so its sum is
// masked to 32 bits; a failed run gives a marker value instead of a sum.
std::uint32_t PythonSum(const stdfs::path& file) {
    std::string command =
        "/usr/bin/python3 -c \"import sys; print(sum(open(sys.argv[1], 'rb').read()) & "
        "0xffffffff)\" '" +
        file.string() + "'";
    FILE* out = ::popen(command.c_str(), "r");
    if (!out) return 0xDEADBEEF;
    char line[64] = {};
    bool read = std::fgets(line, sizeof line, out) != nullptr;
    int status = ::pclose(out);
    if (!read || status != 0) return 0xDEADBEEF;
    return static_cast<std::uint32_t>(std::stoul(line));
}

TEST(FileChecksum, SumsBytesAsPythonDoes) {
    qx::testing::TempRoot root;
    stdfs::path c = root.path() / "drive_c";
    stdfs::create_directories(c);
    struct Case {
        const char* name;
        std::string bytes;
        std::uint32_t expected;  // 0 when only Python's answer is compared
    };
    std::string mixed;
    // 131 is odd, so the pattern runs through all 256 byte values, including those that are
    // negative as signed char. 5000 bytes make four full blocks and a rest of 904.
    for (int i = 0; i < 5000; ++i) mixed += static_cast<char>((i * 131 + 7) & 0xFF);
    const Case cases[] = {
        {"abc", "abc", 294},
        {"ff", std::string(300, '\xFF'), 76500},
        {"empty", "", 0},
        {"block", std::string(1024, '\x01'), 1024},
        {"block and one", std::string(1025, '\x02'), 2050},
        {"mixed", mixed, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        stdfs::path file = c / k.name;
        std::ofstream(file, std::ios::binary) << k.bytes;
        // Starts at 1 so that the empty file passes only if the function really writes 0.
        std::uint32_t sum = 1;
        std::u16string win = u"C:\\" + qx::text::FromUtf8(k.name);
        ASSERT_EQ(ComputeFileChecksum(win.c_str(), &sum), 0u);
        EXPECT_EQ(sum, PythonSum(file));
        if (k.expected) {
            EXPECT_EQ(sum, k.expected);
        }
    }
}

TEST(FileChecksum, WrapsAtThirtyTwoBits) {
    // 0xFF * 16843010 = 2^32 + 254: the sum wraps to 254.
    qx::testing::TempRoot root;
    stdfs::path c = root.path() / "drive_c";
    stdfs::create_directories(c);
    {
        // The inner scope closes the stream, so the data is flushed before the checksum reads the
        // file.
        std::ofstream out(c / "big", std::ios::binary);
        std::string block(1 << 20, '\xFF');
        std::uint64_t left = 16843010;
        while (left > 0) {
            // Written in pieces of 1 MiB: 16 full ones and a last one of 65794 bytes.
            std::uint64_t n = left < block.size() ? left : block.size();
            out.write(block.data(), static_cast<std::streamsize>(n));
            left -= n;
        }
    }
    std::uint32_t sum = 0;
    ASSERT_EQ(ComputeFileChecksum(u"C:\\big", &sum), 0u);
    EXPECT_EQ(sum, 254u);
    EXPECT_EQ(sum, PythonSum(c / "big"));
}

TEST(FileChecksum, ErrorsAreTheSystems) {
    qx::testing::TempRoot root;
    stdfs::create_directories(root.path() / "drive_c");
    std::uint32_t sum = 7;
    // A missing file in an existing folder gives 2, a missing folder gives 3; the 7 in sum must
    // survive both.
    EXPECT_EQ(ComputeFileChecksum(u"C:\\missing", &sum), 2u);
    EXPECT_EQ(ComputeFileChecksum(u"C:\\nofolder\\x", &sum), 3u);
    EXPECT_EQ(sum, 7u);
}

}  // namespace
