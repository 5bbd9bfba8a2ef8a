/*
 * Both directions use the same platform converter with the code page names swapped; the narrow
 * code page is asked for again on each call.
 */
#include "tools/kiv-sdk-sim/sim_codepage.h"

#include "platform/codepage.h"

namespace kivsim {

std::string to_narrow(std::string_view utf8) {
    return platform::convert_without_thread_state(utf8, "UTF-8",
                                                  platform::narrow_codepage().c_str());
}

std::string to_utf8(std::string_view narrow) {
    return platform::convert_without_thread_state(narrow, platform::narrow_codepage().c_str(),
                                                  "UTF-8");
}

}  // namespace kivsim
