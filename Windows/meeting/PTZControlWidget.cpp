/*
 * Steers a camera from a small button pad and from mouse drags over the video widget it is
 * attached to. SetTarget chooses the user and feed and wires the buttons, while SetTargetWidget
 * puts event filters on the video widget and its window. Buttons start a move and stop it on
 * release; plain drags become pan, tilt or zoom steps, and a Ctrl drag draws a tracking region on
 * a transparent layer over the picture. Commands leave through the m_commands callbacks, which are
 * tested before each call and may be empty. New drags start only while the pad is visible.
 */
#include "Windows/meeting/PTZControlWidget.h"

#include <QApplication>
#include <QCursor>
#include <QEnterEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPixmap>
#include <QMetaType>
#include <QMouseEvent>
#include <QPainter>
#include <QPen>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "ApplicationLayer/Media/zumiCameraPTZSend.h"
#include "ApplicationLayer/Media/zumiVideoFeedService.h"
#include "Platform/Clock.h"
#include "Tools/Debug/zumiLog.h"

namespace {

// Set on a pad button from its press until its move is stopped.
constexpr const char* kPtzMoving = "ptzMoving";

// Pad buttons: object name, geometry, image stem, action, axis stopped on release.
struct PtzPadButton {
    const char* name;
    int x, y, w, h;
    const char* normal;
    const char* over;
    const char* pressed;
    int action;
    int axis;
};
// The two buttons of a pair share an axis: 1 for the zoom buttons, 2 for left and right, 4 for up
// and down. Action 6 has axis 0 because it is sent once on click and has no move to stop.
const PtzPadButton kPtzPadButtons[] = {
    {"btnZoomIn", 34, 5, 24, 23, "PTZPlus.png", "PTZPlusOver.png", "PTZPlusPressed.png", 4, 1},
    {"btnZoomOut", 34, 30, 24, 23, "PTZMinus.png", "PTZMinusOver.png", "PTZMinusPressed.png", 5, 1},
    {"btnUp", 35, 57, 22, 25, "PTZUp_click.png", "PTZUpOver_click.png", "PTZUpPressed_click.png", 0, 4},
    {"btnLeft", 10, 82, 25, 22, "PTZLeft_click.png", "PTZLeftOver_click.png", "PTZLeftPressed_click.png", 2, 2},
    {"btnHome", 35, 82, 22, 22, "PTZRestore.png", "PTZRestoreOver.png", "PTZRestorePressed.png", 6, 0},
    {"btnRight", 57, 82, 25, 22, "PTZRight_click.png", "PTZRightOver_click.png", "PTZRightPressed_click.png", 3, 2},
    {"btnDown", 35, 104, 22, 25, "PTZDown_click.png", "PTZDownOver_click.png", "PTZDownPressed_click.png", 1, 4},
};

// A press in the top band of the picture belongs to the window's title and tool bars.
constexpr int kPtzTopBand = 50;
// While a drag goes on, a step is sent once more than this time has passed since the last one, or
// earlier if the pointer has gone far enough.
constexpr uint32_t kPtzStepIntervalMs = 200;
// A share of half the target's width or height. On a target 800 pixels wide, 20 pixels sideways is
// exactly 0.05 and still waits, and 21 pixels sends a step at once.
constexpr double kPtzStepThreshold = 0.05;
// A share of the picture layer. A drawn region must exceed it in both directions, otherwise the
// drag counts as a click.
constexpr double kPtzMinRegion = 0.02;

// The three rules share the path in %1. The pressed rule must stay after the hover rule: a held
// button usually matches both, and in a style sheet the later of two equal rules wins.
QString PtzButtonStyle(const PtzPadButton& b) {
    const QString base = ":/images/images/PTZ/";
    return QString("QPushButton\n{\n\tbackground-color:transparent;\n\tbackground-image:url(%1%2);\n"
                   "\tbackground-position:center;\n\tbackground-repeat:none;\n    margin:0;\n\tpadding:0;\n\tborder:0;\n}\n\n"
                   "QPushButton:hover\n{\n\tbackground-image:url(%1%3);\n}\n\n"
                   "QPushButton:pressed\n{\n\tbackground-image:url(%1%4);\n}\n\n")
        .arg(base, b.normal, b.over, b.pressed);
}

}  // namespace

