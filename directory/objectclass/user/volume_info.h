// CQXVolumeInfo: the survey of the multimedia volumes that places a new
// mailbox. Made once per add, it reads each volume's configured weight from
// the hardware configuration (kwhal_cfg.h), counts the mailboxes in its
// "users" cabinet and reads its space figures; it chooses the volume with the
// highest weight per mailbox among those with more than 2 percent of both
// space figures free (ties: the earlier in the volume list; a rating of 0 is
// never chosen). At most kVolumeMax volumes are surveyed.
//
// The outside calls go through CQXVolumeSurvey, so that tests can give a
// volume configuration of their own (SetVolumeSurvey).
//
// Thread-safety: the survey runs under the object's lock in the constructor;
// the readers take none and see what it left. One object per request.
// Ownership: plain object; the installed survey is borrowed.
#pragma once

#include <cstdint>
#include <string>

#include "platform/kwhal/kwhal_cfg.h"
#include "platform/mmfs/kwosa_file.h"
#include "platform/win/critical_section.h"

inline constexpr int kVolumeMax = 15;
inline constexpr std::size_t kVolumeNameChars = 80;
inline constexpr std::uint32_t kVolumeListChars = 100;

// The calls of one survey, with the arguments of the outside libraries.
class CQXVolumeSurvey {
  public:
    virtual ~CQXVolumeSurvey() = default;
    virtual KWhal_Iface AcquireHal() { return KWhal_cfgAcquireInterface(0, 0); }
    virtual int GetVolConfig(KWhal_Iface h, void* block) {
        return KWhal_cfgPlatformGetVolConfig(h, kKWhal_VolConfigId, block, kKWhal_VolConfigBytes);
    }
    virtual void ReleaseHal(KWhal_Iface h) { KWhal_cfgReleaseInterface(h); }
    virtual int VolumeList(char16_t* buffer) { return KWosa_FileVolumeGetList(2, kVolumeListChars, buffer); }
    // The mailbox count of "path" ("_F1\users"): 0 and the count, or the open's code.
    virtual int CountMailboxes(const char16_t* path, std::uint32_t* count);
    virtual int VolumeInfo(const char16_t* volume, KWosa_tVolumeInfo* info) {
        return KWosa_FileVolumeGetInfo(volume, info);
    }
};
// Installs "survey" for the objects made after (null: the outside libraries). Returns the former one.
CQXVolumeSurvey* SetVolumeSurvey(CQXVolumeSurvey* survey);

class CQXVolumeInfo {
  public:
    struct Volume {
        char16_t name[kVolumeNameChars];
        std::uint32_t mailboxes;
        std::uint32_t total_kb;
        std::uint32_t total_second;  // units of 8192
        std::uint32_t free_kb;
        std::uint32_t free_second;
        std::uint32_t threshold_kb;
        std::uint32_t threshold_second;
        float rating;
    };

    CQXVolumeInfo();
    virtual ~CQXVolumeInfo() = default;
    CQXVolumeInfo(const CQXVolumeInfo&) = delete;
    CQXVolumeInfo& operator=(const CQXVolumeInfo&) = delete;

    // False (the text unchanged) when no volume was chosen; else the chosen volume's number ("_F102": "102").
    bool GetVolumeId(std::u16string& id) const;
    // The chosen volume's name into "out" (kVolumeNameChars); empty when none was chosen.
    void GetVolumeName(char16_t* out) const;
    // "_F" + "number" is the name of a surveyed volume (exact).
    bool CheckVolumeId(std::u16string number) const;

    bool Chosen() const { return chosen_; }
    int Count() const { return count_; }
    const Volume& At(int i) const { return volumes_[i]; }

  private:
    bool InitVolumes();
    bool checkThreshold(int i) const;

    Volume volumes_[kVolumeMax];
    bool chosen_ = false;
    int selected_ = 0;
    int count_ = 0;
    CQXCriticalSection lock_;
};
