#pragma once
// The viewer's input while he controls a share: the mouse over the shared picture and the
// keyboard of the window showing it, turned into the share's remote-control events. Both
// filters consume what they send, so the local view does not act on it too; keys typed into a
// text box of the window (an annotation's) stay local.
#include <QObject>
#include <QRect>
#include <QSize>
#include <functional>
#include <memory>

#include "ApplicationLayer/AppShare/RemoteControlModel.h"

class QKeyEvent;

namespace appshare_input {
// Qt's keyboard modifiers as remote-control modifier bits.
uint16_t ModifierBits(Qt::KeyboardModifiers modifiers);
// A key event's modifier bits: Qt's modifiers, and 32 while Caps Lock is on.
uint16_t KeyModifierBits(const QKeyEvent& event);
// The remote key code of a key event: named keys by their code, printable keys by their
// character (letters upper case), the keypad's digits 128-137.
uint16_t RemoteKeyCode(int qtKey, Qt::KeyboardModifiers modifiers);
}  // namespace appshare_input

class AppShareMouseEventFilter : public QObject {
    Q_OBJECT
public:
    // `picture` gives the shared picture's place in the watched widget and its own size.
    using PictureGeometry = std::function<bool(QRect& target, QSize& picture)>;
    AppShareMouseEventFilter(std::shared_ptr<zmt::appshare::remote::RemoteControlModel> model, PictureGeometry picture,
                             QObject* parent = nullptr);
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool p_Map(const QPointF& local, int32_t& x, int32_t& y) const;
    std::shared_ptr<zmt::appshare::remote::RemoteControlModel> m_model;
    PictureGeometry m_picture;
};

class AppShareKeyEventFilter : public QObject {
    Q_OBJECT
public:
    explicit AppShareKeyEventFilter(std::shared_ptr<zmt::appshare::remote::RemoteControlModel> model,
                                    QObject* parent = nullptr);
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::shared_ptr<zmt::appshare::remote::RemoteControlModel> m_model;
};
