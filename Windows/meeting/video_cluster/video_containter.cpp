#include "Windows/meeting/video_cluster/video_containter.h"

#include <QEvent>
#include <QMouseEvent>
#include <QResizeEvent>

#include "Windows/QtGUI/QtZoomPanWidget.h"
#include "Windows/meeting/video_master_window.h"
#include "Windows/meeting/video_window_base.h"

VideoContainter::VideoContainter(CVideoWindowBase* window) : m_window(window) {
    installEventFilter(this);
    if (!window) return;
    m_borrowed = window->takeCentralWidget();
    if (m_borrowed) {
        m_borrowed->setParent(this);
        m_borrowed->installEventFilter(this);
        m_borrowed->show();
    }
    window->ShowRecordingIndicator(false);
    window->ShowTranscriberIndicator(false);
    window->SetToolbarsHidden(true);
    window->SetPTZControlEnabled(m_bPTZEnabled);
}

VideoContainter::~VideoContainter() {
    if (!m_window) return;
    if (m_borrowed) m_borrowed->removeEventFilter(this);
    m_window->setCentralWidget(m_borrowed ? m_borrowed.data() : nullptr);
    if (QWidget* central = m_window->centralWidget()) central->lower();
    m_window->SetToolbarsHidden(false);
}

CVideoWindowBase* VideoContainter::Window() const { return m_window; }

void VideoContainter::SetPTZEnabled(bool enabled) {
    m_bPTZEnabled = enabled;
    if (m_window) m_window->SetPTZControlEnabled(enabled);
}

bool VideoContainter::eventFilter(QObject* watched, QEvent* event) {
    // The borrowed area covers the container, so its double clicks count as ours too.
    if (event->type() == QEvent::MouseButtonDblClick) emit OnMouseDoubleClick();
    return QWidget::eventFilter(watched, event);
}

void VideoContainter::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (m_borrowed) m_borrowed->setGeometry(rect());
}

// --- a shared screen --------------------------------------------------------------------------

AppshareVideoContainer::AppshareVideoContainer(IDockableAppShare* share) : m_share(share) {
    setObjectName("appshareVideoContainer");
    setStyleSheet("#appshareVideoContainer { background-color: black; }");
    setAttribute(Qt::WA_StyledBackground);
    installEventFilter(this);
    if (!share) return;
    m_signals = share->DockSignals();
    if (m_signals && m_signals->metaObject()->indexOfSignal("OnVideoResolutionChange()") >= 0)
        connect(m_signals, SIGNAL(OnVideoResolutionChange()), this, SLOT(p_Relayout()), Qt::QueuedConnection);
    m_content = share->DockViewer();
    m_video = share->DockVideoWidget();
    if (m_content) {
        m_content->setParent(this);
        m_content->installEventFilter(this);
        m_content->show();
    }
    // In the group the share fills its tile: the picture is fitted to it, also when that
    // enlarges it, until the user zooms with the controls.
    m_zoomPan = qobject_cast<QtZoomPanWidget*>(m_content.data());
    if (!m_zoomPan && m_content) m_zoomPan = m_content->findChild<QtZoomPanWidget*>();
    if (m_zoomPan) {
        m_zoomPan->SetAlwaysFit(true);
        m_zoomPan->UpdateLayout();
    }
    m_overlay = share->DockOverlay();
    if (m_overlay) {
        m_overlay->setParent(this);
        m_overlay->hide();
    }
    m_toolbar = share->DockToolbar();
    if (m_toolbar) {
        m_toolbar->setParent(this);
        m_toolbar->hide();
    }
    // The share's recording and transcription marks sit in its tool bar: the merged window
    // shows the meeting's own marks, so in here the share's stay hidden.
    share->SetRecordingIndicatorVisible(false);
    share->SetTRIndicatorVisible(false);
    SetControlsVisible(false);
}

AppshareVideoContainer::~AppshareVideoContainer() {
    if (m_signals) disconnect(m_signals, nullptr, this, nullptr);
    for (QWidget* part : {m_content.data(), m_video.data()})
        if (part) part->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    if (m_content) m_content->removeEventFilter(this);
    // In its own window the picture is shown at its size again while it fits.
    if (m_zoomPan) m_zoomPan->SetAlwaysFit(false);
    // The share's window takes its parts back into their own places (it may be going away
    // itself, in which case the parts went with it).
    if (m_signals && m_share) m_share->TakeBackDockedParts();
}

void AppshareVideoContainer::SetControlsVisible(bool visible) {
    m_bControlsVisible = visible;
    if (m_toolbar) m_toolbar->setVisible(visible);
    if (m_overlay) m_overlay->setVisible(visible);
    for (QWidget* part : {m_content.data(), m_video.data(), static_cast<QWidget*>(m_zoomPan.data())})
        if (part) part->setAttribute(Qt::WA_TransparentForMouseEvents, !visible);
    if (!visible && m_zoomPan) {
        // Without the controls nothing could zoom back: the picture is fitted again.
        m_zoomPan->SetZoomedByUser(false);
        m_zoomPan->SetScale(1.0f);
        m_zoomPan->UpdateLayout();
        emit m_zoomPan->OnZoomChanged();
    }
    p_Relayout();
}

void AppshareVideoContainer::p_Relayout() {
    QRect area = rect();
    if (m_toolbar && m_toolbar->isVisibleTo(this)) {
        const QSize hint = m_toolbar->sizeHint();
        area.setTop(hint.height());
        m_toolbar->setFixedSize(hint);
        // A tool bar wider than the share stays centred, its ends cut off alike.
        m_toolbar->move((width() - hint.width()) / 2, 0);
        m_toolbar->raise();
    }
    if (m_content) m_content->setGeometry(area);
    if (m_overlay) {
        m_overlay->setGeometry(area);
        m_overlay->raise();
    }
}

bool AppshareVideoContainer::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonDblClick) {
        // With the controls the picture is the user's to work on: a double click on it (one
        // the picture left unhandled reaches us too) is not ours.
        const auto* mouse = static_cast<QMouseEvent*>(event);
        const bool onPicture = watched != this || (m_content && m_content->isVisible() &&
                                                   m_content->geometry().contains(mouse->position().toPoint()));
        if (!m_bControlsVisible || !onPicture) emit OnMouseDoubleClick();
    }
    return QWidget::eventFilter(watched, event);
}

void AppshareVideoContainer::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    p_Relayout();
}