PTZCameraCommands PTZCameraCommands::Defaults() {
    // The own cameras are applied locally; a peer's get the protobuf message or, for a peer
    // without it, the camera packs.
    PTZCameraCommands c;
    c.move = [](int action, uint8_t feed, const UID& user) {
        // The range is tested before the cast so that no number outside the table's actions
        // becomes an EPTZActions value.
        if (action >= 0 && action <= 6) PTZMove(user, feed, EPTZActions(action));
    };
    c.stopMove = [](int axis, uint8_t feed, const UID& user) { PTZStopMove(user, feed, axis); };
    c.stepScreen = [](float pan, float tilt, uint8_t feed, const UID& user) { PTZStepScreen(user, feed, pan, tilt); };
    c.stepZoom = [](float zoom, uint8_t feed, const UID& user) { PTZStepZoom(user, feed, zoom); };
    c.setTrackingRegion = [](const RectF& region, uint8_t feed, const UID& user) {
        PTZSetTrackingRegion(user, region, feed);
    };
    c.clearTrackingRegion = [](uint8_t feed, const UID& user) { PTZClearTrackingRegion(feed, user); };
    c.setZoom = [](float zoom, uint8_t feed, const UID& user) { PTZSetZoom(user, feed, zoom); };
    return c;
}

// --- layer ------------------------------------------------------------------------------------

