/*
 * Paints either the front picture of a video buffer or a placeholder, scaled to fit between black
 * bars, with overlays and a border on top. The setters store state and schedule a repaint;
 * paintEvent does the drawing and also reports changes of video size and aspect ratio. A switch
 * between video and placeholder fades over 500 ms, driven by paints that schedule the next one.
 * The old picture, the placeholder and the video share one scaled cache, so whatever changes the
 * picture must set m_cacheDirty. Each front buffer taken is handed back with ReleaseBuffer once
 * its image has been used.
 */
#include "Windows/QtGUI/VideoRenderWidget.h"

#include <libyuv.h>

#include <chrono>

#include <QDateTime>
#include <QEnterEvent>
#include <QFile>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QTimer>

#include "ApplicationLayer/Config/Local/zumiInstallSettings.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Startup/zumiCommandLineOptions.h"
#include "Platform/Clock.h"

namespace {
constexpr float kFadeMs = 500.0f;
constexpr int kFadeStepMs = 30;
const char kWelcomePicture[] = ":/images/images/video_window/welcome_zumi.png";
const char kWatermarkPicture[] = ":/images/images/video_window/watermark.png";

// A fade runs on the steady clock: a wall clock set back would hold a fade for as long.
int64_t RenderNowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(zplat::SteadyNow().time_since_epoch()).count();
}

// Decoded once and shared by every canvas (a QImage copy shares its pixels): each tile of a
// gallery decoded its own, half a megabyte a tile for the same picture.
const QImage& WelcomePicture() {
    static const QImage picture(kWelcomePicture);
    return picture;
}
}  // namespace

VideoRenderWidget::VideoRenderWidget(QWidget* parent) : QWidget(parent) {
    if (objectName().isEmpty()) setObjectName("VideoRenderWidget");
    resize(400, 300);
    setWindowTitle(tr("Form"));
    // Qt no longer clears the background before a paint, so the drawing code has to fill the bars
    // and the empty face itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_MouseTracking);
    // A deployment that hides the logo over video ("setVideoLogo") keeps the grey face.
    if (!ZumiRuntimeSettings::Instance().videoLogo) {
        m_placeholder = WelcomePicture();
        m_cacheDirty = true;
    }
    // The installer's "WATERMARK" value or the command line's switch: the mark sits 4 pixels
    // inside the lower right corner of every picture, video or not.
    if (GetInstallSettings().watermark || ZumiCommandLine().watermark) {
        const QImage mark(kWatermarkPicture);
        // Anchor 1 means the right or bottom edge, so the offsets are negative: a mark of 100 x 30
        // gets -104 and -34. The invalid colour means no background, and no picture is smaller
        // than a box of -1, so nothing is centred.
        SetOverlay("watermark", 1, 1, mark, QColor(), -mark.width() - 4, -mark.height() - 4, -1, -1);
    }
}

VideoRenderWidget::~VideoRenderWidget() = default;

void VideoRenderWidget::Refresh() {
    m_cacheDirty = true;
    // update() only schedules a paint, so FramePresented goes out before the picture is drawn.
    update();
    emit FramePresented();
}

void VideoRenderWidget::ShowPlaceholder(bool on) {
    // Only a real change starts a fade; repeating the current mode neither restarts nor cuts short
    // one that is running.
    if (on != m_placeholderMode) {
        m_fadeOpacity = 0.0f;
        m_fadeStart = RenderNowMs();
        if (!on) {
            m_fadeFrom = m_placeholder;
        } else {
            ZumiQtVideoBufferInterface* buffer = GetVideoBuffer();
            ZumiQtImageBufferInterface* front = buffer->GetFrontBuffer();
            // A deep copy, because the buffer goes back on the next line while the fade needs the
            // picture for many paints.
            m_fadeFrom = front->GetImage().copy();
            buffer->ReleaseBuffer(front);
        }
    }
    m_placeholderMode = on;
    m_cacheDirty = true;
    update();
}

// Overrides the mode set by ShowPlaceholder without changing it and without a fade.
void VideoRenderWidget::SetPlaceholderForced(bool forced) {
    m_placeholderForced = forced;
    m_cacheDirty = true;
    update();
}

