#include "Windows/AppShare/overlay/AppShareOverlay.h"

#include <algorithm>

#include <QAbstractButton>
#include <QApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QRegion>
#include <QScreen>
#include <QSocketNotifier>
#include <QStyle>
#include <QWindow>

#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Media/zumiMediaManager.h"
#include "Platform/Clock.h"
#include "Platform/DesktopWindows.h"
#include "Platform/RemoteInput.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Localization/CLocalizedStringManager.h"
#include "Tools/Text/ZumiFormat.h"
#include "Windows/AppShare/annotation/AnnotationWindowLayer.h"
#include "Windows/AppShare/desktop_selection.h"
#include "Windows/AppShare/dpi_scale.h"
#include "Windows/AppShare/share_picker.h"
#include "Windows/QtGUI/ScreenPlacement.h"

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
    setStyleSheet("#toolbar { background: #2b2b2b; border: 1px solid #ee8d22; } QLabel { color: #EEE; }"
                  "#btnExpandCollapse { background: #2b2b2b; color: #EEE; border: 1px solid #ee8d22; }");
    // The bar and its tab are placed by hand: a folded bar leaves the tab where it was.
    m_bar = new QWidget(this);
    m_bar->setObjectName("toolbar");
    m_bar->setAttribute(Qt::WA_StyledBackground);
    auto* row = new QHBoxLayout(m_bar);
    row->setContentsMargins(8, 4, 4, 4);
    m_sending = new CAppShareSendingIndicator(m_bar);
    m_sending->setObjectName("labSendingFrameIndicator");
    m_sending->hide();
    row->addWidget(m_sending);
    m_label = new QLabel(QString::fromStdString(::tr("You are sharing", "")), m_bar);
    m_label->setTextFormat(Qt::PlainText);
    row->addWidget(m_label);
    m_pen = new QPushButton(QString::fromStdString(::tr("Pen", "")), m_bar);
    m_pen->setObjectName("btnPen");
    m_pen->setCheckable(true);
    row->addWidget(m_pen);
    m_text = new QPushButton(QString::fromStdString(::tr("Text", "")), m_bar);
    m_text->setObjectName("btnText");
    m_text->setCheckable(true);
    row->addWidget(m_text);
    connect(m_pen, &QPushButton::clicked, this, [this](bool on) {
        if (on) m_text->setChecked(false);
        if (on) WarnWhenSomeCannotSeeDrawings();
        emit modeRequested(on ? kAnnotationPen : kAnnotationNone);
    });
    connect(m_text, &QPushButton::clicked, this, [this](bool on) {
        if (on) m_pen->setChecked(false);
        if (on) WarnWhenSomeCannotSeeDrawings();
        emit modeRequested(on ? kAnnotationText : kAnnotationNone);
    });
    m_color = new QPushButton(QString::fromStdString(::tr("Color", "")), m_bar);
    m_color->setObjectName("btnColor");
    m_color->setFocusPolicy(Qt::NoFocus);
    m_color->setIconSize(QSize(20, 20));
    row->addWidget(m_color);
    m_picker = new ColorPickerWidget(this, m_color);
    m_picker->SyncColorIcon();
    connect(m_color, &QPushButton::clicked, this, [this] { m_picker->Toggle(); });
    m_clear = new QPushButton(QString::fromStdString(::tr("Clear", "")), m_bar);
    m_clear->setObjectName("btnErase");
    m_clear->setFocusPolicy(Qt::NoFocus);
    row->addWidget(m_clear);
    connect(m_clear, &QPushButton::clicked, this, [this] {
        if (AnnotationWidget* canvas = m_picker->Target()) canvas->ClearAllItems();
    });
    m_disallowRemote = new QPushButton(QString::fromStdString(::tr("Disallow Remote", "")), m_bar);
    m_disallowRemote->setObjectName("btnDisallowRemote");
    m_disallowRemote->setFocusPolicy(Qt::NoFocus);
    m_disallowRemote->setProperty("toggle", false);
    m_disallowRemote->setStyleSheet("QPushButton[toggle=\"true\"] { background: #ee8d22; }");
    m_disallowRemote->hide();
    row->addWidget(m_disallowRemote);
    connect(m_disallowRemote, &QPushButton::clicked, this, &AppShareToolbar::p_OnBtnDisallowRemote);
    m_move = new QPushButton(QString::fromStdString(::tr("Move", "")), m_bar);
    m_move->setObjectName("btnMove");
    m_move->setFocusPolicy(Qt::NoFocus);
    m_move->setCursor(Qt::SizeAllCursor);
    m_move->hide();
    row->addWidget(m_move);
    m_snapToTop = new QPushButton(QString::fromStdString(::tr("Snap to Top", "")), m_bar);
    m_snapToTop->setObjectName("btnSnapToTop");
    m_snapToTop->setFocusPolicy(Qt::NoFocus);
    m_snapToTop->hide();
    row->addWidget(m_snapToTop);
    connect(m_snapToTop, &QPushButton::clicked, this, &AppShareToolbar::p_OnBtnSnapToTop);
    m_stop = new QPushButton(QString::fromStdString(::tr("Unshare", "")), m_bar);
    m_stop->setObjectName("btnUnshare");
    row->addWidget(m_stop);
    connect(m_stop, &QPushButton::clicked, this, &AppShareToolbar::stopRequested);
    m_tab = new QPushButton(QString::fromUtf8("^"), this);
    m_tab->setObjectName("btnExpandCollapse");
    m_tab->setFocusPolicy(Qt::NoFocus);
    // The tab is what is left of the bar when folded: it names the whole menu it brings back.
    const QString menuName = QString::fromStdString(::tr("Screen sharing menu", ""));
    m_tab->setToolTip(menuName);
    m_tab->setAccessibleName(menuName);
    connect(m_tab, &QPushButton::clicked, this, &AppShareToolbar::p_OnBtnExpandCollapse);
    // Where the account lets no receiver draw, the share carries no drawing at all: the
    // sharer's drawing tools go too, before the bar is first measured and centred.
    if (ZumiRuntimeSettings::Instance().disableReceiverDrawing.load())
        for (QPushButton* b : {m_pen, m_text, m_color, m_clear}) b->hide();
    // Any button is also a handle: a press that moves far enough drags the toolbar instead.
    for (QPushButton* b : {m_pen, m_text, m_color, m_clear, m_disallowRemote, m_move, m_snapToTop, m_stop, m_tab})
        b->installEventFilter(this);
    p_Relayout();
}

