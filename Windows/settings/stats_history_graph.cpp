/*
 * Keeps a user's CPU and delay samples in two fixed rings and paints them as line graphs.
 * Appending overwrites the oldest slot and moves the count on; reading at a position goes through
 * the same slot arithmetic, so a paint walks from oldest to newest. The delay scale is shared
 * state: a new sample can raise it, and painting the delay graph can lower it again.
 */
#include "Windows/settings/stats_history_graph.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>

namespace {
constexpr int kScaleTextHeight = 17;
const QColor kScaleColour(0, 128, 64);
const QColor kLineColour(0, 255, 0);

// The slot at `count` is both the next to be written and the oldest. With count 70, position 0 is
// slot 6 and position 63 is slot 5, the newest. The wrap at 2^32 leaves no gap because 64 divides
// it.
int Slot(int32_t count, int i) {
    // The count wraps after 2^31 samples; the slot is taken from its unsigned value.
    return static_cast<int>((static_cast<uint32_t>(count) + static_cast<uint32_t>(i)) % UserStatsHistory::kSamples);
}

void PaintScale(QPainter& painter, const QWidget& w, const QString& text) {
    painter.setPen(kScaleColour);
    painter.drawText(QRect(5, 2, w.width(), kScaleTextHeight), text);
    painter.drawLine(0, kScaleTextHeight, w.width() - 1, kScaleTextHeight);
}
}  // namespace

void UserStatsHistory::AppendCpu(int32_t value) {
    cpu[static_cast<size_t>(Slot(cpuCount, 0))] = std::clamp(value, 0, kMaxCpu);
    cpuCount = static_cast<int32_t>(static_cast<uint32_t>(cpuCount) + 1u);
}

void UserStatsHistory::AppendDelay(int32_t value) {
    const int32_t v = std::clamp(value, 0, kMaxDelayMs);
    // Rounds up past the sample, leaving headroom: 230 gives 300, and 300 gives 400.
    if (v > delayScale) delayScale = (v + 100) / 100 * 100;
    delay[static_cast<size_t>(Slot(delayCount, 0))] = v;
    delayCount = static_cast<int32_t>(static_cast<uint32_t>(delayCount) + 1u);
}

int32_t UserStatsHistory::CpuAt(int i) const { return cpu[static_cast<size_t>(Slot(cpuCount, i))]; }
int32_t UserStatsHistory::DelayAt(int i) const { return delay[static_cast<size_t>(Slot(delayCount, i))]; }

int GraphY(int height, int64_t value, int64_t scale) {
    // A zero scale would divide by zero, so it puts the point on the bottom edge. With height 150,
    // value 50 and scale 100 the result is 150 - 133 * 50 / 100 = 84.
    if (scale <= 0) return height;
    return static_cast<int>(height - (static_cast<int64_t>(height - kScaleTextHeight) * value) / scale);
}

int32_t ShrunkDelayScale(int32_t scale, int32_t peak) {
    // Scale 500 with peak 230 shrinks to 300; with peak 400 it stays, since 500 is not below 500.
    if (static_cast<int64_t>(peak) + 100 < scale && scale > 200) return (peak + 100) / 100 * 100;
    return scale;
}

CPUHistoryGraphWidget::CPUHistoryGraphWidget(QWidget* parent) : QWidget(parent) {
    setObjectName("CPUHistoryGraphWidget");
    setWindowTitle("Form");
    resize(228, 150);
}

void CPUHistoryGraphWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0));
    if (!history_) return;
    const float step = static_cast<float>(width()) * (1.0f / UserStatsHistory::kSamples);
    PaintScale(painter, *this, "100%");
    QPainterPath path(QPointF(0, height()));
    for (int i = 0; i < UserStatsHistory::kSamples; ++i)
        path.lineTo(static_cast<int>(static_cast<float>(i) * step), GraphY(height(), history_->CpuAt(i), 100));
    painter.setPen(kLineColour);
    painter.drawPath(path);
}

DelayHistoryGraphWidget::DelayHistoryGraphWidget(QWidget* parent) : QWidget(parent) {
    setObjectName("DelayHistoryGraphWidget");
    setWindowTitle("Form");
    resize(226, 149);
}

void DelayHistoryGraphWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0));
    if (!history_) return;
    const float step = static_cast<float>(width()) * (1.0f / UserStatsHistory::kSamples);
    PaintScale(painter, *this, QString::number(history_->delayScale) + " ms");
    QPainterPath path(QPointF(0, height()));
    history_->delayScale = std::max(history_->delayScale, 100);
    int32_t peak = 0;
    for (int i = 0; i < UserStatsHistory::kSamples; ++i) {
        const int32_t v = history_->DelayAt(i);
        path.lineTo(static_cast<int>(static_cast<float>(i) * step), GraphY(height(), v, history_->delayScale));
        peak = std::max(peak, v);
    }
    painter.setPen(kLineColour);
    painter.drawPath(path);
    // Stored in the history, so the lower scale counts from the next paint on.
    history_->delayScale = ShrunkDelayScale(history_->delayScale, peak);
}
