// Plate-text conversions between UTF-8 and the narrow code page for the
// simulated SDK; what cannot be converted becomes '?'. They keep no
// per-thread state, because state left on a caller's thread would keep the
// library from being unloaded.
#pragma once

#include <string>
#include <string_view>

namespace kivsim {

std::string to_narrow(std::string_view utf8);
std::string to_utf8(std::string_view narrow);

}  // namespace kivsim
