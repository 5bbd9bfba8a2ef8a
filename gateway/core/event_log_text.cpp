/*
 * Words the lines an operator reads and decides which of them are worth logging. The formatters
 * are plain functions: event_log_line puts a stamp in front of a text that one of the others has
 * built, and reports_failure later recognises bad news by how that text begins. ArchiveWriteReport
 * and StatusPoll remember the last known state between calls, so a condition that persists gives
 * one line instead of one per plate or poll.
 */
#include "gateway/core/event_log_text.h"

#include <cstdio>

#include "platform/codepage.h"

namespace kiv2zolt::core {

std::string event_log_stamp(const platform::CalendarTime& when) {
    char stamp[200];
    std::snprintf(stamp, sizeof stamp, "[%02d/%02d/%04d, %02d:%02d:%02d]", when.day, when.month,
                  when.year, when.hour, when.minute, when.second);
    return stamp;
}

std::string event_log_line(const platform::CalendarTime& when, std::string_view utf8_text) {
    std::string line = event_log_stamp(when);
    line += " - ";
    line += utf8_text;
    return line;
}

std::string archive_write_failed_line(const records::ArchiveWrite& failure) {
    std::string line(archive_write_failed_text);
    line += failure.status.reason();
    return line;
}

std::string archive_cleanup_line(int folders, std::uint64_t freed_bytes) {
    constexpr std::uint64_t mebibyte = 1024 * 1024;
    char text[200];
    std::snprintf(text, sizeof text, "Архив: удалено папок: %d, освобождено МБ: %llu", folders,
                  static_cast<unsigned long long>((freed_bytes + mebibyte / 2) / mebibyte));
    return text;
}

std::string delivery_line(const link::DeliveryOutcome& outcome) {
    using Kind = link::DeliveryOutcome::Kind;
    if (outcome.kind != Kind::sent && outcome.kind != Kind::not_sent) return {};
    const bool sent = outcome.kind == Kind::sent;
    std::string text = sent ? "Отправлено: " : "Не отправлено: ";
    text += platform::narrow_to_utf8(outcome.line);
    // Zero attempts means there was nowhere to send, so the reason replaces the count. A line sent
    // at the first attempt gets no suffix; one sent at the third ends in "(Попыток: 3)".
    if (!sent && outcome.attempts == 0) {
        text += " (сервер Zolt не задан)";
    } else if (!sent || outcome.attempts > 1) {
        text += " (Попыток: " + std::to_string(outcome.attempts) + ')';
    }
    return text;
}

std::string no_access_point_line(int camera, std::string_view utf8_plate) {
    std::string text = "Не отправлено: Камера: " + std::to_string(camera) + ", Номер: ";
    text += utf8_plate;
    text += " (точка доступа не задана)";
    return text;
}

namespace {

// delivery_line and no_access_point_line spell these words out themselves. Change them together,
// or reports_failure stops recognising undelivered plates.
constexpr std::string_view not_sent_start = "Не отправлено: ";
constexpr std::string_view backlog_resumed_start =
    "Очередь событий снова принимает события. Пропущено событий: ";
constexpr std::string_view abandoned_start = "Остановка: не отправлено событий из очереди: ";
constexpr std::string_view settings_kept_start = "Настройки не перечитаны, действуют прежние: ";

}  // namespace

std::string backlog_resumed_line(long long dropped) {
    return std::string(backlog_resumed_start) + std::to_string(dropped);
}

std::string abandoned_line(long long count) {
    return std::string(abandoned_start) + std::to_string(count);
}

std::string settings_kept_line(std::string_view reason) {
    std::string line(settings_kept_start);
    line += reason;
    return line;
}

bool reports_failure(std::string_view utf8_text) {
    // Matching the beginning lets the variable tail (plate, count, reason) differ. A text that
    // still carries its stamp matches nothing here. The backlog's resumed line is in the list
    // because it reports dropped events.
    for (const std::string_view start :
         {not_sent_start, backlog_full_text, backlog_resumed_start, abandoned_start,
          archive_write_failed_text, video_disconnected_text, link_disconnected_text,
          no_link_server_text, unreadable_link_password_text, settings_kept_start}) {
        if (utf8_text.starts_with(start)) return true;
    }
    return false;
}

std::optional<std::string> ArchiveWriteReport::update(
    std::initializer_list<records::ArchiveWrite> plate_results) {
    const records::ArchiveWrite* failed = nullptr;
    bool written = false;
    for (const records::ArchiveWrite& result : plate_results) {
        // Keeps the first failure, so a plate with two failed saves is reported with the reason of
        // the earlier one.
        if (result.outcome == records::ArchiveWrite::Outcome::failed && failed == nullptr)
            failed = &result;
        written = written || result.outcome == records::ArchiveWrite::Outcome::written;
    }
    // Failure is tested before success: a plate with one save written and another failed starts or
    // continues the streak and cannot end it. For plates that go failed, failed, written, the
    // calls return the failure line, nothing, then the recovery line.
    if (failed != nullptr) {
        if (failing_) return std::nullopt;
        failing_ = true;
        return archive_write_failed_line(*failed);
    }
    if (written && failing_) {
        failing_ = false;
        return std::string(archive_write_restored_text);
    }
    return std::nullopt;
}

StatusPoll::Change StatusPoll::update(bool query_succeeded, bool video_up, bool link_up) {
    Change change;
    // The stored states stay as they were, so the next successful query is compared with the last
    // known ones and a change in between is still reported.
    if (!query_succeeded) {
        return change;
    }
    if (video_up != video_up_) {
        video_up_ = video_up;
        change.video_changed = true;
        change.lines.emplace_back(video_up ? video_connected_text : video_disconnected_text);
    }
    if (link_up != link_up_) {
        link_up_ = link_up;
        change.link_changed = true;
        change.lines.emplace_back(link_up ? link_connected_text : link_disconnected_text);
    }
    return change;
}

std::optional<PlateDisplay> plate_display(int camera, double time, const std::string& plate) {
    if (camera <= 0 || plate.empty()) {
        return std::nullopt;
    }
    const std::optional<platform::CalendarTime> when = platform::ole_to_calendar(time);
    if (!when) {
        return std::nullopt;
    }
    char caption[200];
    std::snprintf(caption, sizeof caption, "%.2i.%.2i.%.4i %.2i:%.2i:%.2i   К. %i   ", when->day,
                  when->month, when->year, when->hour, when->minute, when->second, camera);
    char list_line[100];
    std::snprintf(list_line, sizeof list_line, "Камера: %i, Номер: ", camera);
    // The plate is appended to the strings outside the fixed buffers, so its length cannot
    // truncate either text. Camera 3 and plate A123 give "Камера: 3, Номер: A123".
    return PlateDisplay{caption + plate, list_line + plate};
}

}  // namespace kiv2zolt::core
