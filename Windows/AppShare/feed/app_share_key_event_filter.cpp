#include "Windows/AppShare/feed/app_share_key_event_filter.h"

#include <QApplication>
#include <QKeyEvent>
#include <QTextEdit>
#include <QWidget>
#include <algorithm>
#include <QMouseEvent>
#include <QRect>
#include <QWheelEvent>
#include <cmath>

using namespace zmt::appshare::remote;

namespace appshare_input {

uint16_t ModifierBits(Qt::KeyboardModifiers m) {
    uint16_t bits = 0;
    if (m & Qt::ShiftModifier) bits |= 2;
    if (m & Qt::ControlModifier) bits |= 4;
    if (m & Qt::AltModifier) bits |= 8;
    if (m & Qt::MetaModifier) bits |= 16;
    if (m & Qt::KeypadModifier) bits |= 0x1000;
    if (m & Qt::GroupSwitchModifier) bits |= 0x2000;
    return bits;
}

uint16_t KeyModifierBits(const QKeyEvent& event) {
    uint16_t bits = ModifierBits(event.modifiers());
    // Qt has no modifier for Caps Lock: the window system's own state of the key event says
    // whether it is on (X11's LockMask, the second bit of the core state; Wayland's xkb state
    // keeps the same bit).
    constexpr quint32 kLockMask = 1u << 1;
    if (event.nativeModifiers() & kLockMask) bits |= 32;
    return bits;
}

uint16_t RemoteKeyCode(int key, Qt::KeyboardModifiers modifiers) {
    if ((modifiers & Qt::KeypadModifier) && key >= Qt::Key_0 && key <= Qt::Key_9) return uint16_t(128 + (key - Qt::Key_0));
    // The Windows keys are one code, as the Meta key.
    if (key == Qt::Key_Super_L || key == Qt::Key_Super_R) return 0x1022;
    if (key >= 0x01000000) return uint16_t(0x1000 | (key & 0xFFF));
    return uint16_t(key & 0xFFFF);
}

}  // namespace appshare_input

namespace {

uint16_t ButtonBit(Qt::MouseButton b) {
    switch (b) {
        case Qt::LeftButton: return 1;
        case Qt::RightButton: return 2;
        case Qt::MiddleButton: return 4;
        default: return 0;
    }
}

uint16_t ButtonsHeld(Qt::MouseButtons b) { return uint16_t(int(b) & 7); }

}  // namespace

AppShareMouseEventFilter::AppShareMouseEventFilter(std::shared_ptr<RemoteControlModel> model, PictureGeometry picture,
                                                   QObject* parent)
    : QObject(parent), m_model(std::move(model)), m_picture(std::move(picture)) {}

bool AppShareMouseEventFilter::p_Map(const QPointF& local, int32_t& x, int32_t& y) const {
    QRect target;
    QSize picture;
    if (!m_picture || !m_picture(target, picture) || target.width() <= 0 || target.height() <= 0) return false;
    // Widget pixels to pixels of the shared picture, truncated; outside the picture the values
    // fall outside it too, and the sharer drops them.
    x = int32_t(std::floor((local.x() - target.x()) * picture.width() / target.width()));
    y = int32_t(std::floor((local.y() - target.y()) * picture.height() / target.height()));
    return true;
}

bool AppShareMouseEventFilter::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick: {
            auto* e = static_cast<QMouseEvent*>(event);
            int32_t x = 0, y = 0;
            if (!m_model || !p_Map(e->position(), x, y)) return true;
            mouse_button_t b{x, y, appshare_input::ModifierBits(e->modifiers()), ButtonsHeld(e->buttons()),
                             ButtonBit(e->button())};
            if (event->type() == QEvent::MouseButtonPress) m_model->SendMouseEvent(mouse_press_t{b});
            else if (event->type() == QEvent::MouseButtonRelease) m_model->SendMouseEvent(mouse_release_t{b});
            else m_model->SendMouseEvent(mouse_dbclick_t{b});
            return true;
        }
        case QEvent::MouseMove: {
            auto* e = static_cast<QMouseEvent*>(event);
            int32_t x = 0, y = 0;
            if (m_model && p_Map(e->position(), x, y))
                m_model->OnMouseMove(x, y, appshare_input::ModifierBits(e->modifiers()), ButtonsHeld(e->buttons()));
            return true;
        }
        case QEvent::Wheel: {
            auto* e = static_cast<QWheelEvent*>(event);
            int32_t x = 0, y = 0;
            if (!m_model || !p_Map(e->position(), x, y)) return true;
            const QPoint d = e->angleDelta();
            const auto clamp16 = [](int v) { return int16_t(std::clamp(v * 10, -32768, 32767)); };
            m_model->SendMouseEvent(mouse_wheel_t{x, y, appshare_input::ModifierBits(e->modifiers()),
                                                  ButtonsHeld(e->buttons()), clamp16(d.x()), clamp16(d.y())});
            return true;
        }
        default: return QObject::eventFilter(watched, event);
    }
}

AppShareKeyEventFilter::AppShareKeyEventFilter(std::shared_ptr<RemoteControlModel> model, QObject* parent)
    : QObject(parent), m_model(std::move(model)) {}

bool AppShareKeyEventFilter::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::ShortcutOverride) {
        // Every key goes to the sharer: no local shortcut takes it first.
        event->accept();
        return true;
    }
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease)
        return QObject::eventFilter(watched, event);
    auto* e = static_cast<QKeyEvent*>(event);
    // A text box of this window has the focus (an annotation's): what is typed there is the
    // viewer's own text and never goes to the sharer. The window's keyboard grab brings the
    // keys here instead of to the box, so they are handed on to it.
    auto* watchedWidget = qobject_cast<QWidget*>(watched);
    QWidget* focus = QApplication::focusWidget();
    if (watchedWidget && qobject_cast<QTextEdit*>(focus) && focus->window() == watchedWidget->window()) {
        // A key the box leaves comes back up through its parents: it ends here, still local.
        static bool handingOn = false;
        if (focus == watched || handingOn) return handingOn;
        handingOn = true;
        QCoreApplication::sendEvent(focus, event);
        handingOn = false;
        return true;
    }
    if (m_model)
        m_model->OnKeyEvent(appshare_input::KeyModifierBits(*e),
                            appshare_input::RemoteKeyCode(e->key(), e->modifiers()),
                            event->type() == QEvent::KeyRelease ? 1 : 0, e->text().toStdString());
    // Consumed: Tab, Space and the rest do nothing in the local window while they go remote.
    return true;
}
