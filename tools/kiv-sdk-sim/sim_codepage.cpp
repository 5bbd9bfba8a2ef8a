#include "tools/kiv-sdk-sim/sim_codepage.h"

#include <iconv.h>

#include <cerrno>

#include "platform/codepage.h"

namespace kivsim {

namespace {

// Converts with a fresh descriptor; a byte that cannot be converted becomes '?'.
std::string convert(std::string_view input, const char* from, const char* to) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        return std::string(input);
    }
    std::string output(input.size() * 4 + 8, '\0');
    char* in = const_cast<char*>(input.data());
    std::size_t in_left = input.size();
    char* out = output.data();
    std::size_t out_left = output.size();
    while (in_left > 0) {
        if (iconv(cd, &in, &in_left, &out, &out_left) != static_cast<std::size_t>(-1)) {
            break;
        }
        if (errno == E2BIG || out_left == 0) {
            break;  // cannot happen with four output bytes per input byte
        }
        *out++ = '?';
        --out_left;
        ++in;
        --in_left;
    }
    iconv(cd, nullptr, nullptr, &out, &out_left);
    iconv_close(cd);
    output.resize(output.size() - out_left);
    return output;
}

}  // namespace

std::string to_narrow(std::string_view utf8) {
    return convert(utf8, "UTF-8", platform::narrow_codepage().c_str());
}

std::string to_utf8(std::string_view narrow) {
    return convert(narrow, platform::narrow_codepage().c_str(), "UTF-8");
}

}  // namespace kivsim
