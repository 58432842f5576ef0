// The crop window's values without widgets: the ratio a fixed drag keeps
// for each entry of the ratio list (and for texts that are no ratio), the
// integers of the size boxes, and what OK stores: the rectangle's three
// forms, and Crop only for a rectangle that removes part of the picture.
#include "editing/core/CropValues.h"

#include "editing/core/Mycrop.h"
#include "shell/model/MyType.h"

#include <gtest/gtest.h>

#include <string>

using namespace editing;

TEST(CropWindowValues, TheRatioAFixedDragKeeps) {
    const struct {
        const char* text;
        float ratio;
    } cases[] = {
        {"24:9", 9.0f / 24}, {"20:9", 9.0f / 20},
        {"18:9", 0.5f},      {"16:9", 9.0f / 16},
        {"4:3", 0.75f},      {"3:1", 1.0f / 3},
        {"1:1", 1.0f},       {"x:9", 9.0f / 16}, // a number that is none counts 16
        {"None", 0},         {"", 0},
        {"0:9", 0},          {"4:-3", 0},
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(CropRatioOf(c.text), c.ratio) << c.text;
    for (const char* entry : kCropAspectChoices)
        EXPECT_GT(CropRatioOf(entry), 0) << entry;
}

TEST(CropWindowValues, TypedIntegers) {
    const struct {
        const char* text;
        int32_t value;
    } cases[] = {{"960", 960},
                 {" 720 ", 720},
                 {"+12", 12},
                 {"-1", -1},
                 {"abc", -7},
                 {"", -7},
                 {"12a", -7},
                 {"99999999999", -7},
                 {"-", -7},
                 {"2147483647", 2147483647},
                 {"-2147483648", INT32_MIN}};
    for (const auto& c : cases)
        EXPECT_EQ(CropIntOrDefault(c.text, -7), c.value) << c.text;
}

TEST(CropWindowValues, OkStoresTheRectangleAndCropsOnlyPartOfThePicture) {
    plat::TBitmap src(1920, 1080, plat::pf24bit);
    TMycrop e(nullptr, 494, 278);
    e.SetPic(&src);
    TDVDItem item;
    StoreCrop(e, item);
    EXPECT_FALSE(item.Crop) << "the whole picture is no crop: the streams can still be copied";
    EXPECT_EQ(item.left, 0);
    EXPECT_EQ(item.top, 0);
    EXPECT_EQ(item.right, 1920);
    EXPECT_EQ(item.bottom, 1080);
    EXPECT_EQ(item.cx2, 1920);
    EXPECT_FLOAT_EQ(item.csx2, 494);
    EXPECT_TRUE(CropEqualsStored(e, item));

    ASSERT_TRUE(e.SetAspect("4:3"));
    EXPECT_FALSE(CropEqualsStored(e, item));
    StoreCrop(e, item);
    EXPECT_TRUE(item.Crop);
    EXPECT_EQ(item.left, e.rx1);
    EXPECT_EQ(item.cx1, e.rx1);
    EXPECT_EQ(item.top, e.ry1);
    EXPECT_EQ(item.cy1, e.ry1);
    EXPECT_EQ(item.right, e.rx2);
    EXPECT_EQ(item.cx2, e.rx2);
    EXPECT_EQ(item.bottom, e.ry2);
    EXPECT_EQ(item.cy2, e.ry2);
    EXPECT_FLOAT_EQ(item.csx1, e.x1);
    EXPECT_FLOAT_EQ(item.csy2, e.y2);
    EXPECT_TRUE(CropEqualsStored(e, item));
    // A rectangle back at the whole picture clears the crop again.
    e.Reset();
    StoreCrop(e, item);
    EXPECT_FALSE(item.Crop);

    EXPECT_TRUE(CropCoversSource(0, 0, 640, 360, 640, 360));
    EXPECT_FALSE(CropCoversSource(1, 0, 640, 360, 640, 360));
    EXPECT_FALSE(CropCoversSource(0, 0, 640, 359, 640, 360));
}
