#pragma once
// The small live picture of a local camera on the settings pages. The core's preview writes
// camera frames into this player's buffer; each swapped frame repaints the widget, which draws
// the newest frame at its own proportions with black bars around it. It never talks to the
// core itself: a page hands the core a window whose player is this widget.
#include <QSize>
#include <QWidget>

#include "Windows/QtGUI/ZumiQtVideoBuffer.h"

class AVSetupVideoWidget : public QWidget, public QtVideoPlayer {
    Q_OBJECT
public:
    explicit AVSetupVideoWidget(QWidget* parent = nullptr);
    ~AVSetupVideoWidget() override;

    // From the buffer on the Qt GUI thread, after a new frame came to the front.
    void Refresh() override { update(); }
    bool IsVisible() override { return true; }

    // While set the widget paints black and reads no frame; the host page sets it (and calls
    // update()) while its status text covers the picture.
    bool blanked = false;

    QSize LastFrameSize() const { return QSize(lastFrameWidth_, lastFrameHeight_); }

signals:
    void VideoSizeChanged(QSize newSize);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int lastFrameWidth_ = 0;
    int lastFrameHeight_ = 0;
};
