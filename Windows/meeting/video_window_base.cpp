/*
 * Runs the life of one frameless video window: it is shown, docked into a meeting container,
 * popped out, resized at a fixed proportion and closed. The concrete window builds its form first
 * and then calls CreateTitleAndResizeControls, since title and event filter hang on the central
 * widget. Neighbours are reached through VideoWindowBaseHooks, fetched afresh at each use. Docking
 * state is split in two: m_bDocked is the choice, m_dockContainer the place the video area was
 * handed to, and the show and hide events bring the two into line.
 */
#include "Windows/meeting/video_window_base.h"

#include <QAction>
#include <QCloseEvent>
#include <QEnterEvent>
#include <QGuiApplication>
#include <QKeySequence>
#include <QLabel>
#include <QResizeEvent>
#include <QSizeGrip>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#include "Tools/Debug/zumiLog.h"
#include "Windows/QtGUI/ScreenPlacement.h"
#include "Windows/meeting/VideoTitleWidget.h"
#include "Windows/meeting/video_settings_menu.h"

namespace {
// The proportions come from the peer's frames: a frame far wider than any screen makes
// sizes beyond an int at the unlimited maximum, which saturate rather than wrap.
int RoundHalfUp(float value) {
    // Adding a half and truncating rounds positive sizes: 426.67 becomes 427.17 and then 427. The
    // negated comparison also catches NaN, which is greater than nothing and so gives the smallest
    // int.
    const float rounded = value + 0.5f;
    if (!(rounded > static_cast<float>(std::numeric_limits<int>::min()))) return std::numeric_limits<int>::min();
    // The largest int has no exact float and converts to 2147483648, one too many for an int, so
    // equality has to saturate as well.
    if (rounded >= static_cast<float>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
    return static_cast<int>(rounded);
}

// A proportion is a finite width over height above zero; anything else derives no size.
bool IsProportion(float ratio) { return std::isfinite(ratio) && ratio > 0.0f; }

void LogWaylandOnce() {
    static std::atomic<bool> logged{false};
    // The exchange runs only on Wayland and returns the old value, so just the first window to get
    // here writes the line.
    if (QGuiApplication::platformName().startsWith("wayland") && !logged.exchange(true))
        zumiLog("CVideoWindowBase: Wayland leaves window positions and stacking to the compositor", 1);
}
}  // namespace

CVideoWindowBase::CVideoWindowBase() : CQtWindow(nullptr) {
    // Without a startDocked hook the window starts undocked. Only the flag is set here; handing
    // over the video area waits for showEvent.
    m_bDocked = [] {
        const auto startDocked = VideoWindowBaseHooks::Get().startDocked;
        return startDocked && startDocked();
    }();
    m_snappingEnabled = true;
    m_snapGroup = kSnapGroup;

    setAttribute(Qt::WA_AlwaysShowToolTips);
    setAttribute(Qt::WA_ShowWithoutActivating);
    // An accepted close also deletes the window, so pointers to it must not be used after the
    // close.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint);
    LogWaylandOnce();

    // The shared layout actions: their shortcuts work whenever a video window is active.
    QAction* const* layoutActions = GetWindowLayoutActions();
    // Each index from 0 to 9 occurs once, so the array must hold at least ten actions.
    for (int index : {3, 1, 2, 0, 4, 5, 6, 7, 8, 9})
        addAction(layoutActions[index]);
    if (const auto install = VideoWindowBaseHooks::Get().installSharedActions) install(this);
    // The window is the action's parent, so the shortcut dies with it.
    auto addShortcut = [this](const QKeySequence& keys, bool autoRepeat, auto handler) {
        auto* action = new QAction(this);
        action->setShortcut(keys);
        action->setShortcutContext(Qt::WindowShortcut);
        action->setAutoRepeat(autoRepeat);
        connect(action, &QAction::triggered, this, handler);
        addAction(action);
    };
    addShortcut(QKeySequence(Qt::CTRL | Qt::Key_M), false, [] {
        const auto hooks = VideoWindowBaseHooks::Get();
        if (hooks.hasSavedLayout && hooks.hasSavedLayout() && hooks.applySavedLayout) hooks.applySavedLayout();
    });
    addShortcut(QKeySequence(Qt::CTRL | Qt::Key_U), false, [] {
        if (const auto open = VideoWindowBaseHooks::Get().openCameraSettings) open();
    });
    // Auto-repeat is on for this shortcut alone: holding the keys steps on through the tile modes.
    addShortcut(QKeySequence(Qt::CTRL | Qt::Key_T), true, [] {
        const auto hooks = VideoWindowBaseHooks::Get();
        if (!hooks.tileMode || !hooks.retileWindows) return;
        // Top, left, right, bottom, and round again.
        const int next = hooks.tileMode() + 1;
        // Mode 2 leads to 3; mode 3 would give 4 and wraps to 0.
        hooks.retileWindows(next > 3 ? 0 : next);
    });

    // The timer is a member that also has a parent. It is destroyed before the QObject base and
    // takes itself off the child list then, so it is not deleted twice.
    m_titleHideTimer.setParent(this);
    m_titleHideTimer.setSingleShot(true);
    m_titleHideTimer.setInterval(kTitleHideMs);
    connect(&m_titleHideTimer, &QTimer::timeout, this, &CVideoWindowBase::p_OnTitleHideTimeout);
}

CVideoWindowBase::~CVideoWindowBase() {
    // The concrete class is already destroyed at this point, so the undock hook must not reach the
    // pure virtual methods of the window it gets.
    p_ReleaseFromContainer();
    if (const auto destroyed = VideoWindowBaseHooks::Get().windowDestroyed) destroyed(WindowId());
    m_titleHideTimer.stop();
}

void* CVideoWindowBase::QueryInterface(const std::type_index& type) {
    // The cast matters: IUIVideoWindow is a second base class, and a void pointer made straight
    // from this would not point at that part.
    if (type == std::type_index(typeid(IUIVideoWindow))) return static_cast<IUIVideoWindow*>(this);
    return nullptr;
}

void CVideoWindowBase::CreateTitleAndResizeControls() {
    // A second call stops here; it would otherwise add another title and connect the title signal
    // twice.
    if (m_bTitleCreated) return;
    m_bTitleCreated = true;
    m_resizeControls = new CQtResizeControls(this);
    m_resizeControls->SetSizingFilter([this](const QRect& proposed, int edge) { return ConstrainSizing(proposed, edge); });
    m_resizeControls->UpdateGeometry();
    for (QWidget* w : p_Grips())
        w->hide();

    // The title becomes a child of the video area, not of the window, so it goes along when the
    // area is docked, and its parent tells VideoArea where the area is. The central widget must
    // exist by now.
    QWidget* area = centralWidget();
    m_title = new VideoTitleWidget(area);
    m_title->setLayoutDirection(layoutDirection());
    m_title->raise();
    connect(this, &QWidget::windowTitleChanged, this, &CVideoWindowBase::p_OnWindowTitleChange);
    m_statusLines.resize(kStatusLines);
    // The filter sees the area's resizes and mouse moves even while a container holds it, when the
    // window's own resizeEvent says nothing about its size.
    area->installEventFilter(this);
    m_title->setFixedWidth(area->width());
    p_ApplyTitleWidth();
}

std::vector<QWidget*> CVideoWindowBase::p_Grips() const {
    if (!m_resizeControls) return {};
    return {m_resizeControls->TopStrip(), m_resizeControls->LeftStrip(), m_resizeControls->RightStrip(),
            m_resizeControls->BottomStrip(), m_resizeControls->Grip()};
}

void CVideoWindowBase::p_OnWindowTitleChange(const QString& title) {
    if (!m_title) return;
    m_title->SetFullText(title);
    m_title->NameLabel()->setText(title);
    m_title->update();
}

void CVideoWindowBase::p_ApplyTitleWidth() {
    if (!m_title) return;
    // The concrete window sets the budget. The large style begins above 600: a budget of 600 keeps
    // the normal style, 601 takes the large one.
    const int budget = GetTitleMaxWidth();
    m_title->NameLabel()->setMaximumWidth(budget);
    m_title->SetLargeStyle(budget > kLargeTitleWidth);
    m_title->ClearCachedText();
    m_title->update();
}

QWidget* CVideoWindowBase::VideoArea() const {
    // While docked the area lives in the meeting window and the window has no central widget.
    return m_title ? m_title->parentWidget() : centralWidget();
}

void CVideoWindowBase::OnVideoAreaResized(QResizeEvent*) {
    if (!m_title) return;
    QWidget* area = VideoArea();
    m_title->setFixedWidth(area->width());
    // An area 150 wide hides the title, one of 151 shows it. In a narrow area eventFilter brings
    // it back for a while on a mouse move.
    m_title->setVisible(m_title->parentWidget()->width() > kNarrowTitleWidth);
    p_ApplyTitleWidth();
}

void CVideoWindowBase::p_OnTitleHideTimeout() {
    // The width is checked again because the area may have grown while the timer ran; the title
    // then stays.
    if (m_title && m_title->parentWidget()->width() <= kNarrowTitleWidth) m_title->hide();
}

bool CVideoWindowBase::eventFilter(QObject* watched, QEvent* event) {
    if (m_title && watched == VideoArea()) {
        // Only a hidden title starts the timer. Moves while it shows do not extend its time, so it
        // goes after three seconds and the next move brings it back.
        if (event->type() == QEvent::MouseMove && m_title->isHidden()) {
            m_title->show();
            m_titleHideTimer.start();
        } else if (event->type() == QEvent::Resize && watched == m_title->parentWidget()) {
            OnVideoAreaResized(static_cast<QResizeEvent*>(event));
        }
    }
    return CQtWindow::eventFilter(watched, event);
}

void CVideoWindowBase::resizeEvent(QResizeEvent* event) {
    CQtWindow::resizeEvent(event);
    if (m_resizeControls) m_resizeControls->UpdateGeometry();
    p_ApplyTitleWidth();
}

void CVideoWindowBase::enterEvent(QEnterEvent* event) {
    CQtWindow::enterEvent(event);
    if (!m_resizeControls) return;
    // Raised at each entry, since the grips have to lie above their sibling widgets to receive the
    // mouse.
    for (QWidget* w : p_Grips()) {
        w->show();
        w->raise();
    }
}

void CVideoWindowBase::leaveEvent(QEvent* event) {
    CQtWindow::leaveEvent(event);
    if (!m_resizeControls) return;
    for (QWidget* w : p_Grips())
        w->hide();
}

// --- status lines ---------------------------------------------------------------------------

void CVideoWindowBase::ShowStatusString(int line, const std::string& text) {
    if (line < 1 || line > kStatusLines) return;
    // A status may come before CreateTitleAndResizeControls has sized the list.
    if (m_statusLines.size() < static_cast<size_t>(kStatusLines)) m_statusLines.resize(kStatusLines);
    m_statusLines[line - 1] = text;
    std::string joined;
    for (const std::string& entry : m_statusLines)
        if (!entry.empty()) joined += entry + "\n";
    ShowStatusText(joined);
}

void CVideoWindowBase::ClearStatusStrings() {
    for (std::string& entry : m_statusLines) entry.clear();
    ShowStatusText(std::string());
}

void CVideoWindowBase::GetFrameMargins(int* left, int* top, int* right, int* bottom) {
    // A null pointer skips that side.
    if (left) *left = 0;
    if (top) *top = 0;
    if (right) *right = 0;
    if (bottom) *bottom = 0;
}

// --- proportions ----------------------------------------------------------------------------

void CVideoWindowBase::SetAspectRatio(int width, int height) {
    if (height == 0) return;
    m_aspectRatio = static_cast<float>(width) / static_cast<float>(height);
    m_bAspectRatioSet = true;
    p_FitToAspectRatio();
}

void CVideoWindowBase::p_SetVideoCanvasAspectRatio(float aspectRatio) {
    if (!IsProportion(aspectRatio)) return;
    m_aspectRatio = aspectRatio;
    m_bAspectRatioSet = true;
    p_FitToAspectRatio();
}

// Only the fact that a size arrived is kept; the numbers are not used.
void CVideoWindowBase::SetVideoSize(int, int) { m_bVideoSizeSet = true; }

void CVideoWindowBase::p_FitToAspectRatio() {
    if (!m_bAspectRatioSet || !IsProportion(m_aspectRatio)) return;
    const QRect canvas = GetVideoRect();
    QRect R = canvas;
    int W = R.width(), H = R.height();
    const float r = m_aspectRatio;
    int minW = minimumWidth(), minH = minimumHeight();
    int maxW = maximumWidth(), maxH = maximumHeight();
    // The minimum width and height are made to agree with the proportion, the larger demand
    // winning. At 16:9 a minimum of 320 by 240 needs width 427 for height 240, which replaces 320;
    // a minimum of 320 by 100 needs height 180 for width 320, which replaces 100.
    int minW2 = RoundHalfUp(static_cast<float>(minH) * r);
    if (minW2 <= minW) {
        minW2 = minW;
        minH = std::max(minH, RoundHalfUp(static_cast<float>(minW) / r));
    }
    // The maxima work the other way, the tighter limit winning. If the derived width saturates,
    // the window's own maximum width is taken.
    int maxW2 = RoundHalfUp(static_cast<float>(maxH) * r);
    if (maxW <= maxW2) {
        maxW2 = maxW;
        maxH = std::min(maxH, RoundHalfUp(static_cast<float>(maxW) / r));
    }
    bool clamped = false;
    // With the 320 by 240 minimum above, a 400 by 300 rectangle gets width 427 and keeps height
    // 300 for now.
    if (minW2 > 0 && W < minW2) W = minW2, clamped = true;
    if (minH > 0 && H < minH) H = minH, clamped = true;
    if (maxW2 > 0 && W > maxW2) W = maxW2, clamped = true;
    if (maxH > 0 && H > maxH) H = maxH, clamped = true;
    if (clamped) R.setSize(QSize(W, H));
    // Height normally follows width: 427 gives 240, so that rectangle ends as 427 by 240. Where
    // the height would fall below its minimum, the height stays and the width follows from it.
    const int fittedHeight = RoundHalfUp(static_cast<float>(R.width()) / r);
    if (minH < 1 || fittedHeight >= minH)
        R.setHeight(fittedHeight);
    else
        R.setWidth(RoundHalfUp(static_cast<float>(R.height()) * r));
    if (R != canvas) setGeometry(R);
}

QRect CVideoWindowBase::ConstrainSizing(const QRect& proposed, int edge) {
    AspectRatioConstraint constraint;
    constraint.enabled = m_bAspectRatioSet;
    constraint.ratio = m_aspectRatio;
    auto apply = [&](const QRect& rect) { return constraint.AdjustRect(rect, edge, minimumSize(), maximumSize()); };
    const bool corner = edge == 4 || edge == 5 || edge == 7 || edge == 8;
    // A corner drag is brought to the proportion before snapping, a side drag is snapped as
    // proposed. The last pass is needed for both, because snapping can move an edge and break the
    // proportion.
    QRect rect = corner ? apply(proposed) : proposed;
    rect = Snapper()->OnSizing(VisibleWindows(), rect, edge);
    return apply(rect);
}

// --- docking --------------------------------------------------------------------------------

void CVideoWindowBase::p_SetDocked(bool bDock) {
    if (bDock == m_bDocked) return;
    // The flag must change before hide() below, because hideEvent releases the container when it
    // finds the window undocked.
    m_bDocked = bDock;
    if (bDock) {
        // A hidden window only notes the choice; showEvent docks it later.
        if (isVisible()) {
            p_DockIntoContainer();
            // The video area now lives in the container; this window stays out of sight.
            hide();
        }
    } else if (m_dockContainer >= 0) {
        // A docked window is out of sight while a container shows its video area: popping it
        // out brings the area back and shows the window again.
        p_ReleaseFromContainer();
        // While this is set, p_TakeDockedForShow and p_PlaceAgainAtShow do nothing, so the show
        // cannot undo the pop-out.
        m_bPoppingOut = true;
        show();
        m_bPoppingOut = false;
        if (const auto place = VideoWindowBaseHooks::Get().computePlacement) place(WindowId());
    }
    emit OnDockChanged();
}

void CVideoWindowBase::p_TakeDockedForShow(bool docked) {
    if (m_bPoppingOut || docked == m_bDocked) return;
    // Docking needs just the flag, as showEvent does the hand-over; undocking has to bring the
    // area back now.
    m_bDocked = docked;
    if (!docked) p_ReleaseFromContainer();
    emit OnDockChanged();
}

void CVideoWindowBase::p_PlaceAgainAtShow() {
    if (!m_bPoppingOut) m_bShownOnce = false;
}

void CVideoWindowBase::p_DockIntoContainer() {
    const auto hooks = VideoWindowBaseHooks::Get();
    // Kind 2 picks container 1; another kind or an absent hook gives 0. The number is stored
    // before the hook runs, so DockContainer() already answers with it.
    m_dockContainer = hooks.meetingKind && hooks.meetingKind() == 2 ? 1 : 0;
    if (hooks.dock) hooks.dock(this, m_dockContainer);
}

void CVideoWindowBase::p_ReleaseFromContainer() {
    if (m_dockContainer < 0) return;
    const int container = m_dockContainer;
    // Cleared before the hook, so a nested release during undocking returns at once. The local
    // copy still names the container to leave.
    m_dockContainer = -1;
    if (const auto undock = VideoWindowBaseHooks::Get().undock) undock(this, container);
}

void CVideoWindowBase::showEvent(QShowEvent* event) {
    if (m_bDocked) {
        p_DockIntoContainer();
        // Hiding waits until the show is over and the event loop runs again. The flag is read once
        // more because the window may have been popped out by then, and the call is dropped if the
        // window is destroyed first.
        QTimer::singleShot(0, this, [this] {
            if (m_bDocked) hide();
        });
    }
    if (!m_bShownOnce) {
        m_bShownOnce = true;
        if (const auto place = VideoWindowBaseHooks::Get().computePlacement) place(WindowId());
    }
    CQtWindow::showEvent(event);
    if (const auto snapshot = VideoWindowBaseHooks::Get().windowStateSnapshot) snapshot(this, true);
}

void CVideoWindowBase::hideEvent(QHideEvent* event) {
    // A docked window hides itself while its video area is shown elsewhere.
    if (!m_bDocked) p_ReleaseFromContainer();
    CQtWindow::hideEvent(event);
    if (const auto snapshot = VideoWindowBaseHooks::Get().windowStateSnapshot) snapshot(this, false);
}

void CVideoWindowBase::CloseByOwner() {
    // Set before close(), so that closeEvent lets the close through; it is not reset afterwards.
    m_bClosingByOwner = true;
    close();
}

void CVideoWindowBase::closeEvent(QCloseEvent* event) {
    // Alt+F4 and the window menu come from the window system; only the owner closes.
    if (event->spontaneous() && !m_bClosingByOwner) {
        // A close from code is not spontaneous and does not get here. Ignoring the event keeps the
        // window open and so undeleted.
        event->ignore();
        return;
    }
    CQtWindow::closeEvent(event);
}

// --- raising --------------------------------------------------------------------------------

void CVideoWindowBase::mousePressEvent(QMouseEvent* event) {
    CQtWindow::mousePressEvent(event);
    for (CQtWindow* window : RegisteredWindows()) {
        // Docked windows are hidden and are passed over. A minimized window does not count as
        // hidden in Qt, so it gets restored below.
        if (window == this || window->isHidden() || !window->Query<IUIVideoWindow>()) continue;
        if (window->isMinimized()) window->showNormal();
        window->raise();
    }
    // Raised last, so that the pressed window ends above the others.
    raise();
    activateWindow();
}

void CVideoWindowBase::BringToFront() {
    if (m_bDocked) {
        // Its picture is in the meeting window: that is the window to bring forward.
        if (const auto forward = VideoWindowBaseHooks::Get().bringMeetingWindowForward) forward();
        return;
    }
    // A window kept on top is neither raised nor activated.
    if (windowFlags() & Qt::WindowStaysOnTopHint) return;
    if (isActiveWindow()) return;
    raise();
    activateWindow();
}
