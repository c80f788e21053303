#include "Windows/AppShare/share_button.h"

#include <atomic>

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPushButton>
#include <QSocketNotifier>
#include <QStyle>

#include "ApplicationLayer/Config/Local/zumiConfig.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "Platform/DesktopWindows.h"
#include "Platform/RemoteInput.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Localization/CLocalizedStringManager.h"
#include "Tools/Text/ZumiFormat.h"
#include "Windows/AppShare/dpi_scale.h"
#include "Windows/AppShare/share_picker.h"
#include "Windows/QtGUI/QtGUI.h"
#include "Windows/QtGUI/QtGUIThread.h"

namespace {

AppShareButton* g_button = nullptr;
std::atomic<bool> g_shareButtonAllowed{true};
constexpr int kPollMs = 100;
constexpr int kSettleMs = 20;
// Narrower windows get no button.
constexpr int kMinimumWidth = 150;
// The button's right edge sits this far left of the window's right edge.
constexpr int kRightInset = 155;
constexpr int kMaximisedDrop = 5;

}  // namespace

AppShareButton::AppShareButton(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus | Qt::X11BypassWindowManagerHint) {
    setObjectName("AppShareButton");
    setWindowTitle(QString::fromStdString(::tr("AppShareButton", "")));
    g_button = this;
    setAttribute(Qt::WA_ShowWithoutActivating);
    setStyleSheet(
        "QPushButton { border: 0px; background-color: #86bf2e; color: #FFF; padding: 3 8 3 8; }"
        "QPushButton:hover { background-color: #6b9925; }"
        "QPushButton[theme=\"lightBlue\"] { background: #155197; }"
        "QPushButton[theme=\"darkBlue\"] { background: #2477BD; }"
        "QPushButton:hover[theme=\"lightBlue\"] { background: #2477BD; }"
        "QPushButton:hover[theme=\"darkBlue\"] { background: #155197; }");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_btnMove = new QPushButton(this);
    m_btnMove->setObjectName("btnMove");
    m_btnMove->setFixedSize(20, 20);
    m_btnMove->setCursor(Qt::SizeHorCursor);
    m_btnMove->setFocusPolicy(Qt::NoFocus);
    m_btnMove->setText(QString::fromUtf8("\u2194"));
    m_btnMove->installEventFilter(this);
    row->addWidget(m_btnMove);
    m_btnShare = new QPushButton(QString::fromStdString(::tr("Share", "")), this);
    m_btnShare->setObjectName("btnShareButton");
    m_btnShare->setMaximumSize(74, 20);
    m_btnShare->setFocusPolicy(Qt::NoFocus);
    row->addWidget(m_btnShare);
    m_poll.setInterval(kPollMs);
    connect(&m_poll, &QTimer::timeout, this, &AppShareButton::p_CheckForegroundWindow);
    m_settle.setSingleShot(true);
    m_settle.setInterval(kSettleMs);
    connect(&m_settle, &QTimer::timeout, this, &AppShareButton::p_CheckForegroundWindow);
    connect(m_btnShare, &QPushButton::clicked, this, &AppShareButton::p_OnShareButtonClicked);
    connect(this, &AppShareButton::Activate, this, &AppShareButton::p_Activate);
    connect(this, &AppShareButton::Deactivate, this, &AppShareButton::p_Deactivate);
    adjustSize();
    setFixedSize(sizeHint());
    // The button wears the colours of the user's theme, as the program's own windows do.
    const QString theme = QString::fromStdString(UIThemeName());
    for (QPushButton* button : {m_btnMove, m_btnShare}) {
        button->setProperty("theme", theme);
        button->style()->unpolish(button);
        button->style()->polish(button);
    }
}

AppShareButton::~AppShareButton() {
    m_poll.stop();
    m_settle.stop();
    m_changed.reset();
    m_changes.reset();
    if (g_button == this) g_button = nullptr;
}

AppShareButton* AppShareButton::Instance() { return g_button; }

void AppShareButton::p_Activate() {
    if (m_active) return;
    m_active = true;
    // It looks again when a window changes, as the X server tells it: a clock that described
    // the desktop's windows ten times a second cost a tenth of a meeting's CPU.
    auto changes = std::make_unique<zplat::DesktopWindowChanges>();
    if (changes->Ok()) {
        changes->Ignore(uint64_t(winId()));
        m_changes = std::move(changes);
        m_changed = std::make_unique<QSocketNotifier>(m_changes->Fd(), QSocketNotifier::Read);
        connect(m_changed.get(), &QSocketNotifier::activated, this, &AppShareButton::p_DesktopChanged);
        // Events already read off the socket wake no notifier.
        m_changes->Take();
        p_CheckForegroundWindow();
    } else {
        m_poll.start();
    }
}

void AppShareButton::p_DesktopChanged() {
    if (m_changes && m_changes->Take() > 0 && !m_settle.isActive()) m_settle.start();
}

void AppShareButton::p_Deactivate() {
    m_active = false;
    m_poll.stop();
    m_settle.stop();
    m_changed.reset();
    m_changes.reset();
    hide();
    if (m_dragging) releaseMouse();
    m_dragging = false;
    m_tracked = 0;
}

