// One policy for control characters in text that came from outside (plates
// from the SDK, replies of servers, names in the settings): which bytes count
// as control characters and what each one becomes, so that the text cannot
// end a command line, split a journal line or drive the terminal that shows
// it. Each use names its variant below; nothing else is changed in the text.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Which bytes count as control characters.
enum class Controls {
    c0,             // the bytes below 0x20 (line ends among them)
    c0_and_del,     // those and DEL (0x7F)
    c0_del_and_c1,  // those and, in UTF-8 text, U+0080..U+009F (two bytes)
};

// What a control character becomes.
enum class Replacement {
    underscore,     // '_'
    question_mark,  // '?'
    hex_escape,     // "\xNN" with the byte in upper-case hexadecimal
};

struct PrintablePolicy {
    Controls controls;
    Replacement replacement;
    // With hex_escape: the backslash is escaped as well (\x5C), so that an
    // escape in the output always stands for a byte of the input.
    bool escape_backslash = false;
};

// A plate or access point in a protocol command line (narrow text).
inline constexpr PrintablePolicy protocol_field{Controls::c0_and_del, Replacement::underscore};
// A plate in a journal line: only what would split the line.
inline constexpr PrintablePolicy journal_field{Controls::c0, Replacement::underscore};
// A peer's reply shown to the operator (UTF-8).
inline constexpr PrintablePolicy shown_reply{Controls::c0_and_del, Replacement::question_mark};
// A line for the console (UTF-8), C1 controls included.
inline constexpr PrintablePolicy console_line{Controls::c0_del_and_c1, Replacement::question_mark};
// Diagnostics: every control byte stays visible as its value.
inline constexpr PrintablePolicy diagnostic_text{Controls::c0_and_del, Replacement::hex_escape};
// A server's text for a command-line tool: readable back byte for byte.
inline constexpr PrintablePolicy escaped_text{Controls::c0_and_del, Replacement::hex_escape, true};

// True for a byte that counts as a control character on its own (the C1
// controls of UTF-8 take two bytes and are not single bytes).
constexpr bool is_control_byte(unsigned char byte, Controls controls) {
    return byte < 0x20 || (byte == 0x7F && controls != Controls::c0);
}

// Appends `text` to `out` with every control character replaced.
void append_printable(std::string& out, std::string_view text, PrintablePolicy policy);
std::string printable(std::string_view text, PrintablePolicy policy);

// True when `text` holds a control byte.
bool has_control_byte(std::string_view text, Controls controls);

}  // namespace platform
