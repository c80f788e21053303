#include "ApplicationLayer/CallQuality/CallQualityStats.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

Json::Value StatsSummary::ToJson() const {
    Json::Value v(Json::objectValue);
    v["min"] = min;
    v["max"] = max;
    v["avg"] = mean;
    v["mdn"] = median;
    v["std"] = stdDev;
    v["n"] = count;
    return v;
}

std::string StatsSummary::ToText() const {
    char text[160];
    std::snprintf(text, sizeof text, "%.1f, %.1f, %.1f, %.1f, %.1f, %u", min, max, mean, median, stdDev, count);
    return text;
}

template <class T>
StatsSummary Summarize(const std::vector<T>& series) {
    StatsSummary s;
    if (series.empty()) return s;
    std::vector<double> sorted(series.begin(), series.end());
    std::sort(sorted.begin(), sorted.end());
    const size_t n = sorted.size();
    double sum = 0;
    for (double v : sorted) sum += v;
    const double mean = sum / static_cast<double>(n);
    double squares = 0;
    for (double v : sorted) squares += (v - mean) * (v - mean);
    s.min = static_cast<float>(sorted.front());
    s.max = static_cast<float>(sorted.back());
    s.mean = static_cast<float>(mean);
    s.median = static_cast<float>(n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2);
    s.stdDev = static_cast<float>(std::sqrt(squares / static_cast<double>(n)));
    s.count = static_cast<unsigned>(n);
    return s;
}

template <class T>
StatsSummary SummarizeNonZero(const std::vector<T>& series) {
    std::vector<T> kept;
    for (const T& v : series)
        if (v != T(0)) kept.push_back(v);
    return Summarize(kept);
}

template StatsSummary Summarize<int>(const std::vector<int>&);
template StatsSummary Summarize<float>(const std::vector<float>&);
template StatsSummary Summarize<double>(const std::vector<double>&);
template StatsSummary SummarizeNonZero<int>(const std::vector<int>&);
template StatsSummary SummarizeNonZero<float>(const std::vector<float>&);

std::vector<int> LossHistogram(const std::vector<double>& losses) {
    std::vector<int> b(4, 0);
    for (double v : losses) ++b[v >= 0.2 ? 3 : v >= 0.1 ? 2 : v >= 0.03 ? 1 : 0];
    return b;
}

std::vector<int> JitterBufferHistogram(const std::vector<int>& jitterMs) {
    std::vector<int> b(4, 0);
    for (int v : jitterMs) ++b[v >= 200 ? 3 : v >= 120 ? 2 : v >= 60 ? 1 : 0];
    return b;
}

std::vector<int> ScoreHistogram(const std::vector<int>& scores) {
    std::vector<int> b(7, 0);
    for (int v : scores)
        if (v >= 0 && v <= 6) ++b[static_cast<size_t>(v)];
    return b;
}

Json::Value HistogramJson(const std::vector<int>& buckets) {
    Json::Value v(Json::arrayValue);
    for (int count : buckets) v.append(count);
    return v;
}

Json::Value ResolutionListJson(const std::set<std::pair<int, int>>& resolutions) {
    Json::Value v(Json::arrayValue);
    for (const auto& [w, h] : resolutions) v.append("(" + std::to_string(w) + " x " + std::to_string(h) + ")");
    return v;
}

Json::Value NameListJson(const std::set<std::string>& names) {
    Json::Value v(Json::arrayValue);
    for (const std::string& name : names) v.append(name);
    return v;
}
