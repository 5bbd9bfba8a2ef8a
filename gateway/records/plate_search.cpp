#include "gateway/records/plate_search.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <thread>

#include "gateway/records/journal_line.h"
#include "platform/file_descriptor.h"

namespace kiv2zolt::records {

namespace {

// A whole file mapped for reading; empty when it is empty or missing.
class MappedFile {
  public:
    explicit MappedFile(const std::string& path) {
        // Non-blocking: a named pipe in place of a journal must not stall the
        // search; it is no regular file and is refused below.
        platform::FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
        if (fd.get() < 0) {
            missing_ = errno == ENOENT;
            return;
        }
        struct stat info {};
        if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return;
        opened_ = true;
        if (info.st_size == 0) return;
        // Populated at once: one call instead of a page fault per page.
        void* data = ::mmap(nullptr, static_cast<std::size_t>(info.st_size), PROT_READ,
                            MAP_PRIVATE | MAP_POPULATE, fd.get(), 0);
        if (data == MAP_FAILED) {
            opened_ = false;
            return;
        }
        data_ = data;
        size_ = static_cast<std::size_t>(info.st_size);
    }
    ~MappedFile() {
        if (data_ != nullptr) ::munmap(data_, size_);
    }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    // Opened (or absent, which is no fault: a day may hold pictures only).
    bool readable() const { return opened_ || missing_; }
    std::string_view text() const { return {static_cast<const char*>(data_), size_}; }

  private:
    void* data_ = nullptr;
    std::size_t size_ = 0;
    bool opened_ = false;
    bool missing_ = false;
};

std::optional<DateKey> day_folder_key(std::string_view name) {
    // "YYYY.MM.DD"
    if (name.size() != 10 || name[4] != '.' || name[7] != '.') return std::nullopt;
    int key = 0;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (i == 4 || i == 7) continue;
        if (name[i] < '0' || name[i] > '9') return std::nullopt;
        key = key * 10 + (name[i] - '0');
    }
    const int month = key / 100 % 100;
    const int day = key % 100;
    if (month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
    return key;
}

// The picture's file name as the archive makes it: characters a file name
// cannot hold become '_', the whole name is UTF-8.
std::string picture_name(const JournalEntry& e) {
    char stamp[96];
    std::snprintf(stamp, sizeof stamp, "%.2i.%.2i.%.4i_%.2i-%.2i-%.2i_Camera_%i_", e.day, e.month,
                  e.year, e.hour, e.minute, e.second, e.camera);
    std::string plate(e.plate);
    for (char& c : plate) {
        if (std::strchr("\\/:*?\"<>|", c) != nullptr && c != '\0') c = '_';
    }
    return stamp + cp1251_to_utf8(plate) + ".jpg";
}

bool regular_file(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

struct DayResult {
    std::vector<PlateHit> hits;
    std::size_t lines = 0;
    std::size_t skipped = 0;
    bool unreadable = false;
};

DayResult search_day(const std::string& folder, const PlateQuery& query,
                     const PlateMatcher& matcher) {
    DayResult result;
    const MappedFile file(folder + "/plates.txt");
    if (!file.readable()) {
        result.unreadable = true;
        return result;
    }
    struct Found {
        JournalEntry entry;
        std::size_t order;
    };
    std::vector<Found> found;
    std::string_view text = file.text();
    while (!text.empty()) {
        const JournalLine line = next_journal_line(text);
        if (line.kind == JournalLine::Kind::blank) continue;
        if (line.kind == JournalLine::Kind::bad) {
            ++result.skipped;
            continue;
        }
        const JournalEntry* entry = &line.entry;
        ++result.lines;
        if (query.camera && entry->camera != *query.camera) continue;
        const DateKey date = entry->date_key();
        if ((query.from && date < *query.from) || (query.to && date > *query.to)) continue;
        if (!matcher.matches(entry->plate)) continue;
        found.push_back({*entry, found.size()});
    }
    // Lines are appended as plates arrive, which is nearly but not always
    // time order.
    std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        const DateKey da = a.entry.date_key();
        const DateKey db = b.entry.date_key();
        return da != db ? da < db : a.entry.seconds_of_day() < b.entry.seconds_of_day();
    });
    result.hits.reserve(found.size());
    for (const Found& f : found) {
        const JournalEntry& e = f.entry;
        PlateHit hit{e.year,   e.month,  e.day,    e.hour,
                     e.minute, e.second, e.camera, cp1251_to_utf8(e.plate),
                     {}};
        std::string picture = folder + "/" + picture_name(e);
        if (regular_file(picture)) hit.picture = std::move(picture);
        result.hits.push_back(std::move(hit));
    }
    return result;
}

}  // namespace

