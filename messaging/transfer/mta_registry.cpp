// Registry values, storage thresholds, the time-to-deliver queue and the
// lookup from a native address to its server.
#include <sys/statvfs.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "directory/shareddata/qxldpshareddata.h"
#include "messaging/transfer/address_seam.h"
#include "messaging/transfer/mta_text.h"
#include "messaging/transfer/qxmta_registry.h"
#include "messaging/transfer/qxmta_report.h"
#include "platform/base/root.h"
#include "platform/text/text.h"
#include "platform/win/registry.h"

namespace {

// Codes the directory refuses writes with while a storage is full.
constexpr unsigned long kDatabaseFull = 60656;
constexpr unsigned long kLogicalDriveFull = 60657;
constexpr unsigned long kMmfsFull = 60658;

bool ToWide(const char* text, std::u16string* out) {
    if (text == nullptr) return false;
    bool replaced = false;
    *out = qx::text::FromUtf8(text, &replaced);
    return !replaced;
}

class OpenKey {
  public:
    ~OpenKey() {
        if (key_ != nullptr) RegCloseKey(key_);
    }
    LSTATUS Open(const std::u16string& path) {
        return RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key_);
    }
    HKEY get() const { return key_; }

  private:
    HKEY key_ = nullptr;
};

// The threshold in megabytes: the registry value, or the default when missing.
std::uint64_t ThresholdBytes(const char* name) {
    std::uint32_t mb = kQXmtaDefaultFreeSpaceMB;
    std::uint32_t value = 0;
    if (QXmta_GetRegistryDWord(kQXmtaRegistryKey, name, &value) == 0) mb = value;
    return static_cast<std::uint64_t>(mb) << 20;
}

// 1 below the threshold, 0 above it, -1 when the file system cannot be asked.
int BelowThreshold(const std::filesystem::path& path, const char* value_name) {
    struct statvfs fs {};
    if (::statvfs(path.c_str(), &fs) != 0) return -1;
    std::uint64_t free_bytes = static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
    std::uint64_t threshold = ThresholdBytes(value_name);
    return threshold != 0 && free_bytes < threshold ? 1 : 0;
}

bool InFullState(unsigned long code) {
    unsigned long error = 0;
    return IsLdapActionPrevented(kLdapActionAdd, &error) && error == code;
}

// The folder a check measures: "path" (relative paths lie under the root), or
// "fallback" of the root for an empty path.
bool CheckPath(const char* path, const char* fallback, std::filesystem::path* out) {
    std::u16string wide;
    if (!ToWide(path, &wide)) return false;
    std::string p = qx::text::ToUtf8(wide);
    for (char& c : p)
        if (c == '\\') c = '/';
    if (p.empty()) {
        *out = qx::RootDir() / fallback;
    } else {
        std::filesystem::path given(p);
        *out = given.is_relative() ? qx::RootDir() / given : given;
    }
    return true;
}

QXmta_tStatus Check(const char* path, const char* fallback, const char* value_name, unsigned long full_code,
                    std::uint32_t* low_space, std::uint32_t* volume_full) {
    std::filesystem::path where;
    if (!CheckPath(path, fallback, &where)) return QXmta_eFAILED;
    int below = BelowThreshold(where, value_name);
    if (below < 0) return QXmta_eFAILED;
    bool full = InFullState(full_code);
    if (low_space != nullptr) *low_space = below == 1 ? 1 : 0;
    if (volume_full != nullptr) *volume_full = full ? 1 : 0;
    return below == 1 || full ? QXmta_eTHRESHOLD_EXCEEDED : QXmta_eOK;
}

}  // namespace