PTZDrawableLayer::PTZDrawableLayer(QWidget* parent) : QWidget(parent) {
    // The layer lies over the video widget, and without this it would take the mouse events that
    // the filter on that widget waits for.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

// Position and size are fractions of the layer, so the frame stays on the same part of the picture
// when the layer is resized.
void PTZDrawableLayer::SetRect(double x, double y, double w, double h) {
    m_x = x, m_y = y, m_w = w, m_h = h;
    update();
}

void PTZDrawableLayer::paintEvent(QPaintEvent*) {
    // Written as a negation so that a NaN size is skipped too.
    if (!(m_w > 0 && m_h > 0)) return;
    QPainter painter(this);
    QPen pen(QColor(250, 0, 0, 255));
    pen.setWidth(2);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(QRectF(m_x * width(), m_y * height(), m_w * width(), m_h * height()));
}

// --- control ----------------------------------------------------------------------------------

PTZControlWidget::PTZControlWidget(QWidget* parent, PTZCameraCommands commands)
    : QWidget(parent), m_commands(std::move(commands)) {
    setObjectName("PTZControlWidget");
    resize(92, 136);
    setWindowTitle("Form");
    auto* layout = new QVBoxLayout(this);
    layout->setObjectName("verticalLayout");
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* panel = new QWidget(this);
    panel->setObjectName("panelControls");
    panel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    layout->addWidget(panel);
    struct Arm {
        const char* name;
        int x, y, w, h;
        const char* picture;
    };
    // The arm pictures are made before the buttons because later siblings stack on top. They
    // overlap the buttons' places, so the other order would cover them.
    for (const Arm& a : {Arm{"label_3", 22, 57, 48, 25, "PTZUp.png"}, Arm{"label_2", 10, 69, 25, 48, "PTZLeft.png"},
                         Arm{"label_4", 57, 69, 25, 48, "PTZRight.png"}, Arm{"label", 22, 104, 48, 25, "PTZDown.png"}}) {
        auto* arm = new QLabel(panel);
        arm->setObjectName(a.name);
        arm->setGeometry(a.x, a.y, a.w, a.h);
        arm->setPixmap(QPixmap(QString(":/images/images/PTZ/") + a.picture));
    }
    for (const PtzPadButton& b : kPtzPadButtons) {
        auto* button = new QPushButton(panel);
        button->setObjectName(b.name);
        button->setGeometry(b.x, b.y, b.w, b.h);
        button->setCursor(Qt::ArrowCursor);
        button->setStyleSheet(PtzButtonStyle(b));
    }

    // The layer starts as a child of the pad and moves over to the video widget in
    // SetTargetWidget.
    m_layer = new PTZDrawableLayer(this);
    m_layer->hide();
    // Qt needs the type registered by name to carry it through a queued connection, as when the
    // signal is emitted from another thread.
    qRegisterMetaType<RectF>("RectF");
    connect(this, &PTZControlWidget::OnRegionChanged, this, &PTZControlWidget::p_ShowRegion);
    connect(this, &PTZControlWidget::OnCtrlKeyChanged, this, &PTZControlWidget::p_UpdateCursor);
    connect(this, &PTZControlWidget::OnEscKeyPressed, this, &PTZControlWidget::p_OnEsc);
}

PTZControlWidget::~PTZControlWidget() {
    if (m_keyWindow) m_keyWindow->removeEventFilter(this);
    if (m_target) m_target->removeEventFilter(this);
}

QPushButton* PTZControlWidget::Button(const char* objectName) const {
    return findChild<QPushButton*>(QString::fromLatin1(objectName));
}

void PTZControlWidget::SetTarget(const UID& user, uint8_t feedId) {
    m_user = user;
    m_feedId = feedId;
    for (const PtzPadButton& b : kPtzPadButtons) {
        QPushButton* button = Button(b.name);
        // SetTarget can run again for another feed. Without dropping the old connections, one
        // press would send its command several times.
        button->disconnect();
        const int action = b.action, axis = b.axis;
        if (action == 6) {
            // The handlers read m_feedId and m_user when they run, not when they are connected.
            connect(button, &QPushButton::clicked, this, [this] {
                if (m_commands.move) m_commands.move(6, m_feedId, m_user);
            });
            continue;
        }
        connect(button, &QPushButton::pressed, this, [this, button, action] {
            button->setProperty(kPtzMoving, true);
            if (m_commands.move) m_commands.move(action, m_feedId, m_user);
        });
        connect(button, &QPushButton::released, this, [this, button, axis] { p_StopMove(button, axis); });
        // A button let go off itself (the pointer dragged away, or the window re-laid out under
        // a held button) emits no released: its move is stopped from its release all the same.
        button->installEventFilter(this);
    }
}

// A release can arrive here from the released signal, from eventFilter and from hideEvent. The
// property lets only the first one through: on a normal release the filter sees the event first
// and sends the stop, then the signal finds the flag cleared and returns.
void PTZControlWidget::p_StopMove(QPushButton* button, int axis) {
    if (!button->property(kPtzMoving).toBool()) return;
    button->setProperty(kPtzMoving, false);
    if (m_commands.stopMove) m_commands.stopMove(axis, m_feedId, m_user);
}

void PTZControlWidget::SetTargetWidget(QWidget* target) {
    // The old filters go first, while the members still point at the previous widgets.
    if (m_target) m_target->removeEventFilter(this);
    if (m_keyWindow) m_keyWindow->removeEventFilter(this);
    m_target = target;
    m_keyWindow = target ? target->window() : nullptr;
    if (target) {
        target->installEventFilter(this);
        // The layer has to be a child of the target because UpdateLayerGeometry computes its
        // position in the target's coordinates.
        m_layer->setParent(target);
        m_layer->hide();
    }
    // Ctrl and Esc come from the video window's own keyboard (no desktop-wide hook).
    if (m_keyWindow && m_keyWindow != target) m_keyWindow->installEventFilter(this);
    UpdateLayerGeometry();
}

void PTZControlWidget::OnVideoSizeChanged(int width, int height) {
    m_videoWidth = width;
    m_videoHeight = height;
    UpdateLayerGeometry();
}

// Lays the layer exactly over the picture, without the bars beside it. For a 1280x720 video in an
// 800x600 target the width is the tighter side, the scale is 0.625 and the layer is 800x450 at (0,
// 75). Drawn fractions therefore refer to the video, not to the widget.
void PTZControlWidget::UpdateLayerGeometry() {
    const int W = m_target ? m_target->width() : 0, H = m_target ? m_target->height() : 0;
    const int w = m_videoWidth, h = m_videoHeight;
    // As long as the target or the video has no size the layer is empty, which also avoids
    // dividing by zero.
    if (!W || !H || !w || !h) {
        m_layer->setGeometry(0, 0, 0, 0);
        return;
    }
    const double scale = double(W) / H >= double(w) / h ? double(H) / h : double(W) / w;
    const int pw = int(w * scale), ph = int(h * scale);
    m_layer->setGeometry((W - pw) / 2, (H - ph) / 2, pw, ph);
}

// Takes back everything a drawn region set up: the region itself, the frame, the stored copy and
// the zoom. It runs on Esc and when a drawn region is too small.
void PTZControlWidget::ClearTrackingRegion() {
    if (m_commands.clearTrackingRegion) m_commands.clearTrackingRegion(m_feedId, m_user);
    m_layer->SetRect(0, 0, 0, 0);
    m_layer->hide();
    m_region = {};
    if (m_commands.setZoom) m_commands.setZoom(0, m_feedId, m_user);
}

bool PTZControlWidget::eventFilter(QObject* watched, QEvent* event) {
    // The button still gets this event, since false is returned, and can do its own release work
    // afterwards.
    if (event->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
        for (const PtzPadButton& b : kPtzPadButtons)
            if (b.action != 6 && watched == Button(b.name)) {
                p_StopMove(static_cast<QPushButton*>(watched), b.axis);
                return false;
            }
    // Keys are only watched here and go on to the window. When the target is itself the window,
    // its mouse events pass this test and reach the switch below.
    if (watched == m_keyWindow && m_keyWindow &&
        (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease)) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Control) emit OnCtrlKeyChanged(event->type() == QEvent::KeyPress);
        if (key->key() == Qt::Key_Escape && event->type() == QEvent::KeyRelease) emit OnEscKeyPressed();
        return false;
    }
    if (watched != m_target || !m_target) return false;
    switch (event->type()) {
    // A true result keeps the press or release from the target. Moves are passed on in every case.
    case QEvent::MouseButtonPress: return p_TargetWidgetMousePress(static_cast<QMouseEvent*>(event));
    case QEvent::MouseButtonRelease: return p_TargetWidgetMouseRelease(static_cast<QMouseEvent*>(event));
    case QEvent::MouseMove: p_TargetWidgetMouseMove(static_cast<QMouseEvent*>(event)); return false;
    case QEvent::Resize: UpdateLayerGeometry(); return false;
    default: return false;
    }
}

