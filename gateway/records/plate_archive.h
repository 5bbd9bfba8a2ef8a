// The on-disk record of recognised plates below the program folder:
//   plates/YYYY.MM.DD/plates.txt   one journal line per plate, CR LF ended
//   plates/YYYY.MM.DD/<name>.jpg   one picture per plate
// in the form of journal_format.h. Plates come in UTF-8 and are written in the
// journal's code page. The day is that of the recognition time. Folders are
// made on demand, so a deleted archive folder comes back with the next plate.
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

#include "gateway/records/journal_format.h"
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
    // program folder. A missing trailing '/' is added. `format`: the
    // journal's code page, the process's narrow code page by default.
    explicit PlateArchive(std::string root_folder = {},
                          platform::FileSystem& file_system = platform::default_file_system(),
                          JournalFormat format = {});

    // "<root>plates", the folder of the day folders.
    std::string archive_folder() const { return root_ + "plates"; }

    // Makes plates/ and the day folder of `time` (an OLE date) as needed and
    // returns the day folder's path, or "" when the root is empty, the date is
    // invalid or a folder above is missing.
    std::string make_day_folder(double time);

    // Appends the journal line of the plate (UTF-8) to the day's journal,
    // whole or not at all. An empty plate writes nothing.
    ArchiveWrite save_text(int camera, double time, std::string_view plate_utf8);

    // Encodes width x height pixels (blue, green, red; rows of width * 3 bytes,
    // top first) from `buffer` as a JPEG of quality 82 under the journal's
    // picture name of the plate (UTF-8). An existing picture of that name is
    // replaced. No file for an empty plate, a zero or negative size, a data
    // size larger than the buffer, or pixels that do not fit in the buffer.
    // `written_path`, when given, receives the picture's path once it is
    // written.
    ArchiveWrite save_image(int camera, double time, std::string_view plate_utf8, int width,
                            int height, std::span<const unsigned char> buffer, int data_size,
                            std::string* written_path = nullptr);

    // The ending of this process's temporary picture names (".tmp-" and a
    // token made once per process).
    static const std::string& temporary_suffix();
    // True for a picture's temporary file name left by another (ended)
    // process: "<name>.jpg.tmp-<token>" with a token other than this one's.
    static bool is_stale_temporary(std::string_view file_name);

  private:
    // Where a plate goes, and its entry in the journal (the plate in the
    // journal's code page).
    struct PlateSlot {
        std::string folder;
        std::string plate;
        JournalEntry entry;
    };
    // make_day_folder that tells why it failed ("" as the value: nothing to
    // write).
    platform::StatusOr<std::string> day_folder(double time);
    // What every save does first: the result to return at once (nothing to
    // write, or the day folder failed), or where the plate goes.
    std::variant<ArchiveWrite, PlateSlot> prepare(int camera, double time,
                                                  std::string_view plate_utf8);

    std::string root_;
    platform::FileSystem& file_system_;
    JournalFormat format_;
};

}  // namespace kiv2zolt::records