void VideoRenderWidget::SetPlaceholderImage(const QImage& image) {
    m_placeholder = image;
    m_cacheDirty = true;
    update();
}

void VideoRenderWidget::SetOverlay(const QString& name, int horizontalAnchor, int verticalAnchor,
                                   const QImage& picture, const QColor& background, int x, int y, int boxWidth,
                                   int boxHeight) {
    // An overlay already stored under this name is replaced.
    m_overlays[name] = Overlay{x, y, horizontalAnchor, verticalAnchor, picture, background, boxWidth, boxHeight};
    update();
}

int VideoRenderWidget::RemoveOverlay(const QString& name) {
    const int erased = static_cast<int>(m_overlays.erase(name));
    update();
    return erased;
}

void VideoRenderWidget::SetBorderColor(const QString& color) {
    m_borderColor = color;
    update();
}

void VideoRenderWidget::SetCornerRadius(int radius) {
    m_cornerRadius = radius;
    update();
}

void VideoRenderWidget::mousePressEvent(QMouseEvent* event) {
    // The base handler ignores the event, so it runs first and a directly connected slot can still
    // accept it. The event lives only for this call, so slots must not keep the pointer.
    QWidget::mousePressEvent(event);
    emit OnMousePress(event);
}

void VideoRenderWidget::mouseReleaseEvent(QMouseEvent* event) {
    QWidget::mouseReleaseEvent(event);
    emit OnMouseRelease(event);
}

void VideoRenderWidget::mouseMoveEvent(QMouseEvent* event) {
    QWidget::mouseMoveEvent(event);
    emit OnMouseMove(event);
}

void VideoRenderWidget::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    emit OnMouseEnter();
}

void VideoRenderWidget::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    emit OnMouseLeave();
}

void VideoRenderWidget::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Without tracking, a child would get moves only while a button is held. Children added later
    // are reached at the next show.
    for (QWidget* child : findChildren<QWidget*>()) child->setAttribute(Qt::WA_MouseTracking);
    m_shown = true;
    p_PublishDisplaySize();
}

void VideoRenderWidget::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    m_shown = false;
}

void VideoRenderWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    p_PublishDisplaySize();
}

void VideoRenderWidget::p_PublishDisplaySize() {
    // The buffer learns the logical size and the pixel ratio on each show and resize, and is
    // created here if it does not exist yet.
    if (auto buffer = GetOrCreateVideoBuffer(this)) buffer->SetDisplaySize(size(), devicePixelRatioF());
}

