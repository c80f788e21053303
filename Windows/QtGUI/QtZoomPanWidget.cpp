/*
 * Places one item's widget inside the view from two pieces of state: a scale and a pan, the pan
 * being the distance from the centred position. Zooming, dragging, resizing and showing change
 * that state and end in UpdateLayout, which clamps the pan and moves the widget. Until the user
 * zooms, UpdateLayout also picks the scale itself; ZoomBy and the wheel set m_zoomedByUser first
 * so that their scale survives it.
 */
#include "Windows/QtGUI/QtZoomPanWidget.h"

#include <QMouseEvent>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

namespace {
// Nearest integer, halves away from zero.
int ZoomPanRound(double v) { return static_cast<int>(std::lround(v)); }
}  // namespace

// Both signals act as setters: emitting one runs the private method that stores the value.
QtZoomPanWidget::QtZoomPanWidget(QWidget* parent) : QWidget(parent) {
    connect(this, &QtZoomPanWidget::SetShowHandCursor, this, &QtZoomPanWidget::p_SetShowHandCursor);
    connect(this, &QtZoomPanWidget::EnableMouseWheelZoom, this, &QtZoomPanWidget::p_EnableMouseWheelZoom);
}

void QtZoomPanWidget::p_SetShowHandCursor(bool show) {
    m_showHandCursor = show;
    if (show && CanPan()) {
        // Before the first user zoom the cursor stays as it is, even if the content could be
        // panned.
        if (m_zoomedByUser) setCursor(Qt::OpenHandCursor);
    } else {
        setCursor(Qt::ArrowCursor);
    }
}

void QtZoomPanWidget::p_EnableMouseWheelZoom(bool enable) { m_wheelZoomEnabled = enable; }

QSize QtZoomPanWidget::ScaledSize(float scale) const {
    if (!m_item) return QSize(100, 100);
    const QSize natural = m_item->size();
    const int cw = ZoomPanRound(natural.width() * static_cast<double>(scale));
    const int ch = ZoomPanRound(natural.height() * static_cast<double>(scale));
    if (cw < 1 || ch < 1) return QSize(100, 100);
    return QSize(cw, ch);
}

// Top left corner of the centred content, negative when the content is larger: 1000 pixels in a
// view of 400 give -300.
QPointF QtZoomPanWidget::CentreOffset() const {
    const QSize c = ScaledSize(m_scale);
    return QPointF((width() - c.width()) / 2, (height() - c.height()) / 2);
}

// The pan may move the content until its edge meets the view's. With an offset of -300 it runs
// from -300 to 300, which puts the left edge at -600 to 0. std::clamp needs its lower bound first,
// which holds only for content larger than the view, hence the test on each axis.
void QtZoomPanWidget::ClampPan() {
    const QSize c = ScaledSize(m_scale);
    const QPointF o = CentreOffset();
    if (c.width() > width())
        m_panX = std::clamp(m_panX, o.x(), -o.x());
    else
        m_panX = 0;
    if (c.height() > height())
        m_panY = std::clamp(m_panY, o.y(), -o.y());
    else
        m_panY = 0;
}

// Content that fits is not shrunk below 1. Otherwise the tighter side decides: 1000 x 500 in a
// view of 400 x 300 gives min(0.6, 0.4) = 0.4.
float QtZoomPanWidget::MinimumScale() const {
    if (!m_item) return 0.1f;
    const QSize n = m_item->size();
    if (n.width() <= width() && n.height() <= height()) return 1.0f;
    // Content can be too wide and still have no height; this keeps the division below from using
    // zero.
    if (n.width() < 1 || n.height() < 1) return 1.0f;
    return std::min(static_cast<float>(height()) / static_cast<float>(n.height()),
                    static_cast<float>(width()) / static_cast<float>(n.width()));
}

bool QtZoomPanWidget::CanPan() const {
    if (!m_item) return false;
    const QSize n = m_item->size();
    const int cw = ZoomPanRound(n.width() * static_cast<double>(m_scale));
    const int ch = ZoomPanRound(n.height() * static_cast<double>(m_scale));
    return cw > width() || ch > height();
}

float QtZoomPanWidget::Clamped(float scale) const {
    const float minimum = MinimumScale();
    // The minimum is tested first, so it wins if it lies above the ceiling.
    if (scale < minimum) return minimum;
    // Four times the content's own pixels, counted at the base scale: content sent smaller
    // than it was shown keeps the ceiling it had, so zooming in never shrinks it.
    const float ceiling = m_baseScale > 0 ? 4.0f / m_baseScale : 4.0f;
    return std::min(scale, ceiling);
}

void QtZoomPanWidget::UpdateLayout() {
    if (!m_item) return;
    const QSize n = m_item->size();
    if (!m_zoomedByUser && isVisible() && n.width() >= 1 && n.height() >= 1) {
        // Dividing by the base scale gives the size the content stands for: 640 pixels at a base
        // of 0.5 count as 1280, and if that fits the scale becomes 2.
        const int sw = static_cast<int>(n.width() / m_baseScale);
        const int sh = static_cast<int>(n.height() / m_baseScale);
        float candidate;
        if (sw <= width() && sh <= height() && !m_alwaysFit)
            candidate = static_cast<float>(sw) / static_cast<float>(n.width());
        else
            candidate = std::min(static_cast<float>(height()) / static_cast<float>(n.height()),
                                 static_cast<float>(width()) / static_cast<float>(n.width()));
        // A fit this small would leave nothing to see.
        if (candidate > 0.05f) m_scale = candidate;
    }
    const QSize c = ScaledSize(m_scale);
    const QPointF o = CentreOffset();
    ClampPan();
    if (QWidget* w = m_item->widget()) {
        w->resize(c);
        w->move(ZoomPanRound(o.x() + m_panX), ZoomPanRound(o.y() + m_panY));
    }
}

