/*
 * Deletes old day folders of the plate archive, by age and then by free disk space. The thread in
 * run() sleeps until it is stopped, asked for a pass or due for one, and then calls pass(), which
 * lists the day folders and removes them oldest first. mutex_ guards only stop_ and
 * pass_requested_ and is not held during a pass, so stop() and run_soon() can set their flags
 * while files are being deleted. Files are reached through descriptors of opened folders, not
 * through paths put together as text.
 */
#include "gateway/records/archive_retention.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <memory>
#include <string_view>
#include <vector>

#include "gateway/records/plate_archive.h"
#include "platform/file_descriptor.h"
#include "platform/file_system.h"
#include "platform/ole_date.h"
#include "platform/thread_priority.h"

namespace kiv2zolt::records {

namespace {

using platform::FileDescriptor;

constexpr std::uint64_t mebibyte = 1024 * 1024;
// How often the thread looks at the clock while it waits, so that a clock
// that is moved (rather than waited on) is noticed too.
constexpr std::chrono::seconds longest_wait{1};

struct DayFolder {
    long day = 0;  // days since 30 December 1899
    std::string name;
};

// Uses the date without its time of day, because an OLE date carries the time as a fraction: 18:00
// would add 0.75 and lround would give the next day.
long day_number(const platform::CalendarTime& date) {
    platform::CalendarTime midnight;
    midnight.year = date.year;
    midnight.month = date.month;
    midnight.day = date.day;
    return std::lround(platform::calendar_to_ole(midnight));
}

// The day of a folder named YYYY.MM.DD with a real date; nothing otherwise.
std::optional<long> day_of_folder(std::string_view name) {
    if (name.size() != 10 || name[4] != '.' || name[7] != '.') return std::nullopt;
    for (const std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
        if (std::isdigit(static_cast<unsigned char>(name[i])) == 0) return std::nullopt;
    }
    const auto number = [&](std::size_t at, std::size_t length) {
        int value = 0;
        for (std::size_t i = at; i < at + length; ++i) value = value * 10 + (name[i] - '0');
        return value;
    };
    platform::CalendarTime date;
    date.year = number(0, 4);
    date.month = number(5, 2);
    date.day = number(8, 2);
    if (date.month < 1 || date.month > 12 || date.day < 1 || date.day > 31) return std::nullopt;
    const long day = day_number(date);
    // The range test above lets day 31 through in every month. A date counts as real only when it
    // comes back unchanged from the conversion.
    const auto back = platform::ole_to_calendar(static_cast<double>(day));
    if (!back || back->year != date.year || back->month != date.month || back->day != date.day) {
        return std::nullopt;  // 2024.02.30 and the like
    }
    return day;
}

class Folder {
  public:
    // Opens `name` below `parent` (or the path itself with AT_FDCWD) as a
    // folder, never through a symbolic link.
    Folder(int parent, const std::string& name)
        : fd_(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)) {}
    bool valid() const { return fd_.valid(); }
    int fd() const { return fd_.get(); }

    // The names of its entries, without "." and "..".
    std::vector<std::string> names() const {
        std::vector<std::string> result;
        // closedir() closes the descriptor that fdopendir() was given, while fd_ must stay open
        // for status() and the unlinkat() calls, hence the copy. Both share one read position, so
        // call names() only once per Folder.
        const int copy = ::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0);
        // A folder that cannot be listed looks empty, so the callers remove nothing from it.
        if (copy < 0) return result;
        std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(copy), ::closedir);
        if (!dir) {
            ::close(copy);
            return result;
        }
        // The names are collected in full before the callers delete anything, so deletions cannot
        // disturb the listing.
        while (const dirent* entry = ::readdir(dir.get())) {
            const std::string_view name = entry->d_name;
            if (name != "." && name != "..") result.emplace_back(name);
        }
        return result;
    }

    // lstat of an entry; nothing when it is gone.
    std::optional<struct stat> status(const std::string& name) const {
        struct stat st {};
        if (::fstatat(fd_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
        return st;
    }

  private:
    FileDescriptor fd_;
};

bool is_archive_file(std::string_view name) {
    // The size test leaves out a file named just ".jpg"; the comparison is case-sensitive.
    return name == "plates.txt" || (name.size() > 4 && name.substr(name.size() - 4) == ".jpg");
}

// The day folders, oldest first.
std::vector<DayFolder> day_folders(const Folder& archive) {
    std::vector<DayFolder> folders;
    for (std::string& name : archive.names()) {
        const std::optional<long> day = day_of_folder(name);
        if (!day) continue;
        const auto st = archive.status(name);
        // status() does not follow links, so a symbolic link with a date for a name is no day
        // folder. The name is moved only after its last use.
        if (st && S_ISDIR(st->st_mode)) folders.push_back({*day, std::move(name)});
    }
    // pass() relies on this order: it walks the list with one index and stops at the first folder
    // to keep.
    std::sort(folders.begin(), folders.end(),
              [](const DayFolder& a, const DayFolder& b) { return a.day < b.day; });
    return folders;
}

void remove_stale_temporaries(const Folder& archive, const DayFolder& folder,
                              RetentionPass& result) {
    const Folder day(archive.fd(), folder.name);
    if (!day.valid()) return;
    for (const std::string& name : day.names()) {
        if (!PlateArchive::is_stale_temporary(name)) continue;
        const auto st = day.status(name);
        // Only files really deleted are counted. removed_something() ignores this count, so a pass
        // that removed nothing else is not reported.
        if (st && S_ISREG(st->st_mode) && ::unlinkat(day.fd(), name.c_str(), 0) == 0) {
            ++result.removed_temporaries;
        }
    }
}

// Removes the archive's files from the folder, then the folder if that left
// it empty.
void remove_day_folder(const Folder& archive, const DayFolder& folder, RetentionPass& result) {
    {
        // The inner block closes this descriptor before the folder itself is removed.
        const Folder day(archive.fd(), folder.name);
        if (!day.valid()) return;
        for (const std::string& name : day.names()) {
            if (!is_archive_file(name)) continue;
            const auto st = day.status(name);
            if (!st || !S_ISREG(st->st_mode)) continue;
            if (::unlinkat(day.fd(), name.c_str(), 0) == 0) {
                ++result.removed_files;
                // The blocks the file held, not its length: that is what the
                // disk gets back.
                result.freed_bytes += static_cast<std::uint64_t>(st->st_blocks) * 512;
            }
        }
    }
    // No check for emptiness is needed: the call fails on a folder that still holds something, and
    // the folder then stays and is not counted.
    if (::unlinkat(archive.fd(), folder.name.c_str(), AT_REMOVEDIR) == 0) {
        ++result.removed_folders;
    }
}

}  // namespace

