#include "Windows/AppShare/overlay/AppShareOverlay.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRegion>
#include <QStyle>
#include <QWindow>

#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Media/zumiMediaManager.h"
#include "Platform/DesktopWindows.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Localization/CLocalizedStringManager.h"
#include "Tools/Text/ZumiFormat.h"
#include "Windows/AppShare/annotation/AnnotationWindowLayer.h"
#include "Windows/AppShare/desktop_selection.h"
#include "Windows/AppShare/dpi_scale.h"
#include "Windows/AppShare/share_picker.h"

namespace {

// Never focused, never decorated, above the other windows.
constexpr Qt::WindowFlags kAuxiliaryFlags = Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                            Qt::WindowDoesNotAcceptFocus | Qt::X11BypassWindowManagerHint;
constexpr int kFollowMs = 200;

}  // namespace

AppShareToolbar::AppShareToolbar(QWidget* parent) : QWidget(parent, kAuxiliaryFlags) {
    setObjectName("AppShareToolbar");
    setWindowTitle("AppShareToolbar");
    setAttribute(Qt::WA_ShowWithoutActivating);
    setStyleSheet("#AppShareToolbar { background: #2b2b2b; border: 1px solid #ee8d22; } QLabel { color: #EEE; }");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 4, 4, 4);
    m_label = new QLabel(QString::fromStdString(::tr("You are sharing", "")), this);
    m_label->setTextFormat(Qt::PlainText);
    row->addWidget(m_label);
    m_pen = new QPushButton(QString::fromStdString(::tr("Pen", "")), this);
    m_pen->setObjectName("btnPen");
    m_pen->setCheckable(true);
    row->addWidget(m_pen);
    m_text = new QPushButton(QString::fromStdString(::tr("Text", "")), this);
    m_text->setObjectName("btnText");
    m_text->setCheckable(true);
    row->addWidget(m_text);
    connect(m_pen, &QPushButton::clicked, this, [this](bool on) {
        if (on) m_text->setChecked(false);
        emit modeRequested(on ? kAnnotationPen : kAnnotationNone);
    });
    connect(m_text, &QPushButton::clicked, this, [this](bool on) {
        if (on) m_pen->setChecked(false);
        emit modeRequested(on ? kAnnotationText : kAnnotationNone);
    });
    m_color = new QPushButton(QString::fromStdString(::tr("Color", "")), this);
    m_color->setObjectName("btnColor");
    m_color->setFocusPolicy(Qt::NoFocus);
    m_color->setIconSize(QSize(20, 20));
    row->addWidget(m_color);
    m_picker = new ColorPickerWidget(this, m_color);
    m_picker->SyncColorIcon();
    connect(m_color, &QPushButton::clicked, this, [this] { m_picker->Toggle(); });
    m_clear = new QPushButton(QString::fromStdString(::tr("Clear", "")), this);
    m_clear->setObjectName("btnErase");
    m_clear->setFocusPolicy(Qt::NoFocus);
    row->addWidget(m_clear);
    connect(m_clear, &QPushButton::clicked, this, [this] {
        if (AnnotationWidget* canvas = m_picker->Target()) canvas->ClearAllItems();
    });
    m_disallowRemote = new QPushButton(QString::fromStdString(::tr("Disallow Remote", "")), this);
    m_disallowRemote->setObjectName("btnDisallowRemote");
    m_disallowRemote->setFocusPolicy(Qt::NoFocus);
    m_disallowRemote->setProperty("toggle", false);
    m_disallowRemote->setStyleSheet("QPushButton[toggle=\"true\"] { background: #ee8d22; }");
    m_disallowRemote->hide();
    row->addWidget(m_disallowRemote);
    connect(m_disallowRemote, &QPushButton::clicked, this, &AppShareToolbar::p_OnBtnDisallowRemote);
    m_stop = new QPushButton(QString::fromStdString(::tr("Stop Sharing", "")), this);
    m_stop->setObjectName("btnStopShare");
    row->addWidget(m_stop);
    connect(m_stop, &QPushButton::clicked, this, &AppShareToolbar::stopRequested);
    adjustSize();
}