void CAppShareSendingIndicator::paintEvent(QPaintEvent* event) {
    QLabel::paintEvent(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor("#609111"));
    const int radius = std::max(4, (height() - 10) / 2);
    painter.drawEllipse(QRectF(rect()).center(), radius, radius);
}

void AppShareToolbar::SetAnnotationModel(
    const std::shared_ptr<zmt::appshare::annotation::CAnnotationModelInterface>& model) {
    const bool sending = model && model->GetFeedId().owner == UID::myself();
    if (sending) {
        // Square, a little lower than the buttons beside it.
        const int side = std::max(8, m_pen->sizeHint().height() - 6);
        m_sending->setFixedSize(side, side);
    }
    if (sending == !m_sending->isHidden()) return;
    m_sending->setVisible(sending);
    p_Relayout();
    // The bar's width changed: one that sits centred over the frame (snapped to its top, or
    // outside it) is centred again; one the user dragged stays where it was put.
    if (m_overlay && (m_snappedToTop || m_outside)) p_OnBtnSnapToTop();
}

void AppShareToolbar::p_Relayout() {
    const QSize bar = m_bar->sizeHint();
    const int tabWidth = 18;
    m_bar->setGeometry(0, 0, bar.width(), bar.height());
    m_tab->setGeometry(bar.width(), 0, tabWidth, bar.height());
    setFixedSize(bar.width() + tabWidth, bar.height());
    // Folded, only the tab is there: the rest of the window neither shows nor takes the pointer.
    if (Collapsed()) setMask(QRegion(m_tab->geometry()));
    else clearMask();
}

QSize AppShareToolbar::sizeHint() const {
    const QSize bar = m_bar->sizeHint();
    return {bar.width() + 18, bar.height()};
}

bool AppShareToolbar::Collapsed() const { return m_bar->isHidden(); }

