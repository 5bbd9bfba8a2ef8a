#include "gateway/records/plate_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <vector>

#include "gateway/records/jpeg_compressor.h"
#include "platform/codepage.h"
#include "platform/file_descriptor.h"
#include "platform/ole_date.h"
#include "platform/program_paths.h"

namespace {

using platform::FileDescriptor;

constexpr int jpeg_quality = 82;

const std::string& process_program_folder() {
    static const std::string folder = platform::program_folder();
    return folder;
}

// The journal's fixed words, always in Windows-1251 whatever the process code
// page, so that journals of every installation read alike.
struct JournalWords {
    std::string camera = platform::convert(" - Камера: ", "UTF-8", "WINDOWS-1251");
    std::string plate = platform::convert(" - Номер: ", "UTF-8", "WINDOWS-1251");
};

const JournalWords& journal_words() {
    static const JournalWords words;
    return words;
}

// The single encoder of the process with its reused output buffer.
struct SharedEncoder {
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
bool make_folder(const std::string& path) {
    return ::mkdir(path.c_str(), 0777) == 0 || errno != ENOENT;
}

void write_file(const std::string& path, int flags, const void* data, std::size_t size) {
    FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0666));
    if (fd.get() < 0) return;
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (size > 0) {
        const ssize_t written = ::write(fd.get(), bytes, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
}

// Control characters would split or forge journal lines.
std::string journal_safe(const std::string& plate) {
    std::string text = plate;
    for (char& c : text) {
        if (static_cast<unsigned char>(c) < 0x20) c = '_';
    }
    return text;
}

std::string file_name_safe(const std::string& plate) {
    std::string text = plate;
    for (char& c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || c == '\\' || c == '/' || c == ':' || c == '*' || c == '?' || c == '"' ||
            c == '<' || c == '>' || c == '|') {
            c = '_';
        }
    }
    return text;
}

std::string day_folder_name(const platform::CalendarTime& t) {
    char name[64];
    std::snprintf(name, sizeof name, "%.4i.%.2i.%.2i", t.year, t.month, t.day);
    return name;
}

std::string journal_line(int camera, const platform::CalendarTime& t, const std::string& plate) {
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%.2i.%.2i.%.4i %.2i:%.2i:%.2i", t.day, t.month, t.year,
                  t.hour, t.minute, t.second);
    const JournalWords& words = journal_words();
    return stamp + words.camera + std::to_string(camera) + words.plate + journal_safe(plate) +
           "\r\n";
}

// The picture's file name in UTF-8 without its extension.
std::string picture_name(int camera, const platform::CalendarTime& t, const std::string& plate) {
    char stamp[96];
    std::snprintf(stamp, sizeof stamp, "%.2i.%.2i.%.4i_%.2i-%.2i-%.2i_Camera_%i_", t.day, t.month,
                  t.year, t.hour, t.minute, t.second, camera);
    const std::string narrow = stamp + file_name_safe(plate);
    return platform::convert(narrow, platform::narrow_codepage().c_str(), "UTF-8", "_");
}

}  // namespace

PlateArchive::PlateArchive(std::string root_folder) : root_(std::move(root_folder)) {
    if (root_.empty()) {
        root_ = process_program_folder();
    } else if (root_.back() != '/') {
        root_ += '/';
    }
}

std::string PlateArchive::make_day_folder(double time) {
    if (root_.empty()) return {};
    const std::string archive = root_ + "plates";
    if (!make_folder(archive)) return {};
    const auto calendar = platform::ole_to_calendar(time);
    if (!calendar) return {};
    const std::string day = archive + "/" + day_folder_name(*calendar);
    if (!make_folder(day)) return {};
    return day;
}

void PlateArchive::save_text(int camera, double time, const std::string& plate) {
    if (plate.empty()) return;
    const auto calendar = platform::ole_to_calendar(time);
    if (!calendar) return;
    const std::string folder = make_day_folder(time);
    if (folder.empty()) return;
    const std::string line = journal_line(camera, *calendar, plate);
    // One write with O_APPEND: concurrent appenders never interleave inside a line.
    write_file(folder + "/plates.txt", O_APPEND, line.data(), line.size());
}

void PlateArchive::save_image(int camera, double time, const std::string& plate, int width,
                              int height, std::span<const unsigned char> buffer, int data_size) {
    if (plate.empty()) return;
    const auto calendar = platform::ole_to_calendar(time);
    if (!calendar) return;
    const std::string folder = make_day_folder(time);
    if (folder.empty()) return;
    if (data_size > 0 && static_cast<std::uint64_t>(data_size) > buffer.size()) return;
    if (width <= 0 || height <= 0) return;
    // The encoder reads width * height * 3 bytes whatever the data size says.
    if (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) * 3 >
        buffer.size()) {
        return;
    }
    const unsigned long needed = JpegCompressor::buffer_size(width, height);
    if (needed == static_cast<unsigned long>(-1)) return;
    const std::string path = folder + "/" + picture_name(camera, *calendar, plate) + ".jpg";

    SharedEncoder& encoder = shared_encoder();
    std::lock_guard lock(encoder.mutex);
    // The buffer only grows, so a run of same-sized pictures never reallocates.
    if (encoder.output.size() < needed) encoder.output.resize(needed);
    unsigned long size = encoder.output.size();
    if (encoder.compressor.compress(buffer.data(), width, height, encoder.output.data(), size,
                                    jpeg_quality) != 0) {
        return;
    }
    write_file(path, O_TRUNC, encoder.output.data(), size);
}
