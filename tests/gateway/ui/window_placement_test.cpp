#include "gateway/ui/window_placement.h"

#include <gtest/gtest.h>

using namespace kiv2zolt;

namespace {

struct PlacementCase {
    const char* name;
    ui::WindowFrame frame;
    int desktop_width, desktop_height;
    records::WindowPlacement expected;
};

TEST(WindowPlacementTest, KeepsTheFrameAndClampsItToTheDesktop) {
    const PlacementCase cases[] = {
        // A window at the design size is stored as it is, the frame included.
        {"small", {100, 80, 731, 350, false}, 1920, 1080, {100, 80, 731, 350, 0}},
        // Off the left edge and below the bottom: moved onto the desktop.
        {"off_screen", {-8, 1000, 800, 500, false}, 1920, 1080, {0, 580, 800, 500, 0}},
        // Maximised: its normal place, and the flag.
        {"maximized", {300, 200, 731, 350, true}, 1920, 1080, {300, 200, 731, 350, 1}},
        // A desktop smaller than the window: the desktop's size at 0, 0.
        {"tiny_desktop", {50, 40, 725, 350, false}, 640, 300, {0, 0, 640, 300, 0}},
        // A large window keeps its size; its position keeps it on the desktop.
        {"large", {1500, 900, 1000, 600, false}, 1920, 1080, {920, 480, 1000, 600, 0}},
    };
    for (const PlacementCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ui::compute_window_placement(c.frame, c.desktop_width, c.desktop_height),
                  c.expected);
    }
}

}  // namespace
