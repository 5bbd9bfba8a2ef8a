/*
 * Turns a recognised plate into a journal line and a picture inside a folder per day. Both saves
 * start in prepare, which checks plate and time, gets the day folder made and returns either a
 * finished result or a slot with folder, converted plate and entry. save_text then formats the
 * entry and appends it, while save_image checks the pixels, encodes them and hands the bytes to
 * write_picture. The two saves don't depend on each other's order. Threads share the program
 * folder, the temporary suffix and one encoder, whose mutex covers encoding and writing.
 */
#include "gateway/records/plate_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <random>
#include <variant>
#include <vector>

#include "gateway/records/jpeg_compressor.h"
#include "platform/fd_io.h"
#include "platform/ole_date.h"
#include "platform/program_paths.h"

namespace kiv2zolt::records {

namespace {

constexpr int jpeg_quality = 82;

// Looked up at the first call and then kept; a function-local static is initialised once even when
// threads race for it.
const std::string& process_program_folder() {
    static const std::string folder = platform::program_folder();
    return folder;
}

// The single encoder of the process with its reused output buffer.
struct SharedEncoder {
    // Guards both members below; output holds the finished picture until it is on disk, so the
    // lock must outlast the encoding.
    std::mutex mutex;
    JpegCompressor compressor;
    std::vector<unsigned char> output;
};

SharedEncoder& shared_encoder() {
    static SharedEncoder encoder;
    return encoder;
}

// Creating a folder succeeds unless a folder above it is missing; any other
// failure (it exists, no rights, read-only medium) is left for the file open
// to decide.
platform::Status make_folder(platform::FileSystem& file_system, const std::string& path) {
    // From the second plate of a day on the folder is already there, so that failure has to count
    // as success.
    platform::Status made = file_system.make_folder(path, 0777);
    if (made.code() == platform::StatusCode::not_found) return made;
    return platform::Status::success();
}

// `why` worded by the file system, the path put before it.
ArchiveWrite failure(const std::string& path, const platform::Status& why) {
    return ArchiveWrite{ArchiveWrite::Outcome::failed,
                        platform::Status::failure(why.code(), path + ": " + why.reason())};
}

ArchiveWrite success() {
    return ArchiveWrite{ArchiveWrite::Outcome::written, {}};
}

// One write of the whole line; a failed or short write is cut off again, so
// that the journal only ever holds complete lines.
ArchiveWrite append_line(platform::FileSystem& file_system, const std::string& path,
                         const std::string& line) {
    platform::StatusOr<platform::OpenedFile> file =
        file_system.open_for_writing(path, O_APPEND | O_CREAT, 0666);
    if (!file.ok()) return failure(path, file.status());
    // The line goes out in a single call, not through write_all, so a short write ends the attempt
    // instead of being continued.
    const platform::StatusOr<std::size_t> written = file_system.write(file->fd.get(), line);
    if (written.ok() && *written == line.size()) return success();
    // Goes back to the size noted at opening: if 25 bytes of a 40-byte line reach a 300-byte
    // journal, it shrinks from 325 to 300. The result of the cut is ignored because the save is
    // reported as failed either way.
    [[maybe_unused]] const platform::Status cut = file_system.truncate(file->fd.get(), file->size);
    // A short write carries no error of its own, so a full disk is given as the reason.
    return failure(path, written.ok() ? platform::file_system_failure(ENOSPC) : written.status());
}

// The picture goes to a temporary name and replaces the final name only when
// every byte is written; on any failure the temporary file is removed.
ArchiveWrite write_picture(platform::FileSystem& file_system, const std::string& path,
                           const unsigned char* data, std::size_t size) {
    struct stat existing {};
    // lstat looks at the name itself, so a symbolic link is refused as well. A name that doesn't
    // exist yet makes lstat fail and passes.
    if (::lstat(path.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode)) {
        return failure(path, platform::Status::failure(platform::StatusCode::invalid_argument,
                                                       "Not a regular file"));
    }
    // Lies in the same folder as the final name, so the rename stays within one file system.
    const std::string temporary = path + PlateArchive::temporary_suffix();
    constexpr int create = O_CREAT | O_EXCL;
    platform::StatusOr<platform::OpenedFile> file =
        file_system.open_for_writing(temporary, create, 0666);
    // The name may be left over from an earlier save of this process whose clean-up failed. It is
    // removed and creation is tried once more; O_EXCL still guarantees a fresh file.
    if (file.status().code() == platform::StatusCode::already_exists &&
        file_system.remove_file(temporary).ok()) {
        file = file_system.open_for_writing(temporary, create, 0666);
    }
    if (!file.ok()) return failure(path, file.status());
    const int fd = file->fd.get();
    platform::Status done =
        platform::write_all(std::string_view(reinterpret_cast<const char*>(data), size),
                            [&](std::string_view part) { return file_system.write(fd, part); });
    // Closing can bring up a late write error, so it comes before the rename. An earlier write
    // error is kept, being the first cause.
    if (!file->fd.close() && done.ok()) done = platform::file_system_failure(errno);
    if (done.ok()) done = file_system.rename(temporary, path);
    if (done.ok()) return success();
    // The outcome of the removal is dropped so that the caller sees the original reason in `done`.
    [[maybe_unused]] const platform::Status removed = file_system.remove_file(temporary);
    return failure(path, done);
}

// The precision pads with zeros: 2024, 3, 7 gives "2024.03.07". The plate search accepts only this
// ten-character form as a day folder.
std::string day_folder_name(const platform::CalendarTime& t) {
    char name[64];
    std::snprintf(name, sizeof name, "%.4i.%.2i.%.2i", t.year, t.month, t.day);
    return name;
}

}  // namespace

PlateArchive::PlateArchive(std::string root_folder, platform::FileSystem& file_system,
                           JournalFormat format)
    : root_(std::move(root_folder)), file_system_(file_system), format_(std::move(format)) {
    // archive_folder appends "plates" without a separator, hence the slash: "/srv/gate" becomes
    // "/srv/gate/". The root stays empty when the program folder is unknown, and the saves then
    // write nothing.
    if (root_.empty()) {
        root_ = process_program_folder();
    } else if (root_.back() != '/') {
        root_ += '/';
    }
}

const std::string& PlateArchive::temporary_suffix() {
    static const std::string suffix = [] {
        // One random draw fills the upper 32 bits, a second one mixed with the process id the
        // lower. The text is always 21 characters: ".tmp-" and 16 hex digits.
        std::random_device random;
        const auto token = (static_cast<unsigned long long>(random()) << 32) ^ random() ^
                           static_cast<unsigned long long>(::getpid());
        char text[32];
        std::snprintf(text, sizeof text, ".tmp-%016llx", token);
        return std::string(text);
    }();
    return suffix;
}

bool PlateArchive::is_stale_temporary(std::string_view file_name) {
    constexpr std::string_view marker = ".jpg.tmp-";
    const std::size_t at = file_name.rfind(marker);
    if (at == std::string_view::npos || at == 0) return false;
    // Skips ".jpg" but keeps the rest: in "A1.jpg.tmp-00ff" the marker is at 2 and the ending is
    // ".tmp-00ff". Only the token is compared, so a file that another running process is still
    // writing also counts as stale.
    const std::string_view ending = file_name.substr(at + 4);
    return ending != temporary_suffix();
}

std::string PlateArchive::make_day_folder(double time) {
    // A failure and "nothing to write" both become an empty string here; day_folder keeps them
    // apart.
    const platform::StatusOr<std::string> day = day_folder(time);
    return day.ok() ? *day : std::string();
}

platform::StatusOr<std::string> PlateArchive::day_folder(double time) {
    if (root_.empty()) return std::string();
    const std::string archive = archive_folder();
    // The archive folder comes first because the day folder lies inside it. It is made before the
    // date is checked, so an invalid date can still leave "plates" behind.
    if (const platform::Status made = make_folder(file_system_, archive); !made.ok()) {
        return failure(archive, made).status;
    }
    const auto calendar = platform::ole_to_calendar(time);
    if (!calendar) return std::string();
    const std::string day = archive + "/" + day_folder_name(*calendar);
    if (const platform::Status made = make_folder(file_system_, day); !made.ok()) {
        return failure(day, made).status;
    }
    return day;
}

std::variant<ArchiveWrite, PlateArchive::PlateSlot> PlateArchive::prepare(
    int camera, double time, std::string_view plate_utf8) {
    if (plate_utf8.empty()) return ArchiveWrite{};
    // Checked before day_folder runs, so a bad time creates no folder.
    const auto calendar = platform::ole_to_calendar(time);
    if (!calendar) return ArchiveWrite{};
    platform::StatusOr<std::string> folder = day_folder(time);
    if (!folder.ok()) return ArchiveWrite{ArchiveWrite::Outcome::failed, folder.status()};
    // The date is known to be valid here, so an empty path can only mean an empty root.
    if (folder->empty()) return ArchiveWrite{};
    PlateSlot slot{std::move(*folder), format_.plate_from_utf8(plate_utf8), {}};
    const platform::CalendarTime& t = *calendar;
    // The entry's plate is left empty; each save must set it from slot.plate before formatting a
    // line or a picture name.
    slot.entry = JournalEntry{t.year, t.month, t.day, t.hour, t.minute, t.second, camera, {}};
    return slot;
}

ArchiveWrite PlateArchive::save_text(int camera, double time, std::string_view plate_utf8) {
    auto prepared = prepare(camera, time, plate_utf8);
    if (const auto* done = std::get_if<ArchiveWrite>(&prepared)) return *done;
    PlateSlot& slot = std::get<PlateSlot>(prepared);
    slot.entry.plate = slot.plate;
    return append_line(file_system_, slot.folder + "/plates.txt", format_.line(slot.entry));
}

ArchiveWrite PlateArchive::save_image(int camera, double time, std::string_view plate_utf8,
                                      int width, int height, std::span<const unsigned char> buffer,
                                      int data_size, std::string* written_path) {
    const ArchiveWrite skipped;  // nothing to write
    // Runs before the picture checks, so a folder failure is reported even for an unusable
    // picture, and a skipped picture may still leave a new day folder.
    auto prepared = prepare(camera, time, plate_utf8);
    if (const auto* done = std::get_if<ArchiveWrite>(&prepared)) return *done;
    PlateSlot& slot = std::get<PlateSlot>(prepared);
    slot.entry.plate = slot.plate;
    if (data_size > 0 && static_cast<std::uint64_t>(data_size) > buffer.size()) return skipped;
    // Must precede the casts below, which would turn a negative size into a huge one. For positive
    // ints the product stays below 3 * 2^62 and fits in 64 bits; 1920 x 1080 needs 6220800 bytes.
    if (width <= 0 || height <= 0) return skipped;
    // The encoder reads width * height * 3 bytes whatever the data size says.
    if (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) * 3 >
        buffer.size()) {
        return skipped;
    }
    const unsigned long needed = JpegCompressor::buffer_size(width, height);
    // The all-ones value means that no buffer size exists for these dimensions; it must not reach
    // resize.
    if (needed == static_cast<unsigned long>(-1)) return skipped;
    const std::string path = slot.folder + "/" + format_.picture_name(slot.entry);

    SharedEncoder& encoder = shared_encoder();
    std::lock_guard lock(encoder.mutex);
    // The buffer only grows, so a run of same-sized pictures never reallocates.
    if (encoder.output.size() < needed) encoder.output.resize(needed);
    // Goes in as the room in the buffer, which may exceed `needed` after a larger picture, and
    // comes back as the length of the JPEG to write.
    unsigned long size = encoder.output.size();
    if (encoder.compressor.compress(buffer.data(), width, height, encoder.output.data(), size,
                                    jpeg_quality) != 0) {
        return skipped;
    }
    // Written under the encoder's lock: the buffer is shared, and one temporary
    // name per process is enough when only one picture is written at a time.
    ArchiveWrite written = write_picture(file_system_, path, encoder.output.data(), size);
    // On any other outcome the caller's string keeps its old content.
    if (written_path != nullptr && written.outcome == ArchiveWrite::Outcome::written) {
        *written_path = path;
    }
    return written;
}

}  // namespace kiv2zolt::records
