// The tag change's calls on the message object library.
#include "messaging/transfer/gr/apply/gr_tag_store.h"

#include "messaging/msgstore/appdata/app_tokens.h"
#include "messaging/msgstore/core/folder.h"
#include "messaging/msgstore/shared/gr_tags.h"

namespace qx::transfer::gr {
namespace {

class StoreTags : public GRTagStore {
  public:
    std::int32_t OpenFolder(const std::u16string& path, const QXmsg_tFolderEnv& env,
                            QXmsg_tFolderHandle** folder) override {
        return QXmsg_OpenFolder(path.c_str(), &env, folder);
    }
    std::int32_t UpdateMsgTags(QXmsg_tFolderHandle* folder, const std::u16string& gr_id, std::uint32_t tags,
                               const char* kind, std::int32_t) override {
        return QXmsg_GRUpdateMsgTags(folder, gr_id.c_str(), tags, kind, nullptr);
    }
    std::int32_t DeleteTombstone(const std::u16string& path, const std::u16string& name) override {
        return QXmsg_DeleteTombstone(path.c_str(), name.c_str());
    }
    std::int32_t CloseFolder(QXmsg_tFolderHandle** folder) override { return QXmsg_CloseFolder(folder); }
};

}  // namespace

GRTagStore* StoreGRTagStore() {
    static StoreTags store;
    return &store;
}

namespace {

// Where the door is linked in (the shared library), the tag changes reach the
// message store from the moment the library is loaded; a caller that
// installed a store of its own before keeps it.
struct InstallStoreTagsAtLoad {
    InstallStoreTagsAtLoad() {
        if (GetGRTagStore() == nullptr) SetGRTagStore(StoreGRTagStore());
    }
} g_install_store_tags;

}  // namespace

}  // namespace qx::transfer::gr
