// kiv2zolt-archive: finds plates in the gateway's archive from the command
// line (see kUsage).
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "gateway/records/plate_hit_text.h"
#include "gateway/records/plate_search.h"
#include "platform/codepage.h"
#include "platform/printable_text.h"
#include "tools/kiv2zolt-archive/options.h"

using namespace kiv2zolt;

namespace {

// Callers can tell an empty result (1) from a run that did not work (2): besides a bad command
// line, kUsageError is returned for an unknown code page setting, a missing plates folder and
// results that could not be written.
constexpr int kFound = 0;
constexpr int kNotFound = 1;
constexpr int kUsageError = 2;

// stat follows links, so a link to a folder counts as one. When stat fails for whatever reason,
// such as a missing path or no permission, the answer is false.
bool is_folder(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The length comes from the string, so a zero byte inside the text does not cut it short. A failed
// write is not reported here; it stays in the stream's error flag, which main reads at the end.
void write(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const platform::StatusOr<kiv2zolt::archive_tool::Options> parsed =
        kiv2zolt::archive_tool::parse_options(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed.ok()) {
        std::fprintf(stderr, "kiv2zolt-archive: %s\n\n%s", parsed.status().reason().c_str(),
                     kiv2zolt::archive_tool::kUsage);
        return kUsageError;
    }
    const kiv2zolt::archive_tool::Options& options = *parsed;
    using Action = kiv2zolt::archive_tool::Options::Action;
    switch (options.action) {
        case Action::help:
            std::fputs(kiv2zolt::archive_tool::kUsage, stdout);
            return 0;
        case Action::version:
            std::printf("kiv2zolt-archive %s\n", KIV_VERSION);
            return 0;
        case Action::search:
            break;
    }
    // The environment setting matters only when --codepage gave no format, so a valid --codepage
    // gets past a wrong KIV2ZOLT_CODEPAGE.
    if (const std::string unknown = platform::unknown_codepage_setting();
        !options.query.format && !unknown.empty()) {
        std::fprintf(stderr,
                     "kiv2zolt-archive: KIV2ZOLT_CODEPAGE names an unknown code page '%s'\n",
                     platform::printable(unknown, platform::escaped_text).c_str());
        return kUsageError;
    }
    // Tested before the CSV header is written, so a wrong --home leaves stdout empty.
    if (!is_folder(options.home + "/plates")) {
        std::fprintf(stderr, "kiv2zolt-archive: no plate archive in %s (%s/plates is missing)\n",
                     options.home.c_str(), options.home.c_str());
        return kUsageError;
    }

    // Written before the search, so the header is there even when nothing is found.
    if (options.csv) write(records::csv_header());
    records::SearchCallbacks callbacks;
    callbacks.hits = [&options](std::vector<records::PlateHit>&& hits) {
        for (const records::PlateHit& hit : hits) {
            // The '\n' belongs to the tab line alone, as + binds tighter than ?:; a CSV row is
            // written just as csv_row returns it.
            write(options.csv ? records::csv_row(hit) : records::hit_tab_line(hit) + '\n');
        }
    };
    const records::SearchSummary summary =
        records::search_plates(options.home, options.query, callbacks);
    // Flushing here lets an error on the last buffered rows show up in ferror below, and puts the
    // rows ahead of the messages when both streams go to one terminal.
    std::fflush(stdout);
    // The three notices that follow leave the exit status alone: a search with skipped lines and
    // one hit still ends with 0.
    if (summary.skipped_lines > 0) {
        std::fprintf(stderr,
                     "kiv2zolt-archive: %zu journal lines skipped (not in the journal's format)\n",
                     summary.skipped_lines);
    }
    if (summary.unreadable_days > 0) {
        std::fprintf(stderr, "kiv2zolt-archive: %zu journals could not be read\n",
                     summary.unreadable_days);
    }
    for (const std::string& journal : summary.changed_journals) {
        std::fprintf(stderr,
                     "kiv2zolt-archive: %s became shorter during the search; it was searched up "
                     "to where it was cut off\n",
                     platform::printable(journal, platform::escaped_text).c_str());
    }
    if (std::ferror(stdout)) {
        std::fprintf(stderr, "kiv2zolt-archive: writing the results failed\n");
        return kUsageError;
    }
    return summary.hits > 0 ? kFound : kNotFound;
}
