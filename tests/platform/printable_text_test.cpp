#include "platform/printable_text.h"

#include <gtest/gtest.h>

#include <string>

namespace platform {
namespace {

struct Case {
    const char* name;
    PrintablePolicy policy;
    std::string input;
    std::string expected;
};

// Each variant on text with a line end, a tab, DEL, a backslash, a C1 control
// in UTF-8 (C2 85) and a narrow letter from 0x80 up (0xC0), which every variant
// leaves alone.
const std::string mixed = "A\r\nB\tC\x7F\\D\xC2\x85\xC0";

TEST(PrintableText, EachVariantReplacesItsControlsAndNothingElse) {
    const Case cases[] = {
        {"protocol", protocol_field, mixed, "A__B_C_\\D\xC2\x85\xC0"},
        {"journal keeps DEL", journal_field, mixed, "A__B_C\x7F\\D\xC2\x85\xC0"},
        {"shown reply", shown_reply, mixed, "A??B?C?\\D\xC2\x85\xC0"},
        {"console, C1 as one", console_line, mixed, "A??B?C?\\D?\xC0"},
        {"diagnostics", diagnostic_text, mixed, "A\\x0D\\x0AB\\x09C\\x7F\\D\xC2\x85\xC0"},
        {"escaped backslash", escaped_text, mixed, "A\\x0D\\x0AB\\x09C\\x7F\\x5CD\xC2\x85\xC0"},
        {"NUL kept as a byte", protocol_field, std::string("a\0b", 3), "a_b"},
        {"C2 at the end alone", console_line, "x\xC2", "x\xC2"},
        {"C2 before a non-C1 byte", console_line, "\xC2\xA0\x1B", "\xC2\xA0?"},
        {"empty", escaped_text, "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(printable(c.input, c.policy), c.expected) << c.name;
    }
    std::string line = "LPREVENT ";
    append_printable(line, "A\n1", protocol_field);
    EXPECT_EQ(line, "LPREVENT A_1");
}

TEST(PrintableText, ControlBytesFound) {
    EXPECT_TRUE(has_control_byte("a\x7F", Controls::c0_and_del));
    EXPECT_FALSE(has_control_byte("a\x7F", Controls::c0));
    EXPECT_TRUE(has_control_byte(std::string("\0", 1), Controls::c0));
    EXPECT_FALSE(has_control_byte("plain \xC0\xC2\x85", Controls::c0_and_del));
}

}  // namespace
}  // namespace platform
