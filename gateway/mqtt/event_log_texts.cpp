/*
 * Builds the event-log lines by joining fixed wording with the caller's values, without state or
 * side effects. Lines that share a beginning take it from the header's *_start constants, so a
 * line and its constant cannot drift apart.
 */
#include "gateway/mqtt/event_log_texts.h"

namespace kiv2zolt::mqtt::texts {

namespace {

// The views need to live only during the call, which is why queue_full() may pass a temporary from
// std::to_string.
std::string join(std::initializer_list<std::string_view> parts) {
    std::string text;
    for (const std::string_view part : parts) text += part;
    return text;
}

}  // namespace

// The constant already ends in a colon and a space, so the reason follows directly and ends the
// line.
std::string output_off_because(std::string_view reason) {
    return join({output_off_start, reason});
}

std::string cannot_make_queue_folder(std::string_view folder, std::string_view reason) {
    return join({output_off_start, "не создать папку очереди ", folder, ": ", reason});
}

std::string cannot_open_queue(std::string_view folder, std::string_view reason) {
    return join({output_off_start, "не открыть очередь в ", folder, ": ", reason});
}

// The number stands after the colon, so the same wording fits 1, 2 or 5.
std::string restored(long long count) {
    return "Номеров с прошлого запуска ждут брокера MQTT: " + std::to_string(count);
}

std::string unreachable(std::string_view uri, std::string_view reason) {
    return join({unreachable_start, uri, ": ", reason, "; номера ждут на диске."});
}

std::string refused_by_library(std::string_view topic, std::string_view reason) {
    return join({"Номер не принят библиотекой MQTT (", topic, "): ", reason});
}

// A limit of 1000 gives "Очередь MQTT заполнена (1000 номеров): самые старые удаляются."
std::string queue_full(long long limit) {
    return join(
        {queue_full_start, " (", std::to_string(limit), " номеров): самые старые удаляются."});
}

std::string not_published(std::string_view plate, std::string_view reason) {
    return join({"Номер ", plate, " не опубликован в MQTT: ", reason});
}

std::string forgotten_by_broker(long long count) {
    return "Брокер MQTT потерял сессию, номеров с прошлого запуска потеряно: " +
           std::to_string(count);
}

// dropped_start ends in a colon and a space; only the number is added.
std::string dropped_while_away(long long count) {
    return join({dropped_start, std::to_string(count)});
}

std::string connected(std::string_view uri) {
    return join({"Брокер MQTT ", uri, " подключен."});
}

std::string lost(std::string_view uri) {
    return join({lost_start, uri, "; номера ждут на диске."});
}

std::string refused_by_broker(std::string_view topic, std::string_view reason) {
    return join({"Брокер MQTT отклонил номер (", topic, "): ", reason});
}

}  // namespace kiv2zolt::mqtt::texts
