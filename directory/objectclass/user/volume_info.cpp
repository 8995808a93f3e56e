// The survey of the multimedia volumes.
#include "directory/objectclass/user/volume_info.h"

#include <atomic>
#include <cstring>

#include "platform/text/text.h"
#include "platform/trace/qxldptrace.h"

namespace {

constexpr unsigned long kFlow = 2;
constexpr std::uint32_t kCabinetOption = 0x10000;
// The one value by which CountMailboxes tells InitVolumes that a volume has no cabinet, which is
// rated as an empty volume and not treated as an error.
constexpr int kNoCabinet = KWosa_eFILE_NOT_FOUND;

CQXVolumeSurvey g_outside;
std::atomic<CQXVolumeSurvey*> g_survey{nullptr};

CQXVolumeSurvey& Survey() {
    CQXVolumeSurvey* s = g_survey.load();
    return s ? *s : g_outside;
}

// Joins the halves in 64 bits before shifting, so bits of the high half move down into the result.
// With hi = 1, lo = 0 and shift 10 the result is 4194304.
std::uint32_t Reduce(std::uint32_t hi, std::uint32_t lo, int shift) {
    const std::uint64_t value = (static_cast<std::uint64_t>(hi) << 32) | lo;
    return static_cast<std::uint32_t>(value >> shift);
}

}  // namespace

CQXVolumeSurvey* SetVolumeSurvey(CQXVolumeSurvey* survey) {
    return g_survey.exchange(survey);
}

int CQXVolumeSurvey::CountMailboxes(const char16_t* path, std::uint32_t* count) {
    *count = 0;
    KWosa_tCabHandle cab = KWosa_NilCabHandle;
    int rc = KWosa_FileCabinetOpen(path, KWosa_kAccessRead, kCabinetOption, KWosa_NilClientID, &cab);
    // A volume whose "users" cabinet was never made holds no mailbox.
    if (rc == KWosa_ePATH_NOT_FOUND) rc = kNoCabinet;
    if (rc != 0) return rc;
    KWosa_tFileInfo info = KWosa_NilFileInfo;
    KWosa_FileCabinetGetInfo(cab, &info, 0);
    *count = info.entries;
    KWosa_FileCabinetClose(cab, 0);
    return 0;
}

CQXVolumeInfo::CQXVolumeInfo() {
    std::memset(volumes_, 0, sizeof volumes_);
    // Taking the return value matters when a later volume fails after an earlier one was chosen:
    // the survey returns false and nothing counts as chosen.
    chosen_ = InitVolumes();
}

