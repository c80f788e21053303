#include "Windows/meeting/video_cluster/video_containter.h"

#include <QEvent>
#include <QResizeEvent>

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
