#include "gateway/ui/picture_control.h"

#include <gtest/gtest.h>

#include <QTest>
#include <thread>
#include <vector>

#include "tests/gateway/ui/ui_test_support.h"

using namespace kiv2zolt;

namespace {

// A width x height BGR picture whose first column is red and the rest green.
std::vector<unsigned char> two_colour_picture(int width, int height) {
    std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            unsigned char* p = &pixels[(static_cast<std::size_t>(y) * width + x) * 3];
            p[0] = 0;                 // blue
            p[1] = x == 0 ? 0 : 255;  // green
            p[2] = x == 0 ? 255 : 0;  // red
        }
    }
    return pixels;
}

TEST(PictureControlTest, CopiesTightlyPackedRowsFromAnotherThread) {
    ui::PictureControl control;
    control.resize(270, 195);
    // 7 pixels make rows of 21 bytes, not a multiple of four.
    const std::vector<unsigned char> pixels = two_colour_picture(7, 5);
    std::thread worker([&] { control.show_picture(pixels.data(), 7, 5); });
    worker.join();
    const QImage picture = control.picture();
    ASSERT_EQ(picture.size(), QSize(7, 5));
    for (int y = 0; y < 5; ++y) {
        EXPECT_EQ(picture.pixelColor(0, y), QColor(255, 0, 0)) << y;
        EXPECT_EQ(picture.pixelColor(6, y), QColor(0, 255, 0)) << y;
    }
}

TEST(PictureControlTest, PaintsThePictureScaledToFillTheControl) {
    ui::PictureControl control;
    control.resize(270, 195);
    control.show();
    const std::vector<unsigned char> pixels = two_colour_picture(4, 2);
    control.show_picture(pixels.data(), 4, 2);
    ui_test::process_events();
    const QImage shot = control.grab().toImage();
    // The picture is stretched over the whole inside of the frame: red on the
    // left quarter, green on the right, top to bottom.
    EXPECT_EQ(shot.pixelColor(10, 5), QColor(255, 0, 0));
    EXPECT_EQ(shot.pixelColor(10, 190), QColor(255, 0, 0));
    EXPECT_EQ(shot.pixelColor(200, 100), QColor(0, 255, 0));
    EXPECT_EQ(shot.pixelColor(265, 190), QColor(0, 255, 0));
}

TEST(PictureControlTest, IgnoresEmptyPicturesAndKeepsTheLastOne) {
    ui::PictureControl control;
    EXPECT_TRUE(control.picture().isNull());
    const std::vector<unsigned char> pixels = two_colour_picture(3, 3);
    control.show_picture(pixels.data(), 3, 3);
    control.show_picture(pixels.data(), 0, 3);
    control.show_picture(nullptr, 3, 3);
    EXPECT_EQ(control.picture().size(), QSize(3, 3));
}

}  // namespace
