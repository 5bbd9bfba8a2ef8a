// The lines of the access-control protocol. Every text here is narrow (process
// code page); lines are given without their CR LF, which the writer adds.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kiv2zolt::link {

// "LOGIN 1.8 " + name + " " + password, unchanged.
std::string login_line(std::string_view user_name, std::string_view user_pass);

// True when the text holds CR or LF: sent as part of a line it would end that
// line early and start another.
bool breaks_line(std::string_view text);

// "LPREVENT <point> <direction> <reserved> <plate>". Control characters
// (bytes below 0x20 and DEL) in the access point and the plate text become
// '_', so that a recognised text can never end the line and inject a command
// of its own.
std::string lprevent_line(std::string_view plate, std::string_view point_id, int32_t direction,
                          int32_t reserved);

// A login reply accepts when its first two bytes are "OK".
bool login_accepted(std::string_view reply);

}  // namespace kiv2zolt::link
