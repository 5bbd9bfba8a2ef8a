// Dialog units: the windows' .ui files place every control in these units, as
// the templates they come from were drawn. One horizontal unit is a quarter of
// the dialog font's average character width, one vertical unit an eighth of
// its character height, so the controls grow with the font that fills them.
// Call from the window's thread.
#pragma once

#include <QRect>

class QFont;
class QWidget;

namespace kiv2zolt::ui {

class DialogUnits {
  public:
    // The units of `font` on the running system.
    explicit DialogUnits(const QFont& font);

    int to_pixels_x(int units) const;
    int to_pixels_y(int units) const;
    // Edges are converted one by one, so that controls that touch in units
    // still touch in pixels and none grows into its neighbour by rounding.
    QRect to_pixels(const QRect& units) const;
    // A width in pixels meant for the reference font (six pixels per average
    // character, as the list columns were given), scaled to this font.
    int scale_reference_width(int pixels) const;

  private:
    int char_width_;   // average character width in pixels
    int char_height_;  // character height in pixels
};

// Converts the geometry of every control placed directly on `window` and the
// window's own size from dialog units to pixels for the window's font, then
// fixes the window to that size. Where that size and a window manager's frame
// would not fit on the window's screen, the window's font is made smaller
// (down to 5 points) until they do. Returns the units used.
DialogUnits apply_dialog_units(QWidget* window);

// A resizable window larger than the screen it opens on is made smaller (not
// below its minimum size) so that it and a window manager's frame fit.
void fit_on_screen(QWidget* window);

}  // namespace kiv2zolt::ui
