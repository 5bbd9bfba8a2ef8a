// The view and event-log sink of the console mode: every event-log line is
// stamped with the local time when it is made and handed to a LinePrinter.
// A line that reports a failure or a loss (log_warning_utf8, or a text that
// core::reports_failure knows) starts with `warning_prefix`: the journal's
// "<4>" when standard output is the journal, so that it is stored at warning
// priority and the others at info.
#pragma once

#include <string>
#include <string_view>

#include "gateway/console/line_printer.h"
#include "gateway/core/session_view.h"

namespace kiv2zolt::console {

// The text with every control character (C0, DEL and the C1 range) replaced
// by '?', so that a plate text or a server's text can neither split a line of
// the output nor send escape sequences to a terminal. Valid UTF-8 in, valid
// UTF-8 out.
std::string make_printable(std::string_view utf8);

class ConsoleView : public core::SessionView {
  public:
    explicit ConsoleView(LinePrinter& printer, std::string warning_prefix = {})
        : printer_(printer), warning_prefix_(std::move(warning_prefix)) {}

    // A plate that passes the display rules gives the line
    // "Камера: <camera>, Номер: <plate>"; others print nothing.
    void show_plate(int camera, double time, std::string utf8_plate) override;
    // Printed as an event-log line (the console has no other place for it).
    void show_message(const std::string& utf8_text) override;
    void log_utf8(std::string_view text) override;
    void log_warning_utf8(std::string_view text) override;

  private:
    void print(std::string_view text, bool warning);

    LinePrinter& printer_;
    const std::string warning_prefix_;
};

}  // namespace kiv2zolt::console