AppShareToolbar::~AppShareToolbar() {
    if (m_remote) m_remote->Events().Unsubscribe(this);
    delete m_picker;
}

void AppShareToolbar::SetAnnotationWidget(AnnotationWidget* canvas) {
    m_picker->SetTarget(canvas);
    m_picker->SyncColorIcon();
}

void AppShareToolbar::SetRemoteControlModel(std::shared_ptr<zmt::appshare::remote::RemoteControlModel> model) {
    if (m_remote) m_remote->Events().Unsubscribe(this);
    m_remote = std::move(model);
    if (m_remote) {
        // The state arrives on a core thread; the buttons follow on the GUI thread.
        m_remote->Events().Subscribe(zmt::appshare::remote::kStateChangeEvent, this, [this](ZumiCallbackEvent*) {
            QMetaObject::invokeMethod(this, &AppShareToolbar::p_UpdateRemoteControlButtonsState, Qt::QueuedConnection);
        });
    }
    m_disallowRemote->setVisible(m_remote != nullptr);
    adjustSize();
    p_UpdateRemoteControlButtonsState();
}

void AppShareToolbar::p_UpdateRemoteControlButtonsState() {
    const bool disallowed = m_remote && !m_remote->AllowRemoteControl();
    m_disallowRemote->setProperty("toggle", disallowed);
    m_disallowRemote->style()->unpolish(m_disallowRemote);
    m_disallowRemote->style()->polish(m_disallowRemote);
    m_disallowRemote->update();
}

void AppShareToolbar::p_OnBtnDisallowRemote() {
    if (!m_remote) return;
    // A second press allows it again, unless the account forbids the sharer to allow it.
    const bool allow = !m_remote->AllowRemoteControl() && !ZumiRuntimeSettings::Instance().disableSenderTakeControl.load();
    m_remote->SetAllowRemoteControl(allow);
}

AppShareResizeStrip::AppShareResizeStrip(AppShareOverlay* overlay, Edge edge)
    : QWidget(nullptr, kAuxiliaryFlags), m_overlay(overlay), m_edge(edge) {
    static const char* const names[] = {"top", "left", "right", "bottom"};
    setObjectName(QString("AppShareResizeStrip_") + names[edge]);
    setWindowTitle("AppShareResizeStrip");
    setAttribute(Qt::WA_ShowWithoutActivating);
    setCursor(edge == kTop || edge == kBottom ? Qt::SizeVerCursor : Qt::SizeHorCursor);
    QPalette p = palette();
    p.setColor(QPalette::Window, QColor("#ee8d22"));
    setPalette(p);
    setAutoFillBackground(true);
}

void AppShareResizeStrip::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !m_overlay) return;
    m_pressed = true;
    m_pressAt = event->globalPosition().toPoint();
    m_startOuter = m_overlay->geometry();
}

void AppShareResizeStrip::mouseMoveEvent(QMouseEvent* event) {
    if (!m_pressed || !m_overlay) return;
    const QPoint d = event->globalPosition().toPoint() - m_pressAt;
    // The shared rectangle keeps at least this much of the screen.
    constexpr int kLeast = 2 * AppShareOverlay::kFrameWidth + 32;
    QRect outer = m_startOuter;
    switch (m_edge) {
    case kTop: outer.setTop(std::min(outer.top() + d.y(), outer.bottom() + 1 - kLeast)); break;
    case kBottom: outer.setBottom(std::max(outer.bottom() + d.y(), outer.top() - 1 + kLeast)); break;
    case kLeft: outer.setLeft(std::min(outer.left() + d.x(), outer.right() + 1 - kLeast)); break;
    case kRight: outer.setRight(std::max(outer.right() + d.x(), outer.left() - 1 + kLeast)); break;
    }
    if (outer != m_overlay->geometry()) m_overlay->ResizeRegion(outer);
}

