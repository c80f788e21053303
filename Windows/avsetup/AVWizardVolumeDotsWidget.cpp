#include "Windows/avsetup/AVWizardVolumeDotsWidget.h"

#include <QPaintEvent>
#include <QPainter>

AVWizardVolumeDotsWidget::AVWizardVolumeDotsWidget(QWidget* parent) : QWidget(parent) {
    if (objectName().isEmpty()) setObjectName(QStringLiteral("AVWizardVolumeDotsWidget"));
    resize(400, 300);
    setWindowTitle(QStringLiteral("Form"));
}

void AVWizardVolumeDotsWidget::PushLevel(int level) {
    writePosition_ = (writePosition_ + 1) % kColumns;
    samples_[static_cast<size_t>(writePosition_)] = level > kLoudLevel ? 2 : 0;
    update();
}

void AVWizardVolumeDotsWidget::Clear() {
    samples_.fill(0);
    writePosition_ = 0;
    update();
}

void AVWizardVolumeDotsWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const bool enabled = isEnabled();
    const QColor base = enabled ? QColor(0x56, 0x56, 0x56) : QColor(0xB5, 0xB5, 0xB5);
    for (int i = 0; i < kColumns; ++i) {
        const int x = 6 * i;
        if (enabled) {
            int index = writePosition_ - i;
            if (index < 0) index += kColumns;
            const int dots = samples_[static_cast<size_t>(index)];
            for (int d = 0; d < dots; ++d) painter.fillRect(x, 33 - 6 * d, 3, 3, activeColor);
        }
        painter.fillRect(x, 39, 3, 3, base);
    }
}

int AVWizardVolumeDotsWidget::SampleSum() const {
    int sum = 0;
    for (uint8_t s : samples_) sum += s;
    return sum;
}
