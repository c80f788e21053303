/*
 * Paints the newest camera frame scaled to fit the widget, with black bars where the proportions
 * differ. A paint takes the front buffer from the player's video buffer, records its size,
 * announces a changed size, draws, and hands the buffer back. With blanked set, the paint ends
 * before the buffer is touched, so the recorded size stays as it was.
 */
#include "Windows/avsetup/AVSetupVideoWidget.h"

#include <QPaintEvent>
#include <QPainter>
#include <cmath>

AVSetupVideoWidget::AVSetupVideoWidget(QWidget* parent) : QWidget(parent) {
    if (objectName().isEmpty()) setObjectName(QStringLiteral("AVSetupVideoWidget"));
    resize(400, 300);
    setWindowTitle(QStringLiteral("Form"));
}

// The player base detaches itself from the buffer, so no refresh reaches a dead widget.
AVSetupVideoWidget::~AVSetupVideoWidget() = default;

void AVSetupVideoWidget::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.setRenderHint(QPainter::Antialiasing, true);
    if (blanked) {
        painter.fillRect(event->rect(), Qt::black);
        QWidget::paintEvent(event);
        return;
    }
    ZumiQtVideoBufferInterface* video = GetVideoBuffer();
    ZumiQtImageBufferInterface* front = video->GetFrontBuffer();
    const QSize size = front->GetSize();
    const int w = size.width(), h = size.height();
    // The old size is set aside because the members are overwritten before the signal goes out: a
    // directly connected slot that reads LastFrameSize() already gets the new size. An empty frame
    // is recorded too, without a signal, so the next real frame counts as a change.
    const int previousWidth = lastFrameWidth_, previousHeight = lastFrameHeight_;
    lastFrameWidth_ = w;
    lastFrameHeight_ = h;
    if (w == 0 || h == 0) {
        // Each path that took the front buffer has to give it back, this early return included.
        video->ReleaseBuffer(front);
        painter.fillRect(event->rect(), Qt::black);
        QWidget::paintEvent(event);
        return;
    }
    if (w != previousWidth || h != previousHeight) emit VideoSizeChanged(QSize(w, h));

    const int W = width(), H = height();
    const float widgetAspect = static_cast<float>(W) / static_cast<float>(H);
    const float frameAspect = static_cast<float>(w) / static_cast<float>(h);
    QRect target = rect();
    // Corners are inclusive; the frame is drawn after the bars and covers the one column
    // (row) where a bar meets it.
    if (std::fabs(widgetAspect - frameAspect) >= 0.01f) {
        if (widgetAspect > frameAspect) {
            // In a 400 by 300 widget a square frame gives drawn 300 and margin 50: the frame
            // covers columns 50 to 349 and the right bar 349 to 399.
            const int drawn = static_cast<int>(static_cast<float>(H) * frameAspect);
            const int margin = (W - drawn) / 2;
            painter.fillRect(QRect(QPoint(0, 0), QPoint(margin, H - 1)), Qt::black);
            painter.fillRect(QRect(QPoint(margin + drawn - 1, 0), QPoint(2 * margin + drawn - 1, H - 1)), Qt::black);
            target = QRect(QPoint(margin, 0), QPoint(margin + drawn - 1, H - 1));
        } else {
            const int drawn = static_cast<int>(static_cast<float>(W) / frameAspect);
            const int margin = (H - drawn) / 2;
            painter.fillRect(QRect(QPoint(0, 0), QPoint(W - 1, margin)), Qt::black);
            painter.fillRect(QRect(QPoint(0, margin + drawn - 1), QPoint(W - 1, 2 * margin + drawn - 1)), Qt::black);
            target = QRect(QPoint(0, margin), QPoint(W - 1, margin + drawn - 1));
        }
    }
    // Only a software image is drawn here; the bars stand for any other kind.
    if (dynamic_cast<QtSoftwareBuffer*>(front))
        painter.drawImage(target, front->GetImage(), QRect(QPoint(0, 0), QPoint(w - 1, h - 1)));
    video->ReleaseBuffer(front);
    QWidget::paintEvent(event);
}
