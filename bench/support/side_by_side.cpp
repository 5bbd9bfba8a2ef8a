/*
 * Turns the seconds of each round into figures, and those into medians and quartiles. add()
 * appends to both sides' vectors together, so one index means the same round in each; ratios()
 * relies on that. During a run the ratios go to median_settled() to decide when to stop, and
 * report() then writes the summary into the benchmark's counters.
 */
#include "bench/support/side_by_side.h"

#include <algorithm>
#include <cmath>

namespace bench_support {
namespace {

// Needs a non-empty ascending sample, since size() - 1 would wrap on an empty one. With 4 values,
// fraction 0.25 gives position 0.75: three quarters of the way from the first value to the second.
double at_fraction(const std::vector<double>& sorted, double fraction) {
    const double position = fraction * static_cast<double>(sorted.size() - 1);
    const auto below = static_cast<std::size_t>(std::floor(position));
    const std::size_t above = std::min(below + 1, sorted.size() - 1);
    const double weight = position - static_cast<double>(below);
    return sorted[below] + (sorted[above] - sorted[below]) * weight;
}

}  // namespace

Quartiles quartiles(std::vector<double> values) {
    if (values.empty()) return {};
    std::sort(values.begin(), values.end());
    return {at_fraction(values, 0.25), at_fraction(values, 0.5), at_fraction(values, 0.75)};
}

bool median_settled(const std::vector<double>& values, double share) {
    // A single value has coinciding quartiles, so its error would come out as 0 and look settled.
    if (values.size() < 2) return false;
    const Quartiles q = quartiles(values);
    const double standard_error =
        std::sqrt(std::acos(-1.0) / 2.0) * (q.q3 - q.q1) / 1.349 / std::sqrt(values.size());
    // With 100 values, median 2 and a quartile distance of 0.1349, the error is about 0.0125,
    // within the 0.06 that a share of 0.03 allows.
    return standard_error <= share * std::abs(q.median);
}

SideBySide::SideBySide(Figure figure, double items_per_round, std::string unit, Plan plan)
    : figure_(figure), items_(items_per_round), unit_(std::move(unit)), plan_(plan) {}

double SideBySide::figure(double seconds) const {
    // For 1000 items in 0.5 s this gives 500 microseconds per item or 2000 items per second.
    return figure_ == Figure::kMicrosecondsPerItem ? seconds * 1e6 / items_ : items_ / seconds;
}

void SideBySide::add(double library_seconds, double raw_seconds) {
    library_.push_back(figure(library_seconds));
    raw_.push_back(figure(raw_seconds));
}

std::vector<double> SideBySide::ratios() const {
    std::vector<double> result(library_.size());
    for (std::size_t i = 0; i < result.size(); ++i) result[i] = library_[i] / raw_[i];
    return result;
}

Summary SideBySide::summary() const {
    return {quartiles(library_).median, quartiles(raw_).median, quartiles(ratios()),
            library_.size()};
}

void SideBySide::report(benchmark::State& state) const {
    const Summary result = summary();
    state.counters["library"] = result.library;
    state.counters["raw"] = result.raw;
    state.counters["ratio"] = result.ratio.median;
    state.counters["ratio_q1"] = result.ratio.q1;
    state.counters["ratio_q3"] = result.ratio.q3;
    state.counters["rounds"] = static_cast<double>(result.rounds);
    state.SetLabel(unit_);
}

void Samples::report(benchmark::State& state) const {
    const Quartiles figure = quartiles(microseconds_);
    state.counters["library"] = figure.median;
    state.counters["library_q1"] = figure.q1;
    state.counters["library_q3"] = figure.q3;
    state.counters["rounds"] = static_cast<double>(microseconds_.size());
    state.SetLabel(unit_);
}

}  // namespace bench_support