QRect AppShareToolbar::VisiblePart() const { return Collapsed() ? m_tab->geometry() : QRect(QPoint(0, 0), sizeHint()); }

QPoint AppShareToolbar::ClampIntoFrame(const QPoint& proposed, const QRect& visible, const QRect& frame) {
    int x = proposed.x(), y = proposed.y();
    const int dx = visible.x(), dy = visible.y(), w = visible.width(), h = visible.height();
    // The frame's right and bottom lie one past its last pixel.
    const int right = frame.x() + frame.width(), bottom = frame.y() + frame.height();
    if (frame.x() - (dx - kInset) > x) x = frame.x() - (dx - kInset);
    if (x > right - (dx + w + kInset)) x = right - (dx + w + kInset);
    if (frame.y() - (dy - kInset) > y) y = frame.y() - (dy - kInset);
    if (y > bottom - (dy + h + kInset)) y = bottom - (dy + h + kInset);
    return {x, y};
}

QPoint AppShareToolbar::ClampIntoBounds(const QPoint& proposed, const QSize& size, const QRect& bounds) {
    QPoint p = proposed;
    if (p.x() < bounds.left()) p.rx() = bounds.left();
    else if (p.x() + size.width() - 1 > bounds.right()) p.rx() = bounds.right() + 1 - size.width();
    if (p.y() < bounds.top()) p.ry() = bounds.top();
    else if (p.y() + size.height() - 1 > bounds.bottom()) p.ry() = bounds.bottom() + 1 - size.height();
    return p;
}

void AppShareToolbar::SetOverlay(AppShareOverlay* overlay, bool desktop) {
    m_overlay = overlay;
    m_move->setVisible(overlay && desktop);
    p_Relayout();
}

void AppShareToolbar::p_PlaceColorPicker() {
    if (m_picker->isVisible()) m_picker->Place();
}

void AppShareToolbar::p_Press(const QPoint& at) {
    m_pressOffset = at;
    m_pressed = true;
}

bool AppShareToolbar::FitsInside(const QRect& frame) const {
    const QSize h = sizeHint();
    return frame.width() - 2 * kInset >= h.width() && frame.height() - 2 * kInset >= h.height();
}

bool AppShareToolbar::p_DragMove(const QPoint& at, const QPoint& global) {
    // Outside a frame too small for it, the bar stays where it covers nothing.
    if (!m_overlay || !m_pressed || m_outside) return false;
    if (!m_dragging) {
        if ((m_pressOffset - at).manhattanLength() < QApplication::startDragDistance()) return false;
        m_dragging = true;
        m_dragOrigin = m_pressOffset;
        // The pointer stays this toolbar's until the button goes up, wherever it goes; the
        // position, not the pointer, is held inside the frame.
        grabMouse();
        zumiLog("AppShareToolbar: drag starts", 2);
    }
    QPoint to = ClampIntoFrame(global - m_dragOrigin, VisiblePart(), m_overlay->geometry());
    if (to.y() > std::max(0, m_overlay->y() + kInset) && m_snapToTop->isHidden() && !Collapsed()) {
        // Below the top line: the way back to it shows, and the wider bar is held inside too.
        m_snapToTop->show();
        m_snappedToTop = false;
        p_Relayout();
        to = ClampIntoFrame(global - m_dragOrigin, VisiblePart(), m_overlay->geometry());
    } else if (to.y() > std::max(0, m_overlay->y() + kInset)) {
        m_snappedToTop = false;
    }
    if (to != pos()) {
        move(to);
        p_PlaceColorPicker();
    }
    return true;
}

void AppShareToolbar::p_EndDrag() {
    // A drag that began on a button is no click of it.
    if (m_dragging && m_pressedButton) m_pressedButton->setDown(false);
    m_pressedButton = nullptr;
    if (m_dragging) {
        releaseMouse();
        zumiLog((ZumiFormat("AppShareToolbar: drag ends at %1%,%2%") % x() % y()).str(), 2);
    }
    m_pressed = false;
    m_dragging = false;
}

void AppShareToolbar::p_MoveOverlay(const QPoint& global) {
    if (!m_overlay) return;
    QRect bounds;
    for (QScreen* screen : QGuiApplication::screens()) bounds |= screen->geometry();
    const QPoint to = ClampIntoBounds(m_moveOverlayStart + (global - m_moveCursorStart), m_overlay->size(), bounds);
    if (to != m_overlay->pos()) m_overlay->MoveRegion(to);
}

