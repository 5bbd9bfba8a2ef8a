// The on-disk record of recognised plates below the program folder:
//   plates/YYYY.MM.DD/plates.txt   one journal line per plate, CR LF ended
//   plates/YYYY.MM.DD/<name>.jpg   one picture per plate
// The day is that of the recognition time. Folders are made on demand, so a
// deleted archive folder comes back with the next plate. Every failure ends
// the save quietly: nothing is thrown, logged or reported.
//
// The picture encoder and its output buffer are process-wide, made once at the
// first picture and shared under a lock; PlateArchive objects are cheap.
#pragma once

#include <span>
#include <string>

class PlateArchive {
  public:
    // The folder that receives "plates/"; empty means the process-wide
    // program folder. A missing trailing '/' is added.
    explicit PlateArchive(std::string root_folder = {});

    // Makes plates/ and the day folder of `time` (an OLE date) as needed and
    // returns the day folder's path, or "" when the root is empty, the date is
    // invalid or a folder above is missing.
    std::string make_day_folder(double time);

    // Appends "DD.MM.YYYY hh:mm:ss - Камера: <camera> - Номер: <plate>" (fixed
    // words in Windows-1251, plate bytes as given with control characters
    // shown as '_') to the day's journal. An empty plate writes nothing.
    void save_text(int camera, double time, const std::string& plate);

    // Encodes width x height pixels (blue, green, red; rows of width * 3 bytes,
    // top first) from `buffer` as a JPEG of quality 82 named
    // "DD.MM.YYYY_hh-mm-ss_Camera_<camera>_<plate>.jpg", the plate with the
    // characters a file name cannot hold shown as '_', the whole name in UTF-8.
    // No file for an empty plate, a zero or negative size, a data size larger
    // than the buffer, or pixels that do not fit in the buffer.
    void save_image(int camera, double time, const std::string& plate, int width, int height,
                    std::span<const unsigned char> buffer, int data_size);

  private:
    std::string root_;
};
