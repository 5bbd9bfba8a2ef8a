// The record of the main window's last position that is written to the
// "Window" section when the window closes; the window opens there again.
#pragma once

#include "gateway/records/settings_file.h"

namespace kiv2zolt::ui {

struct WindowFrame {
    int left = 0, top = 0, width = 0, height = 0;  // whole window, frame included
    bool maximized = false;
};

// The frame as it is (for a maximised window, where it stands when it is not
// maximised), its size cut to the desktop and its position moved so that the
// window lies on the desktop.
records::WindowPlacement compute_window_placement(const WindowFrame& frame, int desktop_width,
                                                  int desktop_height);

}  // namespace kiv2zolt::ui