void VideoRenderWidget::paintEvent(QPaintEvent* event) {
    m_visible = !visibleRegion().isEmpty();
    // Kept for DrawScaledImage, which can limit its work to the part being repainted.
    m_painting = event->rect();
    QPainter painter(this);
    if (m_cornerRadius != 0) {
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), m_cornerRadius, m_cornerRadius, Qt::AbsoluteSize);
        painter.setClipPath(path, Qt::ReplaceClip);
    }

    if (m_fadeOpacity != 1.0f) {
        float t = static_cast<float>(RenderNowMs() - m_fadeStart) / kFadeMs;
        // Squaring makes the fade start slowly: after 250 ms the new picture is at 0.25, not 0.5.
        if (t < 1.0f) t = t * t;
        // A paint at the fade's very end ends it too: taken as a last step, it left the opacity
        // at 1 with the first picture (and the cache) kept for as long as the canvas lived.
        if (t >= 1.0f) {
            m_fadeOpacity = 1.0f;
            // The fade's first picture is done with, and once the video shows so is the cache
            // it was scaled into: a tile kept both, at its own size, for as long as its video
            // ran. The cache comes back the next time a picture needs it.
            m_fadeFrom = QImage();
            if (!m_placeholderMode && !m_placeholderForced) {
                m_scaledCache = QImage();
                m_cacheDirty = true;
            }
        } else {
            m_fadeOpacity = t;
            painter.setCompositionMode(QPainter::CompositionMode_Source);
            if (!m_fadeFrom.isNull()) {
                // The cache still holds the other picture, so it is marked stale before the old
                // picture is drawn and again after it, for the new one painted on top. A fade step
                // that goes through the cache therefore scales twice.
                m_cacheDirty = true;
                DrawScaledImage(painter, m_fadeFrom, m_fadeFrom.size());
                m_cacheDirty = true;
            } else {
                painter.fillRect(rect(), Qt::black);
            }
            // The timer is tied to this widget, so it does not fire after the widget is destroyed.
            if (m_fadeOpacity < 1.0f) QTimer::singleShot(kFadeStepMs, this, qOverload<>(&QWidget::update));
        }
    }

    // Without a fade the pixels are simply replaced. During one, the new picture is blended over
    // the old one painted just above.
    if (m_fadeOpacity == 1.0f) {
        painter.setCompositionMode(QPainter::CompositionMode_Source);
    } else {
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter.setOpacity(m_fadeOpacity);
    }
    painter.setRenderHint(QPainter::Antialiasing);

    if (!m_placeholderForced && !m_placeholderMode) {
        ZumiQtVideoBufferInterface* buffer = GetVideoBuffer();
        ZumiQtImageBufferInterface* front = buffer->GetFrontBuffer();
        const QSize source = front->GetSourceSize();
        const QSize previous(m_videoWidth, m_videoHeight);
        // Stored even when the source is empty, so a video that stops and returns at the same size
        // reports VideoSizeChanged again.
        m_videoWidth = source.width();
        m_videoHeight = source.height();
        if (!source.isEmpty()) {
            if (source != previous) emit VideoSizeChanged(source);
            DrawScaledImage(painter, front->GetImage(), source);
            buffer->ReleaseBuffer(front);
            // The fade applies to the picture alone; overlays and border are drawn at full
            // strength.
            if (m_fadeOpacity != 1.0f) painter.setOpacity(1.0);
            DrawOverlays(painter);
            DrawBorder(painter);
            const float ratio = static_cast<float>(source.width()) / static_cast<float>(source.height());
            if (ratio != m_aspectRatio) {
                m_aspectRatio = ratio;
                emit AspectRatioChanged(ratio);
            }
            return;
        }
        // An empty front buffer must be released as well before the placeholder takes over.
        buffer->ReleaseBuffer(front);
    }
    DrawPlaceholder(painter, event->rect());
    DrawOverlays(painter);
    DrawBorder(painter);
}

void VideoRenderWidget::DrawPlaceholder(QPainter& painter, const QRect& area) {
    if (!m_placeholder.isNull())
        DrawScaledImage(painter, m_placeholder, m_placeholder.size());
    else
        painter.fillRect(area, QColor(127, 127, 127));
    if (m_fadeOpacity != 1.0f) painter.setOpacity(1.0);
}

