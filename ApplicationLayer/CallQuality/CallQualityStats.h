#pragma once
// The series summaries and histograms of the call-end reports.
#include <json/value.h>

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

struct StatsSummary {
    float min = 0, max = 0, mean = 0, median = 0, stdDev = 0;
    unsigned count = 0;
    // {"min", "max", "avg", "mdn", "std", "n"}
    Json::Value ToJson() const;
    // "min, max, mean, median, std, num" with one decimal (the count as a whole number).
    std::string ToText() const;
};

// Population form; an empty series gives zeros.
template <class T>
StatsSummary Summarize(const std::vector<T>& series);
// The same with the zero values left out.
template <class T>
StatsSummary SummarizeNonZero(const std::vector<T>& series);

// Bucket counts: loss fractions (>= 0.03, 0.1, 0.2), jitter-buffer ms (>= 60, 120, 200) and
// scores 0..6 (out-of-range scores are not counted).
std::vector<int> LossHistogram(const std::vector<double>& losses);
std::vector<int> JitterBufferHistogram(const std::vector<int>& jitterMs);
std::vector<int> ScoreHistogram(const std::vector<int>& scores);
Json::Value HistogramJson(const std::vector<int>& buckets);

// The last n values (all when the series is shorter).
template <class T>
std::vector<T> LastValues(const std::vector<T>& series, size_t n) {
    if (series.size() <= n) return series;
    return std::vector<T>(series.end() - static_cast<std::ptrdiff_t>(n), series.end());
}
// From index start to the end; empty when the series is not longer than start.
template <class T>
std::vector<T> ValuesFrom(const std::vector<T>& series, size_t start) {
    if (series.size() <= start) return {};
    return std::vector<T>(series.begin() + static_cast<std::ptrdiff_t>(start), series.end());
}

// ["(w x h)", ...] in ascending order.
Json::Value ResolutionListJson(const std::set<std::pair<int, int>>& resolutions);
Json::Value NameListJson(const std::set<std::string>& names);
