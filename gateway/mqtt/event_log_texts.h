// The MQTT output's event-log lines, in the operator's language like every
// other event-log line; the reasons they carry (from the system, the MQTT
// library or a settings check) stay as those give them.
#pragma once

#include <string>
#include <string_view>

namespace kiv2zolt::mqtt::texts {

inline constexpr std::string_view output_off = "Вывод MQTT выключен.";
inline constexpr std::string_view output_off_start = "Вывод MQTT выключен: ";
inline constexpr std::string_view unreadable_password =
    "Вывод MQTT выключен: пароль брокера не читается ключом этого пользователя.";
inline constexpr std::string_view queue_full_start = "Очередь MQTT заполнена";
inline constexpr std::string_view unreachable_start = "Брокер MQTT недоступен: ";
inline constexpr std::string_view lost_start = "Брокер MQTT отключен: ";
inline constexpr std::string_view dropped_start =
    "Пока брокер MQTT был недоступен, удалено номеров: ";

std::string output_off_because(std::string_view reason);
std::string cannot_make_queue_folder(std::string_view folder, std::string_view reason);
std::string cannot_open_queue(std::string_view folder, std::string_view reason);
std::string restored(long long count);
std::string unreachable(std::string_view uri, std::string_view reason);
std::string refused_by_library(std::string_view topic, std::string_view reason);
std::string queue_full(long long limit);
std::string not_published(std::string_view plate, std::string_view reason);
std::string forgotten_by_broker(long long count);
std::string dropped_while_away(long long count);
std::string connected(std::string_view uri);
std::string lost(std::string_view uri);
std::string refused_by_broker(std::string_view topic, std::string_view reason);

}  // namespace kiv2zolt::mqtt::texts
