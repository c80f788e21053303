#pragma once
// The small live picture of a local camera on the settings pages: a player the core's preview
// writes frames into, drawn at the frame's own proportions with black bars around it. While
// the hosting page shows a status text over it, the page sets `blanked` and it paints black.
#include <QSize>
#include <QWidget>

#include "Windows/QtGUI/ZumiQtVideoBuffer.h"

class AVSetupVideoWidget : public QWidget, public QtVideoPlayer {
    Q_OBJECT
public:
    explicit AVSetupVideoWidget(QWidget* parent = nullptr);
    ~AVSetupVideoWidget() override;

    // The buffer swapped a new frame to the front (Qt thread): one repaint, merged by Qt.
    void Refresh() override { update(); }
    bool IsVisible() override { return true; }

    bool blanked = false;

signals:
    void VideoSizeChanged(QSize newSize);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int lastFrameWidth_ = 0;
    int lastFrameHeight_ = 0;
};
