#pragma once
// The moving bar graph of the local microphone's level in the audio settings: the last 13
// samples, ten a second, on a logarithmic scale that adapts to the quietest level seen.
#include <QTimer>
#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <utility>

class AVSetupWaveFormWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSamples = 13;
    // The tallest bar kept: two of them still add up within an int when they are smoothed.
    static constexpr int kMaxBar = 1 << 29;
    // The local microphone's level and scale (0 while muted), as the audio service reports it.
    using LevelSource = std::function<std::pair<uint16_t, float>()>;

    explicit AVSetupWaveFormWidget(QWidget* parent = nullptr);

    // Where each tick reads the level; without one every sample is 0.
    void SetLevelSource(LevelSource source);
    const std::array<int, kSamples>& Bars() const { return bars_; }
    int Floor() const { return floor_; }
    QTimer& Timer() { return timer_; }

public slots:
    void p_UpdateWaveGraph();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QTimer timer_;
    int floor_ = 0;
    uint8_t writePosition_ = 0;
    std::array<uint16_t, kSamples> ring_{};
    std::array<int, kSamples> bars_{};
    LevelSource source_;
};
