#include "gateway/records/plate_search.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <unordered_set>

#include "platform/file_descriptor.h"

namespace kiv2zolt::records {

namespace {

// A journal is read in pieces of this size.
constexpr std::size_t kReadSize = 1 << 20;
// Hits are handed on in batches of up to this many.
constexpr std::size_t kBatchSize = 1024;
// Days after the one being handed on keep at most this many hits waiting
// (together); their searches wait while it is reached.
constexpr std::size_t kWaitingHits = 65536;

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

// The pictures of one day folder, listed once at its first hit: one listing
// instead of a file lookup per hit.
class DayPictures {
  public:
    explicit DayPictures(const std::string& folder) : folder_(folder) {}

    // The picture's full path when it exists as a regular file, else "".
    std::string find(const std::string& name) {
        if (!listed_) list();
        return names_.contains(name) ? folder_ + "/" + name : std::string();
    }

  private:
    void list() {
        listed_ = true;
        DIR* dir = ::opendir(folder_.c_str());
        if (dir == nullptr) return;
        while (const dirent* entry = ::readdir(dir)) {
            const std::string_view name = entry->d_name;
            if (!name.ends_with(".jpg")) continue;
            bool regular = entry->d_type == DT_REG;
            if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK) {
                struct stat info {};
                const std::string path = folder_ + "/" + entry->d_name;
                regular = ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
            }
            if (regular) names_.emplace(name);
        }
        ::closedir(dir);
    }

    const std::string& folder_;
    bool listed_ = false;
    std::unordered_set<std::string> names_;
};

// What a day's search tells the summary.
struct DayCounts {
    std::size_t lines = 0;
    std::size_t skipped = 0;
    std::size_t hits = 0;
    bool unreadable = false;
    bool changed = false;
};

// Hands the days' hits on in date order, one call at a time. The day at the
// front hands its hits on at once; the days after it keep theirs waiting,
// and their searches wait while too many are waiting.
class DayOrder {
  public:
    DayOrder(std::size_t days, const std::vector<std::string>& folders,
             const SearchCallbacks& callbacks, const std::atomic<bool>* cancel)
        : days_(days), folders_(folders), callbacks_(callbacks), cancel_(cancel) {}

    bool stopped() const {
        return stop_.load(std::memory_order_relaxed) ||
               (cancel_ != nullptr && cancel_->load(std::memory_order_relaxed));
    }
    // Ends every search early (a failure on one of the threads).
    void stop() {
        stop_ = true;
        changed_.notify_all();
    }

    void hand_on(std::size_t day, std::vector<PlateHit>&& hits) {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (stopped()) return;
            if (day == front_) {
                deliver(std::move(hits));
                return;
            }
            if (waiting_hits_ < kWaitingHits) {
                waiting_hits_ += hits.size();
                days_[day].waiting.push_back(std::move(hits));
                return;
            }
            // Bounded, so that a cancel from outside is seen without a
            // notification.
            changed_.wait_for(lock, std::chrono::milliseconds(50));
        }
    }

    void finish(std::size_t day, const DayCounts& counts) {
        std::lock_guard lock(mutex_);
        days_[day].done = true;
        days_[day].counts = counts;
        while (front_ < days_.size() && days_[front_].done && !stopped()) {
            Day& done = days_[front_];
            flush(done);
            const DayCounts& c = done.counts;
            summary_.days += c.unreadable ? 0 : 1;
            summary_.unreadable_days += c.unreadable ? 1 : 0;
            summary_.lines += c.lines;
            summary_.skipped_lines += c.skipped;
            summary_.hits += c.hits;
            if (c.changed) summary_.changed_journals.push_back(folders_[front_] + "/plates.txt");
            ++front_;
            if (callbacks_.progress) callbacks_.progress(front_, days_.size());
        }
        // The new front hands on at once from now on: what it kept so far
        // goes first.
        if (front_ < days_.size() && !stopped()) flush(days_[front_]);
        changed_.notify_all();
    }

    SearchSummary summary() {
        std::lock_guard lock(mutex_);
        summary_.cancelled = front_ < days_.size();
        return summary_;
    }

  private:
    struct Day {
        std::deque<std::vector<PlateHit>> waiting;
        bool done = false;
        DayCounts counts;
    };

    void deliver(std::vector<PlateHit>&& hits) {
        if (callbacks_.hits && !hits.empty()) callbacks_.hits(std::move(hits));
    }
    void flush(Day& day) {
        while (!day.waiting.empty()) {
            waiting_hits_ -= day.waiting.front().size();
            deliver(std::move(day.waiting.front()));
            day.waiting.pop_front();
        }
    }

    std::mutex mutex_;  // everything below
    std::condition_variable changed_;
    std::vector<Day> days_;
    std::size_t front_ = 0;
    std::size_t waiting_hits_ = 0;
    SearchSummary summary_;
    const std::vector<std::string>& folders_;
    const SearchCallbacks& callbacks_;
    const std::atomic<bool>* cancel_;
    std::atomic<bool> stop_{false};
};

// A hit waiting for its place in time order.
struct PendingHit {
    int date = 0;
    int seconds = 0;
    std::size_t order = 0;
    PlateHit hit;
};

struct Later {
    bool operator()(const PendingHit& a, const PendingHit& b) const {
        if (a.date != b.date) return a.date > b.date;
        if (a.seconds != b.seconds) return a.seconds > b.seconds;
        return a.order > b.order;
    }
};

// Searches one day's journal and hands its hits on through `order`.
class DaySearch {
  public:
    // `buffer`: where the journal is read, kReadSize bytes, reused.
    DaySearch(std::size_t index, const std::string& folder, const PlateQuery& query,
              const JournalFormat& format, const PlateMatcher& matcher, DayOrder& order,
              std::string& buffer)
        : buffer_(buffer),
          index_(index),
          folder_(folder),
          query_(query),
          format_(format),
          matcher_(matcher),
          order_(order),
          pictures_(folder) {}

