#include "Windows/AppShare/feed/AppShareFeedWindow.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include <QTimer>

#include "Windows/AppShare/annotation/AnnotationWidget.h"
#include "Windows/QtGUI/VideoRenderWidget.h"
#include "Windows/QtGUI/ZumiQtVideoBuffer.h"

namespace {
constexpr int kPanelHeight = 32;
}

AppShareFeedWindow::AppShareFeedWindow(const zmt::appshare::U_Feed_ID_type& feed, QWidget* parent)
    : CQtWindow(parent), m_feed(feed) {
    setObjectName("AppShareFeedWindow");
    setAttribute(Qt::WA_DeleteOnClose, false);
    auto* body = new QWidget(this);
    body->setObjectName("AppShareFeedBody");
    body->setStyleSheet("#AppShareFeedBody { background: #202020; }");
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(1, 1, 1, 1);
    column->setSpacing(0);
    m_panelTop = new QWidget(body);
    m_panelTop->setObjectName("panelTop");
    m_panelTop->setFixedHeight(kPanelHeight);
    auto* row = new QHBoxLayout(m_panelTop);
    row->setContentsMargins(8, 0, 4, 0);
    m_labTitle = new QLabel(m_panelTop);
    m_labTitle->setObjectName("labTitle");
    // The sharer's name and window title come from outside: never read as markup.
    m_labTitle->setTextFormat(Qt::PlainText);
    m_labTitle->setStyleSheet("color: #EEE;");
    row->addWidget(m_labTitle, 1);
    m_btnPen = new QPushButton("Pen", m_panelTop);
    m_btnPen->setObjectName("btnPen");
    m_btnPen->setCheckable(true);
    row->addWidget(m_btnPen);
    m_btnText = new QPushButton("Text", m_panelTop);
    m_btnText->setObjectName("btnText");
    m_btnText->setCheckable(true);
    row->addWidget(m_btnText);
    m_btnClose = new QPushButton(QString::fromUtf8("\u2715"), m_panelTop);
    m_btnClose->setObjectName("btnClose");
    m_btnClose->setFixedSize(28, 24);
    row->addWidget(m_btnClose);
    column->addWidget(m_panelTop);
    m_video = new VideoRenderWidget(body);
    m_video->setObjectName("videoWidget");
    column->addWidget(m_video, 1);
    setCentralWidget(body);
    m_cursor = new QLabel(m_video);
    m_cursor->setObjectName("cursorLabel");
    m_cursor->setFixedSize(12, 12);
    m_cursor->setStyleSheet("background: transparent; border: 2px solid #ee8d22; border-radius: 6px;");
    m_cursor->hide();
    m_canvas = new AnnotationWidget(m_video);
    // A viewer's strokes in a colour of their own, apart from the sharer's red.
    m_canvas->penColor = QColor("#1A5FD6");
    connect(m_btnPen, &QPushButton::clicked, this, [this](bool on) {
        if (on) m_btnText->setChecked(false);
        m_canvas->SetAnnotationMode(on ? kAnnotationPen : kAnnotationNone);
    });
    connect(m_btnText, &QPushButton::clicked, this, [this](bool on) {
        if (on) m_btnPen->setChecked(false);
        m_canvas->SetAnnotationMode(on ? kAnnotationText : kAnnotationNone);
    });
    // The picture's place changes with the window and with the sharer's frame size.
    auto* fit = new QTimer(this);
    fit->setInterval(200);
    connect(fit, &QTimer::timeout, this, &AppShareFeedWindow::FitCanvas);
    fit->start();
    connect(m_btnClose, &QPushButton::clicked, this, &QWidget::close);
    connect(this, &QWidget::windowTitleChanged, m_labTitle, &QLabel::setText);
}

AppShareFeedWindow::~AppShareFeedWindow() = default;

void* AppShareFeedWindow::QueryInterface(const std::type_index& type) {
    if (type == std::type_index(typeid(IUIVideoPlayer))) return static_cast<IUIVideoPlayer*>(m_video);
    return nullptr;
}

float AppShareFeedWindow::VideoScale() const {
    const QSize size = m_video->VideoSize();
    if (size.width() <= 0 || size.height() <= 0) return 1.0f;
    return std::min(float(m_video->width()) / float(size.width()), float(m_video->height()) / float(size.height()));
}

void AppShareFeedWindow::SetRemoteControlModel(std::shared_ptr<zmt::appshare::remote::RemoteControlModel> model) {
    m_remote = std::move(model);
}

void AppShareFeedWindow::SetCursorPosition(int x, int y) {
    m_cursorX = x;
    m_cursorY = y;
    const float s = VideoScale();
    m_cursor->move(int(float(x) * s), int(float(y) * s));
    m_cursor->show();
    m_cursor->raise();
}

void AppShareFeedWindow::SetAnnotationModel(std::shared_ptr<zmt::appshare::annotation::CAnnotationModelInterface> model) {
    m_canvas->SetAnnotationModel(std::move(model));
    FitCanvas();
}

void AppShareFeedWindow::FitCanvas() {
    const QSize size = m_video->VideoSize();
    if (size.width() <= 0 || size.height() <= 0) {
        m_canvas->setGeometry(m_video->rect());
        return;
    }
    const VideoFit fit = FitVideoToWidget(m_video->size(), m_video->devicePixelRatioF(), size);
    const float s = float(fit.target.width()) / float(size.width());
    if (fit.target != m_canvas->geometry() || s != m_canvas->scale) {
        m_canvas->scale = s;
        m_canvas->setGeometry(fit.target);
        m_canvas->update();
    }
    m_canvas->raise();
    m_cursor->raise();
}

void AppShareFeedWindow::closeEvent(QCloseEvent* event) {
    event->accept();
    emit onClose();
}
