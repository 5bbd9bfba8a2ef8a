/*
 * Fits the window's frame into the desktop by shrinking it first, then moving it. On a 1920 wide
 * desktop, a 400 wide frame at 1800 is stored at 1520.
 */
#include "gateway/ui/window_placement.h"

#include <algorithm>

namespace kiv2zolt::ui {

records::WindowPlacement compute_window_placement(const WindowFrame& frame, int desktop_width,
                                                  int desktop_height) {
    records::WindowPlacement p;
    p.maximized = frame.maximized ? 1 : 0;
    p.xpos = frame.left;
    p.ypos = frame.top;
    p.xsize = frame.width;
    p.ysize = frame.height;
    p.xsize = std::min(p.xsize, desktop_width);
    p.ysize = std::min(p.ysize, desktop_height);
    p.xpos = std::max(p.xpos, 0);
    p.ypos = std::max(p.ypos, 0);
    // The size was limited above, so this bound is never negative and cannot undo the clamp to 0.
    p.xpos = std::min(p.xpos, desktop_width - p.xsize);
    p.ypos = std::min(p.ypos, desktop_height - p.ysize);
    return p;
}

}  // namespace kiv2zolt::ui