    DayCounts run() {
        read_journal();
        while (!pending_.empty()) release_earliest();
        send_batch();
        order_.finish(index_, counts_);
        return counts_;
    }

  private:
    void read_journal() {
        const std::string path = folder_ + "/plates.txt";
        // Non-blocking: a named pipe in place of a journal must not stall the
        // search; it is no regular file and is refused below.
        platform::FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
        if (fd.get() < 0) {
            // A day may hold pictures only.
            counts_.unreadable = errno != ENOENT;
            return;
        }
        struct stat info {};
        if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
            counts_.unreadable = true;
            return;
        }
        // What was there when the journal was opened is read; lines appended
        // meanwhile belong to a later search.
        std::uint64_t left = static_cast<std::uint64_t>(info.st_size);
        std::string& buffer = buffer_;
        std::size_t kept = 0;   // bytes of an unfinished line at the front
        bool overlong = false;  // inside a line longer than the buffer
        while (left > 0 && !order_.stopped()) {
            const std::size_t room = buffer.size() - kept;
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(room, left));
            const ssize_t got = ::read(fd.get(), buffer.data() + kept, want);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
                counts_.unreadable = true;
                break;
            }
            if (got == 0) {
                counts_.changed = true;  // cut short while it was read
                break;
            }
            left -= static_cast<std::uint64_t>(got);
            std::string_view text(buffer.data(), kept + static_cast<std::size_t>(got));
            const std::size_t last_end = text.rfind('\n');
            if (last_end == std::string_view::npos) {
                if (text.size() < buffer.size()) {
                    kept = text.size();  // a short read: the rest follows
                    continue;
                }
                // No line end in the whole buffer: a line that long is no
                // journal line; it is counted once and skipped to its end.
                kept = 0;
                if (!overlong) ++counts_.skipped;
                overlong = true;
                continue;
            }
            std::string_view lines = text.substr(0, last_end + 1);
            if (overlong) {
                lines.remove_prefix(lines.find('\n') + 1);
                overlong = false;
            }
            scan(lines);
            kept = text.size() - (last_end + 1);
            std::memmove(buffer.data(), buffer.data() + last_end + 1, kept);
        }
        // A last line without its line end (torn, or being written); in a
        // journal cut short, only where the reading stopped.
        if (kept > 0 && !overlong && !counts_.unreadable && !counts_.changed) {
            std::string_view rest(buffer.data(), kept);
            scan(rest);
        }
    }

    void scan(std::string_view text) {
        while (!text.empty()) {
            const JournalLine line = next_journal_line(text);
            if (line.kind == JournalLine::Kind::blank) continue;
            if (line.kind == JournalLine::Kind::bad) {
                ++counts_.skipped;
                continue;
            }
            const JournalEntry& e = line.entry;
            ++counts_.lines;
            if (query_.camera && e.camera != *query_.camera) continue;
            const DateKey date = e.date_key();
            if ((query_.from && date < *query_.from) || (query_.to && date > *query_.to)) continue;
            if (!matcher_.matches(e.plate)) continue;
            ++counts_.hits;
            PendingHit pending{date, e.seconds_of_day(), next_order_++, {}};
            pending.hit = PlateHit{e.year,
                                   e.month,
                                   e.day,
                                   e.hour,
                                   e.minute,
                                   e.second,
                                   e.camera,
                                   format_.plate_to_utf8(e.plate),
                                   pictures_.find(format_.picture_name(e))};
            add_pending(std::move(pending));
            if (pending_.size() > kOrderWindow) release_earliest();
        }
    }

    void add_pending(PendingHit&& hit) {
        pending_.push_back(std::move(hit));
        std::push_heap(pending_.begin(), pending_.end(), Later());
    }

    void release_earliest() {
        std::pop_heap(pending_.begin(), pending_.end(), Later());
        batch_.push_back(std::move(pending_.back().hit));
        pending_.pop_back();
        if (batch_.size() >= kBatchSize) send_batch();
    }

    void send_batch() {
        if (batch_.empty()) return;
        order_.hand_on(index_, std::move(batch_));
        batch_ = {};
        batch_.reserve(kBatchSize);
    }

    std::string& buffer_;
    std::size_t index_;
    const std::string& folder_;
    const PlateQuery& query_;
    const JournalFormat& format_;
    const PlateMatcher& matcher_;
    DayOrder& order_;
    DayPictures pictures_;
    DayCounts counts_;
    std::vector<PendingHit> pending_;  // a heap, the earliest on top
    std::size_t next_order_ = 0;
    std::vector<PlateHit> batch_;
};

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
    const JournalFormat format = query.format ? *query.format : JournalFormat();
    const PlateMatcher matcher(query.fragment, format);
    if (callbacks.progress) callbacks.progress(0, days.size());

    DayOrder order(days.size(), days, callbacks, cancel);
    std::atomic<std::size_t> next_day{0};
    std::mutex failure_mutex;
    std::exception_ptr failure;
    const auto work = [&] {
        try {
            std::string buffer(kReadSize, '\0');
            for (;;) {
                if (order.stopped()) return;
                const std::size_t index = next_day.fetch_add(1);
                if (index >= days.size()) return;
                DaySearch(index, days[index], query, format, matcher, order, buffer).run();
            }
        } catch (...) {
            std::lock_guard lock(failure_mutex);
            if (!failure) failure = std::current_exception();
            order.stop();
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
    return order.summary();
}

}  // namespace kiv2zolt::records