std::optional<DateKey> parse_iso_date(const std::string& text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    std::string dotted = text;
    dotted[4] = dotted[7] = '.';
    const std::optional<DateKey> key = day_folder_key(dotted);
    if (!key) return std::nullopt;
    // The day must exist in its month.
    const int year = *key / 10000;
    const int month = *key / 100 % 100;
    const int day = *key % 100;
    static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (year < 1 || day > kDays[month - 1] || (month == 2 && day == 29 && !leap)) {
        return std::nullopt;
    }
    return key;
}

std::vector<std::string> journal_days(const std::string& home, const PlateQuery& query) {
    std::vector<std::pair<DateKey, std::string>> days;
    const std::filesystem::path archive = std::filesystem::path(home) / "plates";
    std::error_code error;
    for (std::filesystem::directory_iterator it(archive, error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        const std::optional<DateKey> key = day_folder_key(name);
        if (!key) continue;
        if ((query.from && *key < *query.from) || (query.to && *key > *query.to)) continue;
        std::error_code type_error;
        if (!it->is_directory(type_error)) continue;
        days.emplace_back(*key, it->path().string());
    }
    std::sort(days.begin(), days.end());
    std::vector<std::string> folders;
    folders.reserve(days.size());
    for (auto& day : days) folders.push_back(std::move(day.second));
    return folders;
}

SearchSummary search_plates(const std::string& home, const PlateQuery& query,
                            const SearchCallbacks& callbacks, const std::atomic<bool>* cancel,
                            unsigned threads) {
    const std::vector<std::string> days = journal_days(home, query);
    const PlateMatcher matcher(query.fragment);
    SearchSummary summary;
    if (callbacks.progress) callbacks.progress(0, days.size());

    std::atomic<std::size_t> next_day{0};
    std::mutex mutex;  // everything below
    std::vector<std::optional<DayResult>> results(days.size());
    std::size_t delivered = 0;
    std::exception_ptr failure;

    const auto cancelled = [cancel] {
        return cancel != nullptr && cancel->load(std::memory_order_relaxed);
    };
    const auto work = [&] {
        try {
            for (;;) {
                if (cancelled()) return;
                const std::size_t index = next_day.fetch_add(1);
                if (index >= days.size()) return;
                DayResult result = search_day(days[index], query, matcher);
                std::lock_guard lock(mutex);
                results[index] = std::move(result);
                // Hands over every finished day that follows the ones handed
                // over already, so that days arrive in order.
                while (delivered < days.size() && results[delivered] && !cancelled()) {
                    DayResult& day = *results[delivered];
                    summary.days += day.unreadable ? 0 : 1;
                    summary.unreadable_days += day.unreadable ? 1 : 0;
                    summary.lines += day.lines;
                    summary.skipped_lines += day.skipped;
                    summary.hits += day.hits.size();
                    if (callbacks.hits && !day.hits.empty()) callbacks.hits(std::move(day.hits));
                    results[delivered].reset();
                    ++delivered;
                    if (callbacks.progress) callbacks.progress(delivered, days.size());
                }
            }
        } catch (...) {
            std::lock_guard lock(mutex);
            if (!failure) failure = std::current_exception();
            next_day = days.size();
        }
    };

    if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
    threads = static_cast<unsigned>(
        std::min<std::size_t>(threads, std::max<std::size_t>(days.size(), 1)));
    {
        std::vector<std::jthread> helpers;
        for (unsigned i = 1; i < threads; ++i) helpers.emplace_back(work);
        work();
    }
    if (failure) std::rethrow_exception(failure);
    summary.cancelled = delivered < days.size();
    return summary;
}

}  // namespace kiv2zolt::records
