#pragma once
// The canvas of one video feed: shows the front picture of its video buffer kept in
// proportion with black bars, a placeholder when there is no video (cross-fading between
// the two), named overlay pictures and a one-pixel border. Producers on other threads only
// write the back buffer; every read of the front buffer happens here, on the Qt thread.
#include <QColor>
#include <QImage>
#include <QString>
#include <QWidget>
#include <atomic>
#include <cstdint>
#include <map>

#include "Windows/QtGUI/ZumiQtVideoBuffer.h"

class QMouseEvent;
class QPainter;

class VideoRenderWidget : public QWidget, public QtVideoPlayer {
    Q_OBJECT
public:
    explicit VideoRenderWidget(QWidget* parent = nullptr);
    ~VideoRenderWidget() override;

    void Refresh() override;
    // Read by producers on their threads: shown, and not wholly covered at the last paint.
    bool IsVisible() override { return m_visible.load() && m_shown.load(); }

    // Cross-fades between video and placeholder over 500 ms.
    void ShowPlaceholder(bool on);
    bool IsPlaceholderShown() const { return m_placeholderMode; }
    // The camera-off look: the placeholder, keeping the last picture to fade from.
    void SetVideoMuted(bool muted) { ShowPlaceholder(muted); }
    void SetPlaceholderForced(bool forced);
    void SetPlaceholderImage(const QImage& image);
    // Anchor 1 counts the offset from the right (bottom) edge; a box of 0 x 0 is the
    // picture's own size; an invalid colour paints no background.
    void SetOverlay(const QString& name, int horizontalAnchor, int verticalAnchor, const QImage& picture,
                    const QColor& background, int x, int y, int boxWidth, int boxHeight);
    int RemoveOverlay(const QString& name);
    // A bar of the owner's that always covers the bottom `pixels` rows: overlays anchored at
    // the bottom edge count from its top instead, so they stay in sight. 0 at first.
    void SetBottomInset(int pixels);
    void SetBorderColor(const QString& color);
    void SetCornerRadius(int radius);

    QSize VideoSize() const { return QSize(m_videoWidth, m_videoHeight); }
    float AspectRatio() const { return m_aspectRatio; }

    // How much the scaled cache was rebuilt (tests and benchmarks).
    int CacheScaleCount() const { return m_cacheScales; }
    // The pictures the canvas keeps besides the video's two (tests): the placeholder, the
    // scaled cache and the picture a fade starts from.
    const QImage& PlaceholderImage() const { return m_placeholder; }
    qsizetype KeptPictureBytes() const { return m_scaledCache.sizeInBytes() + m_fadeFrom.sizeInBytes(); }
    // A picture shown larger than the frame (a zoomed share, which may be many times the
    // screen's size) is then scaled only where it is painted, never whole into the cache.
    void SetScalesPaintedPartOnly(bool on) { m_paintedPartOnly = on; }

signals:
    void AspectRatioChanged(float aspectRatio);
    void VideoSizeChanged(QSize newSize);
    // A new frame reached the front buffer (shown or not).
    void FramePresented();
    void OnMouseEnter();
    void OnMouseLeave();
    void OnMousePress(QMouseEvent* evt);
    void OnMouseRelease(QMouseEvent* evt);
    void OnMouseMove(QMouseEvent* evt);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Overlay {
        int x = 0;
        int y = 0;
        int horizontalAnchor = 0;
        int verticalAnchor = 0;
        QImage picture;
        QColor background;
        int boxWidth = 0;
        int boxHeight = 0;
    };

    // sourceSize: the frame's own size, which sets the proportions (the picture may
    // already have been scaled by its producer).
    void DrawScaledImage(QPainter& painter, const QImage& picture, QSize sourceSize);
    void DrawPlaceholder(QPainter& painter, const QRect& area);
    void DrawOverlays(QPainter& painter);
    void DrawBorder(QPainter& painter);
    void p_PublishDisplaySize();

    int m_videoWidth = 0;
    int m_videoHeight = 0;
    float m_aspectRatio = 1.0f;
    bool m_placeholderForced = false;
    QImage m_placeholder;
    QImage m_scaledCache;
    std::map<QString, Overlay> m_overlays;
    int m_bottomInset = 0;
    bool m_cacheDirty = true;
    bool m_paintedPartOnly = false;
    // The part of the widget the paint under way covers.
    QRect m_painting;
    bool m_placeholderMode = false;
    float m_fadeOpacity = 1.0f;
    int64_t m_fadeStart = 0;
    QImage m_fadeFrom;
    std::atomic<bool> m_visible{true};
    std::atomic<bool> m_shown{false};
    QString m_borderColor = "#202020";
    int m_cornerRadius = 0;
    int m_cacheScales = 0;
};
