// The argument store (registry, shared by every process of the root and kept
// across runs) and the RAM store (this process's memory).
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/sm/control_protocol.h"
#include "platform/sm/kwsm.h"
#include "platform/text/text.h"
#include "platform/win/registry.h"

namespace {

inline constexpr std::u16string_view kArgumentsKey =
    u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Dravik\\KWsm\\Arguments\\";

// Returns false for a service name that must not become a registry path.
bool ArgumentsKey(const char16_t* service, std::u16string* key) {
    if (service == nullptr || !qx::sm::IsValidServiceName(qx::text::ToUtf8(service))) return false;
    *key = std::u16string(kArgumentsKey) + service;
    return true;
}

int CopyOut(unsigned long stored_type, const std::vector<unsigned char>& bytes, unsigned long* type,
            void* value, unsigned long size) {
    if (type != nullptr) *type = stored_type;
    if (value == nullptr) return 0;
    if (bytes.size() > size) return KWsm_kErrorMoreData;
    std::memcpy(value, bytes.data(), bytes.size());
    return 0;
}

// The code of a failed registry call: a bad name or value, or the store's own failure.
int StoreError(const qx::Status& st) {
    switch (st.code()) {
        case qx::Status::Code::kInvalidArgument:
            return KWsm_kErrorInvalidParameter;
        case qx::Status::Code::kCorruption:
            return ERROR_REGISTRY_CORRUPT;
        default:
            return ERROR_REGISTRY_IO_FAILED;
    }
}

struct RamKey {
    std::u16string key;  // case folded: names compare as on Windows
    std::u16string service;
    bool operator<(const RamKey& o) const { return key != o.key ? key < o.key : service < o.service; }
};

std::mutex g_ram_mu;
std::map<RamKey, std::pair<unsigned long, std::vector<unsigned char>>>& Ram() {
    static auto* ram = new std::map<RamKey, std::pair<unsigned long, std::vector<unsigned char>>>;
    return *ram;
}

}  // namespace

int KWsm_ArgGet(KWsm_tStore, const char16_t* service, const char16_t* name, unsigned long* type, void* value,
                unsigned long size) {
    std::u16string key;
    if (name == nullptr || !ArgumentsKey(service, &key)) return KWsm_kErrorInvalidParameter;
    // A registry that cannot be read is the store's error, never "not set":
    // callers fall back to defaults only for a missing argument.
    auto raw = qx::reg::ReadRaw(key, name);
    if (raw.status().IsNotFound()) return KWsm_kNotFound;
    if (!raw.ok()) return StoreError(raw.status());
    return CopyOut(raw->first, raw->second, type, value, size);
}

int KWsm_ArgPutS(KWsm_tStore, const char16_t* service, const char16_t* name, unsigned long type,
                 const void* value, unsigned long size) {
    std::u16string key;
    if (name == nullptr || !ArgumentsKey(service, &key) || size > KWsm_kMaxStoreValueBytes ||
        (value == nullptr && size != 0))
        return KWsm_kErrorInvalidParameter;
    const auto* bytes = static_cast<const unsigned char*>(value);
    qx::Status st =
        qx::reg::SetRaw(key, name, static_cast<DWORD>(type), std::vector<BYTE>(bytes, bytes + size));
    if (st.ok()) return 0;
    return StoreError(st);
}

int KWsm_StoreReasonForGoingDown(const char16_t* service, unsigned long reason, const char16_t* flag_name) {
    const std::uint32_t value = static_cast<std::uint32_t>(reason);
    return KWsm_ArgPutS(KWsm_kDefaultStore, service, flag_name, KWsm_kTypeDword, &value, sizeof value);
}

int KWsm_RamGet(KWsm_tStore, const char16_t* key, const char16_t* service, unsigned long* type, void* value,
                unsigned long size) {
    if (key == nullptr || service == nullptr) return KWsm_kErrorInvalidParameter;
    std::lock_guard<std::mutex> lock(g_ram_mu);
    auto it = Ram().find({qx::text::ToLower(key), qx::text::ToLower(service)});
    if (it == Ram().end()) return KWsm_kNotFound;
    return CopyOut(it->second.first, it->second.second, type, value, size);
}

int KWsm_RamPut(KWsm_tStore, const char16_t* key, const char16_t* service, unsigned long type,
                const void* value, unsigned long size) {
    if (key == nullptr || service == nullptr || size > KWsm_kMaxStoreValueBytes ||
        (value == nullptr && size != 0))
        return KWsm_kErrorInvalidParameter;
    const auto* bytes = static_cast<const unsigned char*>(value);
    std::lock_guard<std::mutex> lock(g_ram_mu);
    Ram()[{qx::text::ToLower(key), qx::text::ToLower(service)}] = {
        type, std::vector<unsigned char>(bytes, bytes + size)};
    return 0;
}
