#include "Windows/meeting/VideoToolbarWidget.h"

#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QLayout>
#include <QMouseEvent>

VideoToolbarWidget::VideoToolbarWidget(QWidget* parent) : QWidget(parent) {
    if (objectName().isEmpty()) setObjectName("VideoToolbarWidget");
    resize(276, 23);
    setCursor(Qt::ArrowCursor);
    setWindowTitle(tr("Form"));
    setAttribute(Qt::WA_StyledBackground);
    m_hideTimer.setParent(this);
    m_hideTimer.setSingleShot(true);
    connect(&m_hideTimer, &QTimer::timeout, this, &VideoToolbarWidget::p_OnHideTimer);
    if (parent) {
        // By signature: any parent with the canvas's mouse signals can drive a bar.
        connect(parent, SIGNAL(OnMouseEnter()), this, SLOT(p_OnParentMouseEnter()));
        connect(parent, SIGNAL(OnMouseLeave()), this, SLOT(p_OnParentMouseLeave()));
        connect(parent, SIGNAL(OnMouseMove(QMouseEvent*)), this, SLOT(p_OnParentMouseMove(QMouseEvent*)));
    }
}

VideoToolbarWidget::~VideoToolbarWidget() = default;

void VideoToolbarWidget::p_OnParentMouseEnter() {
    m_hideTimer.stop();
    p_OnParentMouseMove(nullptr);
}

void VideoToolbarWidget::p_OnParentMouseMove(QMouseEvent*) {
    m_mouseInside = true;
    if (m_autoHide) m_hideTimer.start(kHideMs);
    if (m_allowedToShow) show();
}

void VideoToolbarWidget::p_OnParentMouseLeave() {
    m_mouseInside = false;
    m_hideTimer.stop();
    if (!m_pinned) hide();
}

// A drag that started on one of the bar's controls (the volume slider's handle) keeps the
// bar: its moves go to the control, not to the video, and the bar must not vanish under it.
void VideoToolbarWidget::p_OnHideTimer() {
    if (QGuiApplication::mouseButtons() != Qt::NoButton && underMouse()) {
        m_hideTimer.start(kHideMs);
        return;
    }
    hide();
}

void VideoToolbarWidget::HoldVisible(bool hold) {
    m_autoHide = !hold;
    m_mouseInside = !hold;
    if (hold)
        m_hideTimer.stop();
    else
        m_hideTimer.start(kHideMs);
}

void VideoToolbarWidget::SetPinned(bool pinned) {
    m_pinned = pinned;
    if (pinned) {
        show();
        return;
    }
    QWidget* parent = parentWidget();
    if (!parent || !parent->rect().contains(parent->mapFromGlobal(QCursor::pos()))) {
        hide();
    } else if (m_autoHide) {
        m_mouseInside = true;
        m_hideTimer.start(kHideMs);
    }
}

// Qt lays out only shown widgets; a hidden bar lays out its controls all the same when one
// of them comes or goes, so that they stand where the bar will show them (and where the pin
// mark copies the pin's place from).
bool VideoToolbarWidget::event(QEvent* event) {
    const bool handled = QWidget::event(event);
    if (event->type() == QEvent::LayoutRequest && isHidden() && layout()) layout()->activate();
    return handled;
}

void VideoToolbarWidget::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    emit OnToolBarShown();
}

void VideoToolbarWidget::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    emit OnToolBarHidden();
}
