// Where the last plate picture is shown: the window's picture control, or
// nothing at all in the console mode.
#pragma once

namespace kiv2zolt::core {

class PictureSurface {
  public:
    virtual ~PictureSurface() = default;
    // Shows a picture of width x height pixels, 3 bytes each (blue, green, red),
    // rows of exactly width * 3 bytes from top to bottom. The pixels are only
    // valid during the call: an implementation copies what it needs and must
    // return promptly without waiting for another thread.
    virtual void show_picture(const unsigned char* bgr, int width, int height) = 0;
};

}  // namespace kiv2zolt::core
