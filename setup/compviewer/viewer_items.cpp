// The viewer's lookup tables: dependency images with their texts and terminal
// markers, component subtypes and install states.
#include "setup/compviewer/viewer_dialog.h"

namespace {

struct DependRow {
    int type;
    int image;
};
// The dependency types the inventory knows, with their image.
constexpr DependRow kDependImages[] = {
    {SWDependRoot, 8},  {SWDependConflict, 0}, {SWDependNeededBy, 7}, {SWDependPatchedBy, 2},
    {SWDependNeeds, 3}, {SWDependContains, 4}, {SWDependPartOf, 5},   {SWDependPepOf, 6},
};
constexpr int kUnknownImage = 1;
constexpr int kImageCount = 9;

// Text id and marker of each image (index = image).
constexpr int kImageText[kImageCount] = {539, 538, 541, 542, 543, 544, 545, 540, 546};
constexpr const char16_t* kImageMarker[kImageCount] = {u"[x]", u"[?]", u"[p]", u"[n]", u"[C]",
                                                       u"[c]", u"[P]", u"[N]", u"[R]"};

}  // namespace

int DependImage(int dependType) {
    for (const DependRow& r : kDependImages)
        if (r.type == dependType) return r.image;
    return kUnknownImage;
}

int DependTextId(int image) {
    return image >= 0 && image < kImageCount ? kImageText[image] : kImageText[kUnknownImage];
}

const char16_t* ImageMarker(int image) {
    return image >= 0 && image < kImageCount ? kImageMarker[image] : kImageMarker[kUnknownImage];
}

int SubtypeTextId(int subtype) {
    switch (subtype) {
        case DmiSWCompSubtypeSuite:
            return 536;
        case DmiSWCompSubtypePackage:
            return 537;
        case DmiSWCompSubtypePEP:
            return 534;
        default:
            return 535;
    }
}

int InstallStateTextId(const CDmiSWInstallInfoGroup& info) {
    if (info.InstallFailed()) return 548;
    if (info.UpgradeFromFailed()) return 549;
    if (info.UpgradeToFailed()) return 550;
    if (info.UninstallFailed()) return 551;
    if (info.IsInstalled()) return 547;
    return 552;
}