void QtZoomPanWidget::ZoomTo(float scale) {
    const int cx = width() / 2;
    const int cy = height() / 2;
    const QPointF before = CentreOffset();
    // The vector from the content's corner to the view's centre grows with the scale, and the new
    // pan puts its end back on the centre. With a view of 400, content of 800 and a pan of 50 it
    // is 350; doubling the scale moves the offset from -200 to -600 and the pan to 200 + 600 - 700
    // = 100.
    const double u = cx - before.x() - m_panX;
    const double v = cy - before.y() - m_panY;
    const float old = m_scale;
    m_scale = Clamped(scale);
    const QPointF after = CentreOffset();
    const double ratio = old > 0 ? static_cast<double>(m_scale) / old : 1.0;
    m_panX = cx - after.x() - u * ratio;
    m_panY = cy - after.y() - v * ratio;
    UpdateLayout();
}

void QtZoomPanWidget::ZoomBy(float factor) {
    // The first user zoom of oversized content starts from the fitting scale.
    if (m_item && !m_zoomedByUser) {
        const QSize n = m_item->size();
        if ((n.width() > width() || n.height() > height()) && n.width() > 0 && n.height() > 0)
            m_scale = std::min(static_cast<float>(height()) / static_cast<float>(n.height()),
                               static_cast<float>(width()) / static_cast<float>(n.width()));
    }
    // Set before ZoomTo, whose layout would otherwise refit and discard the new scale.
    m_zoomedByUser = true;
    const float next = factor < 0 ? m_scale / std::fabs(factor) : m_scale * factor;
    ZoomTo(next);
    UpdateLayout();
    if (!CanPan()) setCursor(Qt::ArrowCursor);
    emit OnZoomChanged();
}

void QtZoomPanWidget::wheelEvent(QWheelEvent* event) {
    if (!m_wheelZoomEnabled) return;
    if (!m_zoomedByUser && m_showHandCursor && CanPan()) setCursor(Qt::OpenHandCursor);
    m_zoomedByUser = true;
    const QPointF p = event->position();
    const QPointF before = CentreOffset();
    const double qx = p.x() - before.x() - m_panX;
    const double qy = p.y() - before.y() - m_panY;
    const int n = ZoomPanRound(event->angleDelta().y() * 0.125);
    const float s = m_scale;
    // The curve has its fixed point at 4, so steps shrink on the way there: one notch of 120 gives
    // n = 15 and takes 1 to about 1.14, but 0.25 to about 0.32. Above 4, which a base scale below
    // 1 allows, it bends back, and the two lines below keep the direction right.
    float next = 4.0f * static_cast<float>(std::pow(static_cast<double>(s * 0.25f), 1.0 - n / 160.0));
    // At least two percent a step, so a notch near the ends still moves.
    if (n > 0 && next / s < 1.02f) next = s * 1.02f;
    if (n < 0 && s / next < 1.02f) next = s / 1.02f;
    m_scale = Clamped(next);
    const QPointF after = CentreOffset();
    const double ratio = s > 0 ? static_cast<double>(m_scale) / s : 1.0;
    m_panX = p.x() - after.x() - qx * ratio;
    m_panY = p.y() - after.y() - qy * ratio;
    UpdateLayout();
    if (!CanPan()) setCursor(Qt::ArrowCursor);
    emit OnZoomChanged();
    event->accept();
}

void QtZoomPanWidget::mousePressEvent(QMouseEvent* event) {
    grabMouse();
    if (m_showHandCursor && CanPan()) setCursor(Qt::ClosedHandCursor);
    m_pressed = true;
    m_pressX = event->position().x();
    m_pressY = event->position().y();
    m_panAtPressX = m_panX;
    m_panAtPressY = m_panY;
}

void QtZoomPanWidget::mouseMoveEvent(QMouseEvent* event) {
    if (!m_pressed) return;
    // Counted from the press rather than the last move, so clamped moves add no drift. The content
    // travels twice as far as the mouse: 10 pixels change the pan by 20.
    m_panX = m_panAtPressX + 2 * (event->position().x() - m_pressX);
    m_panY = m_panAtPressY + 2 * (event->position().y() - m_pressY);
    UpdateLayout();
}

void QtZoomPanWidget::mouseReleaseEvent(QMouseEvent*) {
    releaseMouse();
    if (m_showHandCursor && CanPan()) setCursor(Qt::OpenHandCursor);
    m_pressed = false;
}

void QtZoomPanWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A new view size changes the minimum scale, so the current scale is clamped again. Before a
    // user zoom, the layout inside refits a visible view instead.
    ZoomTo(m_scale);
    UpdateLayout();
}

void QtZoomPanWidget::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // UpdateLayout does not fit a hidden view, so the fit is made up for here.
    UpdateLayout();
}
