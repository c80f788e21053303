/*
 * Stores the latest levels for two small gauges and paints them from that copy. The setters
 * replace the stored values and ask for a repaint; the paint handlers derive all geometry from the
 * current size, so a resize needs no extra work.
 */
#include "Windows/meeting/LevelIndicators.h"

#include <QPainter>
#include <QPen>

AudioVolumeIndicatorWidget::AudioVolumeIndicatorWidget(QWidget* parent) : QWidget(parent) {
    setObjectName("AudioVolumeIndicatorWidget");
    resize(225, 122);
    setWindowTitle(tr("Form"));
}

void AudioVolumeIndicatorWidget::SetVolumeLevels(const float* levels, uint32_t count, bool red) {
    // Copies the values, so the caller's array may go afterwards. A null pointer counts as no
    // levels and clears the trace.
    m_levels.assign(levels, levels + (levels ? count : 0));
    m_red = red;
    update();
}

void AudioVolumeIndicatorWidget::paintEvent(QPaintEvent*) {
    if (m_levels.empty()) return;
    const int n = static_cast<int>(m_levels.size());
    // Whole pixels per bar: 50 levels in a width of 225 give 4, with 3 painted, 1 as gap and 25
    // left free at the right.
    const int pitch = width() / n;
    const int mid = height() / 2;
    const float hf = static_cast<float>(height());
    QPainter painter(this);
    const QColor fill = m_red ? QColor(255, 0, 0) : QColor(0, 255, 0);
    for (int i = 0; i < n; ++i) {
        const int half = static_cast<int>(m_levels[i] * hf * 0.5f);
        // Rounded down to an even number: a level of 0.52 at height 122 gives 31, then 30, a bar
        // 60 high around the middle. Zero and negative levels draw nothing.
        const int even = half - half % 2;
        if (even <= 0 || pitch - 1 <= 0) continue;
        // Columns i*p .. (i+1)*p-2 and rows m-e .. m+e-1, both inclusive.
        painter.fillRect(QRect(i * pitch, mid - even, pitch - 1, 2 * even), fill);
    }
}

NetworkTrafficIndicatorWidget::NetworkTrafficIndicatorWidget(QWidget* parent) : QWidget(parent) {
    setObjectName("NetworkTrafficIndicatorWidget");
    resize(246, 127);
    setWindowTitle(tr("Form"));
}

void NetworkTrafficIndicatorWidget::SetTrafficLevel(int32_t level) {
    m_level = level;
    update();
}

void NetworkTrafficIndicatorWidget::paintEvent(QPaintEvent*) {
    // Also guards the index into the colours. The initial -1 leaves the gauge blank.
    if (m_level < 0 || m_level > 3) return;
    static const QColor kPens[] = {QColor(204, 204, 204), QColor(204, 0, 0), QColor(255, 153, 0), QColor(0, 153, 0)};
    const QColor pen = kPens[m_level];
    const int H = height();
    const int t = H / 3, w = width() / 3, b = w - 3;
    const QRect bars[] = {QRect(0, 2 * t, b, H - 2 * t), QRect(w, t, b, H - t - 1), QRect(2 * w, 0, b, H - 1)};
    QPainter painter(this);
    painter.setPen(QPen(pen, 1));
    for (int i = 0; i < 3; ++i) {
        // Level 2 fills two bars orange and leaves the third white with an orange outline.
        painter.setBrush(i < m_level ? pen : QColor(Qt::white));
        painter.drawRect(bars[i]);
    }
}