extern "C" {

QXmta_tStatus QXmta_GetRegistryString(const char* key, const char* name, char* destination,
                                      std::uint32_t size) {
    try {
        std::u16string wide_key;
        if (!ToWide(key, &wide_key)) return QXmta_eFAILED;
        OpenKey open;
        if (open.Open(wide_key) != ERROR_SUCCESS) return QXmta_eFAILED;
        std::u16string wide_name;
        if (!ToWide(name, &wide_name)) return QXmta_eFAILED;
        char16_t buffer[kQXmtaRegistryChars] = {};
        DWORD bytes = size < sizeof buffer ? size : static_cast<DWORD>(sizeof buffer);
        DWORD type = REG_NONE;
        LSTATUS rc = RegQueryValueExW(open.get(), wide_name.c_str(), nullptr, &type,
                                      reinterpret_cast<BYTE*>(buffer), &bytes);
        if (rc != ERROR_SUCCESS) return static_cast<QXmta_tStatus>(rc);
        if (type != REG_SZ || destination == nullptr) return QXmta_eFAILED;
        std::size_t units = qx::text::LengthBounded(buffer, bytes / sizeof(char16_t));
        std::string text = qx::text::ToUtf8(std::u16string_view(buffer, units));
        std::uint32_t room = size < kQXmtaRegistryChars ? size : kQXmtaRegistryChars;
        if (text.size() + 1 > room) return QXmta_eFAILED;
        std::memcpy(destination, text.c_str(), text.size() + 1);
        return QXmta_eOK;
    } catch (...) {
        return QXmta_eFAILED;
    }
}

QXmta_tStatus QXmta_GetRegistryDWord(const char* key, const char* name, std::uint32_t* value) {
    try {
        std::u16string wide_key;
        std::u16string wide_name;
        if (!ToWide(key, &wide_key) || !ToWide(name, &wide_name) || value == nullptr) return QXmta_eFAILED;
        OpenKey open;
        if (open.Open(wide_key) != ERROR_SUCCESS) return QXmta_eFAILED;
        DWORD word = 0;
        DWORD bytes = sizeof word;
        DWORD type = REG_NONE;
        LSTATUS rc = RegQueryValueExW(open.get(), wide_name.c_str(), nullptr, &type,
                                      reinterpret_cast<BYTE*>(&word), &bytes);
        if (rc != ERROR_SUCCESS || type != REG_DWORD || bytes != sizeof word) return QXmta_eFAILED;
        *value = word;
        return QXmta_eOK;
    } catch (...) {
        return QXmta_eFAILED;
    }
}

QXmta_tStatus QXmta_IsDBSizeThresholdExceeded(const char* path) {
    try {
        return Check(path, "db", "DBFreeSpaceThresholdMB", kDatabaseFull, nullptr, nullptr);
    } catch (...) {
        return QXmta_eFAILED;
    }
}

QXmta_tStatus QXmta_IsDriveSizeThresholdExceeded(const char* path) {
    try {
        return Check(path, ".", "DriveFreeSpaceThresholdMB", kLogicalDriveFull, nullptr, nullptr);
    } catch (...) {
        return QXmta_eFAILED;
    }
}

QXmta_tStatus QXmta_IsMMFSSizeThresholdExceeded(const char* path, std::uint32_t* low_space,
                                                std::uint32_t* volume_full) {
    if (low_space != nullptr) *low_space = 0;
    if (volume_full != nullptr) *volume_full = 0;
    try {
        return Check(path, "mmfs", "MMFSFreeSpaceThresholdMB", kMmfsFull, low_space, volume_full);
    } catch (...) {
        return QXmta_eFAILED;
    }
}

QXmta_tStatus InitTimeToDeliverQueue(QXmta_tTimeToDeliverQueue** queue) {
    if (queue == nullptr) return QXmta_eBAD_ARGUMENT;
    auto* made = static_cast<QXmta_tTimeToDeliverQueue*>(std::calloc(1, sizeof(QXmta_tTimeToDeliverQueue)));
    if (made == nullptr) return QXmta_eNO_MEMORY;
    *queue = made;
    return QXmta_eOK;
}

QXmta_tStatus AddTimeToDeliver(QXmta_tTimeToDeliverQueue* queue, const QXmta_tTimeToDeliverItem* item,
                               std::int32_t time) {
    if (queue == nullptr || item == nullptr) return QXmta_eBAD_ARGUMENT;
    auto* copy = static_cast<QXmta_tTimeToDeliverItem*>(std::malloc(sizeof(QXmta_tTimeToDeliverItem)));
    if (copy == nullptr) return QXmta_eNO_MEMORY;
    auto* node = static_cast<QXmta_tTimeToDeliverNode*>(std::calloc(1, sizeof(QXmta_tTimeToDeliverNode)));
    if (node == nullptr) {
        std::free(copy);
        return QXmta_eNO_MEMORY;
    }
    std::memcpy(copy, item, sizeof *copy);
    node->item = copy;
    node->time = time;
    // Before the first later node: equal times leave in the order they came.
    QXmta_tTimeToDeliverNode** link = &queue->head;
    while (*link != nullptr && (*link)->time <= time) link = &(*link)->next;
    node->next = *link;
    *link = node;
    ++queue->count;
    return QXmta_eOK;
}

void PopTimeToDeliver(QXmta_tTimeToDeliverQueue* queue) {
    if (queue == nullptr || queue->head == nullptr) return;
    QXmta_tTimeToDeliverNode* head = queue->head;
    queue->head = head->next;
    std::free(head);
    --queue->count;
}

QXmta_tStatus AddressToServerInfo(QXmta_net_tAttrList attributes, const char16_t* address,
                                  QXmta_net_tServer* servers) {
    try {
        qx::transfer::AddressServices* services = qx::transfer::GetAddressServices();
        if (services == nullptr) return qx::transfer::kAddressUnavailable;
        std::u16string host;
        std::uint32_t rc = services->GetComponent(address, qx::transfer::kAddressComponentHost, &host);
        if (rc != 0) return rc;
        // The host part read as a decimal location number, as atoi reads it.
        long long number = qx::text::AtoI(host);
        std::unique_ptr<QXmta_net_tLocation> location(new (std::nothrow) QXmta_net_tLocation);
        if (location == nullptr) {
            QXmta_vFault(QXmta_kModGeneral, QXmta_kEvCallFailed, QXmta_kSev17, QXmta_net_eFAILED,
                         u"LocationToServerInfo", u"LocationInfo=NULL", nullptr);
            return QXmta_eBAD_ARGUMENT;
        }
        std::memset(location.get(), 0, sizeof *location);
        QXmta_net_tLocationFilter lfilter;
        QXmta_netReadyLocationFilter(&lfilter);
        lfilter.maximum = 1;
        qx::text::CopyBounded(lfilter.locationid, 31, qx::text::FormatInt(static_cast<int>(number)));
        const char16_t* location_attributes[] = {u"netwsrvid", nullptr};
        QXmta_net_tLocation* locations[] = {location.get()};
        rc = QXmta_netGetLocationList(&lfilter, location_attributes, locations);
        if (rc != 0) return rc;
        QXmta_net_tServerFilter sfilter;
        QXmta_netReadyServerFilter(&sfilter);
        sfilter.maximum = 1;
        sfilter.netwsrvid = location->netwsrvid;
        return QXmta_netGetServerList(&sfilter, attributes, servers);
    } catch (...) {
        QXmta_vFault(QXmta_kModGeneral, QXmta_kEvExceptionCaught, QXmta_kSev17, 0, u"AddressToServerInfo",
                     nullptr, nullptr);
        return QXmta_eEXCEPTION;
    }
}
}
