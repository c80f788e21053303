#pragma once
// The statistics window's per-user history of the last 64 CPU and network-delay samples and the
// two small graphs that draw the history of the selected user: CPU on a fixed 0..100 % scale,
// delay on a scale that grows and shrinks in steps of 100 ms.
#include <QWidget>
#include <array>
#include <cstdint>

struct UserStatsHistory {
    static constexpr int kSamples = 64;
    // Bounds of what is stored: an outside figure is taken as the nearest bound.
    static constexpr int32_t kMaxCpu = 100;
    static constexpr int32_t kMaxDelayMs = 600000;

    std::array<int32_t, kSamples> cpu{};
    int32_t cpuCount = 0;
    std::array<int32_t, kSamples> delay{};
    int32_t delayCount = 0;
    int32_t delayScale = 0;

    void AppendCpu(int32_t value);
    void AppendDelay(int32_t value);
    // The sample drawn at position i (0 the oldest, 63 the newest).
    int32_t CpuAt(int i) const;
    int32_t DelayAt(int i) const;
};

// Where a sample of `value` on a full scale of `scale` stands on a graph `height` pixels high
// whose top 17 pixels hold the scale text; computed in 64 bits so that no figure overflows.
int GraphY(int height, int64_t value, int64_t scale);
// The delay graph's scale after a paint whose visible samples peak at `peak`.
int32_t ShrunkDelayScale(int32_t scale, int32_t peak);

class CPUHistoryGraphWidget : public QWidget {
    Q_OBJECT
public:
    explicit CPUHistoryGraphWidget(QWidget* parent = nullptr);
    void SetHistory(UserStatsHistory* history) { history_ = history; }
    UserStatsHistory* History() const { return history_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    UserStatsHistory* history_ = nullptr;
};

class DelayHistoryGraphWidget : public QWidget {
    Q_OBJECT
public:
    explicit DelayHistoryGraphWidget(QWidget* parent = nullptr);
    void SetHistory(UserStatsHistory* history) { history_ = history; }
    UserStatsHistory* History() const { return history_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    UserStatsHistory* history_ = nullptr;
};