bool PTZControlWidget::p_TargetWidgetMousePress(QMouseEvent* event) {
    if (!isVisible() || !m_target) return false;
    const int button = event->button() == Qt::LeftButton ? 1 : event->button() == Qt::RightButton ? 2 : 0;
    if (!button) return false;
    if (m_target->mapFromGlobal(event->globalPosition().toPoint()).y() < kPtzTopBand) return false;
    // Ctrl matters only at the press. Once drawing has begun, letting the key go does not turn it
    // into a drag.
    if (!m_drawing && (event->modifiers() & Qt::ControlModifier)) m_drawing = true;
    if (m_drawing) {
        m_layer->show();
        m_layer->raise();
        m_dragButton = button;
        // With the mouse grabbed, the release arrives even when the pointer has left the widget,
        // so drawing can always end.
        m_target->grabMouse();
        m_drawStart = event->globalPosition().toPoint();
        return true;
    }
    // A second button pressed during a drag is swallowed and does not change what the drag does.
    if (m_dragging) return true;
    // The first step is measured from this point and this time.
    m_lastDrag = event->globalPosition().toPoint();
    m_lastStepMs = zplat::MonotonicMs32();
    // Held: every move reaches the picture until the release, also off the window.
    m_target->grabMouse(button == 1 ? Qt::SizeAllCursor : Qt::SizeVerCursor);
    m_dragging = true;
    m_dragButton = button;
    return true;
}

// Turns two screen points into fractions of the layer, whichever way the mouse was drawn. On an
// 800x450 layer, going from (600, 300) to (200, 75) gives x 0.25, y about 0.17, and width and
// height 0.5.
QRectF PTZControlWidget::p_DrawnRect(const QPoint& globalNow) const {
    const QPoint a = m_layer->mapFromGlobal(m_drawStart), b = m_layer->mapFromGlobal(globalNow);
    const double W = std::max(1, m_layer->width()), H = std::max(1, m_layer->height());
    return {std::min(a.x(), b.x()) / W, std::min(a.y(), b.y()) / H, std::abs(b.x() - a.x()) / W,
            std::abs(b.y() - a.y()) / H};
}

void PTZControlWidget::p_TargetWidgetMouseMove(QMouseEvent* event) {
    if (!isVisible() || !m_target) return;
    const QPoint now = event->globalPosition().toPoint();
    if (m_drawing) {
        const QRectF r = p_DrawnRect(now);
        m_layer->SetRect(r.x(), r.y(), r.width(), r.height());
        return;
    }
    if (!m_dragging) return;
    const int halfW = std::max(1, m_target->width() / 2), halfH = std::max(1, m_target->height() / 2);
    const double dx = double(now.x() - m_lastDrag.x()) / halfW;
    const double dy = double(now.y() - m_lastDrag.y()) / halfH;
    const uint32_t t = zplat::MonotonicMs32();
    // A move that is too small and too early leaves m_lastDrag alone, so slow movement adds up
    // until it is worth a step and none of it is lost.
    if (!(zplat::ElapsedMs32(m_lastStepMs, t) > kPtzStepIntervalMs || std::abs(dx) > kPtzStepThreshold ||
          std::abs(dy) > kPtzStepThreshold))
        return;
    // The left button pans and tilts in shares of half the target, with the horizontal sign turned
    // round. The right button zooms by a share of the full height: 30 pixels up on a 600 pixel
    // high target is a zoom step of 0.05.
    if (m_dragButton == 1) {
        if (m_commands.stepScreen) m_commands.stepScreen(float(0.0 - dx), float(dy), m_feedId, m_user);
    } else if (m_commands.stepZoom) {
        // Moving up zooms in.
        m_commands.stepZoom(float(0.0 - double(now.y() - m_lastDrag.y()) / std::max(1, m_target->height())),
                            m_feedId, m_user);
    }
    // Steps are relative, so each one starts where the last one sent ended.
    m_lastDrag = now;
    m_lastStepMs = t;
}

