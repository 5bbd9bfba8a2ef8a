/*
 * Lists the factories of the plate outputs compiled in; without KIV_WITH_MQTT the list is empty.
 */
#include "gateway/program/plate_outputs.h"

#ifdef KIV_WITH_MQTT
#include "gateway/mqtt/mqtt_output.h"
#endif

namespace kiv2zolt::program {

std::vector<core::OutputFactory> program_outputs() {
    std::vector<core::OutputFactory> outputs;
#ifdef KIV_WITH_MQTT
    outputs.emplace_back(&mqtt::make_mqtt_output);
#endif
    return outputs;
}

}  // namespace kiv2zolt::program
