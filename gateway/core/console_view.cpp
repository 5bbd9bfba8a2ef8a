/*
 * Prints plates and messages as stamped event-log lines. Narrow text is first converted to UTF-8,
 * and each path then ends in log_utf8(), which replaces control characters before it adds the
 * local time and hands the line to the printer.
 */
#include "gateway/core/console_view.h"

#include "gateway/core/event_log_text.h"
#include "platform/codepage.h"
#include "platform/ole_date.h"

std::string make_printable(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto byte = static_cast<unsigned char>(utf8[i]);
        if (byte < 0x20 || byte == 0x7F) {
            out += '?';
        } else if (byte == 0xC2 && i + 1 < utf8.size() &&
                   static_cast<unsigned char>(utf8[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(utf8[i + 1]) <= 0x9F) {
            out += '?';  // U+0080..U+009F
            // Skips the second byte, so the pair gives a single '?'. The lead byte matters: D0 9A,
            // the letter К, also holds a byte in 80..9F but passes unchanged.
            ++i;
        } else {
            out += static_cast<char>(byte);
        }
    }
    return out;
}

void ConsoleView::show_plate(int camera, double time, std::string plate) {
    if (const auto display = gateway_text::plate_display(camera, time, plate)) {
        log_utf8(display->list_line);
    }
}

void ConsoleView::show_message(const std::string& narrow_text) {
    log_line(narrow_text);
}

void ConsoleView::log_line(const std::string& narrow_text) {
    log_utf8(platform::narrow_to_utf8(narrow_text));
}

void ConsoleView::log_utf8(std::string_view text) {
    printer_.print(gateway_text::event_log_line(platform::local_now(), make_printable(text)));
}
