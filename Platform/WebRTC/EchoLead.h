// How far the far end handed to the echo canceller leads its echo in the capture. The
// canceller (webrtc-audio-processing 0.3, delay agnostic) takes out an echo only while the
// far end it is given comes some 10 to 45 ms before that far end's echo reaches the capture;
// the device module measures the lead with this and holds the far end back to bring it there.
//
// The audio thread adds each frame pair as it goes to the canceller (the far end as handed
// over, the capture before processing); a worker asks for an estimate about once a second.
// Both streams are kept decimated (a box average of `decimation` samples) in bounded rings
// made once: adding takes a short lock and allocates nothing. The estimate is the lag of the
// strongest normalised cross-correlation over the last window, and counts only when it is
// strong and stands clear of the best other lag; otherwise the last good one stays.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace zrtc {

class EchoLeadEstimator {
public:
    struct Options {
        int rate = 48000;
        int decimation = 16;   // 3 kHz at 48 kHz: a lag to a third of a millisecond
        int windowMs = 1000;   // what one estimate is made over
        int minLeadMs = -60;   // the capture ahead of its far end: too much held back
        int maxLeadMs = 300;
        double threshold = 0.25;  // the peak's normalised correlation at least
        double clearance = 1.5;   // and at least this many times the best lag away from it
    };

    explicit EchoLeadEstimator(const Options& options);
    EchoLeadEstimator() : EchoLeadEstimator(Options{}) {}

    // The audio thread: `count` samples of each, at the same positions of both streams.
    void Add(const int16_t* farEnd, const int16_t* capture, size_t count);
    // The two streams were moved against each other: what was kept no longer lines up. The
    // last good estimate stays.
    void Reset();

    struct Result {
        std::optional<double> fresh;  // this window's lead in ms, when it counts
        std::optional<double> last;   // the last good lead (fresh when there is one)
        double peak = 0, runnerUp = 0;  // the window's correlations
        bool measured = false;          // a whole window was there to measure
    };
    // The worker: one estimate over the last window.
    Result Estimate();
    // The last good lead, without measuring.
    std::optional<double> Last() const;

private:
    const Options o_;
    const size_t window_, below_, above_, span_;  // decimated: window, lags below 0, above 0, all kept
    mutable std::mutex lock_;
    // Rings of span_ decimated samples, written at head_; filled_ of them valid.
    std::vector<float> farRing_, capRing_;
    size_t head_ = 0, filled_ = 0;
    float farSum_ = 0, capSum_ = 0;
    int inSum_ = 0;
    std::optional<double> last_;
    // The worker's copies (only Estimate touches them, one caller at a time).
    std::mutex estimateLock_;
    std::vector<float> far_, cap_;
    std::vector<double> farEnergy_, values_;
};

}  // namespace zrtc