void AppShareToolbar::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) p_Press(event->position().toPoint());
    QWidget::mousePressEvent(event);
}

void AppShareToolbar::mouseMoveEvent(QMouseEvent* event) {
    if (m_moving) {
        p_MoveOverlay(event->globalPosition().toPoint());
        return;
    }
    if (!p_DragMove(event->position().toPoint(), event->globalPosition().toPoint())) QWidget::mouseMoveEvent(event);
}

void AppShareToolbar::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        if (m_moving) {
            m_moving = false;
            releaseMouse();
            zumiLog("AppShareToolbar: move ends", 2);
        }
        p_EndDrag();
    }
    QWidget::mouseReleaseEvent(event);
}

bool AppShareToolbar::eventFilter(QObject* watched, QEvent* event) {
    auto* button = qobject_cast<QPushButton*>(watched);
    if (!button) return QWidget::eventFilter(watched, event);
    switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick: {
            // A press soon after a click comes as a double click: a handle all the same.
            auto* e = static_cast<QMouseEvent*>(event);
            if (e->button() != Qt::LeftButton) break;
            if (button == m_move && m_overlay && m_move->isVisible() && !m_dragging) {
                // Move: the shared region follows the pointer until the button goes up.
                m_moving = true;
                m_moveCursorStart = e->globalPosition().toPoint();
                m_moveOverlayStart = m_overlay->pos();
                grabMouse();
                zumiLog("AppShareToolbar: move starts", 2);
                return true;
            }
            p_Press(mapFromGlobal(e->globalPosition().toPoint()));
            m_pressedButton = button;
            break;
        }
        case QEvent::MouseMove: {
            auto* e = static_cast<QMouseEvent*>(event);
            if (m_moving) {
                p_MoveOverlay(e->globalPosition().toPoint());
                return true;
            }
            if (p_DragMove(mapFromGlobal(e->globalPosition().toPoint()), e->globalPosition().toPoint())) return true;
            break;
        }
        case QEvent::MouseButtonRelease: {
            if (static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton) break;
            if (m_moving) {
                m_moving = false;
                releaseMouse();
                return true;
            }
            if (m_dragging) {
                p_EndDrag();
                return true;
            }
            m_pressed = false;
            m_pressedButton = nullptr;
            break;
        }
        default: break;
    }
    return QWidget::eventFilter(watched, event);
}

void AppShareToolbar::moveEvent(QMoveEvent* event) {
    // Dragged below the top line (the window system may report it after the drag's own check).
    if (m_overlay && m_dragging && y() > std::max(0, m_overlay->y() + kInset) && m_snapToTop->isHidden() &&
        !Collapsed()) {
        m_snapToTop->show();
        m_snappedToTop = false;
        p_Relayout();
    }
    QWidget::moveEvent(event);
}

void AppShareToolbar::p_OnBtnSnapToTop() {
    if (m_dragging || !m_overlay) return;
    if (!m_snapToTop->isHidden()) {
        m_snapToTop->hide();
        p_Relayout();
    }
    const QRect g = m_overlay->geometry();
    const QSize h = sizeHint();
    QRect to(g.left() - (h.width() - g.width()) / 2, g.top() + kInset, h.width(), h.height());
    m_outside = !FitsInside(g);
    if (m_outside) {
        // Just above the frame; below it where the screen ends above it.
        to.moveTop(g.top() - h.height());
        if (FitRectToScreen(to).top() != to.top()) to.moveTop(g.top() + g.height());
    }
    if (to != geometry()) {
        move(FitRectToScreen(to).topLeft());
        p_PlaceColorPicker();
    }
    m_snappedToTop = true;
}

