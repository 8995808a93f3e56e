// A stand-in address module for the tests of the first mailbox message: it
// exports the three address-list calls and appends one line per call to the
// file named by QX_LOCATOR_LOG ("CreateAddressList", "AddAddressToList <address>
// <flags in hex>", "DestroyAddressList"). QX_LOCATOR_FAIL names a call that
// answers 55500 instead. Built as libqxlocator.so in a test-only folder.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

struct QXadd_tAddressList {
    int entries = 0;
};

namespace {

constexpr std::uint32_t kFailed = 55500;
constexpr std::size_t kMaxAddressChars = 511;

void Log(const std::string& line) {
    const char* path = std::getenv("QX_LOCATOR_LOG");
    if (path == nullptr) return;
    if (FILE* f = std::fopen(path, "a")) {
        std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
    }
}

bool Fails(const char* name) {
    const char* v = std::getenv("QX_LOCATOR_FAIL");
    return v != nullptr && std::strcmp(v, name) == 0;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) std::uint32_t QXadd_CreateAddressList(
    QXadd_tAddressList** list) {
    Log("CreateAddressList");
    if (list == nullptr || Fails("CreateAddressList")) return kFailed;
    *list = new QXadd_tAddressList();
    return 0;
}

extern "C" __attribute__((visibility("default"))) std::uint32_t QXadd_AddAddressToList(
    const char16_t* address, std::uint32_t flags, QXadd_tAddressList* list, std::uint16_t* index) {
    std::string text;
    for (std::size_t i = 0; address != nullptr && address[i] != 0 && i < kMaxAddressChars; ++i)
        text += address[i] < 0x80 ? static_cast<char>(address[i]) : '?';
    char hex[16];
    std::snprintf(hex, sizeof hex, "%x", flags);
    Log("AddAddressToList " + text + " " + hex);
    if (list == nullptr || index == nullptr || Fails("AddAddressToList")) return kFailed;
    *index = static_cast<std::uint16_t>(++list->entries);
    return 0;
}

extern "C" __attribute__((visibility("default"))) std::uint32_t QXadd_DestroyAddressList(
    QXadd_tAddressList** list) {
    Log("DestroyAddressList");
    if (list == nullptr || *list == nullptr) return kFailed;
    delete *list;
    *list = nullptr;
    return Fails("DestroyAddressList") ? kFailed : 0;
}
