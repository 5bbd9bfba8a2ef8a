// The plate search over a year of journals at 10,000 plates a day (3.65
// million lines, written here once in the archive's own format and kept for
// later runs), with a plain "grep -c" over the same files as the reference.
// Both run with a warm page cache: the first iteration reads the files in.
// BM_SearchYearVsGrep is the row of bench/run.sh: the CPU time of the search
// on one thread beside that of grep, round by round (the goal: at most twice
// grep's, per core).
//
// The data lives in $KIV_BENCH_DATA or else $TMPDIR (/tmp): about 190 MB.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/support/side_by_side.h"
#include "gateway/records/plate_search.h"
#include "platform/codepage.h"

using namespace kiv2zolt;

namespace {

constexpr int kDays = 365;
constexpr int kPlatesPerDay = 10000;
// One plate that recurs once a day, written in Cyrillic on even days and with
// Latin look-alikes on odd days; the search asks for it in Latin lower case.
constexpr char kPlantedCyrillic[] = "Е001КХ197";
constexpr char kPlantedLatin[] = "E001KX197";
constexpr char kQuery[] = "e001kx";

std::string data_folder() {
    const char* own = std::getenv("KIV_BENCH_DATA");
    if (own != nullptr && *own != '\0') return own;
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/kiv-bench-search-year-1";
}

std::string cp1251(const std::string& utf8) {
    return platform::convert(utf8, "UTF-8", "WINDOWS-1251");
}

// CPU seconds used so far by this process (all threads) or by its ended
// children. On a busy machine the wall time says more about the neighbours
// than about the search; the CPU time does not.
double cpu_seconds(int who) {
    rusage usage{};
    ::getrusage(who, &usage);
    const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Writes the year once; a marker file tells a complete set from a torn one.
const std::string& year_of_journals() {
    static const std::string home = [] {
        const std::string folder = data_folder();
        const std::string marker = folder + "/complete";
        if (std::filesystem::exists(marker)) return folder;
        std::filesystem::remove_all(folder);
        std::mt19937 random(2026);
        const std::string letters = cp1251("АВЕКМНОРСТУХ");
        const std::string latin = "ABEKMHOPCTYX";
        const std::string camera_words = cp1251(" - Камера: ");
        const std::string plate_words = cp1251(" - Номер: ");
        const std::string planted_cyrillic = cp1251(kPlantedCyrillic);
        int year = 2025, month = 1, day = 1;
        static constexpr int kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        for (int d = 0; d < kDays; ++d) {
            char name[64];
            std::snprintf(name, sizeof name, "/plates/%.4i.%.2i.%.2i", year, month, day);
            std::filesystem::create_directories(folder + name);
            std::string text;
            text.reserve(static_cast<std::size_t>(kPlatesPerDay) * 56);
            const int planted_at = static_cast<int>(random() % kPlatesPerDay);
            for (int i = 0; i < kPlatesPerDay; ++i) {
                const int seconds = i * 86400 / kPlatesPerDay;
                char stamp[64];
                std::snprintf(stamp, sizeof stamp, "%.2i.%.2i.%.4i %.2i:%.2i:%.2i", day, month,
                              year, seconds / 3600, seconds / 60 % 60, seconds % 60);
                std::string plate;
                if (i == planted_at) {
                    plate = d % 2 == 0 ? planted_cyrillic : kPlantedLatin;
                } else {
                    const std::string& alphabet = random() % 5 == 0 ? latin : letters;
                    plate += alphabet[random() % 12];
                    // Never "001": no random plate looks like the planted one.
                    plate += static_cast<char>('1' + random() % 9);
                    for (int k = 0; k < 2; ++k) plate += static_cast<char>('0' + random() % 10);
                    plate += alphabet[random() % 12];
                    plate += alphabet[random() % 12];
                    plate += std::to_string(10 + random() % 190);
                }
                text += stamp + camera_words + std::to_string(1 + random() % 8) + plate_words +
                        plate + "\r\n";
            }
            std::ofstream(folder + name + "/plates.txt", std::ios::binary) << text;
            if (++day > kMonthDays[month - 1]) {
                day = 1;
                ++month;
            }
        }
        std::ofstream(marker) << "ok\n";
        return folder;
    }();
    return home;
}

void BM_SearchYear(benchmark::State& state) {
    const std::string& home = year_of_journals();
    const records::PlateQuery query{kQuery, {}, {}, {}, {}};
    records::SearchSummary summary;
    const double cpu_before = cpu_seconds(RUSAGE_SELF);
    for (auto _ : state) {
        std::size_t hits = 0;
        records::SearchCallbacks callbacks;
        callbacks.hits = [&hits](std::vector<records::PlateHit>&& day) { hits += day.size(); };
        summary = records::search_plates(home, query, callbacks, nullptr,
                                         static_cast<unsigned>(state.range(0)));
        benchmark::DoNotOptimize(hits);
    }
    if (summary.hits != kDays || summary.lines != std::size_t{kDays} * kPlatesPerDay) {
        state.SkipWithError(("the search found " + std::to_string(summary.hits) + " plates in " +
                             std::to_string(summary.lines) + " lines")
                                .c_str());
    }
    state.counters["cpu_ms"] =
        (cpu_seconds(RUSAGE_SELF) - cpu_before) * 1e3 / static_cast<double>(state.iterations());
    state.counters["lines"] = static_cast<double>(summary.lines);
    state.counters["lines/s"] = benchmark::Counter(
        static_cast<double>(summary.lines) * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SearchYear)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// The reference: grep counting the lines that hold the planted plate's
// Cyrillic form in all 365 journals (a plain byte search, no look-alikes).
void BM_GrepReference(benchmark::State& state) {
    const std::string& home = year_of_journals();
    const std::string command = "LC_ALL=C grep -c -r --include=plates.txt -F '" + cp1251("Е001КХ") +
                                "' '" + home + "/plates' > /dev/null";
    const double cpu_before = cpu_seconds(RUSAGE_CHILDREN);
    for (auto _ : state) {
        const int status = std::system(command.c_str());
        if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) > 1) {
            state.SkipWithError("grep did not run");
            break;
        }
    }
    state.counters["cpu_ms"] =
        (cpu_seconds(RUSAGE_CHILDREN) - cpu_before) * 1e3 /
        static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
}
BENCHMARK(BM_GrepReference)->Unit(benchmark::kMillisecond)->UseRealTime();

// CPU seconds of one search of the year on the calling thread against those
// of one grep -c over it.
void BM_SearchYearVsGrep(benchmark::State& state) {
    const std::string& home = year_of_journals();
    const records::PlateQuery query{kQuery, {}, {}, {}, {}};
    const std::string command = "LC_ALL=C grep -c -r --include=plates.txt -F '" + cp1251("Е001КХ") +
                                "' '" + home + "/plates' > /dev/null";
    bool failed = false;
    const auto search = [&] {
        const double before = cpu_seconds(RUSAGE_THREAD);
        std::size_t hits = 0;
        records::SearchCallbacks callbacks;
        callbacks.hits = [&hits](std::vector<records::PlateHit>&& found) { hits += found.size(); };
        records::search_plates(home, query, callbacks, nullptr, 1);
        failed = failed || hits != kDays;
        return cpu_seconds(RUSAGE_THREAD) - before;
    };
    const auto grep = [&] {
        const double before = cpu_seconds(RUSAGE_CHILDREN);
        const int status = std::system(command.c_str());
        failed = failed || status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) > 1;
        return cpu_seconds(RUSAGE_CHILDREN) - before;
    };
    bench_support::SideBySide measure(bench_support::Figure::kMicrosecondsPerItem, 1,
                                      "us CPU a year", {10, 60, 30.0, 0.03});
    measure.run(state, search, grep);
    if (failed) state.SkipWithError("the search or grep did not find the planted plates");
}
BENCHMARK(BM_SearchYearVsGrep)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
