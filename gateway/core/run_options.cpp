/*
 * Tests three environment variables in turn and stops at the first non-empty one, without
 * contacting any display.
 */
#include "gateway/core/run_options.h"

#include <cstdlib>

namespace kiv2zolt::core {

bool display_available() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return true;
    }
    return false;
}

}  // namespace kiv2zolt::core
