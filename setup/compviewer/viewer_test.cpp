#include <gtest/gtest.h>

#include "setup/compviewer/viewer_dialog.h"

namespace {

TEST(ViewerTables, DependencyImagesTextsAndMarkers) {
    struct Case {
        int type, image, text;
    } cases[] = {{0, 8, 546},  {1, 0, 539},  {2, 7, 540},  {4, 2, 541}, {12, 3, 542},
                 {13, 4, 543}, {14, 5, 544}, {15, 6, 545}, {3, 1, 538}, {-1, 1, 538}};
    for (const Case& c : cases) {
        EXPECT_EQ(DependImage(c.type), c.image) << c.type;
        EXPECT_EQ(DependTextId(DependImage(c.type)), c.text) << c.type;
    }
    EXPECT_STREQ(reinterpret_cast<const char*>(ImageMarker(99)),
                 reinterpret_cast<const char*>(ImageMarker(1)));
}

}  // namespace
