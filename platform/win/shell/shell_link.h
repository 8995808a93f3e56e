// The shell link object: a shortcut's fields and its save to a ".lnk" path,
// in place of the shell's link class (IShellLinkW with IPersistFile). The file
// at the link path is a desktop-entry text (Type=Link... see shell_link.cpp)
// holding target, arguments, working directory, icon and index, description,
// show command and hot key; the ".lnk" name stays as the callers record it.
//
// The steps that could fail on the platform (COM start, making the object,
// asking for its persistence interface) go through ShellLinkApi, which tests
// replace to fail a step.
//
// Thread-safety: one object per thread.
// Ownership: CreateLink's object is the caller's; SetShellLinkApiForTest borrows.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/com_types.h"

namespace qx::win::shell {

class ShellLink {
  public:
    // E_INVALIDARG for an empty target, a control character in it, or one of
    // MAX_PATH units or more. The other setters keep any text (S_OK).
    HRESULT SetPath(std::u16string_view path);
    HRESULT SetArguments(std::u16string_view arguments);
    HRESULT SetDescription(std::u16string_view description);
    HRESULT SetIconLocation(std::u16string_view iconFile, int index);
    HRESULT SetWorkingDirectory(std::u16string_view folder);
    HRESULT SetShowCmd(int show);
    HRESULT SetHotkey(std::uint16_t hotKey);
    // Writes the link at the Windows path "path" (replacing a file there).
    // S_OK; E_INVALIDARG without a target; the Win32 error as an HRESULT
    // (0x8007xxxx) when the path does not map or the file cannot be written.
    HRESULT Save(std::u16string_view path, bool remember);

    // The desktop-entry text Save writes; "name" is its display name.
    std::string Text(std::u16string_view name) const;

  private:
    std::u16string path_, arguments_, description_, icon_, folder_;
    int icon_index_ = 0, show_ = 1;
    std::uint16_t hot_key_ = 0;
    bool has_target_ = false, has_arguments_ = false, has_description_ = false, has_icon_ = false;
    bool has_folder_ = false, has_show_ = false, has_hot_key_ = false;
};

class ShellLinkApi {
  public:
    virtual ~ShellLinkApi() = default;
    virtual HRESULT Initialize() { return S_OK; }
    virtual void Uninitialize() {}
    virtual HRESULT CreateLink(std::unique_ptr<ShellLink>* out);
    virtual HRESULT QueryPersist(ShellLink& /*link*/) { return S_OK; }
};

ShellLinkApi& CurrentShellLinkApi();
void SetShellLinkApiForTest(ShellLinkApi* api);  // null: the real one

}  // namespace qx::win::shell
