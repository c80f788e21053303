#include "Windows/avsetup/AVSetupWaveFormWidget.h"

#include <QPaintEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

AVSetupWaveFormWidget::AVSetupWaveFormWidget(QWidget* parent) : QWidget(parent), timer_(this) {
    connect(&timer_, &QTimer::timeout, this, &AVSetupWaveFormWidget::p_UpdateWaveGraph);
    timer_.start(100);
}

void AVSetupWaveFormWidget::SetLevelSource(LevelSource source) { source_ = std::move(source); }

void AVSetupWaveFormWidget::p_UpdateWaveGraph() {
    const int h = height();
    const std::pair<uint16_t, float> level = source_ ? source_() : std::pair<uint16_t, float>{0, 0.0f};
    // The scale is 1 or 0 from the audio service; anything else must not make the cast undefined.
    const float product = static_cast<float>(level.first) * level.second;
    ring_[writePosition_] = std::isfinite(product) && product > 0.0f
                                ? static_cast<uint16_t>(std::min(product, 65535.0f))
                                : uint16_t{0};
    if (floor_ == 0) floor_ = 65536;
    // The range comes from the floor before this tick lowers it.
    const float range = std::log10(65536.0f / static_cast<float>(floor_));
    for (int i = 0; i < kSamples; ++i) {
        int index = writePosition_ - i;
        if (index < 0) index += kSamples;
        const int sample = ring_[static_cast<size_t>(index)];
        if (sample < 50) {
            bars_[static_cast<size_t>(i)] = 0;
            continue;
        }
        if (sample < floor_) floor_ = sample;
        const float scaled = std::log10(static_cast<float>(sample) / static_cast<float>(floor_)) *
                             static_cast<float>(h - 2) / range;
        // While the range is 0 (the first loud tick) the quotient is not finite: 1-pixel bars.
        // A range just above 0 (a floor one step under full scale) makes a loud sample's bar
        // far taller than any widget; it is held where an int and the sum of two still hold it.
        const int bar = !std::isfinite(scaled) || scaled < 1.0f ? 1
                        : scaled >= static_cast<float>(kMaxBar) ? kMaxBar
                                                                : static_cast<int>(scaled);
        bars_[static_cast<size_t>(i)] = bar;
    }
    for (int k = 1; k < kSamples; ++k)
        if (bars_[k] < bars_[k - 1]) bars_[k] = (bars_[k] + bars_[k - 1]) / 2;
    for (int k = kSamples - 2; k >= 0; --k)
        if (bars_[k] < bars_[k + 1]) bars_[k] = (bars_[k] + bars_[k + 1]) / 2;
    writePosition_ = static_cast<uint8_t>((writePosition_ + 1) % kSamples);
    update();
}

void AVSetupWaveFormWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const int w = width() / kSamples;
    const int m = height() / 2;
    for (int k = 0; k < kSamples; ++k) {
        const int bar = bars_[static_cast<size_t>(k)];
        if (bar <= 0 || w - 1 <= 0) continue;
        painter.fillRect(k * w, m - bar / 2, w - 1, bar, QColor(0, 255, 0, 255));
    }
}