void AppShareResizeStrip::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && m_pressed) {
        mouseMoveEvent(event);
        m_pressed = false;
    }
}

AppShareOverlay::AppShareOverlay(uint64_t window, bool showToolbar, QWidget* parent)
    : QWidget(parent, kAuxiliaryFlags | Qt::WindowTransparentForInput), showToolbar(showToolbar), m_window(window) {
    setObjectName("AppShareOverlay");
    setWindowTitle("AppShareOverlay");
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_toolbar = new AppShareToolbar();
    connect(m_toolbar, &AppShareToolbar::stopRequested, this, [this] {
        if (auto media = ZumiMediaManager::Instance()) media->StopSharing(m_window);
    });
    m_layer = new AnnotationWindowLayer();
    connect(m_toolbar, &AppShareToolbar::modeRequested, m_layer, &AnnotationWindowLayer::SetMode);
    m_toolbar->SetAnnotationWidget(m_layer->Canvas());
    // The layer leaves the mode by itself (a press outside the shared area): the buttons follow.
    // The canvas announces the end before it stores the new mode, so they read it a turn later.
    connect(
        m_layer->Canvas(), &AnnotationWidget::OnAnnotationModeEnd, m_toolbar,
        [this] {
            if (!m_layer || !m_toolbar) return;
            const int mode = m_layer->Canvas()->Mode();
            m_toolbar->PenButton()->setChecked(mode == kAnnotationPen);
            m_toolbar->TextButton()->setChecked(mode == kAnnotationText);
        },
        Qt::QueuedConnection);
    // One family of windows: the shared window owns the frame (a desktop has no owner), the
    // frame the layer, the layer the toolbar; told to X before any of them is mapped.
    winId();
    m_layer->winId();
    m_toolbar->winId();
    if (!IsDesktop()) {
        m_sharedQWindow = QWindow::fromWinId(WId(window));
        if (m_sharedQWindow && windowHandle()) windowHandle()->setTransientParent(m_sharedQWindow);
    }
    if (m_layer->windowHandle()) m_layer->windowHandle()->setTransientParent(windowHandle());
    if (m_toolbar->windowHandle()) m_toolbar->windowHandle()->setTransientParent(m_layer->windowHandle());
    m_follow.setInterval(kFollowMs);
    connect(&m_follow, &QTimer::timeout, this, &AppShareOverlay::Follow);
    m_follow.start();
    Follow();
    p_ConnectReplay();
}

AppShareOverlay::~AppShareOverlay() {
    if (m_remote) m_remote->Events().Unsubscribe(this);
    // The end of the share: nothing the controller pressed stays down.
    p_ReleaseHeld();
    if (m_toolbar) m_toolbar->deleteLater();
    if (m_layer) m_layer->deleteLater();
    for (const auto& strip : m_strips)
        if (strip) strip->deleteLater();
    if (m_sharedQWindow) m_sharedQWindow->deleteLater();
}

void AppShareOverlay::ResizeRegion(const QRect& outer) {
    if (!IsDesktop() || m_ending) return;
    const ZumiAppshareRect shared{outer.left() + kFrameWidth, outer.top() + kFrameWidth,
                                  outer.left() + outer.width() - kFrameWidth, outer.top() + outer.height() - kFrameWidth};
    if (shared.Width() <= 0 || shared.Height() <= 0) return;
    SetDesktopShareRegion(shared);
    if (auto media = ZumiMediaManager::Instance()) media->SetInterestingRect(feedNumber, shared);
    Follow();
}

void AppShareOverlay::SetAnnotationModel(std::shared_ptr<zmt::appshare::annotation::CAnnotationModelInterface> model) {
    if (m_layer) m_layer->Canvas()->SetAnnotationModel(std::move(model));
}

bool AppShareOverlay::IsDesktop() const { return m_window == DesktopWindowHandle(); }

