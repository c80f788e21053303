#include "Windows/avsetup/AVSetupVideoWidget.h"

#include <QPaintEvent>
#include <QPainter>
#include <cmath>
#include <cstdlib>

AVSetupVideoWidget::AVSetupVideoWidget(QWidget* parent) : QWidget(parent) {
    setObjectName("AVSetupVideoWidget");
    resize(400, 300);
}

AVSetupVideoWidget::~AVSetupVideoWidget() = default;

namespace {
// Rectangles from inclusive corners, as the placement is worked out.
QRect CornerRect(int left, int top, int right, int bottom) { return QRect(QPoint(left, top), QPoint(right, bottom)); }
}  // namespace

void AVSetupVideoWidget::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.setRenderHint(QPainter::Antialiasing, true);
    if (blanked) {
        painter.fillRect(event->rect(), Qt::black);
        QWidget::paintEvent(event);
        return;
    }
    ZumiQtVideoBufferInterface* buffer = GetVideoBuffer();
    ZumiQtImageBufferInterface* front = buffer->GetFrontBuffer();
    const QSize frame = front->GetSize();
    const int w = frame.width();
    const int h = frame.height();
    const int previousWidth = lastFrameWidth_;
    const int previousHeight = lastFrameHeight_;
    lastFrameWidth_ = w;
    lastFrameHeight_ = h;
    if (w == 0 || h == 0) {
        buffer->ReleaseBuffer(front);
        painter.fillRect(event->rect(), Qt::black);
        QWidget::paintEvent(event);
        return;
    }
    if (w != previousWidth || h != previousHeight) emit VideoSizeChanged(QSize(w, h));

    const int W = width();
    const int H = height();
    const float widgetAspect = static_cast<float>(W) / static_cast<float>(H);
    const float frameAspect = static_cast<float>(w) / static_cast<float>(h);
    QRect target = rect();
    if (std::fabs(widgetAspect - frameAspect) >= 0.01f) {
        if (widgetAspect > frameAspect) {
            // Bars left and right; each bar ends on the frame's first or last column.
            const int drawn = static_cast<int>(static_cast<float>(H) * frameAspect);
            const int margin = (W - drawn) / 2;
            painter.fillRect(CornerRect(0, 0, margin, H - 1), Qt::black);
            painter.fillRect(CornerRect(margin + drawn - 1, 0, 2 * margin + drawn - 1, H - 1), Qt::black);
            target = CornerRect(margin, 0, margin + drawn - 1, H - 1);
        } else {
            const int drawn = static_cast<int>(static_cast<float>(W) / frameAspect);
            const int margin = (H - drawn) / 2;
            painter.fillRect(CornerRect(0, 0, W - 1, margin), Qt::black);
            painter.fillRect(CornerRect(0, margin + drawn - 1, W - 1, 2 * margin + drawn - 1), Qt::black);
            target = CornerRect(0, margin, W - 1, margin + drawn - 1);
        }
    }
    if (dynamic_cast<QtSoftwareBuffer*>(front))
        painter.drawImage(target, front->GetImage(), CornerRect(0, 0, w - 1, h - 1), Qt::AutoColor);
    buffer->ReleaseBuffer(front);
    QWidget::paintEvent(event);
}
