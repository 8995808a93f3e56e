// A stand-in address module for the tests of the first mailbox message: it
// exports the three address-list calls and appends one line per call to the
// file named by QX_LOCATOR_LOG ("CreateAddressList", "AddAddressToList <address>
// <flags in hex>", "DestroyAddressList"). QX_LOCATOR_FAIL names a call that
// answers 55500 instead. Built as libqxlocator.so in a test-only folder.
// Its lists are the address module's public record (address/qxadd_list.h),
// with the entries in a malloc'd buffer, since the message library reads them.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "address/qxadd_list.h"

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

QXADD_EXPORT QXadd_tStatus QXadd_CreateAddressList(QXadd_tAddressList** list) {
    Log("CreateAddressList");
    if (list == nullptr || Fails("CreateAddressList")) return kFailed;
    auto* made = static_cast<QXadd_tAddressList*>(std::calloc(1, sizeof(QXadd_tAddressList)));
    if (made == nullptr) return kFailed;
    made->buffer = static_cast<char16_t*>(std::calloc(kQXadd_ListStepBytes, 1));
    if (made->buffer == nullptr) {
        std::free(made);
        return kFailed;
    }
    made->size = kQXadd_ListStepBytes;
    made->free_bytes = kQXadd_ListStepBytes;
    made->end = made->current = made->next = made->buffer;
    *list = made;
    return 0;
}

QXADD_EXPORT QXadd_tStatus QXadd_AddAddressToList(const char16_t* address, std::uint32_t flags,
                                                  QXadd_tAddressList* list, std::uint16_t* index) {
    std::string text;
    for (std::size_t i = 0; address != nullptr && address[i] != 0 && i < kMaxAddressChars; ++i)
        text += address[i] < 0x80 ? static_cast<char>(address[i]) : '?';
    char hex[16];
    std::snprintf(hex, sizeof hex, "%x", flags);
    Log("AddAddressToList " + text + " " + hex);
    if (list == nullptr || index == nullptr || Fails("AddAddressToList")) return kFailed;
    // Appended as given: a separator before every entry but the first, one NUL after the last.
    std::size_t chars = 0;
    while (address != nullptr && address[chars] != 0 && chars < kMaxAddressChars) ++chars;
    if (chars == 0) return kFailed;
    const std::size_t used = static_cast<std::size_t>(list->end - list->buffer);
    const std::size_t need = (used + (list->count ? 1 : 0) + chars + 1) * sizeof(char16_t);
    if (need > list->size) {
        const std::size_t grown = (need / kQXadd_ListStepBytes + 1) * kQXadd_ListStepBytes;
        auto* bigger = static_cast<char16_t*>(std::realloc(list->buffer, grown));
        if (bigger == nullptr) return kFailed;
        std::memset(reinterpret_cast<char*>(bigger) + list->size, 0, grown - list->size);
        list->buffer = bigger;
        list->size = static_cast<std::uint32_t>(grown);
    }
    char16_t* at = list->buffer + used;
    if (list->count) *at++ = kQXadd_ListSeparator;
    std::memcpy(at, address, chars * sizeof(char16_t));
    at[chars] = 0;
    list->end = at + chars;
    list->current = list->next = list->buffer;
    list->current_index = 0;
    list->free_bytes = list->size - static_cast<std::uint32_t>((list->end - list->buffer) * sizeof(char16_t));
    *index = ++list->count;
    return 0;
}

QXADD_EXPORT QXadd_tStatus QXadd_DestroyAddressList(QXadd_tAddressList** list) {
    Log("DestroyAddressList");
    if (list == nullptr || *list == nullptr) return kFailed;
    std::free((*list)->buffer);
    std::free(*list);
    *list = nullptr;
    return Fails("DestroyAddressList") ? kFailed : 0;
}