ArchiveRetention::ArchiveRetention(Options options)
    : options_(std::move(options)),
      clock_(options_.clock != nullptr ? *options_.clock : platform::real_clock()) {
    if (!options_.free_bytes) {
        options_.free_bytes = [folder = options_.archive_folder] {
            return platform::default_file_system().free_bytes(folder);
        };
    }
}

ArchiveRetention::~ArchiveRetention() {
    // Destroying a std::thread that is still joinable would end the program.
    stop();
}

void ArchiveRetention::start() {
    if (thread_.joinable()) return;
    {
        std::lock_guard lock(mutex_);
        // Must be cleared before the thread exists, or run() would return at once when started
        // again after a stop().
        stop_ = false;
    }
    thread_ = std::thread([this] { run(); });
}

void ArchiveRetention::stop() {
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex so that the change cannot fall between the check of stop_ in run()
        // and its wait, where the wake-up would be lost. The join comes after the lock is
        // released, because the thread needs the mutex to see stop_.
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void ArchiveRetention::run_soon() {
    {
        std::lock_guard lock(mutex_);
        pass_requested_ = true;
    }
    wake_.notify_all();
}

RetentionPass ArchiveRetention::run_pass() {
    // Counts as a first pass, so it also clears temporaries; the report callback is not called.
    return pass(true);
}

bool ArchiveRetention::stopping() const {
    // Takes the mutex itself, so pass() must not be entered with it held.
    std::lock_guard lock(mutex_);
    return stop_;
}

void ArchiveRetention::run() {
    platform::lower_current_thread_priority();
    bool first = true;
    // Due at once, which gives the pass at the start.
    platform::Clock::Monotonic due = clock_.monotonic();
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            for (;;) {
                if (stop_) return;
                const auto now = clock_.monotonic();
                if (pass_requested_ || now >= due) break;
                wake_.wait_for(
                    lock, std::min<std::chrono::steady_clock::duration>(due - now, longest_wait));
            }
            // Cleared before the pass: requests made so far are met by this one, while a request
            // during the pass stays set and starts another right after it.
            pass_requested_ = false;
        }
        const RetentionPass result = pass(first);
        first = false;
        // Counted from the end of the pass, so a long pass is still followed by a full period, and
        // a requested pass puts off the regular one.
        due = clock_.monotonic() + options_.period;
        if (result.removed_something() && options_.report) options_.report(result);
    }
}

RetentionPass ArchiveRetention::pass(bool first) {
    RetentionPass result;
    const Folder archive(AT_FDCWD, options_.archive_folder);
    // No archive folder yet, or a link in its place, means nothing to do.
    if (!archive.valid()) return result;
    const std::vector<DayFolder> folders = day_folders(archive);
    if (first) {
        for (const DayFolder& folder : folders) {
            if (stopping()) return result;
            remove_stale_temporaries(archive, folder, result);
        }
    }

    const RetentionPolicy policy = options_.policy ? options_.policy() : RetentionPolicy{};
    if (policy.keep_days <= 0 && policy.min_free_mb <= 0) return result;
    // Without a valid date no folder's age is known, so nothing is deleted.
    const auto now = platform::ole_to_calendar(clock_.wall_ole());
    if (!now) return result;
    const long today = day_number(*now);

    // Only folders of days before today are ever candidates, oldest first.
    std::size_t next = 0;
    if (policy.keep_days > 0) {
        // Today counts as one of the kept days: with keep_days 7 and today 45000, first_kept is
        // 44994, and the days 44994 to 45000 stay.
        const long first_kept = today - (policy.keep_days - 1);
        for (; next < folders.size() && folders[next].day < std::min(first_kept, today); ++next) {
            if (stopping()) return result;
            remove_day_folder(archive, folders[next], result);
        }
    }
    if (policy.min_free_mb > 0) {
        const std::uint64_t wanted = static_cast<std::uint64_t>(policy.min_free_mb) * mebibyte;
        // Goes on from where the age rule stopped, so no folder is tried twice. Free space is
        // asked again before each folder, so the loop ends as soon as enough is free; an unknown
        // value ends it too. A folder that could not be removed is passed over.
        for (; next < folders.size() && folders[next].day < today; ++next) {
            const std::optional<std::uint64_t> free = options_.free_bytes();
            if (!free || *free >= wanted || stopping()) break;
            remove_day_folder(archive, folders[next], result);
        }
    }
    return result;
}

}  // namespace kiv2zolt::records