bool CQXVolumeInfo::InitVolumes() {
    chosen_ = false;
    CQXVolumeSurvey& survey = Survey();
    lock_.Lock();
    // Declared right after the lock is taken, so each early return below releases it.
    struct Unlock {
        CQXCriticalSection& lock;
        ~Unlock() { lock.Unlock(); }
    } unlock{lock_};
    KWhal_Iface hal = survey.AcquireHal();
    if (hal == 0) {
        tracer(kFlow, 0, "Cannot obtain handle to hal.");
        return false;
    }
    unsigned char block[kKWhal_VolConfigBytes] = {};
    const int hr = survey.GetVolConfig(hal, block);
    // Released before the result is examined, so the failure path does not keep the interface.
    survey.ReleaseHal(hal);
    if (hr != 0) {
        tracer(kFlow, 0, "Failed to get volume info from hal, hResult =%ld", static_cast<long>(hr));
        return false;
    }
    char16_t list[kVolumeListChars] = {};
    const int listed = survey.VolumeList(list);
    // Clears the results of a former survey, so a failed listing leaves no volumes behind.
    std::memset(volumes_, 0, sizeof volumes_);
    count_ = 0;
    if (listed != 0) {
        tracer(kFlow, 0, "Failed to get volume List from hal, Ret =%ld", static_cast<long>(listed));
        return false;
    }
    // Forces an end mark, since the string_view below reads up to a null and would otherwise run
    // past a full buffer.
    list[kVolumeListChars - 1] = 0;
    // Names lie one after another, each ended by a null, and an empty name ends the list. For
    // "_F1", "_F2" the offset goes 0, 4, 8 and stops there.
    for (std::size_t at = 0; at < kVolumeListChars && list[at] != 0 && count_ < kVolumeMax;) {
        const std::u16string_view name(list + at);
        qx::text::CopyBounded(volumes_[count_].name, kVolumeNameChars, name);
        ++count_;
        at += name.size() + 1;
    }
    float best = 0.0f;
    for (int i = 0; i < count_; ++i) {
        Volume& v = volumes_[i];
        std::uint32_t weight = 0;
        // Weights are matched to volumes by position, so the name list and the configuration block
        // must be in the same order. Copying bytes avoids an unaligned read.
        std::memcpy(&weight, block + kKWhal_VolWeightOffset + kKWhal_VolEntryBytes * i, sizeof weight);
        const std::u16string path = std::u16string(v.name) + u"\\users";
        std::uint32_t count = 0;
        const int opened = survey.CountMailboxes(path.c_str(), &count);
        if (opened == 0) {
            v.mailboxes = count;
            const auto signed_count = static_cast<std::int32_t>(count);
            // Weight per mailbox: weight 100 with 40 mailboxes rates 2.5. An empty volume keeps
            // its full weight, which also avoids dividing by zero.
            v.rating = signed_count > 0 ? static_cast<float>(static_cast<double>(weight) / signed_count)
                                        : static_cast<float>(weight);
        } else if (opened == kNoCabinet) {
            v.rating = static_cast<float>(weight);
        } else {
            tracer(kFlow, 0, "Failed to open MMFS File Cabinet %s, Ret =%ld", qx::text::ToUtf8(path).c_str(),
                   static_cast<long>(opened));
            return false;
        }
        KWosa_tVolumeInfo info{};
        if (int rc = survey.VolumeInfo(v.name, &info); rc != 0) {
            tracer(kFlow, 0, "Failed to get file volume info for %s Ret =%ld",
                   qx::text::ToUtf8(v.name).c_str(), static_cast<long>(rc));
            return false;
        }
        v.total_kb = Reduce(info.totalHi, info.totalLo, 10);
        v.free_kb = Reduce(info.freeHi, info.freeLo, 10);
        v.total_second = Reduce(info.fsTotalHi, info.fsTotalLo, 13);
        v.free_second = Reduce(info.fsFreeHi, info.fsFreeLo, 13);
        // Two percent, dividing first so the product stays within 32 bits. The remainder is lost:
        // 1050 gives 20, not 21.
        v.threshold_kb = (v.total_kb / 100) * 2;
        v.threshold_second = (v.total_second / 100) * 2;
        // The strict comparison keeps the earlier volume on a tie and rules out a rating of 0.
        // Space is checked last, so the shortage is traced just for a volume that would have taken
        // the lead.
        if (v.rating > best && checkThreshold(i)) {
            best = v.rating;
            selected_ = i;
            chosen_ = true;
        }
    }
    return chosen_;
}

// Both measures must lie strictly above their thresholds, which InitVolumes has to fill in first.
// With a threshold of 20, 20 free is refused and 21 passes.
bool CQXVolumeInfo::checkThreshold(int i) const {
    const Volume& v = volumes_[i];
    if (v.free_second > v.threshold_second && v.free_kb > v.threshold_kb) return true;
    tracer(kFlow, 0, "CQXVolumeInfo::checkThreshold Not enough free space on Volume [%s]\n",
           qx::text::ToUtf8(v.name).c_str());
    return false;
}

// Takes the first run of digits in the chosen name, so "_F12" gives "12" and "_F007" gives "7".
// Returns false and leaves "id" alone when no volume was chosen.
bool CQXVolumeInfo::GetVolumeId(std::u16string& id) const {
    if (!chosen_) return false;
    const std::string name = qx::text::ToUtf8(volumes_[selected_].name);
    unsigned long number = 0;
    std::size_t i = 0;
    while (i < name.size() && (name[i] < '0' || name[i] > '9')) ++i;
    // The bound stops after nine significant digits, which keeps the number within a 32-bit
    // unsigned long.
    for (; i < name.size() && name[i] >= '0' && name[i] <= '9' && number < 100000000ul; ++i)
        number = number * 10 + static_cast<unsigned long>(name[i] - '0');
    id = qx::text::FromUtf8(std::to_string(number));
    return true;
}

// The buffer must hold kVolumeNameChars characters. It becomes an empty string when no volume was
// chosen.
void CQXVolumeInfo::GetVolumeName(char16_t* out) const {
    if (out == nullptr) return;
    out[0] = 0;
    if (chosen_) qx::text::CopyBounded(out, kVolumeNameChars, volumes_[selected_].name);
}

// Looks through the surveyed volumes, whether or not one was chosen or has space left. The text
// must match exactly: "7" finds "_F7", but "07" does not.
bool CQXVolumeInfo::CheckVolumeId(std::u16string number) const {
    try {
        const std::u16string name = u"_F" + number;
        for (int i = 0; i < count_; ++i)
            if (name == volumes_[i].name) return true;
    } catch (...) {
        tracer(kFlow, 0, "CQXVolumeInfo::CheckVolumeId. Unexpected exception\n");
    }
    return false;
}
