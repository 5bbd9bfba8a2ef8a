/*
 * Checks size and pointers before passing a picture on: 4000 x 3000 is drawn, 4001 x 3000 is
 * silently skipped.
 */
#include "gateway/core/picture_painter.h"

namespace kiv2zolt::core {

void PicturePainter::draw(const unsigned char* pixels, int width, int height) {
    if (width > max_width || height > max_height || width <= 0 || height <= 0) {
        return;
    }
    if (surface_ == nullptr || pixels == nullptr) {
        return;
    }
    surface_->show_picture(pixels, width, height);
}

}  // namespace kiv2zolt::core
