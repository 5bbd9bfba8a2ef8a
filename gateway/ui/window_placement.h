// The record of the main window's last position that is written to the
// "Window" section when the window closes. Nothing reads it back.
#pragma once

#include "gateway/records/settings_file.h"

namespace kiv2zolt::ui {

struct WindowFrame {
    int left = 0, top = 0, width = 0, height = 0;  // whole window, frame included
    bool maximized = false;
};

// A maximised window is recorded as position 0,0 and size 0,0 before the
// clamping. The size is then raised to at least 800 x 500, cut to the desktop,
// and the position is moved so that the window lies on the desktop.
records::WindowPlacement compute_window_placement(const WindowFrame& frame, int desktop_width,
                                                  int desktop_height);

}  // namespace kiv2zolt::ui
