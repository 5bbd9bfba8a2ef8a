/*
 * Copies text byte by byte into a string and puts a replacement where the policy finds a control
 * character. append_printable does the work and printable starts it with an empty string.
 * has_control_byte uses the same single-byte test but not the two-byte one, so it does not report
 * a C1 control that append_printable would replace under c0_del_and_c1.
 */
#include "platform/printable_text.h"

#include <algorithm>

namespace platform {
namespace {

// The second byte of a UTF-8 C1 control (C2 80 .. C2 9F).
bool is_c1_tail(std::string_view text, std::size_t lead) {
    // A C2 at the very end has no second byte to test, so it is copied unchanged.
    if (lead + 1 >= text.size()) return false;
    const auto next = static_cast<unsigned char>(text[lead + 1]);
    return next >= 0x80 && next <= 0x9F;
}

void append_replacement(std::string& out, unsigned char byte, Replacement replacement) {
    switch (replacement) {
        case Replacement::underscore:
            out.push_back('_');
            return;
        case Replacement::question_mark:
            out.push_back('?');
            return;
        case Replacement::hex_escape: {
            static constexpr char digits[] = "0123456789ABCDEF";
            // Byte 0x1B gives the digits 1 and B. The array has no closing null, so its size is
            // the four characters to append.
            const char escape[] = {'\\', 'x', digits[byte >> 4], digits[byte & 0x0F]};
            out.append(escape, sizeof escape);
            return;
        }
    }
}

}  // namespace

void append_printable(std::string& out, std::string_view text, PrintablePolicy policy) {
    out.reserve(out.size() + text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (is_control_byte(byte, policy.controls) ||
            (policy.escape_backslash && policy.replacement == Replacement::hex_escape &&
             byte == '\\')) {
            append_replacement(out, byte, policy.replacement);
        } else if (policy.controls == Controls::c0_del_and_c1 && byte == 0xC2 &&
                   is_c1_tail(text, i)) {
            // Stepping i here consumes both bytes: C2 85 becomes one replacement, and hex_escape
            // would show it as \x85 without the C2.
            append_replacement(out, static_cast<unsigned char>(text[++i]), policy.replacement);
        } else {
            out.push_back(text[i]);
        }
    }
}

std::string printable(std::string_view text, PrintablePolicy policy) {
    std::string out;
    append_printable(out, text, policy);
    return out;
}

bool has_control_byte(std::string_view text, Controls controls) {
    return std::any_of(text.begin(), text.end(), [controls](char c) {
        return is_control_byte(static_cast<unsigned char>(c), controls);
    });
}

}  // namespace platform
