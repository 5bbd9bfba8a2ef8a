// The texts the operator sees, shared by the window and the console mode.
//
// Encoding: every text taken and returned here is UTF-8 (the controller
// converts the SDK's plate text once); only the link's command line is narrow
// and is converted where it is worded. The window turns the UTF-8 into
// QString, the console prints it as it is.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gateway/link/delivery_outcome.h"
#include "gateway/records/plate_archive.h"
#include "platform/ole_date.h"

namespace kiv2zolt::core {

// "[dd/mm/yyyy, hh:mm:ss]" of the given local time.
std::string event_log_stamp(const platform::CalendarTime& when);

// One event-log line: stamp + " - " + text (`utf8_text` unchanged).
std::string event_log_line(const platform::CalendarTime& when, std::string_view utf8_text);

// The status lines.
inline constexpr std::string_view video_connected_text = "Сервер KIV подключен.";
inline constexpr std::string_view video_disconnected_text = "Сервер KIV отключен.";
inline constexpr std::string_view link_connected_text = "Сервер Zolt подключен.";
inline constexpr std::string_view link_disconnected_text = "Сервер Zolt отключен.";

// The change rules of the 1200 ms status poll. Both indicators start as
// "down"; a query that failed changes nothing; otherwise each indicator whose
// state changed is updated and gives one line, the video servers' first. So a
// connection that stays down from the start is never reported.
class StatusPoll {
  public:
    struct Change {
        std::vector<std::string> lines;  // UTF-8 texts to log, in order
        bool video_changed = false;
        bool link_changed = false;
    };

    // Feeds the result of Controller::query_connection_states.
    Change update(bool query_succeeded, bool video_up, bool link_up);

    bool video_up() const { return video_up_; }
    bool link_up() const { return link_up_; }

  private:
    bool video_up_ = false;
    bool link_up_ = false;
};

// The delivery lines, with the command line as it went out.
// "Отправлено: <line>", with " (Попыток: <n>)" after it when it took n > 1
// attempts; "Не отправлено: <line> (Попыток: <n>)" when every attempt failed;
// "Не отправлено: <line> (сервер Zolt не задан)" when no attempt could be
// made. Empty for the other kinds of outcome.
std::string delivery_line(const link::DeliveryOutcome& outcome);
// "Не отправлено: Камера: <camera>, Номер: <plate> (точка доступа не задана)":
// a plate of a channel without an access point, never handed to the link.
std::string no_access_point_line(int camera, std::string_view utf8_plate);

// The backlog and the stop (UTF-8).
inline constexpr std::string_view backlog_full_text =
    "Очередь событий переполнена: новые события не отправляются.";
// "Очередь событий снова принимает события. Пропущено событий: <n>"
std::string backlog_resumed_line(long long dropped);
// "Остановка: не отправлено событий из очереди: <n>"
std::string abandoned_line(long long count);
// Said once when the settings give no access-control server to deliver to.
inline constexpr std::string_view no_link_server_text =
    "Сервер Zolt не задан: события не отправляются.";
// Said instead when the server is there but its stored password cannot be
// read with this user's key (the diagnostic on standard error says why).
inline constexpr std::string_view unreadable_link_password_text =
    "Пароль сервера Zolt не читается: события не отправляются.";

// "Настройки не перечитаны, действуют прежние: <reason>" when a reload finds
// the settings file unusable (the reason as standard error words it).
std::string settings_kept_line(std::string_view reason);

// The archive's lines.
inline constexpr std::string_view archive_write_failed_text = "Ошибка записи архива: ";
inline constexpr std::string_view archive_write_restored_text = "Запись архива восстановлена.";

// "Ошибка записи архива: <path>: <reason>", the reason as the system words it.
std::string archive_write_failed_line(const records::ArchiveWrite& failure);

// "Архив: удалено папок: <folders>, освобождено МБ: <MiB, rounded>".
std::string archive_cleanup_line(int folders, std::uint64_t freed_bytes);

// One line per streak of failed archive writes: the first plate whose archive
// write fails after a success (or at the start) gives the failure's line, the
// following failures give nothing, and the first plate whose writes all
// succeed again gives the recovery line. A plate that wrote nothing (switches
// off, no picture) changes nothing. Not thread-safe: one owner feeds it.
class ArchiveWriteReport {
  public:
    // The results of one plate's saves; the line to log (UTF-8), if any.
    std::optional<std::string> update(std::initializer_list<records::ArchiveWrite> plate_results);

    bool failing() const { return failing_; }

  private:
    bool failing_ = false;
};

// True for an event-log text (UTF-8, without the stamp) that reports a
// failure or a loss: a plate not sent, the backlog full or events dropped,
// events abandoned at the stop, an archive write error, a server
// disconnected, no access-control server to send to, settings not re-read.
// Such lines go to the journal at warning priority, the others at info.
bool reports_failure(std::string_view utf8_text);

// What a recognised plate shows: the caption of the last plate and the
// events-list line.
struct PlateDisplay {
    // "dd.mm.yyyy hh:mm:ss   К. <camera>   <plate>"
    std::string caption;
    // "Камера: <camera>, Номер: <plate>"
    std::string list_line;
};

// Nothing for a camera <= 0, a time that is no valid date, or an empty plate:
// such a hand-over changes nothing on screen. A time of 1 or less is a valid
// date (30 December 1899 or before) and is shown as it is.
std::optional<PlateDisplay> plate_display(int camera, double time, const std::string& utf8_plate);

}  // namespace kiv2zolt::core
