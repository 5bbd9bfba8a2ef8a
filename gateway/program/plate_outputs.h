// The outputs of a plate that the programs add to the gateway's own (the
// view, the access-control link, the archive): each is made when the session
// starts and given the settings of every start, reload and save.
#pragma once

#include <vector>

#include "gateway/core/plate_output.h"

namespace kiv2zolt::program {

// The MQTT output, when the program is built with it; it stays idle until
// settings.txt has an [Mqtt] section.
std::vector<core::OutputFactory> program_outputs();

}  // namespace kiv2zolt::program
