#include "Platform/WebRTC/EchoLead.h"

#include <algorithm>
#include <cmath>

namespace zrtc {

namespace {
size_t EchoLeadSamples(int ms, int rate, int decimation) {
    return static_cast<size_t>(std::lround(std::abs(ms) * (rate / 1000.0) / decimation));
}
}  // namespace

EchoLeadEstimator::EchoLeadEstimator(const Options& options)
    : o_(options),
      window_(EchoLeadSamples(options.windowMs, options.rate, options.decimation)),
      below_(options.minLeadMs < 0 ? EchoLeadSamples(options.minLeadMs, options.rate, options.decimation) : 0),
      above_(EchoLeadSamples(options.maxLeadMs, options.rate, options.decimation)),
      span_(window_ + below_ + above_),
      farRing_(span_),
      capRing_(span_),
      far_(span_),
      cap_(span_),
      farEnergy_(span_ + 1),
      values_(above_ + below_ + 1) {}

void EchoLeadEstimator::Add(const int16_t* farEnd, const int16_t* capture, size_t count) {
    std::lock_guard g(lock_);
    for (size_t i = 0; i < count; ++i) {
        farSum_ += farEnd[i];
        capSum_ += capture[i];
        if (++inSum_ < o_.decimation) continue;
        farRing_[head_] = farSum_ / o_.decimation;
        capRing_[head_] = capSum_ / o_.decimation;
        head_ = (head_ + 1) % span_;
        filled_ = std::min(filled_ + 1, span_);
        farSum_ = capSum_ = 0;
        inSum_ = 0;
    }
}

void EchoLeadEstimator::Reset() {
    std::lock_guard g(lock_);
    head_ = filled_ = 0;
    farSum_ = capSum_ = 0;
    inSum_ = 0;
}

std::optional<double> EchoLeadEstimator::Last() const {
    std::lock_guard g(lock_);
    return last_;
}

EchoLeadEstimator::Result EchoLeadEstimator::Estimate() {
    std::lock_guard e(estimateLock_);
    Result r;
    {
        std::lock_guard g(lock_);
        r.last = last_;
        if (filled_ < span_) return r;
        // Oldest first: the ring is full, so the oldest sample is at head_.
        const size_t tail = span_ - head_;
        std::copy(farRing_.begin() + head_, farRing_.end(), far_.begin());
        std::copy(farRing_.begin(), farRing_.begin() + head_, far_.begin() + tail);
        std::copy(capRing_.begin() + head_, capRing_.end(), cap_.begin());
        std::copy(capRing_.begin(), capRing_.begin() + head_, cap_.begin() + tail);
    }
    r.measured = true;
    // The capture's window starts above_ samples in: a lead of L compares it with the far end
    // L samples earlier, from above_ - L on (0 for the longest lead, above_ + below_ for the
    // capture furthest ahead).
    const float* c = cap_.data() + above_;
    double capEnergy = 0;
    for (size_t n = 0; n < window_; ++n) capEnergy += double(c[n]) * c[n];
    farEnergy_[0] = 0;
    for (size_t n = 0; n < span_; ++n) farEnergy_[n + 1] = farEnergy_[n] + double(far_[n]) * far_[n];
    if (capEnergy <= 0) return r;

    const long lags = static_cast<long>(above_ + below_ + 1);
    // k = 0 is the longest lead (above_), k = lags - 1 the capture furthest ahead.
    double best = 0;
    long bestAt = -1;
    for (long k = 0; k < lags; ++k) {
        const size_t start = static_cast<size_t>(k);
        const float* f = far_.data() + start;
        float dot = 0;
        for (size_t n = 0; n < window_; ++n) dot += c[n] * f[n];
        const double fe = farEnergy_[start + window_] - farEnergy_[start];
        const double v = fe > 0 ? std::fabs(dot) / std::sqrt(capEnergy * fe) : 0.0;
        values_[start] = v;
        if (v > best) best = v, bestAt = k;
    }
    // The runner-up lies outside the peak's own width (a couple of ms either side).
    const long guard = std::max<long>(2, std::lround(2.0 * o_.rate / 1000.0 / o_.decimation));
    double runnerUp = 0;
    for (long k = 0; k < lags; ++k)
        if (std::labs(k - bestAt) > guard) runnerUp = std::max(runnerUp, values_[static_cast<size_t>(k)]);
    const double bestLead = (static_cast<double>(above_) - static_cast<double>(bestAt)) * o_.decimation * 1000.0 / o_.rate;
    r.peak = best;
    r.runnerUp = runnerUp;
    if (bestAt >= 0 && best >= o_.threshold && best >= o_.clearance * runnerUp) {
        r.fresh = bestLead;
        std::lock_guard g(lock_);
        last_ = bestLead;
        r.last = last_;
    }
    return r;
}

}  // namespace zrtc