bool AppShareButton::p_Frame(uint64_t window, QRect& frame) {
    zplat::DesktopWindow w;
    if (!zplat::FindDesktopWindow(window, w, {}, false)) return false;
    // The button is placed in logical pixels; the window manager gives the X server's.
    frame = PhysicalToLogical(QRect(w.x, w.y, w.width, w.height));
    return true;
}

uint64_t AppShareButton::p_FindTarget() {
    const auto accepted = [this](uint64_t window) {
        QRect frame;
        return window != 0 && p_Frame(window, frame) && frame.width() >= kMinimumWidth &&
               IsShareableWindow(window, false, false);
    };
    const uint64_t active = zplat::RemoteInput::Instance().ActiveTopLevel();
    if (accepted(active)) return active;
    // This program in front, or nothing: the topmost shareable window of another program. This
    // runs at each change of the desktop's windows: the list's own descriptions are judged,
    // without their icons.
    const std::vector<zplat::DesktopWindow> windows = zplat::ListDesktopWindows({}, false);
    for (auto it = windows.rbegin(); it != windows.rend(); ++it)
        if (it->viewable && IsShareableDescribed(*it, false, false)) return accepted(it->id) ? it->id : 0;
    return 0;
}

void AppShareButton::p_CheckForegroundWindow() {
    if (!m_active) return;
    ++m_checks;
    const uint64_t target = p_FindTarget();
    // Its own state (maximised, minimised) and its area inside a window manager's frame. What
    // came while the watch was set up woke nothing: it is read now.
    if (m_changes) {
        m_changes->Watch(target);
        p_DesktopChanged();
    }
    if (target == 0) {
        m_tracked = 0;
        hide();
        return;
    }
    if (target != m_tracked) {
        m_dragging = false;
        m_tracked = target;
        m_trackedFrame = QRect();
    }
    QRect frame;
    if (p_Frame(target, frame) && frame != m_trackedFrame) {
        m_trackedFrame = frame;
        UpdatePosition();
    }
    if (!isVisible()) show();
    // Just above its window, so windows stacked over that one cover the button too.
    zplat::RemoteInput::Instance().StackJustAbove(uint64_t(winId()), target);
}

void AppShareButton::UpdatePosition() {
    QRect frame;
    if (m_tracked == 0 || !p_Frame(m_tracked, frame)) return;
    // A maximised window's top lies under the panel's edge: the button sits a little lower.
    const int top = frame.top() + (zplat::DesktopWindowMaximised(m_tracked) ? kMaximisedDrop : 0);
    m_anchor = QPoint(frame.left() + frame.width() - width() - kRightInset, top + 1);
    MoveClamped(m_anchor.x() + m_dragOffset.x(), m_anchor.y());
}

void AppShareButton::MoveClamped(int x, int y) {
    QRect frame;
    if (m_tracked == 0 || !p_Frame(m_tracked, frame)) return;
    if (x < frame.left()) x = frame.left();
    else if (x + width() > frame.right()) x = frame.right() - width();
    move(x, y);
}

bool AppShareButton::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_btnMove) {
        const auto global = [event] { return static_cast<QMouseEvent*>(event)->globalPosition().toPoint(); };
        if (event->type() == QEvent::MouseButtonPress) {
            m_dragging = true;
            m_pressCursor = global();
            m_pressPosition = pos();
            // Its own pointer grab: the drag goes on wherever the pointer goes.
            m_btnMove->grabMouse();
            zumiLog((ZumiFormat("AppShareButton: dragged from %1%,%2%") % m_pressCursor.x() % m_pressCursor.y()).str(), 2);
        } else if (event->type() == QEvent::MouseMove && m_dragging) {
            const int x = m_pressPosition.x() + (global().x() - m_pressCursor.x());
            const int y = m_pressPosition.y();
            m_dragOffset = QPoint(x - m_anchor.x(), y - m_anchor.y());
            MoveClamped(x, y);
        } else if (event->type() == QEvent::MouseButtonRelease && m_dragging) {
            m_dragging = false;
            m_btnMove->releaseMouse();
            zumiLog((ZumiFormat("AppShareButton: dropped at %1%,%2%") % pos().x() % pos().y()).str(), 2);
        }
    }
    return QWidget::eventFilter(watched, event);
}

void AppShareButton::p_OnShareButtonClicked() {
    const uint64_t target = p_FindTarget();
    if (target != 0) CheckWindowShareable(target);
}

namespace AppShare {

void CreateShareButton() {
    QtGUIThread::PostEvent([] {
        if (!g_button) new AppShareButton();
    });
}

void SetShareButtonAllowed(bool allowed) { g_shareButtonAllowed = allowed; }

void StartShareButton() {
    if (!g_shareButtonAllowed || ZumiRuntimeSettings::Instance().disableScreenShare.load()) return;
    {
        ZumiConfig& config = ZumiConfig::Instance();
        std::lock_guard g(config.lock);
        if (!config.showFloatingAppshareButton) return;
    }
    QtGUIThread::PostEvent([] {
        if (g_button) emit g_button->Activate();
    });
}

void StopShareButton() {
    QtGUIThread::PostEvent([] {
        if (g_button) emit g_button->Deactivate();
    });
}

void DestroyShareButton() {
    QtGUIThread::PostEvent([] {
        if (!g_button) return;
        AppShareButton* b = g_button;
        emit b->Deactivate();
        g_button = nullptr;
        b->deleteLater();
    });
}

}  // namespace AppShare
