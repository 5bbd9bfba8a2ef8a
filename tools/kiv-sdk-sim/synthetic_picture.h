// Synthetic plate pictures and plate texts for the simulated SDK.
//
// A picture is a car seen from the front on a road, with a white licence plate
// that shows the plate text in a small built-in bitmap font (digits and the
// letters used on Russian plates, Cyrillic or their Latin look-alikes; other
// characters are drawn as '?'). Pictures are raw BGR, rows top to bottom.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace kivsim {

class SceneRenderer {
  public:
    // Writes width * height * 3 bytes to `bgr`. The background of the last size
    // is kept, so a stream of pictures of one size costs one copy each.
    void render(unsigned char* bgr, int width, int height, std::string_view utf8_plate);

  private:
    void prepare_background(int width, int height);
    std::vector<unsigned char> background_;
    int width_ = 0;
    int height_ = 0;
};

// A plausible plate text such as "А123ВС77", in UTF-8.
std::string random_plate_utf8(std::mt19937& random);

}  // namespace kivsim
