// The plate feed of the simulated SDK: a folder of *.plate files.
//
// Each file describes one plate as lines key=value:
//   camera=INT        camera number (required unless rc is given)
//   time=NUMBER|now   recognition time as an OLE Automation date (default now)
//   plate=TEXT        the raw bytes up to the end of the line, CR stripped; may
//                     be empty; longer than 15 bytes is cut to 15 (required
//                     unless rc is given)
//   width=INT, height=INT  picture size, default 640 x 480
//   image=PATH        a raw file of exactly width * height * 3 bytes (BGR, rows
//                     top to bottom); absent: a synthetic picture is drawn
//   rc=INT            the call returns this result instead of 0 and writes
//                     nothing
//   reported_width=INT, reported_height=INT
//                     sizes written to the outputs in place of the real ones,
//                     to play an SDK that reports a wrong picture size
// Blank lines and lines starting with '#' are ignored, and so are unknown keys.
// Files are taken in byte-wise order of their names; other files are ignored,
// so writers create name.tmp and rename it to name.plate.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"

namespace kivsim {

struct PlateRecord {
    int camera = 0;
    double time = 0.0;
    std::string plate;  // narrow bytes, at most 15
    int width = 640;
    int height = 480;
    std::vector<unsigned char> image;  // empty: draw a synthetic picture
    std::optional<int> rc;
    std::optional<int> reported_width;
    std::optional<int> reported_height;
};

// Parses the text of one plate file (the image file, when named, is read too).
// Fails with the reason when the text cannot be used.
platform::StatusOr<PlateRecord> parse_plate_file(std::string_view text);

// Removes and returns the first usable plate file of `folder`. Files that
// cannot be parsed are removed too, with a message on standard error. Nothing
// when no .plate file is left.
std::optional<PlateRecord> take_next_plate(const std::string& folder);

}  // namespace kivsim
