/*
 * Turns a folder of small key=value text files into plates, one for each call of take_next_plate.
 * The folder is listed afresh on every call and the files are tried in name order; each is read,
 * deleted and only then parsed. A file that does not parse is reported on standard error and the
 * next one is tried. The folder itself is the only state kept between calls.
 */
#include "tools/kiv-sdk-sim/plate_feed.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "platform/number_text.h"
#include "platform/ole_date.h"

namespace kivsim {

namespace {

constexpr std::size_t max_plate_bytes = 15;
constexpr int max_side = 100000;

std::string_view trim(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

// Blanks around the number are allowed. On failure the value is left as it was.
bool parse_int(std::string_view text, int& value) {
    const std::optional<int> parsed = platform::parse_decimal<int>(trim(text));
    if (parsed) value = *parsed;
    return parsed.has_value();
}

bool parse_time(std::string_view text, double& value) {
    const std::string copy(trim(text));
    if (copy == "now") {
        value = platform::ole_now();
        return true;
    }
    const std::optional<double> parsed = platform::parse_decimal<double>(copy);
    if (parsed) value = *parsed;
    return parsed.has_value();
}

// Reaching the end of the file is not an error; only a failed read makes the result false after a
// successful open.
bool read_whole_file(const std::string& path, std::string& content) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

bool ends_with(std::string_view text, std::string_view suffix) {
    // The length is compared first, because the subtraction would wrap around for a text shorter
    // than the suffix.
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

platform::Status unusable(std::string reason) {
    return platform::Status::failure(platform::StatusCode::invalid_argument, std::move(reason));
}

std::vector<std::string> plate_file_names(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    // A folder that cannot be opened looks the same as an empty one: no plate is waiting.
    if (dir == nullptr) {
        return names;
    }
    while (const dirent* entry = readdir(dir)) {
        const std::string_view name = entry->d_name;
        // Other names are ignored, so a writer can prepare x.tmp and rename it to x.plate when it
        // is complete.
        if (ends_with(name, ".plate")) {
            names.emplace_back(name);
        }
    }
    closedir(dir);
    // Numbers in names are not compared as numbers: 10.plate comes before 2.plate.
    std::sort(names.begin(), names.end());  // byte-wise
    return names;
}

}  // namespace

// Reads the lines in order. A repeated key overrides the earlier one and an unknown key is
// ignored, but a line without '=' or with a bad number rejects the whole file.
platform::StatusOr<PlateRecord> parse_plate_file(std::string_view text) {
    PlateRecord record;
    bool have_camera = false, have_plate = false, have_time = false;
    std::string image_path;
    int line_number = 0;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        // Blank lines and comments are counted too, so the number in a message matches the line in
        // the file.
        ++line_number;
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (trim(line).empty() || trim(line).front() == '#') {
            continue;
        }
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
            return unusable("line " + std::to_string(line_number) + " has no '='");
        }
        const std::string_view key = trim(line.substr(0, equals));
        // Not trimmed here, so a plate keeps its blanks; the other keys trim their own values.
        const std::string_view value = line.substr(equals + 1);
        bool ok = true;
        if (key == "camera") {
            ok = parse_int(value, record.camera);
            have_camera = true;
        } else if (key == "time") {
            ok = parse_time(value, record.time);
            have_time = true;
        } else if (key == "plate") {
            record.plate = std::string(value.substr(0, max_plate_bytes));
            have_plate = true;
        } else if (key == "width") {
            ok = parse_int(value, record.width);
        } else if (key == "height") {
            ok = parse_int(value, record.height);
        } else if (key == "image") {
            image_path = std::string(trim(value));
        } else if (key == "reported_width") {
            // Parsed into a plain int first, as parse_int cannot write into an optional. The same
            // is done for reported_height and rc.
            int reported = 0;
            ok = parse_int(value, reported);
            record.reported_width = reported;
        } else if (key == "reported_height") {
            int reported = 0;
            ok = parse_int(value, reported);
            record.reported_height = reported;
        } else if (key == "rc") {
            int rc = 0;
            ok = parse_int(value, rc);
            record.rc = rc;
        }
        if (!ok) {
            return unusable("bad value for " + std::string(key) + " on line " +
                            std::to_string(line_number));
        }
    }
    // A file that only forces a result needs nothing else: "rc=-5" alone is complete, and the
    // checks below do not apply to it.
    if (record.rc && *record.rc != 0) {
        return record;
    }
    if (!have_camera || !have_plate) {
        return unusable("camera and plate are required");
    }
    if (!have_time) {
        // Without a time the plate counts as seen at the moment its file is parsed.
        record.time = platform::ole_now();
    }
    // The limit on each side is tested first and keeps the product within long long. The total
    // must also fit an int, since get_plate returns it as one: 30000 by 30000 passes the side
    // limit but needs 2700000000 bytes and is refused.
    if (record.width <= 0 || record.height <= 0 || record.width > max_side ||
        record.height > max_side ||
        static_cast<long long>(record.width) * record.height * 3 > INT_MAX) {
        return unusable("bad picture size");
    }
    if (!image_path.empty()) {
        std::string pixels;
        // The path is used as written, so a relative one starts from the working directory of the
        // process, not from the feed folder.
        if (!read_whole_file(image_path, pixels)) {
            return unusable("cannot read image " + image_path);
        }
        if (pixels.size() != static_cast<std::size_t>(record.width) * record.height * 3) {
            return unusable("image " + image_path + " is not width * height * 3 bytes");
        }
        record.image.assign(pixels.begin(), pixels.end());
    }
    return record;
}

std::optional<PlateRecord> take_next_plate(const std::string& folder) {
    for (const std::string& name : plate_file_names(folder)) {
        const std::string path = folder + "/" + name;
        std::string content;
        if (!read_whole_file(path, content)) {
            continue;  // taken away meanwhile
        }
        // Deleted before parsing, so a bad file is reported once and not on every call. A file
        // that cannot be deleted is passed over, as handing it out would repeat the same plate at
        // each request.
        if (unlink(path.c_str()) != 0) {
            continue;
        }
        platform::StatusOr<PlateRecord> record = parse_plate_file(content);
        if (record.ok()) {
            return std::move(*record);
        }
        std::fprintf(stderr, "kiv-sdk-sim: skipped plate file %s: %s\n", path.c_str(),
                     record.status().reason().c_str());
    }
    // Reached when the folder holds no plate file or none of them could be used.
    return std::nullopt;
}

}  // namespace kivsim
