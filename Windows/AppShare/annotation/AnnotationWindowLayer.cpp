/*
 * Shows the sharer's drawing in a top-level window cut to the shape of what is drawn. A change of
 * the items or of the size, a new place and the end of a drawing mode lead to p_Reshape, which
 * paints the items into an image and makes its opaque pixels the window's mask. Starting a mode
 * turns input on and grabs the mouse; ending it undoes both.
 */
#include "Windows/AppShare/annotation/AnnotationWindowLayer.h"

#include <QApplication>
#include <QBitmap>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>

namespace {
constexpr Qt::WindowFlags kLayerFlags = Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                        Qt::WindowDoesNotAcceptFocus | Qt::X11BypassWindowManagerHint;
}

AnnotationWindowLayer::AnnotationWindowLayer() : QWidget(nullptr, kLayerFlags | Qt::WindowTransparentForInput) {
    setObjectName("AnnotationWindowLayer");
    setWindowTitle("AnnotationWindowLayer");
    setAttribute(Qt::WA_ShowWithoutActivating);
    m_canvas = new AnnotationWidget(this);
    m_canvas->penColor = QColor("#DE0304");
    m_canvas->holdsGrab = true;
    connect(m_canvas, &AnnotationWidget::itemsChanged, this, &AnnotationWindowLayer::p_Reshape);
    connect(m_canvas, &AnnotationWidget::OnAnnotationModeStart, this, [this] {
        // Qt hides a widget when its window flags change, so show() has to follow.
        setWindowFlag(Qt::WindowTransparentForInput, false);
        show();
        raise();
        // Under a box that blocks the windows the pointer is taken when it closes.
        if (!QApplication::activeModalWidget()) m_canvas->grabMouse();
    });
    connect(m_canvas, &AnnotationWidget::OnAnnotationModeEnd, this, [this] {
        m_canvas->releaseMouse();
        // This hides the window too; p_Reshape shows it again if any drawing is left.
        setWindowFlag(Qt::WindowTransparentForInput, true);
        p_Reshape();
    });
}

bool AnnotationWindowLayer::event(QEvent* event) {
    if (event->type() == QEvent::WindowBlocked && m_canvas->Mode() != kAnnotationNone)
        m_canvas->releaseMouse();
    else if (event->type() == QEvent::WindowUnblocked && m_canvas->Mode() != kAnnotationNone && isVisible())
        m_canvas->grabMouse();
    return QWidget::event(event);
}

void AnnotationWindowLayer::Place(const QRect& target) {
    if (target.isEmpty()) {
        hide();
        return;
    }
    // A mere move sends no resize event, and a hidden window gets its own only when shown, so the
    // canvas and the mask are also updated here.
    setGeometry(target);
    m_canvas->setGeometry(rect());
    p_Reshape();
}

void AnnotationWindowLayer::SetMode(int mode) { m_canvas->SetAnnotationMode(mode); }

void AnnotationWindowLayer::resizeEvent(QResizeEvent*) {
    m_canvas->setGeometry(rect());
    p_Reshape();
}

void AnnotationWindowLayer::p_Reshape() {
    if (width() <= 0 || height() <= 0) return;
    QImage shape(size(), QImage::Format_ARGB32_Premultiplied);
    shape.fill(Qt::transparent);
    {
        QPainter p(&shape);
        p.setRenderHint(QPainter::Antialiasing, false);
        p.scale(m_canvas->scale, m_canvas->scale);
        // Widened by the stroke's round caps; the text boxes' own area while one is open.
        AnnotationWidget::DrawItems(p, m_canvas->Items(), true);
        if (m_canvas->TextBox()) {
            // The box's geometry is in widget pixels, not annotation units: at scale 2 a box at x
            // 100 would otherwise be filled at x 200.
            p.resetTransform();
            p.fillRect(m_canvas->TextBox()->geometry(), Qt::black);
        }
    }
    QRegion region(QBitmap::fromImage(shape.createAlphaMask()));
    const bool drawing = m_canvas->Mode() != kAnnotationNone;
    // A mapped window is needed to hold the pointer while drawing: one pixel in the corner.
    if (region.isEmpty() && drawing) region = QRegion(0, 0, 1, 1);
    if (region.isEmpty()) {
        hide();
        return;
    }
    // Set before show(), so the window does not appear in an outdated shape.
    setMask(region);
    if (!isVisible()) {
        show();
        raise();
    }
}
