// The process-wide narrow code page and conversions through iconv.
//
// Texts in settings, records, the SDK and the protocols are narrow bytes in one
// code page: Windows-1251 unless the environment variable KIV2ZOLT_CODEPAGE names
// another iconv encoding (read once, at the first use). A byte or character that
// cannot be converted is replaced ('?' in narrow output, U+FFFD in UTF-8 and wide
// output); a conversion never throws and never stops early.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// The iconv name of the narrow code page, e.g. "WINDOWS-1251".
const std::string& narrow_codepage();

// The value of KIV2ZOLT_CODEPAGE when it names an encoding iconv does not
// know (the narrow code page is then the default); empty otherwise. Programs
// check it at start and refuse to run with it.
std::string unknown_codepage_setting();

std::string narrow_to_utf8(std::string_view narrow);
// Narrow text from a peer as UTF-8 for a terminal or a log: every control
// byte and DEL become \xNN, so the text cannot drive what shows it.
std::string narrow_to_printable_utf8(std::string_view narrow);
std::string utf8_to_narrow(std::string_view utf8);
std::wstring narrow_to_wide(std::string_view narrow);
std::string wide_to_narrow(std::wstring_view wide);
std::wstring utf8_to_wide(std::string_view utf8);
std::string wide_to_utf8(std::wstring_view wide);

// Converts between two named iconv encodings with the replacement rules above.
// `replacement` is written (already in the target encoding) for each byte that
// cannot be converted.
std::string convert(std::string_view input, const char* from, const char* to,
                    std::string_view replacement = "?");

// convert with descriptors opened for this call and closed before it returns:
// no state is left on the calling thread, which code in a library that is
// unloaded again needs (state on a caller's thread keeps it loaded).
std::string convert_without_thread_state(std::string_view input, const char* from, const char* to,
                                         std::string_view replacement = "?");

}  // namespace platform
