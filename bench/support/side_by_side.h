// Side-by-side measurement of the code under test ("library") and a minimal
// client doing the same work ("raw"): many short rounds, each timing one
// batch of both sides, the order alternating from round to round, so that a
// change in the machine's load hits both sides alike. What is reported is the
// median of the per-round ratios with its first and third quartiles, which a
// few disturbed rounds do not move.
//
// A row measures at least a minimum of rounds, then goes on while the median
// is not yet known precisely enough (its standard error, estimated from the
// quartile spread, above a share of it), up to a round and a time limit: a
// quiet machine finishes early, a noisy one gets more rounds.
//
// Counters set on the benchmark (read by bench/run.sh):
//   library, raw          median figure of each side, in the unit of the label
//   ratio                 median of the per-round library/raw figure ratios
//   ratio_q1, ratio_q3    its first and third quartiles
//   rounds                rounds measured
// An absolute row (no raw side) sets library, library_q1 and library_q3.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace bench_support {

struct Quartiles {
    double q1 = 0.0;
    double median = 0.0;
    double q3 = 0.0;
};

// Quartiles by linear interpolation between the sorted values; all zero for
// an empty sample.
Quartiles quartiles(std::vector<double> values);

// True when the sample's median is known to within `share` of itself: the
// standard error of a median, sqrt(pi / 2) sigma / sqrt(n), with sigma taken
// from the quartiles (IQR / 1.349) so that outliers do not inflate it.
bool median_settled(const std::vector<double>& values, double share);

// Seconds that fn() takes.
template <class Fn>
double timed(Fn&& fn) {
    const auto start = std::chrono::steady_clock::now();
    std::forward<Fn>(fn)();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// How many rounds a row measures.
struct Plan {
    std::size_t min_rounds = 40;
    std::size_t max_rounds = 1000;
    double max_seconds = 30.0;
    double precision = 0.03;  // wanted standard error of the median, as a share of it
};

// Runs rounds until the plan says the figures suffice; `settled()` judges the
// figures gathered so far.
template <class Round, class Settled>
void run_plan(const Plan& plan, Round&& round, Settled&& settled) {
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t done = 1;; ++done) {
        round();
        if (done < plan.min_rounds) continue;
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        if (done >= plan.max_rounds || elapsed.count() >= plan.max_seconds || settled()) return;
    }
}

// How a round's seconds become the row's figure.
enum class Figure {
    kMicrosecondsPerItem,  // latency: lower is better
    kItemsPerSecond,       // throughput: higher is better
};

// What a side-by-side row reports.
struct Summary {
    double library = 0.0;  // median figure of the library side
    double raw = 0.0;      // median figure of the raw side
    Quartiles ratio;       // of the per-round library/raw figure ratios
    std::size_t rounds = 0;
};

class SideBySide {
  public:
    // Each side handles `items_per_round` items a round (exchanges, megabytes,
    // frames...); `unit` names the figure in the table.
    SideBySide(Figure figure, double items_per_round, std::string unit, Plan plan = {});

    // Runs one round: both sides, library first in even rounds and raw first
    // in odd ones. Each side returns the seconds its batch took.
    template <class Library, class Raw>
    void round(Library&& library, Raw&& raw) {
        double library_seconds = 0.0;
        double raw_seconds = 0.0;
        if (library_.size() % 2 == 0) {
            library_seconds = library();
            raw_seconds = raw();
        } else {
            raw_seconds = raw();
            library_seconds = library();
        }
        add(library_seconds, raw_seconds);
    }

    // One unmeasured warm-up round, then the rounds of the plan, all in one
    // benchmark iteration (register the benchmark with Iterations(1)).
    template <class Library, class Raw>
    void run(benchmark::State& state, Library&& library, Raw&& raw) {
        library();
        raw();
        for (auto _ : state) {
            run_plan(
                plan_, [&] { round(library, raw); },
                [&] { return median_settled(ratios(), plan_.precision); });
        }
        report(state);
    }

    void add(double library_seconds, double raw_seconds);
    Summary summary() const;
    // Sets the counters listed above and the unit as the label.
    void report(benchmark::State& state) const;

  private:
    double figure(double seconds) const;
    std::vector<double> ratios() const;

    Figure figure_;
    double items_;
    std::string unit_;
    Plan plan_;
    std::vector<double> library_;
    std::vector<double> raw_;
};

// Figures of one side alone (microseconds per sample), for rows with an
// absolute goal.
class Samples {
  public:
    explicit Samples(std::string unit, Plan plan = {}) : unit_(std::move(unit)), plan_(plan) {}

    // The samples of the plan in one benchmark iteration; `sample` returns
    // the seconds of one.
    template <class Sample>
    void run(benchmark::State& state, Sample&& sample) {
        for (auto _ : state) {
            run_plan(
                plan_, [&] { add_seconds(sample()); },
                [&] { return median_settled(microseconds_, plan_.precision); });
        }
        report(state);
    }

    void add_seconds(double seconds) { microseconds_.push_back(seconds * 1e6); }
    void report(benchmark::State& state) const;

  private:
    std::string unit_;
    Plan plan_;
    std::vector<double> microseconds_;
};

}  // namespace bench_support
