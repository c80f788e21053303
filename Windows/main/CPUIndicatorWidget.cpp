/*
 * Draws the CPU load as six bars in two columns, repainting only when the value changes.
 */
#include "Windows/main/CPUIndicatorWidget.h"

#include <QPainter>

CPUIndicatorWidget::CPUIndicatorWidget(QWidget* parent) : QWidget(parent) {
    setObjectName("CPUIndicatorWidget");
    resize(168, 65);
    setWindowTitle("Form");
}

int CPUIndicatorWidget::LitBars(int percent) {
    // Descending, so the first step reached decides: 70 misses 98 and 83 but reaches 66 at index
    // 2, which gives 4 bars.
    static constexpr int kCpuSteps[] = {98, 83, 66, 50, 33, 16};
    for (int i = 0; i < 6; ++i)
        if (percent >= kCpuSteps[i]) return 6 - i;
    return 0;
}

void CPUIndicatorWidget::SetCPUUsage(int percent) {
    if (percent == m_cpuUsage) return;
    m_cpuUsage = percent;
    update();
}

void CPUIndicatorWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const int lit = LitBars(m_cpuUsage);
    const int h = height();
    for (int i = 0; i < 6; ++i) {
        const QColor colour = i < lit ? QColor(38, 252, 3) : QColor(255, 255, 254);
        // Bars stack upwards from the bottom edge, 2 pixels high with a 1 pixel gap.
        const int top = h - 3 * (i + 1);
        painter.fillRect(QRect(0, top, 8, 2), colour);
        painter.fillRect(QRect(9, top, 8, 2), colour);
    }
}
