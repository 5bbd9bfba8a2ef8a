/*
 * Turns plates and messages into stamped event-log lines for the printer; each entry point ends in
 * print(), which replaces control characters first, so a plate or server text cannot break the
 * line.
 */
#include "gateway/console/console_view.h"

#include "gateway/core/event_log_text.h"
#include "platform/ole_date.h"
#include "platform/printable_text.h"

namespace kiv2zolt::console {

std::string make_printable(std::string_view utf8) {
    return platform::printable(utf8, platform::console_line);
}

void ConsoleView::show_plate(int camera, double time, std::string utf8_plate) {
    if (const auto display = core::plate_display(camera, time, utf8_plate)) {
        log_utf8(display->list_line);
    }
}

void ConsoleView::show_message(const std::string& utf8_text) {
    log_utf8(utf8_text);
}

void ConsoleView::log_utf8(std::string_view text) {
    print(text, core::reports_failure(text));
}

void ConsoleView::log_warning_utf8(std::string_view text) {
    print(text, true);
}

void ConsoleView::print(std::string_view text, bool warning) {
    std::string line = core::event_log_line(platform::local_now(), make_printable(text));
    // Goes in front of the time stamp, since the journal reads a priority only at the very start
    // of a line.
    if (warning) line.insert(0, warning_prefix_);
    printer_.print(std::move(line));
}

}  // namespace kiv2zolt::console