void AppShareToolbar::p_OnBtnExpandCollapse() {
    if (m_dragging || !m_overlay) return;
    if (!Collapsed()) {
        m_bar->hide();
        m_picker->hide();
        p_Relayout();
        return;
    }
    m_bar->show();
    p_Relayout();
    if (m_outside) {
        // Back in its place outside the frame that cannot hold it.
        p_OnBtnSnapToTop();
        return;
    }
    // Unfolded, the whole bar comes back inside the frame.
    const QRect o = m_overlay->geometry();
    const QSize h = sizeHint();
    int x = this->x(), y = this->y();
    if (x < o.x() + kInset) x = o.x() + kInset;
    else if (o.x() + o.width() - kInset < x + h.width()) x = o.x() + o.width() - h.width() - kInset;
    if (y < o.y() + kInset) y = o.y() + kInset;
    else if (o.y() + o.height() - kInset < y + h.height()) y = o.y() + o.height() - h.height() - kInset;
    if (QPoint(x, y) != pos()) move(x, y);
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
        // The disallow confirmation stands over this tool bar, where the sharer pressed.
        m_remote->SetConfirmationOwner([self = QPointer<AppShareToolbar>(this)]() -> void* {
            return self ? static_cast<QWidget*>(self.data()) : nullptr;
        });
        // The state arrives on a core thread; the buttons follow on the GUI thread.
        m_remote->Events().Subscribe(zmt::appshare::remote::kStateChangeEvent, this, [this](ZumiCallbackEvent*) {
            QMetaObject::invokeMethod(this, &AppShareToolbar::p_UpdateRemoteControlButtonsState, Qt::QueuedConnection);
        });
    }
    m_disallowRemote->setVisible(m_remote != nullptr);
    p_Relayout();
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
    m_toolbar->SetOverlay(this, IsDesktop());
    connect(m_toolbar, &AppShareToolbar::stopRequested, this, [this] {
        if (auto media = ZumiMediaManager::Instance()) media->StopSharing(m_window);
        // The press on the toolbar was the sharer's last word to the share: her keys go back to
        // the window she was sharing. A desktop has no window to give them.
        if (!IsDesktop()) zplat::RemoteInput::Instance().Activate(m_window);
    });
    m_layer = new AnnotationWindowLayer();
    connect(m_toolbar, &AppShareToolbar::modeRequested, m_layer, &AnnotationWindowLayer::SetMode);
    m_toolbar->SetAnnotationWidget(m_layer->Canvas());
    // The sharer's drawings are in the video itself wherever the capture reads the screen as
    // it shows (a desktop share, and any share on a server without Composite): the viewers
    // then leave them to the picture instead of drawing them a second time.
    m_layer->Canvas()->captured = IsDesktop() || !ZumiX11AppsharePushAvailable({});
    // The toolbar floats over the shared area: a press on it while drawing is no stroke.
    m_layer->Canvas()->notDrawnOn = [this](const QPoint& global) {
        if (!m_toolbar || !m_toolbar->isVisible()) return false;
        if (m_toolbar->VisiblePart().translated(m_toolbar->pos()).contains(global)) return true;
        ColorPickerWidget* picker = m_toolbar->ColorPicker();
        return picker && picker->isVisible() && picker->geometry().contains(global);
    };
    // While drawing the layer holds the pointer, so a press on the toolbar reaches the canvas
    // first: it ends the drawing and still works the button under it, so that Disallow Remote and
    // Stop Sharing take one click whatever tool is on. The button of the tool just ended is
    // left alone: the press on it was to end that tool.
    m_layer->Canvas()->pressedElsewhere = [this](const QPoint& global, int endedMode) {
        if (!m_toolbar || !m_toolbar->isVisible()) return;
        QWidget* hit = m_toolbar->childAt(m_toolbar->mapFromGlobal(global));
        ColorPickerWidget* picker = m_toolbar->ColorPicker();
        if (!hit && picker && picker->isVisible() && picker->geometry().contains(global))
            hit = picker->childAt(picker->mapFromGlobal(global));
        QAbstractButton* button = nullptr;
        for (QWidget* w = hit; w && !button; w = w->parentWidget()) button = qobject_cast<QAbstractButton*>(w);
        if (!button || !button->isEnabled() || !button->isVisible()) return;
        if ((endedMode == kAnnotationPen && button == m_toolbar->PenButton()) ||
            (endedMode == kAnnotationText && button == m_toolbar->TextButton()))
            return;
        // After the canvas has let the pointer go and the buttons show the ended mode.
        QMetaObject::invokeMethod(button, &QAbstractButton::click, Qt::QueuedConnection);
    };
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
    // The sharer picked the window to show it: it comes to the front with the keyboard (back
    // from minimised if it went there meanwhile), as what the viewers now watch.
    if (!IsDesktop() && !p_RestoreMinimised()) zplat::RemoteInput::Instance().Activate(window);
    m_follow.setInterval(kFollowMs);
    connect(&m_follow, &QTimer::timeout, this, &AppShareOverlay::Follow);
    m_follow.start();
    if (IsDesktop()) {
        m_keepTop.setInterval(kFollowMs);
        connect(&m_keepTop, &QTimer::timeout, this, &AppShareOverlay::p_KeepTopMost);
        m_keepTop.start();
    }
    if (!IsDesktop()) {
        m_stacking = zplat::StackingWatch::Create(window);
        if (m_stacking) {
            m_stackingNotifier = new QSocketNotifier(m_stacking->Fd(), QSocketNotifier::Read, this);
            connect(m_stackingNotifier, &QSocketNotifier::activated, this, [this] {
                if (m_stacking && m_stacking->Drain()) {
                    zumiLog("AppShareOverlay: the shared window was restacked, the frame goes back above it", 2);
                    Follow();
                    KeepAbove();
                }
            });
        } else {
            zumiLog("AppShareOverlay: the shared window's stacking cannot be watched, it is followed every 200 ms", 1);
        }
    }
    Follow();
    p_ConnectReplay();
}