// Fits sourceSize, which is passed apart from the picture, into the widget and paints bars and
// picture. The picture takes the first way that applies: drawn directly if it already has the
// device size, enlarged straight from the source for the repainted part, or scaled once into the
// cache and drawn from there on later paints.
void VideoRenderWidget::DrawScaledImage(QPainter& painter, const QImage& picture, QSize sourceSize) {
    const int W = width(), H = height();
    const VideoFit fit = FitVideoToWidget(size(), devicePixelRatioF(), sourceSize);
    if (fit.target.isEmpty()) {
        // A picture thinner than one pixel here is all bar: the canvas paints opaquely, so
        // nothing painted would leave whatever was there before.
        if (W > 0 && H > 0) painter.fillRect(rect(), Qt::black);
        return;
    }
    const QRect& t = fit.target;
    // The bars overlap the picture by one pixel, which the picture then covers.
    if (t.x() > 0) {
        const int o = t.x(), dw = t.width();
        // QRect built from two points includes both. In a widget 400 wide with the picture at 50
        // and 300 wide, the bars cover 0 to 50 and 349 to 400, and the picture covers 50 to 349.
        painter.fillRect(QRect(QPoint(0, 0), QPoint(o, H - 1)), Qt::black);
        painter.fillRect(QRect(QPoint(o + dw - 1, 0), QPoint(dw + 2 * o, H - 1)), Qt::black);
    } else if (t.y() > 0) {
        const int o = t.y(), dh = t.height();
        painter.fillRect(QRect(QPoint(0, 0), QPoint(W - 1, o)), Qt::black);
        painter.fillRect(QRect(QPoint(0, o + dh - 1), QPoint(W - 1, dh + 2 * o)), Qt::black);
    }
    if (fit.deviceSize == picture.size()) {
        painter.drawImage(t, picture);
        return;
    }
    if (m_paintedPartOnly && !picture.isNull() &&
        (fit.deviceSize.width() > picture.width() || fit.deviceSize.height() > picture.height())) {
        const QRect part = t.intersected(m_painting);
        if (part.isEmpty()) return;
        // Maps the repainted part back to source pixels: a picture 200 wide shown at 800 has a
        // factor of 0.25, so a part starting 400 pixels in reads from 100.
        const double sx = double(picture.width()) / t.width(), sy = double(picture.height()) / t.height();
        const QRectF source((part.x() - t.x()) * sx, (part.y() - t.y()) * sy, part.width() * sx, part.height() * sy);
        painter.save();
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRectF(part), picture, source);
        painter.restore();
        return;
    }
    if (m_scaledCache.size() != fit.deviceSize) {
        m_scaledCache = QImage(fit.deviceSize, QImage::Format_RGB32);
        m_cacheDirty = true;
    }
    // The cache is null if its memory could not be allocated, and must not be scaled into then.
    if (m_cacheDirty && !m_scaledCache.isNull()) {
        // ARGBScale takes four bytes a pixel, which both formats named here have; others are
        // converted first.
        const QImage source = picture.format() == QImage::Format_RGB32 || picture.format() == QImage::Format_ARGB32
                                  ? picture
                                  : picture.convertToFormat(QImage::Format_RGB32);
        libyuv::ARGBScale(source.constBits(), static_cast<int>(source.bytesPerLine()), source.width(),
                          source.height(), m_scaledCache.bits(), static_cast<int>(m_scaledCache.bytesPerLine()),
                          m_scaledCache.width(), m_scaledCache.height(), libyuv::kFilterBilinear);
        m_cacheDirty = false;
        ++m_cacheScales;
    }
    painter.drawImage(t, m_scaledCache);
}

void VideoRenderWidget::SetBottomInset(int pixels) {
    if (pixels == m_bottomInset) return;
    m_bottomInset = pixels;
    update();
}

void VideoRenderWidget::DrawOverlays(QPainter& painter) {
    // The picture may have been drawn in Source mode, which would copy an overlay's transparent
    // pixels instead of blending them.
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    for (const auto& [name, overlay] : m_overlays) {
        const int x = (overlay.horizontalAnchor == 1 ? width() : 0) + overlay.x;
        // The inset lifts only overlays anchored to the bottom: at a height of 300, an inset of 40
        // and an offset of -34 give 226.
        const int y = (overlay.verticalAnchor == 1 ? height() - m_bottomInset : 0) + overlay.y;
        QSize box = overlay.picture.size();
        QPoint at(x, y);
        if (overlay.boxWidth != 0 || overlay.boxHeight != 0) {
            box = QSize(overlay.boxWidth, overlay.boxHeight);
            // A picture of 60 in a box of 100 moves in by 20. A larger one is not scaled; it
            // starts at the box's corner and runs past it.
            if (overlay.picture.width() < box.width()) at.rx() += (box.width() - overlay.picture.width()) / 2;
            if (overlay.picture.height() < box.height()) at.ry() += (box.height() - overlay.picture.height()) / 2;
        }
        // Fills the box from its own corner, not from the centred position of the picture.
        if (overlay.background.isValid()) painter.fillRect(QRect(QPoint(x, y), box), overlay.background);
        painter.drawImage(at, overlay.picture);
    }
}

void VideoRenderWidget::DrawBorder(QPainter& painter) {
    if (m_borderColor.isEmpty()) return;
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QPen(QColor(m_borderColor), 1));
    painter.setBrush(Qt::NoBrush);
    // A one-pixel pen draws one pixel past the rectangle's width and height, so both shrink by one
    // to keep the right and bottom lines inside the widget.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}
