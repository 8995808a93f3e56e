// Replays a fuzz corpus through a fuzz target's entry point without libFuzzer, so
// every build (g++, sanitizers) checks the corpus as a plain test.
// Usage: NAME_replay DIR_OR_FILE...   Exit status 0 when every input was consumed.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {
constexpr std::uintmax_t kMaxInputBytes = 16u << 20;  // corpus files are small; refuse runaway files

int RunOne(const std::filesystem::path& path) {
    std::error_code ec;
    auto size = std::filesystem::file_size(path, ec);
    if (ec || size > kMaxInputBytes) {
        std::fprintf(stderr, "skip %s: unreadable or too large\n", path.c_str());
        return 1;
    }
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    return 0;
}
}  // namespace

int main(int argc, char** argv) {
    int failures = 0;
    int count = 0;
    for (int i = 1; i < argc; ++i) {
        std::filesystem::path arg(argv[i]);
        if (std::filesystem::is_directory(arg)) {
            for (const auto& entry : std::filesystem::recursive_directory_iterator(arg)) {
                if (!entry.is_regular_file()) continue;
                failures += RunOne(entry.path());
                ++count;
            }
        } else {
            failures += RunOne(arg);
            ++count;
        }
    }
    std::printf("replayed %d inputs\n", count);
    return failures == 0 && count > 0 ? 0 : 1;
}
