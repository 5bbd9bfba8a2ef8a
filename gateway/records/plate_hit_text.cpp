#include "gateway/records/plate_hit_text.h"

#include <cstdio>

#include "platform/printable_text.h"

namespace kiv2zolt::records {

namespace {

// Quotes a field that holds a separator, a quote or a line end. A text that a
// spreadsheet would take for a formula is given a leading apostrophe, so that
// opening an export never runs what a plate text says.
std::string csv_field(std::string text, bool guard_formula) {
    if (guard_formula && !text.empty() &&
        std::string_view("=+-@").find(text[0]) != std::string_view::npos) {
        text.insert(0, 1, '\'');
    }
    if (text.find_first_of(",\"\r\n\t") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

}  // namespace

std::string hit_time_text(const PlateHit& hit) {
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%.2i.%.2i.%.4i %.2i:%.2i:%.2i", hit.day, hit.month,
                  hit.year, hit.hour, hit.minute, hit.second);
    return stamp;
}

std::string hit_tab_line(const PlateHit& hit) {
    // A tab or a line end in a field (a home folder may hold either) would
    // split the line; such bytes and the backslash are written as \xNN.
    std::string line = hit_time_text(hit) + '\t' + std::to_string(hit.camera) + '\t';
    platform::append_printable(line, hit.plate, platform::escaped_text);
    line += '\t';
    if (hit.picture.empty()) {
        line += '-';
    } else {
        platform::append_printable(line, hit.picture, platform::escaped_text);
    }
    return line;
}

std::string csv_header() {
    return "Дата и время,Камера,Номер,Снимок\r\n";
}

std::string csv_row(const PlateHit& hit) {
    return hit_time_text(hit) + ',' + std::to_string(hit.camera) + ',' +
           csv_field(hit.plate, true) + ',' + csv_field(hit.picture, true) + "\r\n";
}

}  // namespace kiv2zolt::records
