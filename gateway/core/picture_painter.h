// Draws a plate picture onto the picture surface given at construction.
// Pictures wider than 4000 or higher than 3000 pixels, pictures with a zero or
// negative size, and everything when there is no surface, are not drawn.
#pragma once

#include "gateway/core/picture_surface.h"

namespace kiv2zolt::core {

class PicturePainter {
  public:
    static constexpr int max_width = 4000;
    static constexpr int max_height = 3000;

    explicit PicturePainter(PictureSurface* surface) : surface_(surface) {}

    // `pixels` holds width * height * 3 bytes, rows of exactly width * 3 bytes.
    void draw(const unsigned char* pixels, int width, int height);

  private:
    PictureSurface* surface_;
};

}  // namespace kiv2zolt::core