// Visibility is not asked before the cleanup, so a drag or drawing that was under way when the pad
// hid still gives the mouse back and ends.
bool PTZControlWidget::p_TargetWidgetMouseRelease(QMouseEvent* event) {
    if (!m_target) return false;
    const QPoint now = event->globalPosition().toPoint();
    if (m_dragging) m_target->setCursor(Qt::PointingHandCursor);
    m_target->releaseMouse();
    if (m_drawing) {
        m_drawing = false;
        const QRectF r = p_DrawnRect(now);
        if (r.width() > kPtzMinRegion && r.height() > kPtzMinRegion) {
            // The previous region is cleared before the new one is set.
            if (m_commands.clearTrackingRegion) m_commands.clearTrackingRegion(m_feedId, m_user);
            // The region holds edges, while SetRect takes a size: x 0.25 with width 0.5 is stored
            // as left 0.25 and right 0.75.
            m_region = {float(r.x()), float(r.y()), float(r.x() + r.width()), float(r.y() + r.height())};
            if (m_commands.setTrackingRegion) m_commands.setTrackingRegion(m_region, m_feedId, m_user);
            m_layer->SetRect(r.x(), r.y(), r.width(), r.height());
        } else {
            // A Ctrl click without a real drag thus removes the region and resets the zoom.
            ClearTrackingRegion();
        }
    } else if (m_dragging) {
        m_dragging = false;
    }
    // Uses the same band as the press, so releases over the title and tool bars still reach the
    // target.
    return isVisible() && m_target->mapFromGlobal(now).y() >= kPtzTopBand;
}

void PTZControlWidget::p_UpdateCursor(bool ctrlPressed) {
    // During a drag the cursor given to grabMouse stays, whatever happens to Ctrl.
    if (!isVisible() || m_dragging || !m_target) return;
    m_target->setCursor(ctrlPressed ? Qt::CrossCursor : Qt::PointingHandCursor);
}

void PTZControlWidget::p_ShowRegion(RectF rect) {
    // A region that arrives from elsewhere must not disturb the frame being drawn, and it does not
    // bring up a hidden layer. Only a Ctrl press on the target shows the layer.
    if (m_drawing || m_layer->isHidden()) return;
    m_layer->SetRect(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
}

void PTZControlWidget::p_OnEsc() {
    if (!m_target) return;
    const QRect area(m_target->mapToGlobal(QPoint(0, 0)), m_target->size());
    // Esc counts only with the pointer over the video and its window active, so an Esc meant for
    // something else leaves the region alone.
    if (area.contains(QCursor::pos()) && m_target->window() == QApplication::activeWindow()) ClearTrackingRegion();
}

void PTZControlWidget::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    emit OnPTZWidgetInUse(true);
}

void PTZControlWidget::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    emit OnPTZWidgetInUse(false);
}

void PTZControlWidget::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Ctrl may have gone down while the pad was hidden, when p_UpdateCursor ignores the change, so
    // the real key state is read now.
    p_UpdateCursor(QApplication::queryKeyboardModifiers() & Qt::ControlModifier);
}

void PTZControlWidget::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (m_target) m_target->unsetCursor();
    // A hidden button gets no release: a move it started would go on without end.
    for (const PtzPadButton& b : kPtzPadButtons) {
        QPushButton* button = Button(b.name);
        // Action 6 starts nothing that lasts, and a button that is not down has no move to end.
        if (b.action == 6 || !button || !button->isDown()) continue;
        // setDown emits no released signal, so the stop has to be sent by hand below.
        button->setDown(false);
        zumiLog("PTZControlWidget: the pad hid while " + std::string(b.name) + " was held; its move stops", 2);
        p_StopMove(button, b.axis);
    }
}
