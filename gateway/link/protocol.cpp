#include "gateway/link/protocol.h"

#include "platform/printable_text.h"

namespace kiv2zolt::link {
namespace {

// In the narrow code page every byte from 0x80 up is a printable letter or
// sign, so the control bytes are all there is to replace.
void append_without_controls(std::string& out, std::string_view text) {
    platform::append_printable(out, text, platform::protocol_field);
}

}  // namespace

std::string login_line(std::string_view user_name, std::string_view user_pass) {
    std::string line = "LOGIN 1.8 ";
    line.append(user_name);
    line.push_back(' ');
    line.append(user_pass);
    return line;
}

bool breaks_line(std::string_view text) {
    return text.find_first_of("\r\n") != text.npos;
}

std::string lprevent_line(std::string_view plate, std::string_view point_id, int32_t direction,
                          int32_t reserved) {
    std::string line = "LPREVENT ";
    append_without_controls(line, point_id);
    line.push_back(' ');
    line.append(std::to_string(direction));
    line.push_back(' ');
    line.append(std::to_string(reserved));
    line.push_back(' ');
    append_without_controls(line, plate);
    return line;
}

bool login_accepted(std::string_view reply) {
    return reply.starts_with("OK");
}

}  // namespace kiv2zolt::link
