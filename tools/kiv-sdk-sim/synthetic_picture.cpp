/*
 * Builds a picture in two layers: a cached background of road and car is copied into the caller's
 * buffer, then the plate is painted over it. The plate text goes from UTF-8 to code points, from
 * there to glyphs, and each set glyph bit becomes a filled square. All painting ends in
 * Canvas::fill, which clips, so the geometry may run past the edges for small pictures or long
 * texts. SceneRenderer changes its cache without a lock, so threads sharing one need their own
 * locking.
 */
#include "tools/kiv-sdk-sim/synthetic_picture.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace kivsim {

namespace {

// The fields follow the byte order of a pixel, blue first: Colour{250, 180, 120} is a light blue.
struct Colour {
    unsigned char b, g, r;
};

// 5 x 7 glyphs, one byte per row, bit 4 = leftmost column.
using Glyph = std::array<std::uint8_t, 7>;

constexpr Glyph glyph_digits[10] = {
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}, {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}, {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E},
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}, {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E},
    {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}, {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}, {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C},
};

// One shape serves two code points, because a plate text may hold either the Cyrillic letter or
// its Latin look-alike.
struct Letter {
    char32_t cyrillic;
    char32_t latin;
    Glyph glyph;
};

constexpr Letter glyph_letters[] = {
    {U'А', U'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {U'В', U'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
    {U'Е', U'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}},
    {U'К', U'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}},
    {U'М', U'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}},
    {U'Н', U'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {U'О', U'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {U'Р', U'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {U'С', U'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}},
    {U'Т', U'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {U'У', U'Y', {0x11, 0x11, 0x11, 0x0F, 0x01, 0x11, 0x0E}},
    {U'Х', U'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}},
};

constexpr Glyph glyph_unknown = {0x0E, 0x11, 0x01, 0x02, 0x04, 0x00, 0x04};
constexpr Glyph glyph_space = {0, 0, 0, 0, 0, 0, 0};

// The result refers to a constant table, so it stays valid. Small letters are not in the table and
// get the unknown glyph, as does the U+FFFD of a malformed byte, which therefore still takes up a
// cell.
const Glyph& glyph_for(char32_t c) {
    if (c >= U'0' && c <= U'9') {
        return glyph_digits[c - U'0'];
    }
    if (c == U' ') {
        return glyph_space;
    }
    for (const Letter& letter : glyph_letters) {
        if (c == letter.cyrillic || c == letter.latin) {
            return letter.glyph;
        }
    }
    return glyph_unknown;
}

// Decodes UTF-8; a malformed sequence gives one U+FFFD per byte.
std::u32string decode_utf8(std::string_view text) {
    std::u32string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The high bits of the lead byte give the length; 0 marks a byte that cannot start a
        // sequence, such as a stray continuation byte.
        int length = lead < 0x80           ? 1
                     : (lead >> 5) == 0x6  ? 2
                     : (lead >> 4) == 0xE  ? 3
                     : (lead >> 3) == 0x1E ? 4
                                           : 0;
        // Keeps the payload bits of the lead byte; each continuation byte adds six more. D0 90
        // gives 0x10, then (0x10 << 6) | 0x10 = 0x410, the Cyrillic А.
        char32_t c = length == 1   ? lead
                     : length == 2 ? (lead & 0x1F)
                     : length == 3 ? (lead & 0x0F)
                                   : (lead & 0x07);
        // A sequence cut off by the end of the text is refused here, before the loop could read
        // past the end.
        bool ok = length > 0 && i + length <= text.size();
        for (int k = 1; ok && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            ok = (next & 0xC0) == 0x80;
            c = (c << 6) | (next & 0x3F);
        }
        if (ok) {
            out.push_back(c);
            i += length;
        } else {
            // Moving on by a single byte lets decoding pick up at the next good lead byte: D0 41
            // gives U+FFFD and then 'A'.
            out.push_back(U'\uFFFD');
            ++i;
        }
    }
    return out;
}

// Paints into a buffer it does not own, which must hold width * height * 3 bytes and outlive the
// canvas.
class Canvas {
  public:
    Canvas(unsigned char* bgr, int width, int height) : bgr_(bgr), width_(width), height_(height) {}

    // Fills [x0, x1) x [y0, y1), clipped to the picture.
    void fill(int x0, int y0, int x1, int y1, Colour colour) {
        // A rectangle wholly outside the picture ends up with its start at or past its end, so the
        // loops below do nothing.
        x0 = std::max(x0, 0);
        y0 = std::max(y0, 0);
        x1 = std::min(x1, width_);
        y1 = std::min(y1, height_);
        for (int y = y0; y < y1; ++y) {
            unsigned char* row = bgr_ + (static_cast<std::size_t>(y) * width_ + x0) * 3;
            for (int x = x0; x < x1; ++x, row += 3) {
                row[0] = colour.b;
                row[1] = colour.g;
                row[2] = colour.r;
            }
        }
    }

    // A filled ellipse inside [x0, x1) x [y0, y1).
    void ellipse(int x0, int y0, int x1, int y1, Colour colour) {
        const double cx = (x0 + x1) / 2.0, cy = (y0 + y1) / 2.0;
        const double rx = (x1 - x0) / 2.0, ry = (y1 - y0) / 2.0;
        // Small pictures do reach this: below 14 rows the height of a light, height / 14, is 0,
        // and the division by ry would fail.
        if (rx <= 0 || ry <= 0) {
            return;
        }
        for (int y = y0; y < y1; ++y) {
            const double dy = (y + 0.5 - cy) / ry;
            if (dy * dy > 1.0) {
                continue;
            }
            // Half the ellipse's width at the middle of this pixel row, from x²/rx² + y²/ry² = 1.
            double half = rx * std::sqrt(1.0 - dy * dy);
            fill(static_cast<int>(cx - half), y, static_cast<int>(cx + half), y + 1, colour);
        }
    }

  private:
    unsigned char* bgr_;
    int width_;
    int height_;
};

}  // namespace

// Needs positive sizes, which render checks first. Shapes are painted back to front, so a later
// one covers an earlier one and their order matters.
void SceneRenderer::prepare_background(int width, int height) {
    if (width == width_ && height == height_ && !background_.empty()) {
        return;
    }
    background_.assign(static_cast<std::size_t>(width) * height * 3, 0);
    width_ = width;
    height_ = height;
    Canvas canvas(background_.data(), width, height);
    const int horizon = height * 2 / 5;
    // Sky: a vertical gradient from light blue to pale blue.
    for (int y = 0; y < horizon; ++y) {
        // t runs from 0 to at most 59, so green goes from 180 to 209 and red from 120 to 179; both
        // fit a byte.
        const int t = horizon > 0 ? y * 60 / horizon : 0;
        canvas.fill(0, y, width, y + 1,
                    Colour{250, static_cast<unsigned char>(180 + t / 2),
                           static_cast<unsigned char>(120 + t)});
    }
    canvas.fill(0, horizon, width, height, Colour{90, 92, 95});  // road
    // Lane markings.
    for (int x = width / 20; x < width; x += width / 5 + 1) {
        canvas.fill(x, height * 9 / 10, x + width / 10, height * 9 / 10 + height / 60 + 1,
                    Colour{230, 230, 230});
    }
    // The car: body, roof with windscreen, wheels, lights and a grille.
    const int left = width / 5, right = width * 4 / 5;
    const int roof_top = height * 3 / 10, body_top = height / 2, bottom = height * 17 / 20;
    const Colour body{140, 60, 30};
    canvas.fill(left + width / 10, roof_top, right - width / 10, body_top, body);
    canvas.fill(left + width / 8, roof_top + height / 30, right - width / 8, body_top,
                Colour{70, 50, 40});  // windscreen
    canvas.fill(left, body_top, right, bottom, body);
    canvas.fill(left + width / 40, bottom, left + width / 8, bottom + height / 15,
                Colour{20, 20, 20});
    canvas.fill(right - width / 8, bottom, right - width / 40, bottom + height / 15,
                Colour{20, 20, 20});
    const int light_h = height / 14;
    canvas.ellipse(left + width / 40, body_top + height / 30, left + width / 7,
                   body_top + height / 30 + light_h, Colour{200, 250, 255});
    canvas.ellipse(right - width / 7, body_top + height / 30, right - width / 40,
                   body_top + height / 30 + light_h, Colour{200, 250, 255});
    canvas.fill(left + width / 5, body_top + height / 25, right - width / 5,
                body_top + height / 25 + light_h, Colour{40, 40, 40});  // grille
}

void SceneRenderer::render(unsigned char* bgr, int width, int height, std::string_view utf8_plate) {
    if (width <= 0 || height <= 0 || bgr == nullptr) {
        return;
    }
    prepare_background(width, height);
    // The copy replaces the whole picture, so nothing of an earlier plate in the buffer remains.
    std::memcpy(bgr, background_.data(), background_.size());

    // The plate: white with a black frame, centred on the lower part of the car.
    const std::u32string text = decode_utf8(utf8_plate);
    // An empty text still counts as one cell, which gives a blank plate.
    const int cells = std::max<int>(static_cast<int>(text.size()), 1);
    const int wanted_width = std::max(width * 3 / 10, 1);
    // A cell is 5 glyph columns and a gap; the 3 extra units leave a margin of 2 on both sides.
    // Eight characters at width 640: 192 wanted, 51 units, scale 3, so the plate is 153 x 33. The
    // scale never drops below 1, so a long text can outgrow the picture and is clipped.
    const int scale = std::max(wanted_width / (cells * 6 + 3), 1);
    const int plate_w = (cells * 6 + 3) * scale;
    const int plate_h = 11 * scale;
    const int plate_x = (width - plate_w) / 2;
    const int plate_y = height * 17 / 20 - plate_h - height / 40;
    Canvas canvas(bgr, width, height);
    // The frame is a black rectangle one unit larger on each side, of which the white one leaves
    // only the rim.
    canvas.fill(plate_x - scale, plate_y - scale, plate_x + plate_w + scale,
                plate_y + plate_h + scale, Colour{0, 0, 0});
    canvas.fill(plate_x, plate_y, plate_x + plate_w, plate_y + plate_h, Colour{255, 255, 255});
    int x = plate_x + 2 * scale;
    const int y = plate_y + 2 * scale;
    for (char32_t c : text) {
        const Glyph& glyph = glyph_for(c);
        for (int row = 0; row < 7; ++row) {
            for (int col = 0; col < 5; ++col) {
                if (glyph[row] & (0x10 >> col)) {
                    canvas.fill(x + col * scale, y + row * scale, x + (col + 1) * scale,
                                y + (row + 1) * scale, Colour{0, 0, 0});
                }
            }
        }
        x += 6 * scale;
    }
}

// One letter, three digits, two letters and a region: 8 or 9 characters, or 11 or 12 bytes, as
// each Cyrillic letter takes two. The only state is the caller's generator.
std::string random_plate_utf8(std::mt19937& random) {
    static constexpr std::string_view letters[] = {"А", "В", "Е", "К", "М", "Н",
                                                   "О", "Р", "С", "Т", "У", "Х"};
    static constexpr std::string_view regions[] = {"77", "99", "97", "177", "199", "777",
                                                   "50", "78", "47", "23",  "66",  "116"};
    // Gives 0 to count - 1, as the distribution includes both ends. The 12 passed below must match
    // the length of both tables.
    auto pick = [&](int count) { return std::uniform_int_distribution<int>(0, count - 1)(random); };
    std::string plate(letters[pick(12)]);
    const int number = 1 + pick(999);
    char digits[4];
    // Leading zeros are kept: 7 becomes "007". The number starts at 1, so "000" does not occur.
    digits[0] = static_cast<char>('0' + number / 100);
    digits[1] = static_cast<char>('0' + number / 10 % 10);
    digits[2] = static_cast<char>('0' + number % 10);
    digits[3] = '\0';
    plate += digits;
    plate += letters[pick(12)];
    plate += letters[pick(12)];
    plate += regions[pick(12)];
    return plate;
}

}  // namespace kivsim
