#include "Windows/meeting/VideoPTZPanel.h"

#include <QEvent>
#include <algorithm>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include "Windows/QtGUI/VideoRenderWidget.h"
#include "Windows/meeting/PTZControlWidget.h"

namespace {
constexpr int kPtzPanelHideMs = 3000;
constexpr int kPtzPanelMargin = 8;
}  // namespace

VideoPTZPanel::VideoPTZPanel(QWidget* window, VideoRenderWidget* video, const UID& user, uint8_t feedId,
                             std::function<bool()> paused)
    : VideoPTZPanel(window, video, user, feedId, std::move(paused), PTZCameraCommands::Defaults()) {}

VideoPTZPanel::VideoPTZPanel(QWidget* window, VideoRenderWidget* video, const UID& user, uint8_t feedId,
                             std::function<bool()> paused, const PTZCameraCommands& commands)
    : QObject(window), m_video(video), m_videoObject(video), m_paused(std::move(paused)) {
    p_Build(window, user, feedId, commands);
}

VideoPTZPanel::~VideoPTZPanel() {
    if (m_video) m_video->removeEventFilter(this);
}

void VideoPTZPanel::p_Build(QWidget* window, const UID& user, uint8_t feedId, const PTZCameraCommands& commands) {
    auto* timer = new QTimer(window);
    timer->setSingleShot(true);
    timer->setInterval(kPtzPanelHideMs);
    m_hideTimer = timer;

    m_panel = new QWidget(m_video);
    m_panel->setObjectName("panelPTZ");
    auto* layout = new QVBoxLayout(m_panel);
    layout->setContentsMargins(0, 0, 0, 0);
    m_control = new PTZControlWidget(m_panel, commands);
    m_control->setObjectName("ptzControlWidget");
    m_control->setFixedSize(92, 136);
    layout->addWidget(m_control);
    m_panel->setFixedSize(92, 136);
    m_panel->hide();

    m_control->SetTarget(user, feedId);
    m_control->SetTargetWidget(m_video);
    QObject::connect(m_video, &VideoRenderWidget::VideoSizeChanged, m_control,
                     [control = m_control](QSize size) { control->OnVideoSizeChanged(size.width(), size.height()); });
    m_video->installEventFilter(this);
    p_Place();
}

void VideoPTZPanel::p_Place() {
    // At the picture's right edge, halfway down.
    m_panel->move(std::max(0, m_video->width() - m_panel->width() - kPtzPanelMargin),
                  std::max(0, (m_video->height() - m_panel->height()) / 2));
    m_panel->raise();
}

bool VideoPTZPanel::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_videoObject && event->type() == QEvent::Resize && m_video) p_Place();
    return false;
}

void VideoPTZPanel::Hide() { m_panel->hide(); }

void VideoPTZPanel::UpdatePTZPanel() {
    const bool paused = m_paused && m_paused();
    m_panel->setVisible(m_connected && m_enabled && m_video->underMouse() && !paused);
    if (m_panel->isVisible()) m_panel->raise();
}

void VideoPTZPanel::SetPTZControlEnabled(bool enabled) {
    m_enabled = enabled;
    UpdatePTZPanel();
}

void VideoPTZPanel::CameraTrackerRegionChanged(tagRectF region) { emit m_control->OnRegionChanged(region); }

void VideoPTZPanel::SetPTZCameraConnected(bool connected) {
    m_connected = connected;
    if (!connected) {
        m_panel->hide();
        return;
    }
    UpdatePTZPanel();
    if (m_signalsConnected) return;
    m_signalsConnected = true;
    QObject* context = parent();
    QObject::connect(m_video, &VideoRenderWidget::OnMouseEnter, context, [this] {
        if (m_hideTimer) {
            m_hideTimer->stop();
            if (m_autoHide) m_hideTimer->start();
        }
        UpdatePTZPanel();
    });
    QObject::connect(m_video, &VideoRenderWidget::OnMouseLeave, context, [this] {
        if (m_hideTimer) m_hideTimer->stop();
        UpdatePTZPanel();
    });
    QObject::connect(m_video, &VideoRenderWidget::OnMouseMove, context, [this](QMouseEvent*) {
        if (m_hideTimer && m_autoHide) m_hideTimer->start();
        UpdatePTZPanel();
    });
    if (m_hideTimer) QObject::connect(m_hideTimer, &QTimer::timeout, context, [this] { m_panel->hide(); });
    QObject::connect(m_control, &PTZControlWidget::OnPTZWidgetInUse, context, [this](bool inUse) {
        m_autoHide = !inUse;
        if (!m_hideTimer) return;
        if (inUse)
            m_hideTimer->stop();
        else
            m_hideTimer->start();
    });
}