AppShareOverlay::~AppShareOverlay() {
    delete m_stackingNotifier;  // before the watch closes the descriptor it watches
    m_stackingNotifier = nullptr;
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
    if (m_toolbar) m_toolbar->SetAnnotationModel(model);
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
        if (!zplat::FindDesktopWindow(m_window, w) && zplat::DesktopWindowMinimised(m_window)) {
            // Minimised, it is still shared: the frame and its tools wait, hidden, for it to
            // come back.
            m_goneSeen = false;
            if (isVisible()) p_Place(QRect());
            return;
        }
        if (!w.id) {
            const uint32_t now = zplat::MonotonicMs32();
            if (!m_goneSeen) {
                m_goneSeen = true;
                m_goneSinceMs = now;
            }
            if (now - m_goneSinceMs < uint32_t(kFollowMs)) return;  // looked at again by the next follow
        } else {
            m_goneSeen = false;
        }
        if (!w.id) {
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

void AppShareOverlay::KeepAbove() {
    if (m_ending || !isVisible()) return;
    // Bottom to top: the frame, the layer, the strips, the toolbar, its picker.
    raise();
    if (m_layer && m_layer->isVisible()) m_layer->raise();
    for (const auto& strip : m_strips)
        if (strip && strip->isVisible()) strip->raise();
    if (m_toolbar && m_toolbar->isVisible()) {
        m_toolbar->raise();
        if (ColorPickerWidget* picker = m_toolbar->ColorPicker(); picker && picker->isVisible()) picker->raise();
    }
}

void AppShareOverlay::p_KeepTopMost() {
    if (m_toolbar) {
        ColorPickerWidget* picker = m_toolbar->ColorPicker();
        if (picker && picker->isVisible() && picker->isActiveWindow()) return;
    }
    KeepAbove();
}

void AppShareOverlay::p_PlaceToolbar(const QRect& outer) {
    // Snapped, it stays at the top centre; else the frame takes it along where it was put.
    // A frame that cannot hold it (or can again) puts it in its place outside (or at the top).
    if (m_toolbar->SnappedToTop() || m_outer.isNull() || m_toolbar->Outside() || !m_toolbar->FitsInside(outer))
        m_toolbar->p_OnBtnSnapToTop();
    else if (!m_toolbar->Dragging()) m_toolbar->move(m_toolbar->pos() + outer.topLeft() - m_outer.topLeft());
    m_toolbar->setVisible(showToolbar);
    if (showToolbar) m_toolbar->raise();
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
    if (m_toolbar) p_PlaceToolbar(outer);
    m_outer = outer;
    zumiLog((ZumiFormat("AppShareOverlay: framing %1%,%2%,%3%,%4%") % target.x() % target.y() % target.width() %
             target.height())
                .str(),
            2);
}
