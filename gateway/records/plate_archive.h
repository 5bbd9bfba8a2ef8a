// The on-disk record of recognised plates below the program folder:
//   plates/YYYY.MM.DD/plates.txt   one journal line per plate, CR LF ended
//   plates/YYYY.MM.DD/<name>.jpg   one picture per plate
// The day is that of the recognition time. Folders are made on demand, so a
// deleted archive folder comes back with the next plate.
//
// Nothing is ever half written: a journal line is appended with one write and
// cut off again when the write fails or is short, and a picture is written to
// a temporary name beside its final one and renamed only when complete. Files
// are opened without following a symbolic link and without blocking, and
// anything but a regular file is refused. Nothing throws; each save returns
// what happened so that the caller can tell the operator.
//
// The picture encoder and its output buffer are process-wide, made once at the
// first picture and shared under a lock; PlateArchive objects are cheap. The
// file system object must outlive the archive.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "platform/file_system.h"
#include "platform/ole_date.h"

namespace kiv2zolt::records {

// The result of one save.
struct ArchiveWrite {
    enum class Outcome {
        skipped,  // nothing to write (switch-independent: empty plate, bad time or picture)
        written,
        failed,
    };
    Outcome outcome = Outcome::skipped;
    // When failed: "<the file or folder>: <the system's words>".
    platform::Status status;
};

class PlateArchive {
  public:
    // The folder that receives "plates/"; empty means the process-wide
    // program folder. A missing trailing '/' is added.
    explicit PlateArchive(std::string root_folder = {},
                          platform::FileSystem& file_system = platform::default_file_system());

    // "<root>plates", the folder of the day folders.
    std::string archive_folder() const { return root_ + "plates"; }

    // Makes plates/ and the day folder of `time` (an OLE date) as needed and
    // returns the day folder's path, or "" when the root is empty, the date is
    // invalid or a folder above is missing.
    std::string make_day_folder(double time);

    // Appends "DD.MM.YYYY hh:mm:ss - Камера: <camera> - Номер: <plate>" (fixed
    // words in Windows-1251, plate bytes as given with control characters
    // shown as '_') and CR LF to the day's journal, whole or not at all. An
    // empty plate writes nothing.
    ArchiveWrite save_text(int camera, double time, const std::string& plate);

    // Encodes width x height pixels (blue, green, red; rows of width * 3 bytes,
    // top first) from `buffer` as a JPEG of quality 82 named
    // "DD.MM.YYYY_hh-mm-ss_Camera_<camera>_<plate>.jpg", the plate with the
    // characters a file name cannot hold shown as '_', the whole name in UTF-8.
    // An existing picture of that name is replaced. No file for an empty plate,
    // a zero or negative size, a data size larger than the buffer, or pixels
    // that do not fit in the buffer. `written_path`, when given, receives the
    // picture's path once it is written.
    ArchiveWrite save_image(int camera, double time, const std::string& plate, int width,
                            int height, std::span<const unsigned char> buffer, int data_size,
                            std::string* written_path = nullptr);

    // The ending of this process's temporary picture names (".tmp-" and a
    // token made once per process).
    static const std::string& temporary_suffix();
    // True for a picture's temporary file name left by another (ended)
    // process: "<name>.jpg.tmp-<token>" with a token other than this one's.
    static bool is_stale_temporary(std::string_view file_name);

  private:
    // Where a plate of `time` goes, and the time on the calendar.
    struct PlateSlot {
        std::string folder;
        platform::CalendarTime calendar{};
    };
    // make_day_folder that tells why it failed ("" as the value: nothing to
    // write).
    platform::StatusOr<std::string> day_folder(double time);
    // What every save does first: the result to return at once (nothing to
    // write, or the day folder failed), or where the plate goes.
    std::variant<ArchiveWrite, PlateSlot> prepare(double time, const std::string& plate);

    std::string root_;
    platform::FileSystem& file_system_;
};

}  // namespace kiv2zolt::records
