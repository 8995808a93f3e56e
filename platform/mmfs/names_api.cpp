// Id texts, id names and path splitting of the file cabinet service.
#include <cstring>

#include "platform/mmfs/internal/names.h"
#include "platform/mmfs/internal/objects.h"
#include "platform/text/text.h"

using namespace qx::mmfs::internal;

namespace {

// A null out counts as success, which lets callers of KWosa_FileSplitPath leave out parts they
// don't need. Functions whose output is required must reject null before calling this.
bool Put(char16_t* out, std::size_t capacity, std::u16string_view s) {
    if (!out) return true;
    return qx::text::CopyBounded(out, capacity, s);
}

}  // namespace

extern "C" {

int KWosa_UtilFIDToStr(const KWosa_tFID* fid, char16_t* text) {
    if (!fid || !text) return KWosa_eINVALID_ARG;
    KWosa_tFID id = *fid;
    // The volume is the low 16 bits of w0, so a w0 of 0x10000 counts as volume 0 and is refused
    // even though the field is not zero.
    if ((id.w0 & 0xFFFF) == 0 || id.w1 == 0) return KWosa_eINVALID_ARG;
    return Put(text, KWosa_kFIDTextChars, FidText(id)) ? 0 : KWosa_eINVALID_ARG;
}

int KWosa_UtilStrToFID(const char16_t* text, KWosa_tFID* fid) {
    if (!text || !fid) return KWosa_eINVALID_ARG;
    auto t = ReadText(text, KWosa_kFIDTextChars - 1);
    if (!t) return KWosa_eBAD_PATH;
    auto id = ParseFidText(*t);
    // Malformed text gives KWosa_eBAD_PATH, while null pointers give KWosa_eINVALID_ARG; in both
    // cases the caller's id stays untouched.
    if (!id) return KWosa_eBAD_PATH;
    *fid = *id;
    return 0;
}

int KWosa_FileEncodeFID(std::uint32_t kind, const char16_t*, const char16_t*, const char16_t*,
                        const KWosa_tFID* fid, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                        std::uint32_t, char16_t* path) {
    // Kind 8 is the one form supported; the unnamed parameters are ignored whatever they hold.
    if (kind != 8 || !fid || !path) return KWosa_eINVALID_ARG;
    KWosa_tFID id = *fid;
    if ((id.w0 & 0xFFFF) == 0 || id.w1 == 0) return KWosa_eINVALID_ARG;
    // The id text begins with a dot, which substr(1) drops: ".3.57" becomes "_F3.57".
    return Put(path, KWosa_kFIDNameChars, u"_F" + FidText(id).substr(1)) ? 0 : KWosa_eINVALID_ARG;
}

int KWosa_FileSplitFID(const char16_t* name, std::uint16_t* volume, KWosa_tFID* fid) {
    if (!name) return KWosa_eINVALID_ARG;
    auto t = ReadText(name, KWosa_kPathChars - 1);
    if (!t) return KWosa_eBAD_PATH;
    std::u16string_view last = *t;
    std::size_t slash = last.rfind(u'\\');
    if (slash != std::u16string_view::npos) last = last.substr(slash + 1);
    auto p = ParsePath(last);
    if (!p || !p->by_id || !p->parts.empty()) return KWosa_eBAD_PATH;
    if (volume) *volume = p->volume;
    // Both outputs are optional and are written after all checks have passed, so a failed call
    // changes neither.
    if (fid) *fid = KWosa_tFID{p->volume, static_cast<std::uint32_t>(p->start), 0};
    return 0;
}

int KWosa_FileSplitPath(const char16_t* path, char16_t* drive, char16_t* dir, char16_t* name, char16_t* ext) {
    if (!path) return KWosa_eINVALID_ARG;
    auto t = ReadText(path, KWosa_kPathChars - 1);
    if (!t) return KWosa_eBAD_PATH;
    std::u16string_view p = *t;
    std::size_t slash = p.rfind(u'\\');
    // The directory keeps its trailing backslash, so directory, name and extension joined together
    // give the path back.
    std::u16string_view d =
        slash == std::u16string_view::npos ? std::u16string_view() : p.substr(0, slash + 1);
    std::u16string_view file = slash == std::u16string_view::npos ? p : p.substr(slash + 1);
    std::size_t dot = file.rfind(u'.');
    // An id name ("_F1.57") has no extension: its dot belongs to the id.
    bool id_name = file.size() > 2 && file[0] == u'_' && (file[1] == u'F' || file[1] == u'f') &&
                   ParsePath(file).has_value();
    // A leading dot does not start an extension: ".abc" is all name. For "main.msa" the dot is at
    // 4, giving "main".
    std::u16string_view n =
        (dot == std::u16string_view::npos || dot == 0 || id_name) ? file : file.substr(0, dot);
    // Equal sizes mean nothing was cut off, so the extension is empty; otherwise it begins with
    // the dot itself, as in ".msa".
    std::u16string_view e = n.size() == file.size() ? std::u16string_view() : file.substr(dot);
    // Every part is written even when one does not fit.
    int cut = !Put(drive, KWosa_kSplitChars, u"");
    cut += !Put(dir, KWosa_kSplitChars, d);
    cut += !Put(name, KWosa_kSplitChars, n);
    cut += !Put(ext, KWosa_kSplitChars, e);
    return cut == 0 ? 0 : KWosa_eBAD_PATH;
}

}  // extern "C"