bool AppShareOverlay::Owns(uint64_t native) const {
    const auto id = [](const QWidget* w) { return w && w->testAttribute(Qt::WA_WState_Created) ? uint64_t(w->winId()) : 0; };
    if (native == 0) return false;
    if (native == id(this) || native == id(m_toolbar.data()) || native == id(m_layer.data())) return true;
    if (m_toolbar && native == id(m_toolbar->ColorPicker())) return true;
    for (const auto& strip : m_strips)
        if (native == id(strip.data())) return true;
    return false;
}

void AppShareOverlay::Follow() {
    if (m_ending) return;
    QRect target;
    if (IsDesktop()) {
        const ZumiAppshareRect r = GetDesktopShareRegion();
        target = r.Empty() ? QRect() : QRect(r.left, r.top, r.Width(), r.Height());
    } else {
        zplat::DesktopWindow w;
        if (!zplat::FindDesktopWindow(m_window, w)) {
            // Unmapped or destroyed: nothing is left to share.
            m_ending = true;
            zumiLog((ZumiFormat("AppShareOverlay: window %1% is gone, its share ends") % m_window).str(), 2);
            if (auto media = ZumiMediaManager::Instance()) media->StopSharing(m_window);
            hide();
            if (m_toolbar) m_toolbar->hide();
            if (m_layer) m_layer->hide();
            return;
        }
        target = QRect(w.x, w.y, w.width, w.height);
    }
    if (target != m_target || !isVisible()) p_Place(target);
}

void AppShareOverlay::p_Place(const QRect& target) {
    m_target = target;
    // The target is in the X server's pixels; widgets are placed in the screen's logical ones.
    const QRect logical = PhysicalToLogical(target);
    if (m_layer) m_layer->Place(logical);
    if (target.isEmpty()) {
        hide();
        if (m_toolbar) m_toolbar->hide();
        for (const auto& strip : m_strips)
            if (strip) strip->hide();
        return;
    }
    const QRect outer = logical.adjusted(-kFrameWidth, -kFrameWidth, kFrameWidth, kFrameWidth);
    setGeometry(outer);
    // A ring: the shared area itself stays the shared window's (no compositor is needed).
    const QRegion ring = QRegion(QRect(QPoint(0, 0), outer.size())) -
                         QRegion(QRect(kFrameWidth, kFrameWidth, logical.width(), logical.height()));
    setMask(ring);
    QPalette p = palette();
    p.setColor(QPalette::Window, QColor("#ee8d22"));
    setPalette(p);
    setAutoFillBackground(true);
    show();
    raise();
    if (IsDesktop()) {
        // The region's edges take the pointer: a drag resizes what is shared.
        if (m_strips.empty())
            for (auto edge : {AppShareResizeStrip::kTop, AppShareResizeStrip::kLeft, AppShareResizeStrip::kRight,
                              AppShareResizeStrip::kBottom})
                m_strips.emplace_back(new AppShareResizeStrip(this, edge));
        const int x = outer.x(), y = outer.y(), W = outer.width(), H = outer.height(), f = kFrameWidth;
        const QRect places[] = {{x, y, W, f}, {x, y + f, f, H - 2 * f}, {x + W - f, y + f, f, H - 2 * f}, {x, y + H - f, W, f}};
        for (const auto& strip : m_strips) {
            if (!strip) continue;
            strip->setGeometry(places[strip->edge()]);
            strip->show();
            strip->raise();
        }
    }
    if (m_toolbar) {
        m_toolbar->adjustSize();
        const int y = outer.top() - m_toolbar->height() >= 0 ? outer.top() - m_toolbar->height() : outer.top() + kFrameWidth;
        m_toolbar->move(outer.left() + (outer.width() - m_toolbar->width()) / 2, y);
        m_toolbar->setVisible(showToolbar);
        if (showToolbar) m_toolbar->raise();
    }
    zumiLog((ZumiFormat("AppShareOverlay: framing %1%,%2%,%3%,%4%") % target.x() % target.y() % target.width() %
             target.height())
                .str(),
            2);
}
